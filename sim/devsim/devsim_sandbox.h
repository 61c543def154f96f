// The sandbox's mounts, made by devsim's parent after it has entered new
// mount and PID namespaces: the overlay root over this machine's root, its
// size-limited tmpfs upper layer, /dev, /sys, the records at /devsim, the
// checkout, and what the scenario's userland needs in the upper layer
// (stand-in tools, busybox, the exec interposer).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devsim_options.h"

namespace zel::sim {

/// PATH inside the sandbox: the stand-in tools come first.
inline constexpr char kSandboxPath[] =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// base (small tmpfs)
//   state/   the sandbox's own records, seen inside as /devsim
//   fs/      the size-limited tmpfs behind "/": upper/ and work/
//   root/    the overlay, the sandbox's root
// The records stay apart from the device's space, so a scenario that fills
// the disk cannot keep the report from being written.
struct Sandbox {
    std::string base, state, fs, upper, work, root;
};

/// Busybox's applets, asked before the PID namespace exists: its first child
/// would become its init.
std::vector<std::string> BusyboxApplets();

/// Mounts everything up to, not including, the sandbox's /proc.
Sandbox Prepare(Options const& o);

/// Environment values naming paths in `tree` name them where the sandbox shows it.
void MoveEnvironmentIntoTree(std::string const& tree);

/// Sizes the tmpfs behind "/" so that `free_bytes` are free now.
void ResizeForFreeSpace(Sandbox const& s, std::uint64_t free_bytes);

void TearDown(Sandbox const& s);

}  // namespace zel::sim
