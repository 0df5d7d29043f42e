// The stop signals of talvo-server (SIGTERM, SIGINT, SIGHUP), turned into bytes on a pipe
// that the UI thread watches. The first one starts the ordered stop. Once the stop has
// begun, a further SIGTERM or SIGINT ends the process at once, so a stop that hangs can
// still be ended and does not keep the instance lock; a further SIGHUP changes nothing (a
// session sends one right after SIGTERM).
//
// Handlers, not a blocked mask: a program the server starts (the browser showing the
// manual, a downloaded installer) begins with the default dispositions, since exec resets
// caught signals and nothing is left blocked.
#pragma once

namespace pekto {

// First thing in main, before any thread starts. The descriptor to watch (one byte, the
// signal number, per signal), or -1 when no pipe could be made: the signals then keep
// their default action.
int installStopSignals();

// UI thread: the number of one signal taken from fd, 0 when none was waiting.
int takeStopSignal(int fd);

// The ordered stop has begun without a signal (the menu's exit, the process ending from
// within a library). Any thread.
void stopHasBegun();

}  // namespace pekto
