// The desktop host as the presence service sees it: started in mode 0, stopped with
// the service. The real one wraps DesktopHost (desktop_adapter.h); tests use fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pekto {

// active: a viewer is connected (user: its logon name); false with an empty user
// when the last viewer has gone. Called on the desktop host's connection threads.
using SessionReport = std::function<void(bool active, const std::string& user)>;

class DesktopService {
public:
    virtual ~DesktopService() = default;
    // port 0 means the product's RDP port. True when the desktop is served.
    virtual bool start(SessionReport onSession, std::uint16_t port) = 0;
    // Idempotent.
    virtual void stop() = 0;
    // Valid before and after start.
    virtual void setAuth(bool required, const std::u16string& password) = 0;
};

}  // namespace pekto
