#include "log/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "log/log_line.h"
#include "log/log_quote.h"
#include "log/log_texts.h"
#include "log/log_trim.h"
#include "log/upgrade_log.h"
#include "log/working_log.h"
#include "utils/name_clearing.h"
#include "utils/trust_rules.h"
#include "utils/trusted_open.h"
#include "utils/unique_fd.h"

namespace zel::upgrader {
namespace {

using utils::UniqueFd;
using Notes = std::vector<std::string>;

constexpr std::size_t kCopyChunk = 32768;

// The log's directory: root's, reached through entries only root can
// change. Its group may write it (root:adm 0775 is common): nothing found
// in it is taken on trust, only what the checks below accept.
bool OpenLogDirectory(UniqueFd& dir) {
    struct stat info {};
    return utils::OpenTrusted(kStoredLogDirectory, O_RDONLY | O_DIRECTORY, dir) &&
           fstat(dir.get(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0;
}

bool Exists(int dir, char const* name) {
    struct stat info {};
    return fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// A refusal goes to syslog and to the run's log alike.
void Report(std::string const& text) {
    syslog(LOG_ERR, "%s", text.c_str());
    utils::LogToUpgradeLog(text);
}

// History root may read into a log anyone can read: root's regular file
// with one name. A second name could be another account's link to a file
// only root may read; another account's file, link or FIFO is not history.
bool IsHistoryFile(struct stat const& info) { return utils::IsRootsPlainFile(info); }

HistoryFile Identify(int fd) {
    struct stat info {};
    HistoryFile file;
    if (fstat(fd, &info) == 0) file = {true, info.st_dev, info.st_ino};
    return file;
}

enum class Found { kNothing, kHistory, kForeign };

// What is at `name`: nothing, history (opened as `fd`), or something else.
Found Examine(int dir, char const* name, UniqueFd& fd) {
    if (!Exists(dir, name)) return Found::kNothing;
    fd = UniqueFd(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (fd.valid() && fstat(fd.get(), &info) == 0 && IsHistoryFile(info)) return Found::kHistory;
    fd.Reset();
    return Found::kForeign;
}

// The history file the take-over recorded, if it is still at `name`.
UniqueFd OpenRecorded(int dir, char const* name, HistoryFile const& recorded) {
    if (!recorded.present) return UniqueFd();
    UniqueFd fd;
    if (Examine(dir, name, fd) != Found::kHistory) return UniqueFd();
    HistoryFile const now = Identify(fd.get());
    if (!now.present || now.dev != recorded.dev || now.ino != recorded.ino) return UniqueFd();
    return fd;
}

// Moves what is at `name` out of the way under a name nothing removes. The
// line that says so goes to syslog, and to `notes` for the run's log.
void SetAside(int dir, char const* name, Notes& notes) {
    std::string line = std::string(kLogSetAside) + utils::QuoteName(name);
    bool moved = false;
    for (int attempt = 0; attempt < utils::kPlaceAttempts && !moved; ++attempt) {
        std::string const aside = kSetAsidePrefix + utils::RandomSuffix();
        if (Exists(dir, aside.c_str())) continue;
        if (renameat(dir, name, dir, aside.c_str()) != 0) break;
        fsync(dir);
        line += kLogSetAsideAs + utils::QuoteName(aside);
        moved = true;
    }
    if (!moved) line += kLogNotSetAside;
    syslog(LOG_ERR, "%s", line.c_str());
    notes.push_back(line);
}

// Removes `name` if it still holds the recorded file.
void RemoveRecorded(int dir, char const* name, HistoryFile const& recorded) {
    struct stat info {};
    if (recorded.present && fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        info.st_dev == recorded.dev && info.st_ino == recorded.ino &&
        unlinkat(dir, name, 0) == 0) {
        fsync(dir);
    }
}

bool WriteAll(int to, char const* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        ssize_t const put = write(to, data + done, size - done);
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Appends the whole of `from` (from its start) to `to`; an invalid `from`
// adds nothing.
bool CopyAll(int from, int to) {
    if (from < 0) return true;
    std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
    for (off_t offset = 0;;) {
        ssize_t const got = pread(from, buffer.get(), kCopyChunk, offset);
        if (got < 0) return false;
        if (got == 0) return true;
        if (!WriteAll(to, buffer.get(), static_cast<std::size_t>(got))) return false;
        offset += got;
    }
}

enum class Published { kFailed, kSynced, kUnsynced };

// The crash-safe publication of `name`: what `write_body` writes, in a new
// file beside it, synced, renamed over it (the commit point), the directory
// synced. Before the rename nothing at `name` changes.
template <typename Body>
Published Publish(int dir, char const* temporary, char const* name, Body const& write_body) {
    // A stale temporary file goes; a directory there fails the publish.
    unlinkat(dir, temporary, 0);
    UniqueFd out(openat(dir, temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    bool const written = out.valid() && write_body(out.get()) && fsync(out.get()) == 0 && out.Close();
    if (!written || renameat(dir, temporary, dir, name) != 0) {
        unlinkat(dir, temporary, 0);
        return Published::kFailed;
    }
    return fsync(dir) == 0 ? Published::kSynced : Published::kUnsynced;
}

// A failed publish goes to syslog, and to the run's log when the ending
// logs one (the final copy; the hand-back logs nothing after it).
void ReportFailedPublish(char const* line) {
    if (line != nullptr) {
        Report(line);
    } else {
        syslog(LOG_ERR, "%s", kFinalCopyFailed);
    }
}

std::string UnsyncedText(char const* name) { return std::string(kLogUnsynced) + name; }

// The kept history with the waiting lines and the interruption line becomes
// the stored log; the kept copy and the waiting lines then go.
bool RestoreAt(int dir, Notes& notes) {
    if (!Exists(dir, kKeptLogName)) return Exists(dir, kStoredLogName);
    UniqueFd unpublished;
    Found const waiting = Examine(dir, kUnpublishedLogName, unpublished);
    if (Exists(dir, kStoredLogName)) {
        // Cut after the new stored log was in place: it holds everything.
        if (waiting == Found::kHistory) {
            RemoveRecorded(dir, kUnpublishedLogName, Identify(unpublished.get()));
        }
        UniqueFd kept;
        if (Examine(dir, kKeptLogName, kept) == Found::kHistory) {
            RemoveRecorded(dir, kKeptLogName, Identify(kept.get()));
        } else {
            SetAside(dir, kKeptLogName, notes);
        }
        return true;
    }
    UniqueFd history;
    if (Examine(dir, kKeptLogName, history) != Found::kHistory) {
        SetAside(dir, kKeptLogName, notes);
        return false;
    }
    if (waiting == Found::kForeign) SetAside(dir, kUnpublishedLogName, notes);
    struct stat info {};
    if (fstat(history.get(), &info) != 0) return false;
    std::string const line =
        utils::FormatLogLine(utils::LocalTime(std::time(nullptr)), InterruptionText(info.st_mtime));
    Published const done = Publish(dir, kStoredLogTemporaryName, kStoredLogName, [&](int out) {
        return CopyAll(history.get(), out) && CopyAll(unpublished.get(), out) &&
               WriteAll(out, line.data(), line.size());
    });
    if (done == Published::kFailed) return false;
    if (done == Published::kUnsynced) {
        syslog(LOG_ERR, "%s", UnsyncedText(kStoredLogName).c_str());
        notes.push_back(UnsyncedText(kStoredLogName));
    }
    if (unpublished.valid()) RemoveRecorded(dir, kUnpublishedLogName, Identify(unpublished.get()));
    RemoveRecorded(dir, kKeptLogName, Identify(history.get()));
    return true;
}

// This run's own lines join those of earlier runs whose publish failed, on
// flash, for the next publish.
bool KeepUnpublished(int dir, TakeOver const& t) {
    UniqueFd earlier = OpenRecorded(dir, kUnpublishedLogName, t.unpublished);
    if (t.unpublished.present && !earlier.valid()) return false;
    Published const done =
        Publish(dir, kUnpublishedTemporaryName, kUnpublishedLogName, [&](int out) {
            return CopyAll(earlier.get(), out) && utils::CopyRunLines(out);
        });
    return done != Published::kFailed;
}

// The stored log's new content: the history (its last lines only, when the
// working log was trimmed), the lines waiting from earlier runs, this run's.
bool WriteNewStoredLog(int out, int history, int unpublished) {
    if (!CopyAll(history, out) || !CopyAll(unpublished, out)) return false;
    long long const kept_lines = utils::HistoryLinesKept();
    if (kept_lines >= 0 && (!utils::KeepLastLinesInPlace(out, static_cast<unsigned int>(kept_lines)) ||
                            lseek(out, 0, SEEK_END) < 0)) {
        return false;
    }
    return utils::CopyRunLines(out);
}

}  // namespace

std::string InterruptionText(std::time_t start) {
    return kInterruptedRunLine + utils::FormatLogStamp(utils::LocalTime(start));
}

bool KeptHistoryExists() {
    UniqueFd dir;
    return OpenLogDirectory(dir) && Exists(dir.get(), kKeptLogName);
}

bool RestoreKeptHistory() {
    UniqueFd dir;
    Notes notes;  // syslog has them; there is no run to log them
    return OpenLogDirectory(dir) && RestoreAt(dir.get(), notes);
}

TakeOver TakeOverUpgradeLog() {
    TakeOver t;
    t.working_log = utils::OpenWorkingLog(t.usual_name);
    if (t.working_log && !t.usual_name) {
        t.notes.push_back(std::string(utils::kWorkingUpgradeLog) + kWorkingLogTaken +
                           utils::QuoteName(utils::WorkingLogPath()));
    }
    UniqueFd dir;
    if (!OpenLogDirectory(dir)) {
        syslog(LOG_ERR, "%s", kLogDirectoryRefused);
        t.notes.push_back(kLogDirectoryRefused);
        return t;
    }
    int const d = dir.get();
    if (Exists(d, kKeptLogName)) {
        struct stat info {};
        t.interrupted = !Exists(d, kStoredLogName) &&
                        fstatat(d, kKeptLogName, &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (t.interrupted) t.interrupted_start = info.st_mtime;
        // A run cut short: its history, with the line that records the cut,
        // becomes the stored log at once, so a second cut cannot lose the
        // record of the first. When that fails, the line is this run's first.
        if (!RestoreAt(d, t.notes) && t.interrupted) t.interruption_unrecorded = true;
    }
    UniqueFd history;
    if (Examine(d, kKeptLogName, history) == Found::kHistory) {
        // Still kept after a failed restore: its stamp stays the cut run's.
        t.history_kept = true;
    } else {
        history.Reset();
        Found const stored = Examine(d, kStoredLogName, history);
        if (stored == Found::kForeign) SetAside(d, kStoredLogName, t.notes);
        if (stored == Found::kHistory) {
            // The kept copy carries this run's start, for the run after a
            // cut; it is stamped before the rename, so a cut between the two
            // cannot leave an older time.
            futimens(history.get(), nullptr);
            fsync(history.get());
            t.history_kept = renameat(d, kStoredLogName, d, kKeptLogName) == 0;
        } else if (!Exists(d, kKeptLogName)) {
            history = UniqueFd(openat(d, kKeptLogName,
                                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            t.history_kept = history.valid() && fsync(history.get()) == 0;
            if (!t.history_kept) history.Reset();
        }
        if (t.history_kept) fsync(d);
    }
    if (history.valid()) t.history = Identify(history.get());
    UniqueFd unpublished;
    Found const waiting = Examine(d, kUnpublishedLogName, unpublished);
    if (waiting == Found::kForeign) SetAside(d, kUnpublishedLogName, t.notes);
    if (waiting == Found::kHistory) t.unpublished = Identify(unpublished.get());
    // The working log starts with the history, wherever /tmp has room for it.
    int const working = utils::WorkingLogDescriptor();
    if (working >= 0 && CopyAll(history.get(), working)) CopyAll(unpublished.get(), working);
    utils::MarkRunStart();
    return t;
}

bool PublishUpgradeLog(TakeOver const& t, char const* failure_line) {
    UniqueFd dir;
    if (OpenLogDirectory(dir)) {
        int const d = dir.get();
        char const* const history_name = t.history_kept ? kKeptLogName : kStoredLogName;
        UniqueFd history = OpenRecorded(d, history_name, t.history);
        UniqueFd unpublished = OpenRecorded(d, kUnpublishedLogName, t.unpublished);
        // Only what the take-over found is read: a history that has gone or
        // changed under its name fails the publish rather than be replaced.
        bool const sources = history.valid() == t.history.present &&
                             unpublished.valid() == t.unpublished.present;
        Published const done =
            !sources ? Published::kFailed
                     : Publish(d, kStoredLogTemporaryName, kStoredLogName, [&](int out) {
                           return WriteNewStoredLog(out, history.get(), unpublished.get());
                       });
        if (done != Published::kFailed) {
            if (done == Published::kUnsynced) Report(UnsyncedText(kStoredLogName));
            RemoveRecorded(d, kUnpublishedLogName, t.unpublished);
            if (t.history_kept) RemoveRecorded(d, kKeptLogName, t.history);
            utils::RemoveWorkingLog();
            sync();
            return true;
        }
        ReportFailedPublish(failure_line);
        // This run's lines stay on flash for the next publish; the history
        // goes back to its name.
        if (!KeepUnpublished(d, t)) syslog(LOG_ERR, "%s", kRunLinesNotKept);
        if (t.history_kept && OpenRecorded(d, kKeptLogName, t.history).valid()) {
            Notes notes;
            if (Exists(d, kStoredLogName)) SetAside(d, kStoredLogName, notes);
            renameat(d, kKeptLogName, d, kStoredLogName);
        }
        fsync(d);
    } else {
        ReportFailedPublish(failure_line);
    }
    sync();
    return false;
}

}  // namespace zel::upgrader
