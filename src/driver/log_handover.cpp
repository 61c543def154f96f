#include "driver/log_handover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "driver/upgrade_log.h"
#include "utils/log_quote.h"
#include "utils/safe_files.h"
#include "utils/unique_fd.h"

namespace zel::upgrader {
namespace {

using utils::UniqueFd;

constexpr std::size_t kCopyChunk = 32768;

bool Exists(int dir, char const* name) {
    struct stat info {};
    return fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Appends the whole of `from` (from its start) to `to`.
bool CopyAll(int from, int to) {
    std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
    if (lseek(to, 0, SEEK_END) < 0) return false;
    for (off_t offset = 0;;) {
        ssize_t const got = pread(from, buffer.get(), kCopyChunk, offset);
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            ssize_t const put =
                write(to, buffer.get() + done, static_cast<std::size_t>(got - done));
            if (put <= 0) return false;
            done += put;
        }
        offset += got;
    }
}

// The kept history, as a regular file of root's (any other entry there is
// not history of ours and is not read).
UniqueFd OpenHistory(int dir, char const* name) {
    UniqueFd fd(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0) {
        return UniqueFd();
    }
    return fd;
}

std::string InterruptionText(std::time_t start) {
    std::tm local{};
    localtime_r(&start, &local);
    return kInterruptedRunLine + utils::FormatLogStamp(local);
}

// The crash-safe publication of a new stored log: the whole of `from`, then
// `extra`, written beside it, synced, renamed over it, the directory synced.
bool WriteStoredLog(int dir, int from, std::string const& extra) {
    // A stale temporary file of ours goes; anything else there fails the copy.
    unlinkat(dir, kStoredLogTemporaryName, 0);
    UniqueFd out(openat(dir, kStoredLogTemporaryName,
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    bool const written =
        out.valid() && CopyAll(from, out.get()) &&
        write(out.get(), extra.data(), extra.size()) == static_cast<ssize_t>(extra.size()) &&
        fsync(out.get()) == 0 && out.Close() &&
        renameat(dir, kStoredLogTemporaryName, dir, kStoredLogName) == 0 && fsync(dir) == 0;
    if (!written) unlinkat(dir, kStoredLogTemporaryName, 0);
    return written;
}

}  // namespace

bool KeptHistoryExists() {
    UniqueFd dir;
    return utils::OpenRootsDirectory(kStoredLogDirectory, dir) && Exists(dir.get(), kKeptLogName);
}

bool RestoreKeptHistory() {
    UniqueFd dir;
    if (!utils::OpenRootsDirectory(kStoredLogDirectory, dir)) return false;
    if (!Exists(dir.get(), kKeptLogName)) return Exists(dir.get(), kStoredLogName);
    if (Exists(dir.get(), kStoredLogName)) {
        unlinkat(dir.get(), kKeptLogName, 0);
        return fsync(dir.get()) == 0;
    }
    UniqueFd history = OpenHistory(dir.get(), kKeptLogName);
    struct stat info {};
    if (!history.valid() || fstat(history.get(), &info) != 0) return false;
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string const line = utils::FormatLogPrefix(local) + InterruptionText(info.st_mtime) + "\n";
    if (!WriteStoredLog(dir.get(), history.get(), line)) return false;
    unlinkat(dir.get(), kKeptLogName, 0);
    return fsync(dir.get()) == 0;
}

TakeOver TakeOverUpgradeLog() {
    TakeOver t;
    t.working_log = utils::OpenWorkingLog(t.usual_name);

    UniqueFd dir;
    if (!utils::OpenRootsDirectory(kStoredLogDirectory, dir)) return t;
    if (Exists(dir.get(), kKeptLogName)) {
        struct stat info {};
        t.interrupted = !Exists(dir.get(), kStoredLogName) &&
                        fstatat(dir.get(), kKeptLogName, &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (t.interrupted) t.interrupted_start = info.st_mtime;
        // A run cut short: its history, with the line that records the cut,
        // becomes the stored log at once, so a second cut cannot lose the
        // record of the first. Cut after its new stored log was in place:
        // that one is whole, and the kept copy just goes.
        RestoreKeptHistory();
    }
    if (Exists(dir.get(), kStoredLogName)) {
        renameat(dir.get(), kStoredLogName, dir.get(), kKeptLogName);
    } else {
        UniqueFd created(openat(dir.get(), kKeptLogName,
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (created.valid()) fsync(created.get());
    }
    UniqueFd history = OpenHistory(dir.get(), kKeptLogName);
    if (history.valid()) {
        // The kept copy carries this run's start, for the run after a cut.
        futimens(history.get(), nullptr);
        fsync(dir.get());
        t.history_kept = true;
    } else {
        // Nothing usable could be kept aside: the stored log stays where it
        // is, and the working log still starts with what it holds.
        history = OpenHistory(dir.get(), kStoredLogName);
    }
    if (t.working_log && history.valid()) CopyAll(history.get(), utils::WorkingLogDescriptor());
    return t;
}

std::string WorkingLogPlaceLine(TakeOver const& t) {
    if (!t.working_log || t.usual_name) return "";
    return std::string(utils::kWorkingUpgradeLog) +
           " was taken by another account; this run's log is " +
           utils::QuoteName(utils::WorkingLogPath());
}

bool PublishUpgradeLog(TakeOver const& t) {
    int const working = utils::WorkingLogDescriptor();
    UniqueFd dir;
    if (!utils::OpenRootsDirectory(kStoredLogDirectory, dir)) return false;
    bool const published = working >= 0 && WriteStoredLog(dir.get(), working, "");
    if (published) {
        if (t.history_kept) unlinkat(dir.get(), kKeptLogName, 0);
        utils::RemoveWorkingLog();
    } else if (t.history_kept) {
        // The history stays the stored log, never none.
        renameat(dir.get(), kKeptLogName, dir.get(), kStoredLogName);
    }
    fsync(dir.get());
    sync();
    return published;
}

}  // namespace zel::upgrader
