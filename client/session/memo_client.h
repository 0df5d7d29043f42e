// The shared memo a server keeps for itself in its directory (get and put, one framed
// JSON request per TCP connection). Blocking, on the UI thread: each exchange has one
// overall deadline.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "client/session/session_constants.h"
#include "common/node_endpoint.h"

namespace pekto {

// "memo:" and the host with a to z upper-cased.
std::string memoStoreKey(std::string_view host);

// Pure: the request bodies, key and value escaped for the wire.
std::string memoGetRequest(std::string_view key);
std::string memoPutRequest(std::string_view key, std::string_view value);
// The first session::kMemoMaxUnits units, never half a surrogate pair.
std::u16string memoValueToSave(const std::u16string& text);

// The memo as stored; nullopt for no address or host, no connection, a miss or any
// other answer (the window then starts empty).
std::optional<std::u16string> fetchMemo(const NodeEndpoint& node,
                                        std::chrono::milliseconds deadline = session::kMemoDeadline);
// True when the put went out whole; the answer is not looked at.
bool saveMemo(const NodeEndpoint& node, const std::u16string& text,
              std::chrono::milliseconds deadline = session::kMemoDeadline);

}  // namespace pekto
