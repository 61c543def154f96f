/*
 * Opens /proc/version, reads at most its first 128 bytes in one read, and reports whether the
 * given text occurs in them. An open or read failure is logged and leaves matches unwritten.
 */
#include "cleanup/kernel_version.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "log/upgrade_log.h"
#include "utils/unique_fd.h"

namespace zel::upgrader::cleanup::utils {
namespace {
constexpr char kVersionFile[] = "/proc/version";
constexpr std::size_t kExamined = 128;
}  // namespace

bool MatchesKernelVersion(std::string const& text, bool& matches) {
    upgrader::utils::UniqueFd fd(open(kVersionFile, O_RDONLY));
    if (!fd.valid()) {
        upgrader::utils::LogToUpgradeLog("Unable to open /proc/version");
        return false;
    }
    char buffer[kExamined] = {};
    ssize_t got = read(fd.get(), buffer, sizeof buffer);
    fd.Reset();
    if (got <= 0) {
        upgrader::utils::LogToUpgradeLog("Unsuccessful read from /proc/version");
        return false;
    }
    // strnlen stops at the first NUL, so bytes after it are never searched.
    std::string version(buffer, strnlen(buffer, static_cast<std::size_t>(got)));
    matches = version.find(text) != std::string::npos;
    return true;
}

}  // namespace zel::upgrader::cleanup::utils
