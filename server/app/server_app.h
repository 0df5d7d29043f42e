// talvo-server from start-up to shut-down.
//
// Start-up: the instance guard is taken (by main, before the display is opened); the
// computer name and the settings are read, the display name decided, the fonts
// loaded; the presence service is made with the real desktop, given the session
// callback and the password setting, and started; then the main window and the tray
// icon appear and the event loop runs. Shut-down (終了, or SIGTERM, SIGINT, SIGHUP):
// the loop ends, the presence service stops (bye in monitor mode, its threads, the
// desktop host), the fonts go and the guard is released. A second SIGTERM or SIGINT ends
// a stop that hangs (stop_signals.h); the display going away runs the same stop before
// the process ends (stop_before_exit.h).
//
// Threads: everything here runs on the UI thread; the desktop host's connection
// threads hand session reports to the presence service and queue them for the UI
// (SessionRelay).
#pragma once

#include <functional>

namespace pekto {

class InstanceGuard;
class PresenceHost;
struct ServerContext;
struct ServerSettings;

inline constexpr char16_t kMsgStartFailed[] = u"待受を開始できませんでした。";
inline constexpr char16_t kMsgWayland[] =
    u"Wayland のセッションではデスクトップを共有できません。\nX11 のセッションでログインし直してください。";

// True in a Wayland session, where the X11 back end would see only an empty root.
bool waylandSession();

// The password setting for the desktop host. A stored password this account cannot
// open keeps every logon refused: the host gets a random password that exists nowhere else.
void applyAuth(PresenceHost& host, const ServerSettings& s);
// The start-up line on the password in force (never the password itself).
const char* authStateLine(const ServerSettings& s);

// The desktop host's session reports: the presence service hears each at once, on the
// reporting thread; the UI thread hears of them through wake (which must not block) and
// takes them from ctx.relay. Before the service starts.
void routeSessionReports(ServerContext& ctx, PresenceHost& host, std::function<void()> wake);

// With QApplication made and the guard held; signalFd delivers the stop signals
// (installStopSignals; -1: none). Returns the process exit code.
int runServer(InstanceGuard& guard, int signalFd);

}  // namespace pekto
