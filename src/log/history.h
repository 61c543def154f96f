// The upgrade history on flash, and how a run takes it over and hands it
// back. Between runs it is the stored log, /var/log/upgrade_log. A run keeps
// it under a name of its own beside the stored log from its first step, and
// publishes the new stored log whole at its end: the history from flash and
// the run's own lines, written beside, synced, renamed into place (the
// commit point), the directory synced. The stored log is never written line
// by line, and there is always a complete history on flash:
//   upgrade_log            the stored log
//   upgrade_log.kept       the history while a run is under way; found at a
//                          start with no stored log beside it, the history of
//                          a run that was cut short (its time stamp is that
//                          run's start)
//   upgrade_log.unpublished  the lines of runs whose publish failed, which
//                          the next publish places after the history
//   upgrade_log.tmp        the next stored log, before its rename
//   upgrade_log.set-aside.XXXXXXXX  what stood at one of these names and was
//                          not root's plain file; nothing reads or removes it
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

namespace zel::upgrader {

inline constexpr char kStoredLogDirectory[] = "/var/log";
inline constexpr char kStoredLogName[] = "upgrade_log";
inline constexpr char kKeptLogName[] = "upgrade_log.kept";
inline constexpr char kUnpublishedLogName[] = "upgrade_log.unpublished";
inline constexpr char kStoredLogTemporaryName[] = "upgrade_log.tmp";
inline constexpr char kUnpublishedTemporaryName[] = "upgrade_log.unpublished.tmp";
inline constexpr char kSetAsidePrefix[] = "upgrade_log.set-aside.";

/// A file of the history as the take-over found it, to be read again only
/// if it is still the same file.
struct HistoryFile {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

struct TakeOver {
    bool working_log = false;   // a working log of this run's is open
    bool usual_name = false;    // ... at /tmp/upgrade_log
    bool history_kept = false;  // the history is under its kept name
    HistoryFile history;        // the kept history (or the stored log, when it
                                // could not be kept aside)
    HistoryFile unpublished;    // earlier runs' lines that wait to be published
    bool interrupted = false;   // the kept history was left by a run cut short
    std::time_t interrupted_start = 0;  // when that run began
    /// The interruption line could not be published with the history: it
    /// is the first of this run's lines (InterruptionText).
    bool interruption_unrecorded = false;
    /// Lines to log after the run's first, in order: the working log's place
    /// when the usual name was taken, what was set aside.
    std::vector<std::string> notes;
};

/// Opens this run's working log and keeps the history under its kept name,
/// stamped with this run's start before it is renamed, and copies it into
/// the working log. The history a cut run left kept is first published as
/// the stored log with the line that records the interruption
/// (RestoreKeptHistory), so that line comes before this run's first.
TakeOver TakeOverUpgradeLog();

/// The text of the line that records a run cut short that began at `start`.
std::string InterruptionText(std::time_t start);

/// True when the stored log's kept copy is there: a run is under way, or one
/// was cut short.
bool KeptHistoryExists();

/// After a run that was cut short: the kept history, the lines waiting to be
/// published and a line recording the interruption are published as the
/// stored log, and the kept copy dropped. With a whole stored log beside it,
/// only the kept copy goes. True when the stored log holds the history now.
bool RestoreKeptHistory();

/// Publishes the new stored log: the history as the take-over kept it, the
/// lines waiting from earlier runs, then this run's own lines. After the
/// rename the kept copy and the waiting lines go and the working log is
/// removed; a failed sync after the rename is reported, not undone. When
/// anything before the rename fails, `failure_line` (if not null) is logged,
/// the run's lines are added to the waiting ones on flash, the kept history
/// goes back to the stored log's name, the working log stays, and false
/// comes back.
bool PublishUpgradeLog(TakeOver const& take_over, char const* failure_line = nullptr);

}  // namespace zel::upgrader
