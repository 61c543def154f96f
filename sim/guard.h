// Tells whether this process runs inside the device sandbox (devsim).
#pragma once

namespace zel::sim {

/// Directory the sandbox keeps its own records in (trace, syslog, report).
inline constexpr char kStateDir[] = "/devsim";

/// True only inside a devsim sandbox: the root is the sandbox's overlay,
/// its marker file exists and process 1 is devsim.
bool InsideSandbox();

}  // namespace zel::sim
