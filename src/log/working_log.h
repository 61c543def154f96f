// This run's working log in /tmp: the file root makes for the run and holds
// open, where the history is copied first and the run's own lines follow.
// Lines that cannot be written (a full /tmp) wait in memory and go with the
// next line that can, or with the publish; the publish reads the run's own
// lines from here and the history from flash. Internal to the log: the rest
// of the system goes through upgrade_log.h.
#pragma once

#include <string>

namespace zel::upgrader::utils {

inline constexpr char kWorkingLogDirectory[] = "/tmp";
inline constexpr char kWorkingLogName[] = "upgrade_log";

/// Creates this run's working log: whatever is at /tmp/upgrade_log is
/// cleared (see name_clearing.h) and a new file of root's is made there
/// exclusively, so the log never holds content it did not write. When the
/// name cannot be had, the file is made in a new private directory in /tmp
/// instead and `at_usual_name` is false. False when no file could be made;
/// the run's lines then wait in memory for the publish.
bool OpenWorkingLog(bool& at_usual_name);

/// The descriptor of this run's working log, or -1.
int WorkingLogDescriptor();

/// Where this run's working log is (empty without one).
std::string const& WorkingLogPath();

/// True once a run asked for its working log (OpenWorkingLog) and until
/// CloseWorkingLog.
bool InRun();

/// Appends `line` for the run: earlier lines still waiting first, then this
/// one, each at the end of the file as it is now (a validator may append by
/// name). True when nothing is left waiting.
bool AppendRunLine(std::string const& line);

/// From here on the file holds the run's own lines: what is before it is
/// the history's copy.
void MarkRunStart();

/// Writes the run's own lines to `out`: the file's from the mark on, then
/// those still waiting. False when a read or a write fails.
bool CopyRunLines(int out);

/// The working log's size in bytes, or -1 without one.
long long WorkingLogSize();

/// Cuts the working log to its last `lines` lines in place, through the
/// run's descriptor. The history then published keeps as many of its last
/// lines as the working log kept (HistoryLinesKept). False when it failed.
bool TrimWorkingLog(unsigned int lines);

/// How many of the history's last lines the stored log keeps: all (-1)
/// unless the working log was trimmed.
long long HistoryLinesKept();

/// Makes /tmp/upgrade_log lead to a file of root's before root starts a
/// program that may append to it by name (the validator): this run's log,
/// or a second name of it made there now when the run's lines had to go to
/// a private directory; without a log of the run's own, a new empty file of
/// root's. False when another account keeps the name.
bool SecureWorkingLogName();

/// Unlinks this run's working log, if its name still holds that file, and
/// the private directory it may be in; the descriptor is closed. Lines after
/// it are lost rather than written by name.
void RemoveWorkingLog();

/// Closes the working log without touching its name and ends the run's
/// claim on it (tests).
void CloseWorkingLog();

}  // namespace zel::upgrader::utils
