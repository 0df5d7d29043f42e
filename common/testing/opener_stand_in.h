// A stand-in for xdg-open in the PATH of a test's child: each call is recorded with the
// signal state the opened program began with, and nothing is opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pekto::testing {

// The environment variable naming the record file.
inline constexpr char kOpenedRecordVariable[] = "TALVO_TEST_OPENED_RECORD";

struct OpenedTarget {
    std::string target;        // the argument, such as a file:// URL
    std::uint64_t blocked = 0;  // SigBlk of /proc/self/status: bit n-1 for signal n
    std::uint64_t ignored = 0;  // SigIgn
};

// Puts xdg-open into folder (a link to the stand-in program); false when it cannot.
bool installOpenerStandIn(const std::filesystem::path& folder);
// The calls recorded so far.
std::vector<OpenedTarget> openedTargets(const std::filesystem::path& record);
// The signal masks of this process, as the stand-in reads them.
OpenedTarget ownSignalState();

}  // namespace pekto::testing
