#include "server/presence/directory_protocol.h"

#include <set>

#include "common/json.h"
#include "common/node_endpoint.h"
#include "server/presence/ring.h"

namespace pekto::presence {
namespace {

std::string nodeObject(std::string_view host, std::string_view label, std::string_view ip, std::string_view user,
                       int mode, int dhtPort, int streamPort, int syncSec, bool live, bool admin,
                       std::string_view state) {
    std::string out = "{\"host\":\"" + jsonEscapeWire(host);
    out += "\",\"label\":\"" + jsonEscapeWire(label);
    out += "\",\"ip\":\"" + jsonEscapeWire(ip);
    out += "\",\"user\":\"" + jsonEscapeWire(user);
    out += "\",\"mode\":\"";
    out += mode == 1 ? "stream" : "light";
    out += "\",\"dhtPort\":" + std::to_string(dhtPort);
    out += ",\"streamPort\":" + std::to_string(streamPort);
    out += ",\"syncSec\":" + std::to_string(syncSec);
    out += ",\"live\":";
    out += live ? "true" : "false";
    out += ",\"admin\":";
    out += admin ? "true" : "false";
    out += ",\"state\":\"" + jsonEscapeWire(state) + "\"}";
    return out;
}

std::string keyAnswer(std::string_view kind, const std::string& key) {
    return "{\"t\":\"" + std::string(kind) + "\",\"key\":\"" + jsonEscapeWire(key) + "\"}";
}

std::string put(const JsonView& view, const std::string& key, DirectoryContext& context) {
    auto value = view.str("value");
    if (!value) return std::string(kErrAnswer);
    if (isMemoKey(key)) {
        if (value->size() > kMemoValueMax) value->resize(kMemoValueMax);
        if (!context.store.put(key, std::move(*value))) return std::string(kErrAnswer);
        if (context.memosChanged) context.memosChanged(context.store);
    } else if (!context.store.put(key, std::move(*value))) {
        return std::string(kErrAnswer);
    }
    return keyAnswer("putok", key);
}

}  // namespace

std::string listAnswer(const MemberTable& members, const ReplicaStore& store, const SelfDescription& own, SystemTime now) {
    std::string out = "{\"t\":\"listok\",\"nodes\":[";
    std::set<std::string> written;
    bool first = true;
    auto write = [&](std::string_view host, std::string_view ip, std::string object) {
        if (host.empty() || ip.empty()) return;
        if (!written.insert(identityKey(host, ip)).second) return;
        if (!first) out += ',';
        first = false;
        out += object;
    };
    for (const auto& [key, m] : members) {
        if (!isListed(m, now)) continue;
        std::string state;
        if (const auto record = store.get(rdKey(m.host)))
            state = JsonView(*record).str("state").value_or("");
        write(m.host, m.ip,
              nodeObject(m.host, m.label, m.ip, m.user, m.mode, m.dhtPort, m.streamPort, m.syncSec, isLive(m, now),
                         m.admin, state));
    }
    if (!own.host.empty()) {
        const std::string ip = own.ip.empty() ? "127.0.0.1" : own.ip;
        write(own.host, ip,
              nodeObject(own.host, own.label, ip, own.user, own.mode, own.dhtPort, own.streamPort,
                         clampSync(own.syncSec), true, own.admin, own.state));
    }
    out += "]}";
    return out;
}

std::string answerRequest(std::string_view request, DirectoryContext& context) {
    const JsonView view(request);
    const auto t = view.str("t");
    const auto key = view.str("key");
    if (!t) return std::string(kErrAnswer);
    if (*t == "list") return listAnswer(context.members, context.store, context.own, context.now);
    if (*t != "get" && *t != "put" && *t != "put-replica") return std::string(kErrAnswer);
    if (!key) return std::string(kErrAnswer);
    if (*t == "get") {
        const auto value = context.store.get(*key);
        if (!value) return keyAnswer("miss", *key);
        return "{\"t\":\"getok\",\"key\":\"" + jsonEscapeWire(*key) + "\",\"value\":\"" + jsonEscapeWire(*value) +
               "\"}";
    }
    return put(view, *key, context);
}

bool isListRequest(std::string_view request) {
    const auto t = JsonView(request).str("t");
    return t && *t == "list";
}

}  // namespace pekto::presence
