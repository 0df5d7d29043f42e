// FreeRDP's logging as talvo-server and talvo-node run it.
//
// - Never TRACE, whatever the environment: at TRACE FreeRDP writes every packet of a
//   session, keys and password included, to a file under $TMPDIR/wlog. A WLOG_LEVEL or a
//   WLOG_FILTER entry asking for TRACE gets DEBUG instead, said in one line; packet, data
//   and image messages are dropped at any level.
// - Lines logged for a connection that has not logged on are summarised per peer address
//   (log_budget.h), so such peers cannot flood the log.
// Lines still go where WLOG_APPENDER says (the console by default), in the layout of
// WLOG_PREFIX.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "server/host/host_constants.h"

namespace pekto::host {

// First thing in main, before anything of FreeRDP or WinPR runs (WinPR reads the
// environment once, when it first logs). Once per process; window is for tests.
void setUpFreeRdpLog(std::chrono::milliseconds window = kLogWindow);

// The calling thread's lines count against the connection from address, until it logs on.
void logForPeer(const std::string& address);
void logPeerLoggedOn();
// Writes the summaries of windows that are over; cheap while none is. Any thread.
void flushLogSummaries();

// The environment's values as they are used: TRACE becomes DEBUG.
std::string levelWithoutTrace(std::string_view level);
std::string filterWithoutTrace(std::string_view filter);

}  // namespace pekto::host
