#include "log/upgrade_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "log/log_trim.h"
#include "log/working_log.h"
#include "utils/trust_rules.h"
#include "utils/unique_fd.h"

namespace zel::upgrader::utils {
namespace {

LogSink g_sink = nullptr;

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

}  // namespace

void SetLogSink(LogSink sink) { g_sink = sink; }

bool LogToUpgradeLog(std::string const& text) {
    if (g_sink != nullptr) return g_sink(text);
    std::string const line = FormatLogLine(LocalTime(std::time(nullptr)), text);
    return InRun() ? AppendRunLine(line) : AppendByName(line);
}

unsigned long long UpgradeLogSize() {
    long long const size = WorkingLogSize();
    if (size >= 0) return static_cast<unsigned long long>(size);
    struct stat info {};
    if (InRun() || lstat(kWorkingUpgradeLog, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<unsigned long long>(info.st_size);
}

bool TrimUpgradeLog(unsigned int lines) {
    if (WorkingLogDescriptor() >= 0) return TrimWorkingLog(lines);
    return !InRun() && KeepLastLines(kWorkingUpgradeLog, lines);
}

}  // namespace zel::upgrader::utils
