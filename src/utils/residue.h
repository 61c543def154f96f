// Removal of what devices brought over from the 1.8 software line still carry
// and the 1.9 software no longer uses: a fixed list of files, then a fixed
// list of directory trees.
#pragma once

#include <array>
#include <cstddef>

namespace zel::upgrader::utils {

inline constexpr std::size_t kResidueFileCount = 449;
inline constexpr std::size_t kResidueDirectoryCommandCount = 30;

using ResidueFileTable = std::array<char const*, kResidueFileCount>;
using ResidueDirectoryCommandTable = std::array<char const*, kResidueDirectoryCommandCount>;

/// Files removed with unlink, in removal order (defined in residue.cpp).
extern ResidueFileTable const kResidueFiles;
/// "rm -rf" commands for the directory trees, in removal order; carried out
/// in code (cleanup/removal_command.h), never by a shell tool.
extern ResidueDirectoryCommandTable const kResidueDirectoryCommands;

/// Unlinks every listed file, then carries out every directory command,
/// examining no result: what is missing or cannot be removed is passed over.
/// Always true.
bool Post1_9UpgradeCleanup();

}  // namespace zel::upgrader::utils
