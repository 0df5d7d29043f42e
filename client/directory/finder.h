// The finder: one background thread that fetches the admin servers' node lists and runs
// liveness passes over the listed servers and the history's addresses.
//
// Threads: startFind and stopFind run on the UI thread and return within about one stop
// slice (50 ms) of the finder's current step, whatever a server does; the finder thread
// runs the turns and calls the notifier. The UI sets the request flags; the finder
// consumes them at the start of its next turn.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/directory/finder_notifier.h"

namespace pekto {

extern std::atomic<bool> gStop;            // the finder must end
extern std::atomic<bool> gListRefreshNow;  // fetch on the next turn (true at start)
extern std::atomic<bool> gLivenessNow;     // run a pass on the next turn (true at start)
extern std::atomic<bool> gUserRefresh;     // call refreshDone after the next turn
extern std::atomic<bool> gListBusy;        // a fetch phase is running
extern std::atomic<bool> gLivenessBusy;    // a liveness pass is running
extern std::atomic<bool> gLivenessCancel;  // end the running pass before its next probe

// The finder thread; empty when none runs. Started by startFind, joined by stopFind.
// Between turns it rests without waking until the turn pause ends or stopFind wakes it.
extern std::thread gFinder;

// UI thread: stops a running finder, empties the node list, requests a fetch and a pass
// and starts a new finder reporting to notifier, which must outlive it (until the next
// startFind or stopFind returns). The caller clears its selection and scroll offset
// and repaints; the finder's first call comes from its thread. False when no thread
// could be started: the lists then stay as they are, and nothing is probed.
bool startFind(FinderNotifier& notifier);
// UI thread, when the main window closes: cancel, stop and join the finder.
void stopFind();

// Finder thread: one liveness pass over the node list and the history's addresses.
void runLivenessPass(FinderNotifier& notifier);

// The trimmed (space, tab), non-empty lines of an admin-server text, in order.
std::vector<std::u16string> splitAdminIps(const std::u16string& text);

}  // namespace pekto
