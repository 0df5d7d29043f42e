/*
 * Counts the lines of /proc/self/maps that contain "/SYSV", the name Linux gives to attached
 * System V segments.
 */
#include "server/host/capture/tests/sysv_segments.h"

#include <fstream>
#include <string>

namespace pekto::capture::testing {

int sysvSegmentsMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int n = 0;
    while (std::getline(maps, line))
        if (line.find("/SYSV") != std::string::npos) ++n;
    return n;
}

}  // namespace pekto::capture::testing
