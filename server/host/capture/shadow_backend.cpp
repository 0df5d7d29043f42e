#include "server/host/capture/shadow_backend.h"

#include <freerdp/server/shadow.h>

#include <mutex>

namespace pekto {
namespace {

std::mutex gDisplayMu;
std::string gDisplay;

rdpShadowSubsystem* backendNew() { return static_cast<rdpShadowSubsystem*>(calloc(1, sizeof(rdpShadowSubsystem))); }
void backendFree(rdpShadowSubsystem* s) { free(s); }
int backendInit(rdpShadowSubsystem*) { return -1; }
int backendUninit(rdpShadowSubsystem*) { return 1; }
int backendStart(rdpShadowSubsystem*) { return -1; }
int backendStop(rdpShadowSubsystem*) { return 1; }
UINT32 backendMonitors(MONITOR_DEF*, UINT32) { return 0; }

}  // namespace

void setShadowBackendDisplay(std::string display) {
    std::lock_guard lock(gDisplayMu);
    gDisplay = std::move(display);
}

int ShadowSubsystemEntry(RDP_SHADOW_ENTRY_POINTS* ep) {
    ep->New = backendNew;
    ep->Free = backendFree;
    ep->Init = backendInit;
    ep->Uninit = backendUninit;
    ep->Start = backendStart;
    ep->Stop = backendStop;
    ep->EnumMonitors = backendMonitors;
    return 1;
}

}  // namespace pekto
