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
/// begins with "ud" and whose size exceeds 20 MiB; `path` is written only
/// when one is found.
bool FindUpgradeFile(std::string const& directory, std::string& path);

namespace zel::upgrader {

/// Makes `directory` safe to receive a program that root then runs: created
/// (mode 0777 less the umask) when missing, a link or other non-directory at
/// its name replaced by a directory, owned by root and writable by root
/// alone. False when that cannot be ensured.
bool SecureStagingDirectory(std::string const& directory);

}  // namespace zel::upgrader
