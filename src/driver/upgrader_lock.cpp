#include "driver/upgrader_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <utility>

#include "utils/safe_files.h"

namespace zel::upgrader {
namespace {

// Close-on-exec above all: a program the run starts (the companions run on
// in the background) must not keep the lock once the run is over.
constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr mode_t kOthersAccess = S_IRWXG | S_IRWXO;

// Removes what is at the lock's name in its directory, which only root can
// write. False, with errno, when it cannot be removed.
bool RemoveLockName(std::string const& path) {
    std::size_t const slash = path.rfind('/');
    utils::UniqueFd dir;
    struct stat info {};
    if (slash == std::string::npos ||
        !utils::OpenTrusted(slash == 0 ? "/" : path.substr(0, slash), O_RDONLY | O_DIRECTORY,
                            dir) ||
        fstat(dir.get(), &info) != 0 || !utils::IsRootsPrivateDirectory(info)) {
        return false;
    }
    return unlinkat(dir.get(), path.c_str() + slash + 1, 0) == 0;
}

}  // namespace

bool IsUpgraderLockFile(struct stat const& dir, struct stat const& file) {
    return utils::IsRootsPrivateDirectory(dir) && utils::IsRootsPlainFile(file) &&
           (file.st_mode & kOthersAccess) == 0;
}

UpgraderLock::Outcome UpgraderLock::Take(std::string const& path, int& error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Created root's alone from the start: a file others could open for
        // a moment could be held open, and locked, ever after.
        mode_t const mask = umask(kOthersAccess);
        errno = 0;
        utils::UniqueFd fd;
        struct stat dir {};
        bool const opened = utils::OpenTrusted(path, O_RDWR | O_CREAT | kOpenFlags, fd, &dir);
        error = errno;
        umask(mask);
        if (!opened) return Outcome::kFailed;
        struct stat file {};
        if (fstat(fd.get(), &file) != 0) {
            error = errno;
            return Outcome::kFailed;
        }
        if (IsUpgraderLockFile(dir, file)) {
            if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                error = errno;
                return error == EWOULDBLOCK ? Outcome::kHeldElsewhere : Outcome::kFailed;
            }
            error = 0;
            fd_ = std::move(fd);
            return Outcome::kTaken;
        }
        // Only root can have left what is there: it goes, and a new file
        // takes its place, so that no earlier opener holds the lock.
        errno = 0;
        if (!RemoveLockName(path)) {
            error = errno;
            return Outcome::kFailed;
        }
    }
    error = 0;
    return Outcome::kFailed;
}

bool LockOutOtherUpgrades(UpgraderLock& lock) {
    int error = 0;
    UpgraderLock::Outcome const outcome = lock.Take(kUpgraderLockPath, error);
    if (outcome == UpgraderLock::Outcome::kTaken) return true;
    if (outcome == UpgraderLock::Outcome::kHeldElsewhere) {
        char const* const message = "Upgrade Error: another upgrade is running";
        std::cerr << "upgrader: " << message << std::endl;
        syslog(LOG_ERR, "%s", message);
        return false;
    }
    // No lock file can be had (a fault of the device, not another run, as
    // only root can write its directory): the upgrade still goes on, as it
    // would without the lock; only another run holding it stops one.
    std::string message = std::string("Upgrade warning: unable to lock ") + kUpgraderLockPath;
    if (error != 0) message += std::string(": ") + std::strerror(error);
    std::cerr << "upgrader: " << message << std::endl;
    syslog(LOG_WARNING, "%s", message.c_str());
    return true;
}

bool UpgraderLockHeld(std::string const& path) {
    utils::UniqueFd fd;
    struct stat dir {};
    struct stat file {};
    if (!utils::OpenTrusted(path, O_RDONLY | kOpenFlags, fd, &dir) || fstat(fd.get(), &file) != 0 ||
        !IsUpgraderLockFile(dir, file)) {
        return false;
    }
    // Taken here, the lock goes again with the descriptor.
    return flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace zel::upgrader
