// The upgrade log: one stamped line per event, appended to the working log.
// Every subsystem reports progress and failures through LogToUpgradeLog.
#pragma once

#include <ctime>
#include <string>

namespace zel::upgrader::utils {

/// Working log during a run; the stored log lives at kStoredUpgradeLog between runs.
inline constexpr char kWorkingUpgradeLog[] = "/tmp/upgrade_log";
inline constexpr char kStoredUpgradeLog[] = "/var/log/upgrade_log";

/// The stamp that starts every line, e.g. "2026124 09:05:03 - ": the month is
/// padded to two digits, the day of the month is not.
std::string FormatLogPrefix(std::tm const& when);

/// Where log lines go instead of the working log, for tools that run off the
/// device (udtool) and for tests. It receives the caller's text, unstamped;
/// its result is LogToUpgradeLog's. Null restores the working log.
using LogSink = bool (*)(std::string const& text);
void SetLogSink(LogSink sink);

/// Appends prefix + text + "\n" to the working log in a single write.
/// True when the whole line reached the file; a link or anything but a
/// regular file at the working log's name takes no line.
bool LogToUpgradeLog(std::string const& text);

}  // namespace zel::upgrader::utils
