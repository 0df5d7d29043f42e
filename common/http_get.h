// One synchronous HTTP(S) GET for the update check, on libcurl with certificate
// verification on. Any thread; no state is kept between calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace pekto {

inline constexpr char kUpdateUserAgent[] = "TalvoUpdater/1.0";
inline constexpr std::chrono::milliseconds kHttpPhaseTimeout{8000};
inline constexpr std::size_t kHttpBodyCap = 83'886'080;  // 80 MiB
inline constexpr long kHttpMaxRedirects = 10;

struct HttpOptions {
    std::string caFile;  // empty: the system's trust store
    std::chrono::milliseconds phaseTimeout = kHttpPhaseTimeout;
    std::size_t bodyCap = kHttpBodyCap;
    // Once true, a request under way ends (libcurl looks about once a second, more often
    // while data flows) and a new one fails at once. Set from any thread.
    const std::atomic<bool>* cancel = nullptr;
};

// True with the body (status 200, not empty, not an HTML page). False otherwise, with a
// reason for some failures; the reason is for logs and tests, never for the user. A body
// that grows past the cap is cut there and still returned. Redirects are followed, but
// never from https to http.
bool httpGet(const std::string& url, std::vector<unsigned char>& body, std::u16string* reason,
             const HttpOptions& options = {});

}  // namespace pekto
