// The upgrade itself: one straight sequence from taking the upgrade log over
// to the watchdog reset, and the helpers only it uses (the auto-start
// programs, the upgrade file search, the staging directory). main() calls
// RunUpgrade and nothing else.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

/// The whole run. Returns only when the board did not reset: 0 on the
/// endings before the upgrade stage, 1 after it.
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
inline constexpr char kStagingDirectory[] = "/home/tmp";
inline constexpr char kStagingDirectory1889[] = "/tmp";
inline constexpr char kValidatorName[] = "fs-validator";
inline constexpr char kDatabaseName[] = "filesystem.db";

/// The board check: true when the board identification holds 12 as a whole
/// word (grep's \b, through the shell).
bool IsRefusedBoard();

/// What SecureStagingDirectory changed, to be put back once the staged
/// program has run and its files are gone.
struct StagingDirectory {
    bool changed = false;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
};

/// Makes `directory` safe to receive a program that root then runs: created
/// (mode 0777 less the umask) when missing, a link or other non-directory at
/// its name replaced by a directory, owned by root and writable by root
/// alone. False when that cannot be ensured, or when its parent cannot be
/// reached through entries of root's or is a directory that another account
/// owns or can write. `previous` records an owner and mode it had to change.
bool SecureStagingDirectory(std::string const& directory, StagingDirectory& previous);

/// Puts back the owner and mode SecureStagingDirectory changed.
void RestoreStagingDirectory(std::string const& directory, StagingDirectory const& previous);

}  // namespace zel::upgrader
