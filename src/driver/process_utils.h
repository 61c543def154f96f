// Finding and stopping processes by the start of their command line, through
// /proc. The reset step uses them to stop the companion commands it started.
#pragma once

#include <string>

namespace zel::upgrader::utils {

/// Id of the first /proc entry whose command line (arguments joined by single
/// spaces) begins with `command`, trailing whitespace of `command` ignored,
/// and that runs as root (StatusShowsRoot); 0 when none matches, the command
/// is blank or /proc cannot be read.
int check_process(char const* command);

/// True when a /proc/PID/status text shows root in all four user ids (real,
/// effective, saved, file system).
bool StatusShowsRoot(std::string const& status);

/// SIGTERM to the process check_process finds; with `wait`, up to 11 one-second
/// probes, then SIGKILL. Messages (when verbose) start with `prefix`, or
/// "Util" when it is null.
void kill_process(char const* command, bool wait, char const* prefix, bool verbose);

}  // namespace zel::upgrader::utils
