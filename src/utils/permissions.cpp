/*
 * Each check makes one system call (stat, lstat or readlink) and compares what it returns with the
 * expected value. Only on failure or mismatch, and only with logging on, does it write its
 * explanation to the upgrade log. The result depends only on the call and the comparison.
 */
#include "utils/permissions.h"

#include <sys/stat.h>
#include <unistd.h>

#include "log/upgrade_log.h"
#include "log/log_quote.h"

namespace zel::upgrader::utils {
namespace {

// 0x1FF is the nine rwx bits (0777); 0xF000 and 0xA000 are the st_mode type field and its
// symbolic-link value.
constexpr unsigned int kPermissionBits = 0x1FF;
constexpr unsigned int kFileTypeMask = 0xF000;
constexpr unsigned int kSymbolicLinkType = 0xA000;
constexpr std::size_t kLinkBufferSize = 128;

}  // namespace

bool VerifyPermissions(std::string const& path, unsigned int expected, bool log) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        if (log) LogToUpgradeLog("Unable to stat " + path);
        return false;
    }
    // A set-user-ID 04755 file gives 0755 here, so 04755 is never equal to it.
    unsigned int const actual = info.st_mode & kPermissionBits;
    if (actual == expected) return true;
    if (log) {
        // std::to_string prints decimal: an expected 0755 is logged as 493.
        LogToUpgradeLog("Expected permissions " + std::to_string(expected) +
                        "\nActual permissions " + std::to_string(actual));
    }
    return false;
}

bool LinkExists(std::string const& path, bool log) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        if (log) LogToUpgradeLog("Unable to lstat " + path);
        return false;
    }
    if ((info.st_mode & kFileTypeMask) == kSymbolicLinkType) return true;
    if (log) LogToUpgradeLog("Link " + path + " has mode " + std::to_string(info.st_mode));
    return false;
}

bool VerifyLink(std::string const& link, std::string const& expected_target, bool log) {
    char buffer[kLinkBufferSize];
    // readlink writes no terminating NUL and stops at the buffer size, so a longer target is seen
    // as its first 128 bytes; a count of 0 counts as a failure too.
    ssize_t const count = readlink(link.c_str(), buffer, sizeof buffer);
    if (count <= 0) {
        if (log) LogToUpgradeLog("Unable to read link from " + link);
        return false;
    }
    std::string const target(buffer, static_cast<std::size_t>(count));
    if (target == expected_target) return true;
    if (log) {
        // The target is whatever the link holds: quoted, it cannot add lines.
        LogToUpgradeLog("Current Target is " + QuoteName(target) + "\nExpected Target is " +
                        expected_target);
    }
    return false;
}

}  // namespace zel::upgrader::utils
