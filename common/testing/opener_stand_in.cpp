#include "common/testing/opener_stand_in.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace pekto::testing {
namespace {

std::uint64_t hexField(const std::string& status, const std::string& name) {
    const auto at = status.find("\n" + name + ":");
    if (at == std::string::npos) return 0;
    std::istringstream in(status.substr(at + name.size() + 2));
    std::uint64_t v = 0;
    in >> std::hex >> v;
    return v;
}

}  // namespace

bool installOpenerStandIn(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::create_symlink(TALVO_OPENER_STAND_IN, folder / "xdg-open", ec);
    return !ec;
}

std::vector<OpenedTarget> openedTargets(const std::filesystem::path& record) {
    std::vector<OpenedTarget> out;
    std::ifstream in(record);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        OpenedTarget t;
        if (std::getline(fields, t.target, '\t') && fields >> std::hex >> t.blocked >> t.ignored) out.push_back(t);
    }
    return out;
}

OpenedTarget ownSignalState() {
    std::ifstream in("/proc/self/status");
    const std::string status = "\n" + std::string(std::istreambuf_iterator<char>(in), {});
    return {"", hexField(status, "SigBlk"), hexField(status, "SigIgn")};
}

}  // namespace pekto::testing
