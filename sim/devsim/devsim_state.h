// A device state that lasts across devsim runs (--state DIR): what the
// router keeps on flash. DIR/upper is the root file system's changes (the
// overlay's upper layer, whiteouts and opaque marks included) and DIR/mtd
// the flash partitions' stand-ins. The RAM file systems (/tmp with the RAM
// disk, /run) are never kept: each run on a state is a boot.
#pragma once

#include <string>

#include "devsim_io.h"

namespace zel::sim {

/// Directories below the root whose content lives in RAM on the router.
inline constexpr char const* kRamDirs[] = {"/tmp", "/run"};

/// True for a path (below the root) in a RAM directory or in the sandbox's
/// own mounts (/devsim, /dev, /proc, /sys): nothing there is kept.
bool Volatile(std::string const& path);

/// Takes DIR (made when missing) for this run: one device boots at a time.
/// Returns the held lock (close-on-exec; keep it for the run), not valid
/// when another run holds DIR.
UniqueFd LockState(std::string const& dir);

/// Whether DIR holds a state an earlier run saved.
bool StateSaved(std::string const& dir);

/// Puts a saved state into a fresh upper layer and flash directory.
void LoadState(std::string const& dir, std::string const& upper, std::string const& flash);

/// Replaces DIR's state with `upper` (less its volatile content) and `flash`.
void SaveState(std::string const& dir, std::string const& upper, std::string const& flash);

}  // namespace zel::sim
