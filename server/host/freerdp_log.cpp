/*
 * Puts a per-address budget between FreeRDP's log lines and the appender the environment names,
 * and keeps TRACE off. Setup runs once: it rewrites the environment, lowers loggers still at
 * TRACE, then makes the root's appender a callback that forwards to a second logger. Connection
 * threads mark themselves through logForPeer and logPeerLoggedOn, and the callback reads that
 * thread-local mark to decide whether a line is charged to the budget.
 */
#include "server/host/freerdp_log.h"

#include <sys/syscall.h>
#include <unistd.h>
#include <winpr/wlog.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "server/host/log_budget.h"

namespace pekto::host {
namespace {

constexpr const char* kTag = "com.talvo.host.log";
// Where FreeRDP's lines are written, through the appender WLOG_APPENDER names.
constexpr const char* kOutTag = "com.talvo.host.log.out";
// The one logger whose TRACE writes packets.
constexpr const char* kTransportTag = "com.freerdp.core.transport";

// Only the given level is upper-cased, so "trace" and "Trace" match too. The four-iterator equal
// also compares lengths, so an empty level or a longer word does not match.
bool isTrace(std::string_view level) {
    constexpr std::string_view kTrace = "TRACE";
    return std::equal(level.begin(), level.end(), kTrace.begin(), kTrace.end(),
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

// A thread that never called logForPeer keeps known false, and its lines are written without
// asking the budget.
struct PeerOfThread {
    std::string address;
    bool known = false;
    bool loggedOn = false;
};
thread_local PeerOfThread tPeer;

// Set once by setUpFreeRdpLog, before the threads that log exist; never freed.
LogBudget* gBudget = nullptr;
wLog* gOut = nullptr;

// An unset or unrecognised name ends up as the console appender.
DWORD appenderOfEnvironment() {
    const char* v = std::getenv("WLOG_APPENDER");
    const std::string name = v ? v : "";
    auto is = [&](std::string_view n) {
        return std::equal(name.begin(), name.end(), n.begin(), n.end(), [](char a, char b) {
            return std::toupper(static_cast<unsigned char>(a)) == b;
        });
    };
    if (is("FILE")) return WLOG_APPENDER_FILE;
    if (is("BINARY")) return WLOG_APPENDER_BINARY;
    if (is("SYSLOG")) return WLOG_APPENDER_SYSLOG;
    if (is("JOURNALD")) return WLOG_APPENDER_JOURNALD;
    if (is("UDP")) return WLOG_APPENDER_UDP;
    return WLOG_APPENDER_CONSOLE;
}

// The summary's prefix in the shape of WinPR's default layout.
std::string prefixNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    char buf[128];
    // The output logger's own prefix format is empty, so a summary has to bring its prefix along.
    // Milliseconds come from whole division: 45678901 ns gives 045.
    std::snprintf(buf, sizeof buf, "[%02d:%02d:%02d:%03ld] [%d:%08lx] [WARN][%s] - [summary]: ", local.tm_hour,
                  local.tm_min, local.tm_sec, ts.tv_nsec / 1000000, static_cast<int>(getpid()),
                  static_cast<unsigned long>(syscall(SYS_gettid)), kTag);
    return buf;
}

// Writes straight to gOut, which has an appender of its own, so a summary does not come back
// through onText and is not charged to the budget.
void writeLeftOut(const std::vector<LeftOutLines>& over) {
    for (const LeftOutLines& l : over) {
        const std::string from = l.address.empty() ? "other addresses" : l.address;
        WLog_PrintMessage(gOut, WLOG_MESSAGE_TEXT, WLOG_WARN, __LINE__, __FILE__, __func__,
                          "%s%lu more lines for connections from %s that had not logged on were left out",
                          prefixNow().c_str(), l.count, from.c_str());
    }
}

// The root's appender, on the thread that logs, under WinPR's lock of that appender.
BOOL onText(const wLogMessage* m) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<LeftOutLines> over;
    bool write = true;
    if (tPeer.known && !tPeer.loggedOn)
        write = gBudget->allow(tPeer.address, now, over);
    else
        over = gBudget->takeOver(now);
    // Summaries go out ahead of the current line, and also when that line itself is left out.
    writeLeftOut(over);
    if (write)
        WLog_PrintMessage(gOut, WLOG_MESSAGE_TEXT, m->Level, m->LineNumber, m->FileName, m->FunctionName, "%s%s",
                          m->PrefixString ? m->PrefixString : "", m->TextString ? m->TextString : "");
    // TRUE is returned for a line left out as well, so WinPR does not see it as a failed write.
    return TRUE;
}

// Packets, data and images go to files of their own: never.
BOOL dropped(const wLogMessage*) { return TRUE; }

// Takes TRACE out of the environment before WinPR reads it; adds what it changed to refused.
void refuseTraceInEnvironment(std::string& refused) {
    // Only a variable that really changes is set again and named in refused; with both changed it
    // reads "WLOG_LEVEL, WLOG_FILTER".
    const auto fix = [&](const char* name, std::string (*without)(std::string_view)) {
        const char* v = std::getenv(name);
        if (!v) return;
        const std::string fixed = without(v);
        if (fixed == v) return;
        setenv(name, fixed.c_str(), 1);
        refused += refused.empty() ? name : std::string(", ") + name;
    };
    fix("WLOG_LEVEL", levelWithoutTrace);
    fix("WLOG_FILTER", filterWithoutTrace);
}

// In case WinPR read the environment before us after all.
void refuseTraceInLoggers(wLog* root, std::string& refused) {
    // The transport logger is checked besides the root because a filter can give it a level of its
    // own. The generic text is used only when the environment step named nothing.
    for (wLog* log : {root, WLog_Get(kTransportTag)}) {
        if (log && WLog_IsLevelActive(log, WLOG_TRACE)) {
            WLog_SetLogLevel(log, WLOG_DEBUG);
            if (refused.empty()) refused = "a log level";
        }
    }
}

void sayRefused(const std::string& what) {
    WLog_Print(WLog_Get(kTag), WLOG_WARN,
               "TRACE logging refused (%s): at TRACE FreeRDP writes every packet, keys and password included, to a "
               "file; DEBUG is used instead",
               what.c_str());
}

// FreeRDP's lines reach the appender of the environment through our budget. Left as
// WinPR set it up when a step fails.
void routeThroughBudget(wLog* root, std::chrono::milliseconds window) {
    const DWORD type = appenderOfEnvironment();
    wLog* out = WLog_Get(kOutTag);
    if (!out || !WLog_SetLogAppenderType(out, type) ||
        !WLog_Layout_SetPrefixFormat(out, WLog_GetLogLayout(out), ""))
        return;
    // Both globals must be set before the root gets its callback, since onText uses them without a
    // null check.
    gOut = out;
    gBudget = new LogBudget(LogBudgetLimits{.window = window});
    wLogCallbacks callbacks{.data = dropped, .image = dropped, .message = onText, .package = dropped};
    if (!WLog_SetLogAppenderType(root, WLOG_APPENDER_CALLBACK) ||
        !WLog_ConfigureAppender(WLog_GetLogAppender(root), "callbacks", &callbacks))
        WLog_SetLogAppenderType(root, type);
}

}  // namespace

std::string levelWithoutTrace(std::string_view level) { return isTrace(level) ? "DEBUG" : std::string(level); }

// Entries are "name:LEVEL", comma-separated, the level after the last colon.
std::string filterWithoutTrace(std::string_view filter) {
    // For "a:TRACE,b:INFO" the first entry ends at 7 and its colon is at 1, so "a:" plus "DEBUG"
    // is appended, then the comma, then "b:INFO" unchanged. When no comma is left, min turns npos
    // into the filter's size, which ends the loop. A trailing comma yields one last empty entry
    // and is kept.
    std::string out;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = std::min(filter.find(',', begin), filter.size());
        const std::string_view entry = filter.substr(begin, end - begin);
        const std::size_t colon = entry.rfind(':');
        if (colon != std::string_view::npos && isTrace(entry.substr(colon + 1)))
            out.append(entry.substr(0, colon + 1)).append("DEBUG");
        else
            out.append(entry);
        if (end == filter.size()) return out;
        out += ',';
        begin = end + 1;
    }
}

