// The FreeRDP settings every viewer connection uses; the benchmark client uses them too,
// so that it measures what a viewer gets.
#pragma once

#include <cstdint>
#include <string>

typedef struct rdp_settings rdpSettings;

namespace pekto {

struct ViewerTarget {
    std::string address;
    std::uint32_t port = 0;
    std::string user;  // empty: the fallback user name
    std::string password;
    int width = 0;
    int height = 0;
};

// Results are not checked: a refused value leaves FreeRDP's default.
void applyViewerSettings(rdpSettings* s, const ViewerTarget& target);

}  // namespace pekto
