// Process 1 of the sandbox: runs the setup, then the command, and watches
// the run until it ends (exit, watchdog reset, timeout), then kills what is
// left, records the ending in /devsim/result and runs the post script.
#pragma once

#include <string>

#include "devsim_options.h"

namespace zel::sim {

/// `lower_fd`: the machine's root, the overlay's lower layer. The pipes
/// hand the parent the moment the setup is done and wait for its go.
/// Returns devsim's exit status.
int RunPid1(Options const& o, int lower_fd, int to_parent, int from_parent, std::string const& cwd);

}  // namespace zel::sim
