#include "driver/upgrade_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "utils/unique_fd.h"

namespace zel::upgrader::utils {
namespace {

LogSink g_sink = nullptr;

void AppendTwoDigits(std::string& out, int value) {
    if (value < 10) out += '0';
    out += std::to_string(value);
}

}  // namespace

std::string FormatLogPrefix(std::tm const& when) {
    std::string prefix = std::to_string(when.tm_year + 1900);
    AppendTwoDigits(prefix, when.tm_mon + 1);
    prefix += std::to_string(when.tm_mday);
    prefix += ' ';
    AppendTwoDigits(prefix, when.tm_hour);
    prefix += ':';
    AppendTwoDigits(prefix, when.tm_min);
    prefix += ':';
    AppendTwoDigits(prefix, when.tm_sec);
    prefix += " - ";
    return prefix;
}

void SetLogSink(LogSink sink) { g_sink = sink; }

bool LogToUpgradeLog(std::string const& text) {
    if (g_sink != nullptr) return g_sink(text);

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string line = FormatLogPrefix(local);

    // /tmp is world-writable: a link placed at the working log's name must
    // not redirect root's appends, nor a FIFO there hold them up.
    int const flags = O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    UniqueFd fd(open(kWorkingUpgradeLog, flags, 0666));
    struct stat info {};
    if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;

    line += text;
    line += '\n';
    ssize_t written = write(fd.get(), line.data(), line.size());
    return written >= 0 && static_cast<std::size_t>(written) == line.size();
}

}  // namespace zel::upgrader::utils
