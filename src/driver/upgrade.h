// The upgrade itself: one straight sequence from taking the upgrade log over
// to the watchdog reset, and the helpers only it uses (the auto-start
// programs, the upgrade file search, the staging directory). main() calls
// RunUpgrade and nothing else.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "utils/unique_fd.h"

/// The whole run. Returns only when the board did not reset: 0 on the
/// endings before the upgrade stage, 1 after it, and kUpgraderLockRefused
/// (upgrader_lock.h) at once, having changed nothing, when another upgrader
/// holds the run lock.
int RunUpgrade(int argc, char** argv);

/// Moves the three auto-start programs to their ".disabled" names, stopping
/// at the first rename that fails.
bool DisableAutoStartBinaries();

/// Puts the auto-start programs back; a disabled copy beside a program that
/// is already in place is deleted instead. False once a restore failed.
bool EnableAutoStartBinaries();

/// The first entry of `directory` (given with its trailing "/") whose name
/// begins with "ud", whose path ("directory/name") has at most 31
/// characters and whose size exceeds 20 MiB, and that is root's regular file,
/// reached through entries no other account controls (safe_files.h), with no
/// name another account could have made and not writable by group or
/// others; `path` is written only when one is found. A directory that is not
/// root's holds none. An entry that the size and name alone would have
/// taken but that fails the rest is logged, quoted, for the first few; then
/// one line counts the others.
bool FindUpgradeFile(std::string const& directory, std::string& path);

namespace zel::upgrader {

// What the upgrade takes from the upload: the fixed rules that udtool's check
// also applies to a container before it ships.

/// Upload directories, in search order.
inline constexpr char const* kUploadDirectories[] = {"/tmp/ramdisk/", "/tmp/"};
/// An upgrade file's name begins with this, and its size exceeds the minimum;
/// on the router it must also be a regular file of root's with one name.
inline constexpr char kUpgradeFilePrefix[] = "ud";
inline constexpr long long kUpgradeFileMinimumSize = 0x1400000;  // 20 MiB, exclusive
/// The longest "directory/name" path the search takes: names of up to 17
/// characters in the RAM disk and 25 in /tmp. A longer one is passed over.
inline constexpr std::size_t kUpgradeFilePathLimit = 31;
/// Below this much free space after the cleanup the upgrade is refused
/// (unless the cleanup reached its goal).
inline constexpr unsigned int kMinimumFreeSpace = 0x3200000;  // 50 MiB
/// The inner files extracted: the validator, run with the database as its argument.
inline constexpr unsigned int kValidatorIndex = 3;
inline constexpr unsigned int kDatabaseIndex = 4;
/// Where they are extracted: the later lines' staging directory, and that of
/// routers still on 1.8.8.9.
/// The programs the router starts by itself; a run keeps them under their
/// disabled names until it ends.
struct AutoStartProgram {
    char const* path;
    char const* disabled;
};
inline constexpr AutoStartProgram kAutoStartPrograms[] = {
    {"/sbin/zel_monitor", "/sbin/zel_monitor.disabled"},
    {"/usr/sbin/zelsshd", "/usr/sbin/zelsshd.disabled"},
    {"/sbin/nvlogger", "/sbin/nvlogger.disabled"},
};

/// Made at a run's start and removed after a successful one: the router's
/// software and upgrade-recover read it.
inline constexpr char kUpgradeStartedMarker[] = "/etc/upgrade_started";

inline constexpr char kStagingDirectory[] = "/home/tmp";
inline constexpr char kStagingDirectory1889[] = "/tmp";
inline constexpr char kValidatorName[] = "fs-validator";
inline constexpr char kDatabaseName[] = "filesystem.db";

/// The board check: true when the board identification holds 12 as a whole
/// word (grep's \b, through the shell).
bool IsRefusedBoard();

/// The staging directory as the run holds it, from the take-over until the
/// hand-back, and what the take-over changed, to be put back once the staged
/// program has run and its files are gone.
struct StagingDirectory {
    utils::UniqueFd fd;      ///< the directory taken over
    struct stat taken {};    ///< its status right after the take-over
    bool changed = false;    ///< another owner or group, or others could write it
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
};

/// Makes `directory` safe to receive a program that root then runs: created
/// (mode 0777 less the umask) when missing, a link or other non-directory at
/// its name replaced by a directory, taken over by root (owner first, then
/// the mode, group and other write removed, from the descriptor), and
/// checked again afterwards: root's and writable by root alone. Other
/// accounts' entries at the staging names are removed. False when that cannot be ensured, or when its parent cannot be
/// reached through entries of root's or is a directory that another account
/// owns or can write. `staging` holds the directory and what was changed,
/// even when the take-over failed halfway.
bool SecureStagingDirectory(std::string const& directory, StagingDirectory& staging);

/// The staging directory of routers still on 1.8.8.9, root's sticky /tmp:
/// held, with other accounts' entries at the staging names removed. False
/// when /tmp is not root's directory (IsRootsDirectory).
bool HoldSharedStagingDirectory(std::string const& directory, StagingDirectory& staging);

/// Puts back the owner and mode SecureStagingDirectory changed; the staging
/// names are emptied first, so nothing of root's is handed over.
void RestoreStagingDirectory(StagingDirectory const& staging);

/// One extracted file, as the extraction left it.
struct StagedFile {
    char const* name;
    struct stat extracted;
};

/// Just before root runs the staged program: `directory` still leads, through
/// entries no other account controls, to the directory taken over, which is
/// root's; each file in it is root's plain file with one name, writable by
/// root alone, the very file extracted. On false, `changed` names what
/// changed.
bool StagedFilesIntact(std::string const& directory, StagingDirectory const& staging,
                       StagedFile const* files, std::size_t count, std::string& changed);

}  // namespace zel::upgrader
