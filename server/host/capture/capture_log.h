// The back end's log lines, through FreeRDP's logger under the back end's tag.
#pragma once

namespace pekto::capture {

void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pekto::capture
