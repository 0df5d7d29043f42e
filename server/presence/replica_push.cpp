// A push of the own status record to one ring successor, bounded as a whole.
#include "common/json.h"
#include "server/presence/presence_impl.h"

namespace pekto {

using namespace presence;

bool PresenceHost::Impl::pushRecord(const RingNode& node, const std::string& key, const std::string& record) const {
    const auto to = makeAddress(node.ip, static_cast<std::uint16_t>(node.dhtPort));
    if (!to) return false;
    const Deadline deadline = Clock::now() + kPushDeadline;
    Socket s = connectTcp(*to, kPushConnectTimeout);
    if (!s) return false;
    const std::string request = "{\"t\":\"put-replica\",\"key\":\"" + jsonEscapeWire(key) + "\",\"value\":\"" +
                                jsonEscapeWire(record) + "\"}";
    if (writeFrame(s.fd(), request, deadline) != IoResult::ok) return false;
    // The answer's content is never looked at: its length shows the request was served.
    char head[4];
    if (recvExact(s.fd(), head, sizeof head, deadline) != IoResult::ok) return false;
    const std::uint32_t length = getLe32(head);
    return length >= 1 && length <= kFrameMax;
}

}  // namespace pekto
