// The lock an upgrader run holds from its start to its end: a file of root's
// alone at a fixed path in a directory only root can write, locked with
// flock. A second upgrader started meanwhile refuses before it touches
// anything; upgrade-recover asks the same lock, without waiting, whether a
// run is under way. The kernel drops the lock with the process, so neither a
// power cut nor a killed run leaves it behind.
#pragma once

#include <sys/stat.h>

#include <string>

#include "utils/unique_fd.h"

namespace zel::upgrader {

/// /var/run holds it: a directory of root's on every release of the router.
inline constexpr char kUpgraderLockPath[] = "/var/run/upgrader.lock";

/// What the upgrader returns, without a reset, when it does not run because
/// another upgrader holds the lock; nothing was changed.
inline constexpr int kUpgraderLockRefused = 2;

/// A lock file to rely on: root's regular file of one name, which no other
/// account may open, in a directory no other account can write. Anyone who
/// could open it could take the lock, and so stop every upgrade and every
/// recovery.
bool IsUpgraderLockFile(struct stat const& dir, struct stat const& file);

/// The lock, held while the object lives; descriptors are opened close-on-exec,
/// so no program the run starts (the validator, the companions, a shell)
/// keeps it after the run has ended.
class UpgraderLock {
  public:
    enum class Outcome {
        kTaken,
        kHeldElsewhere,  ///< another process holds it
        kFailed,         ///< no lock file to rely on could be opened, or flock failed
    };

    UpgraderLock() = default;
    UpgraderLock(UpgraderLock const&) = delete;
    UpgraderLock& operator=(UpgraderLock const&) = delete;

    /// Takes the lock at `path` without waiting. The file is opened through
    /// OpenTrusted in a directory that must be root's alone, created (mode
    /// 0600) when missing; one that is not IsUpgraderLockFile is replaced
    /// once by a new one. With kFailed, `error` is the errno of the call
    /// that failed, 0 when the place itself was refused.
    Outcome Take(std::string const& path, int& error);

    bool held() const { return fd_.valid(); }

  private:
    utils::UniqueFd fd_;
};

/// The upgrader's first step: takes the lock at kUpgraderLockPath for the
/// whole run. When another process holds it, says so on standard error and
/// to syslog (never in the upgrade log, which is the other run's) and
/// returns false: the upgrader must not go on. When no lock file can be had
/// at all, warns the same way and returns true: the run goes on unlocked.
bool LockOutOtherUpgrades(UpgraderLock& lock);

/// upgrade-recover's question: does another process hold the lock at `path`
/// now? Never waits. A missing file, or one that is not IsUpgraderLockFile,
/// means no; only flock's EWOULDBLOCK means yes.
bool UpgraderLockHeld(std::string const& path = kUpgraderLockPath);

}  // namespace zel::upgrader
