#include "client/session/tests/hosted_desktop.h"

#include <fstream>

#include "common/socket.h"

namespace pekto::testing {

std::uint16_t freeLoopbackPort() {
    Socket s = listenTcp(*makeAddress("127.0.0.1", 0), 1);
    if (!s) return 0;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

const char* TalvoNode::binary() {
#ifdef TALVO_NODE_PATH
    return TALVO_NODE_PATH;
#else
    return nullptr;
#endif
}

TalvoNode::TalvoNode(const NodeConfig& c) {
    if (!binary()) return;
    std::vector<std::string> args = {binary(),
                                     "--port", std::to_string(c.rdpPort),
                                     "--bind", "127.0.0.1",
                                     "--precheck-port", "0",
                                     "--clipboard-port", std::to_string(c.clipboardPort),
                                     "--display", c.display,
                                     "--certificate-folder", c.certificateFolder,
                                     "--log-level", "ERROR"};
    if (c.password) {
        const std::string file = c.workFolder + "/password-" + std::to_string(c.rdpPort);
        std::ofstream(file) << *c.password << "\n";
        args.insert(args.end(), {"--require-password", "--password-file", file});
    }
    process_ = std::make_unique<ChildProcess>(args, std::map<std::string, std::string>{{"DISPLAY", c.display}});
    std::string line;
    while (process_->readLine(line, std::chrono::seconds(30))) {
        if (line.rfind("talvo-node listening", 0) == 0) {
            listening_ = true;
            break;
        }
    }
}

}  // namespace pekto::testing
