// talvo-server from start-up to shut-down.
//
// Start-up: the instance guard is taken (by main, before the display is opened); the
// computer name and the settings are read, the display name decided, the fonts
// loaded; the presence service is made with the real desktop, given the session
// callback and the password setting, and started; then the main window and the tray
// icon appear and the event loop runs. Shut-down (終了, or SIGTERM, SIGINT, SIGHUP):
// the loop ends, the presence service stops (bye in monitor mode, its threads, the
// desktop host), the fonts go and the guard is released.
//
// Threads: everything here runs on the UI thread; the desktop host's connection
// threads only queue session reports (SessionRelay).
#pragma once

namespace pekto {

class InstanceGuard;
class PresenceHost;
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

// With QApplication made and the guard held; signalFd delivers the stop signals (-1: none).
// Returns the process exit code.
int runServer(InstanceGuard& guard, int signalFd);

}  // namespace pekto
