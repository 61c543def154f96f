#include "driver/upgrade_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "utils/safe_files.h"
#include "utils/unique_fd.h"

namespace zel::upgrader::utils {
namespace {

constexpr char kWorkingLogDirectory[] = "/tmp";
constexpr char kWorkingLogName[] = "upgrade_log";
// Rounds of clearing the name before it counts as taken.
constexpr int kTakeAttempts = 3;

LogSink g_sink = nullptr;

// This run's working log, once opened: the file root created for the run.
struct WorkingLog {
    UniqueFd fd;
    std::string path;
    std::string private_directory;  // set when the usual name was taken
    bool run = false;                // a run asked for its own log
};
WorkingLog& Run() {
    static WorkingLog log;
    return log;
}

void AppendTwoDigits(std::string& out, int value) {
    if (value < 10) out += '0';
    out += std::to_string(value);
}

bool WriteAll(int fd, std::string const& line) {
    ssize_t written = write(fd, line.data(), line.size());
    return written >= 0 && static_cast<std::size_t>(written) == line.size();
}

// Without a run's own log (tools, tests): the name, as long as it holds
// root's plain file or nothing. /tmp is world-writable: a link placed there
// must not redirect root's appends, nor a FIFO hold them up.
bool AppendByName(std::string const& line) {
    int const flags = O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(open(kWorkingUpgradeLog, flags, 0666));
    struct stat info {};
    if (!fd.valid() || fstat(fd.get(), &info) != 0 || !IsRootsPlainFile(info)) return false;
    return WriteAll(fd.get(), line);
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

}  // namespace

std::string FormatLogStamp(std::tm const& when) {
    std::string stamp = std::to_string(when.tm_year + 1900);
    AppendTwoDigits(stamp, when.tm_mon + 1);
    stamp += std::to_string(when.tm_mday);
    stamp += ' ';
    AppendTwoDigits(stamp, when.tm_hour);
    stamp += ':';
    AppendTwoDigits(stamp, when.tm_min);
    stamp += ':';
    AppendTwoDigits(stamp, when.tm_sec);
    return stamp;
}

std::string FormatLogPrefix(std::tm const& when) { return FormatLogStamp(when) + " - "; }

void SetLogSink(LogSink sink) { g_sink = sink; }

bool LogToUpgradeLog(std::string const& text) {
    if (g_sink != nullptr) return g_sink(text);

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string line = FormatLogPrefix(local) + text + '\n';

    WorkingLog& log = Run();
    // A run whose own log could not be made writes nowhere by name.
    if (!log.fd.valid()) return !log.run && AppendByName(line);
    // Only this process writes the file; others may append to it by name
    // (a validator), so each line goes to the end as it is now.
    if (lseek(log.fd.get(), 0, SEEK_END) < 0) return false;
    return WriteAll(log.fd.get(), line);
}

bool OpenWorkingLog(bool& at_usual_name) {
    WorkingLog& log = Run();
    CloseWorkingLog();
    log.run = true;
    UniqueFd dir;
    if (!OpenRootsDirectory(kWorkingLogDirectory, dir)) return false;
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        ClearNameAt(dir.get(), kWorkingLogName);
        if (CreateExclusively(dir.get(), kWorkingLogName, log.fd)) {
            log.path = kWorkingUpgradeLog;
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
    at_usual_name = false;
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
        UniqueFd private_dir(openat(dir.get(), log.private_directory.c_str() + sizeof kWorkingLogDirectory,
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!private_dir.valid()) return false;
        linkat(private_dir.get(), kWorkingLogName, dir.get(), kWorkingLogName, 0);
    }
    return false;
}

int WorkingLogDescriptor() { return Run().fd.get(); }

std::string const& WorkingLogPath() { return Run().path; }

void RemoveWorkingLog() {
    WorkingLog& log = Run();
    if (!log.fd.valid()) return;
    struct stat ours {};
    // Its usual name, which may be a second name of a log kept in a private
    // directory, and that directory's name.
    for (std::string const& directory : {std::string(kWorkingLogDirectory), log.private_directory}) {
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
}

}  // namespace zel::upgrader::utils