void setUpFreeRdpLog(std::chrono::milliseconds window) {
    static std::once_flag once;
    // Later calls do nothing, so the first caller's window stays in force. The environment is
    // rewritten before WLog_GetRoot, which may be what makes WinPR read it. The refusal is
    // reported last, so that it goes out through the finished routing.
    std::call_once(once, [window] {
        std::string refused;
        refuseTraceInEnvironment(refused);
        wLog* root = WLog_GetRoot();
        if (!root) return;
        refuseTraceInLoggers(root, refused);
        routeThroughBudget(root, window);
        if (!refused.empty()) sayRefused(refused);
    });
}

// Replaces the thread's whole mark, so a logon recorded earlier on the same thread does not exempt
// the new peer.
void logForPeer(const std::string& address) { tPeer = PeerOfThread{address, true, false}; }

// Takes effect from this thread's next line; without an earlier logForPeer it changes nothing, as
// known is still false.
void logPeerLoggedOn() { tPeer.loggedOn = true; }

// onText hands out summaries only when another line arrives; this writes those that are due
// without waiting for one. gBudget is null if setup did not get as far as creating it.
void flushLogSummaries() {
    if (gBudget) writeLeftOut(gBudget->takeOver(std::chrono::steady_clock::now()));
}

}  // namespace pekto::host
