// The desktop host behind the presence service's seam, for mode 0.
#pragma once

#include <memory>

#include "server/host/desktop_host.h"
#include "server/presence/desktop_service.h"

namespace pekto {

std::unique_ptr<DesktopService> makeDesktopService(DesktopHostOptions options = {});

}  // namespace pekto
