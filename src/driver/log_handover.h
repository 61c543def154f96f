// Moving the upgrade history between the stored log on flash and this run's
// working log: the take-over at the start of a run, and the hand-back (or
// final copy) at its end. The stored log is never written line by line and
// never left without a complete copy of the history on flash: the take-over
// keeps it under a name of its own beside the stored log, and a new stored
// log is published only whole (written beside, synced, renamed, directory
// synced), after which the kept copy goes. A kept copy found at the start
// is the history of a run that was cut short. Used by the upgrade sequence.
#pragma once

#include <ctime>
#include <string>

#include "driver/log_texts.h"

namespace zel::upgrader {

inline constexpr char kStoredLogDirectory[] = "/var/log";
inline constexpr char kStoredLogName[] = "upgrade_log";
/// The history while a run is under way.
inline constexpr char kKeptLogName[] = "upgrade_log.kept";
/// The new stored log before it is renamed into place.
inline constexpr char kStoredLogTemporaryName[] = "upgrade_log.tmp";

struct TakeOver {
    bool working_log = false;           // a working log of this run's is open
    bool usual_name = false;            // ... at /tmp/upgrade_log
    bool history_kept = false;          // the history is under its kept name
    bool interrupted = false;           // the kept history was left by a run cut short
    std::time_t interrupted_start = 0;  // when that run began
};

/// Opens this run's working log, keeps the history under its kept name
/// (stamped with this run's start) and copies it into the working log. The
/// history a cut run left kept is first published as the stored log with
/// the line that records the interruption (RestoreKeptHistory), so that
/// line comes before this run's first.
TakeOver TakeOverUpgradeLog();

/// The line the take-over leaves to be logged after the run's first: the
/// working log's place when the usual name was taken (empty otherwise).
std::string WorkingLogPlaceLine(TakeOver const& take_over);

/// True when the stored log's kept copy is there: a run is under way, or one
/// was cut short.
bool KeptHistoryExists();

/// After a run that was cut short: the kept history, followed by a line
/// recording the interruption, is published as the stored log and the kept
/// copy dropped. With a whole stored log beside it, only the kept copy goes.
/// True when the stored log holds the history now.
bool RestoreKeptHistory();

/// Publishes the working log as the new stored log, then drops the kept
/// history and the working log. When publishing fails the kept history
/// goes back to the stored log's name, the working log stays, and false
/// comes back.
bool PublishUpgradeLog(TakeOver const& take_over);

}  // namespace zel::upgrader
