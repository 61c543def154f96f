// The upgrade log: one stamped line per event. Every subsystem reports
// progress and failures through LogToUpgradeLog; the upgrader, upgrade-recover
// and the tools reach the log's life through this header alone:
//   - the working log in /tmp, this run's lines (working_log.h);
//   - the stored log on flash, the history of every run, taken over at a
//     run's start and published whole at its end (history.h);
//   - the line's form (log_line.h), names as they may appear in a line
//     (log_quote.h) and the fixed texts (log_texts.h).
#pragma once

#include <ctime>
#include <string>

#include "log/history.h"
#include "log/log_line.h"
#include "log/log_quote.h"
#include "log/log_texts.h"

namespace zel::upgrader::utils {

/// Working log during a run; the stored log lives at kStoredUpgradeLog between runs.
inline constexpr char kWorkingUpgradeLog[] = "/tmp/upgrade_log";
inline constexpr char kStoredUpgradeLog[] = "/var/log/upgrade_log";

/// Where log lines go instead of the working log, for tools that run off the
/// device (udtool) and for tests. It receives the caller's text, unstamped;
/// its result is LogToUpgradeLog's. Null restores the working log.
using LogSink = bool (*)(std::string const& text);
void SetLogSink(LogSink sink);

/// Appends prefix + text + "\n" to the working log. True when the whole
/// line reached the file. Once a run has its working log (TakeOverUpgradeLog),
/// every line goes to that file and nowhere else, whatever happens to its
/// name; a line that finds no room waits in memory and goes with the next
/// one, or with the publish. Outside a run (tools, tests), the name is
/// opened for each line, and only root's plain file there takes one.
bool LogToUpgradeLog(std::string const& text);

/// The working log's size in bytes: the run's file, or outside a run the
/// file at its usual name (0 when there is none).
unsigned long long UpgradeLogSize();

/// Cuts the working log to its last `lines` lines: in place through the
/// run's descriptor, or outside a run by name. The stored log published at
/// the run's end keeps the same number of the history's last lines.
bool TrimUpgradeLog(unsigned int lines);

/// Before root starts a program that may append to /tmp/upgrade_log by name
/// (the validator): that name leads to a file of root's (see working_log.h).
/// False when another account keeps the name.
bool SecureWorkingLogName();

}  // namespace zel::upgrader::utils
