#include "server/host/tests/slow_bio_set_up.h"

#include <dlfcn.h>
#include <openssl/bio.h>

#include <atomic>
#include <thread>

namespace pekto::host::testing {
namespace {
std::atomic<long long> gDelayMs{0};
}  // namespace

void slowBioMethodSetUp(std::chrono::milliseconds delay) { gDelayMs.store(delay.count()); }

}  // namespace pekto::host::testing

// Takes the place of libcrypto's own for every library of this executable, which
// resolves the symbol here first; the real one is found next in the lookup order.
extern "C" int BIO_meth_set_create(BIO_METHOD* method, int (*create)(BIO*)) {
    using Real = int (*)(BIO_METHOD*, int (*)(BIO*));
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "BIO_meth_set_create"));
    if (const long long ms = pekto::host::testing::gDelayMs.load(); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return real ? real(method, create) : 0;
}
