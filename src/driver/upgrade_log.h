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
/// True when the whole line reached the file. Once a run has asked for its
/// working log (OpenWorkingLog), every line goes to that file and nowhere
/// else, whatever happens to its name (none at all when it could not be
/// made, or after it was handed back). Outside a run (tools, tests), the
/// name is opened for each line, and only root's plain file there takes one.
bool LogToUpgradeLog(std::string const& text);

/// The stamp alone, as in FormatLogPrefix but without " - ".
std::string FormatLogStamp(std::tm const& when);

/// Creates this run's working log: whatever is at kWorkingUpgradeLog is
/// cleared (see safe_files.h) and a new file of root's is made there
/// exclusively, so the log never holds content it did not write. When the
/// name cannot be had, the file is made in a new private directory in /tmp
/// instead and `at_usual_name` is false. False when no file could be made.
bool OpenWorkingLog(bool& at_usual_name);

/// Before root starts a program that may append to the working log by its
/// usual name (the validator): makes that name lead to a file of root's, so
/// that nothing written there reaches another account's file. It is this
/// run's log, or a second name of it made there now when the run's lines
/// had to go to a private directory; without a log of the run's own, a new
/// empty file of root's. False when another account keeps the name.
bool SecureWorkingLogName();

/// The descriptor of this run's working log, or -1 before OpenWorkingLog.
int WorkingLogDescriptor();

/// Where this run's working log is (empty before OpenWorkingLog).
std::string const& WorkingLogPath();

/// Unlinks this run's working log, if its name still holds that file, and
/// the private directory it may be in; the descriptor is closed.
void RemoveWorkingLog();

/// Closes the working log without touching its name and ends the run's
/// claim on it (tests).
void CloseWorkingLog();

}  // namespace zel::upgrader::utils
