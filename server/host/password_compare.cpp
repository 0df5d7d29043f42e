#include "server/host/password_compare.h"

#include <algorithm>

namespace pekto::host {

bool passwordsEqual(const std::u16string& given, const std::u16string& stored) {
    // Walks the longer text whole and folds every difference into one word, so neither
    // the first differing unit nor a shared prefix shows in the time taken.
    const std::size_t n = std::max(given.size(), stored.size());
    volatile unsigned diff = given.size() == stored.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned a = i < given.size() ? given[i] : 0u;
        const unsigned b = i < stored.size() ? stored[i] : 0u;
        diff = diff | (a ^ b);
    }
    return diff == 0;
}

}  // namespace pekto::host
