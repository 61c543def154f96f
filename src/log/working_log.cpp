#include "log/working_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "log/log_trim.h"
#include "utils/name_clearing.h"
#include "utils/trust_rules.h"
#include "utils/trusted_open.h"
#include "utils/unique_fd.h"

namespace zel::upgrader::utils {
namespace {

// Rounds of clearing the name before it counts as taken.
constexpr int kTakeAttempts = 3;
constexpr std::size_t kCopyChunk = 32768;
// Lines waiting for room in /tmp are few (a run logs some dozens); past
// this the oldest waiting bytes give way.
constexpr std::size_t kWaitingLimit = 256 * 1024;

struct WorkingLog {
    UniqueFd fd;
    std::string path;
    std::string private_directory;  // set when the usual name was taken
    bool run = false;                // a run asked for its own log
    off_t run_start = 0;             // where the run's own lines begin
    std::string waiting;             // lines not written yet
    long long history_lines = -1;    // set by a trim
};
WorkingLog& Run() {
    static WorkingLog log;
    return log;
}

bool CreateExclusively(int dir, char const* name, UniqueFd& fd) {
    UniqueFd created(
        openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
    struct stat info {};
    if (!created.valid() || fstat(created.get(), &info) != 0 || !IsRootsPlainFile(info)) {
        return false;
    }
    fd = std::move(created);
    return true;
}

unsigned long long CountLines(char const* data, std::size_t size) {
    return static_cast<unsigned long long>(std::count(data, data + size, '\n'));
}

// Lines of the run so far: in the file from the mark on, and waiting.
bool CountRunLines(WorkingLog const& log, unsigned long long& lines) {
    std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
    lines = CountLines(log.waiting.data(), log.waiting.size());
    for (off_t offset = log.run_start;;) {
        ssize_t const got = pread(log.fd.get(), buffer.get(), kCopyChunk, offset);
        if (got < 0) return false;
        if (got == 0) return true;
        lines += CountLines(buffer.get(), static_cast<std::size_t>(got));
        offset += got;
    }
}

}  // namespace

bool InRun() { return Run().run; }

bool AppendRunLine(std::string const& line) {
    WorkingLog& log = Run();
    log.waiting += line;
    if (log.waiting.size() > kWaitingLimit) {
        log.waiting.erase(0, log.waiting.size() - kWaitingLimit);
    }
    if (!log.fd.valid()) return false;
    // Only this process writes the file; others may append to it by name
    // (a validator), so each write goes to the end as it is now.
    while (!log.waiting.empty()) {
        if (lseek(log.fd.get(), 0, SEEK_END) < 0) return false;
        ssize_t const put = write(log.fd.get(), log.waiting.data(), log.waiting.size());
        if (put <= 0) return false;
        log.waiting.erase(0, static_cast<std::size_t>(put));
    }
    return true;
}

void MarkRunStart() {
    WorkingLog& log = Run();
    if (!log.fd.valid()) return;
    off_t const end = lseek(log.fd.get(), 0, SEEK_END);
    if (end >= 0) log.run_start = end;
}

bool CopyRunLines(int out) {
    WorkingLog const& log = Run();
    if (log.fd.valid()) {
        std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
        for (off_t offset = log.run_start;;) {
            ssize_t const got = pread(log.fd.get(), buffer.get(), kCopyChunk, offset);
            if (got < 0) return false;
            if (got == 0) break;
            for (ssize_t done = 0; done < got;) {
                ssize_t const put =
                    write(out, buffer.get() + done, static_cast<std::size_t>(got - done));
                if (put <= 0) return false;
                done += put;
            }
            offset += got;
        }
    }
    std::string const& waiting = log.waiting;
    for (std::size_t done = 0; done < waiting.size();) {
        ssize_t const put = write(out, waiting.data() + done, waiting.size() - done);
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

long long WorkingLogSize() {
    WorkingLog const& log = Run();
    struct stat info {};
    if (!log.fd.valid() || fstat(log.fd.get(), &info) != 0) return -1;
    return static_cast<long long>(info.st_size);
}

bool TrimWorkingLog(unsigned int lines) {
    WorkingLog& log = Run();
    struct stat before {};
    unsigned long long run_lines = 0;
    if (!log.fd.valid() || fstat(log.fd.get(), &before) != 0 || !CountRunLines(log, run_lines) ||
        !KeepLastLinesInPlace(log.fd.get(), lines)) {
        return false;
    }
    struct stat after {};
    if (fstat(log.fd.get(), &after) != 0) return false;
    off_t const cut = before.st_size - after.st_size;
    log.run_start = log.run_start > cut ? log.run_start - cut : 0;
    // The stored log keeps what the working log kept: the history's last
    // lines up to the limit, with the run's own.
    log.history_lines = run_lines >= lines ? 0 : static_cast<long long>(lines - run_lines);
    return true;
}

long long HistoryLinesKept() { return Run().history_lines; }

bool OpenWorkingLog(bool& at_usual_name) {
    WorkingLog& log = Run();
    CloseWorkingLog();
    log.run = true;
    at_usual_name = false;
    UniqueFd dir;
    if (!OpenRootsDirectory(kWorkingLogDirectory, dir)) return false;
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        ClearNameAt(dir.get(), kWorkingLogName);
        if (CreateExclusively(dir.get(), kWorkingLogName, log.fd)) {
            log.path = std::string(kWorkingLogDirectory) + "/" + kWorkingLogName;
            at_usual_name = true;
            return true;
        }
    }
    // The name stays someone else's: the lines go where no one else can
    // reach them, and are handed back from there all the same.
    std::string name;
    UniqueFd private_dir;
    if (!MakePrivateDirectoryAt(dir.get(), std::string(kWorkingLogName) + ".", name, private_dir) ||
        !CreateExclusively(private_dir.get(), kWorkingLogName, log.fd)) {
        return false;
    }
    log.private_directory = std::string(kWorkingLogDirectory) + "/" + name;
    log.path = log.private_directory + "/" + kWorkingLogName;
    return true;
}

bool SecureWorkingLogName() {
    WorkingLog& log = Run();
    UniqueFd dir;
    if (!OpenRootsDirectory(kWorkingLogDirectory, dir)) return false;
    struct stat ours {};
    bool const own_log = log.fd.valid() && fstat(log.fd.get(), &ours) == 0;
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        struct stat there {};
        bool const taken = fstatat(dir.get(), kWorkingLogName, &there, AT_SYMLINK_NOFOLLOW) == 0;
        // In /tmp (sticky) nobody else can remove or replace root's entry.
        if (taken && own_log && there.st_dev == ours.st_dev && there.st_ino == ours.st_ino) {
            return true;
        }
        if (taken && !own_log && IsRootsPlainFile(there)) return true;
        ClearNameAt(dir.get(), kWorkingLogName);
        if (!own_log) {
            UniqueFd created;
            if (CreateExclusively(dir.get(), kWorkingLogName, created)) return true;
            continue;
        }
        UniqueFd private_dir(openat(dir.get(),
                                    log.private_directory.c_str() + sizeof kWorkingLogDirectory,
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!private_dir.valid()) return false;
        if (linkat(private_dir.get(), kWorkingLogName, dir.get(), kWorkingLogName, 0) != 0) {
            continue;
        }
    }
    return false;
}

int WorkingLogDescriptor() { return Run().fd.get(); }

std::string const& WorkingLogPath() { return Run().path; }

void RemoveWorkingLog() {
    WorkingLog& log = Run();
    if (log.fd.valid()) {
        struct stat ours {};
        // Its usual name, which may be a second name of a log kept in a
        // private directory, and that directory's name.
        for (std::string const& directory :
             {std::string(kWorkingLogDirectory), log.private_directory}) {
            struct stat there {};
            UniqueFd dir;
            if (!directory.empty() && fstat(log.fd.get(), &ours) == 0 &&
                OpenRootsDirectory(directory, dir) &&
                fstatat(dir.get(), kWorkingLogName, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                there.st_dev == ours.st_dev && there.st_ino == ours.st_ino) {
                unlinkat(dir.get(), kWorkingLogName, 0);
            }
        }
        if (!log.private_directory.empty()) rmdir(log.private_directory.c_str());
    }
    CloseWorkingLog();
    // Handed back: a later line of the run is lost rather than written by name.
    log.run = true;
}

void CloseWorkingLog() {
    WorkingLog& log = Run();
    log.fd.Reset();
    log.path.clear();
    log.private_directory.clear();
    log.run = false;
    log.run_start = 0;
    log.waiting.clear();
    log.history_lines = -1;
}

}  // namespace zel::upgrader::utils
