// The upgrade itself: one straight sequence from taking the upgrade log over
// to the watchdog reset, and the helpers only it uses (the auto-start
// programs, the upgrade file search, the staging directory). main() calls
// RunUpgrade and nothing else.
#pragma once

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
/// begins with "ud", that is a regular file of root's with no other name and
/// whose size exceeds 20 MiB; `path` is written only when one is found. A
/// directory that is a link or not root's (safe_files.h) holds none; every
/// "ud" entry passed over for not being root's plain file is logged.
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

/// Makes `directory` safe to receive a program that root then runs: created
/// (mode 0777 less the umask) when missing, a link or other non-directory at
/// its name replaced by a directory, owned by root and writable by root
/// alone. False when that cannot be ensured, or when its parent is a link or
/// a directory that another account owns or can write.
bool SecureStagingDirectory(std::string const& directory);

}  // namespace zel::upgrader
