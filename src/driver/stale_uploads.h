// The sweep of stale uploads out of /tmp before an upgrade: entries whose
// names begin with "ud", except those stamped within the current
// 1000-second window or the two windows beside it. Used by the upgrade
// sequence; no shell is involved, so no file name can change what is removed.
#pragma once

#include <ctime>
#include <string>

namespace zel::upgrader {

/// True when an entry of that name is to be removed at time `now`: it begins
/// with "ud" and what follows does not begin with the decimal digits of
/// now/1000, now/1000 - 1 or now/1000 + 1.
bool IsStaleUpload(std::string const& name, std::time_t now);

/// Steps the whole sweep may take (safe_files.h's RemovalBudget: each entry
/// met costs one). The sweep runs after the daemons are killed and before
/// the watchdog companion is started, so nothing tops the watchdog's count
/// up meanwhile: this many unlinks and directory reads take a few seconds at
/// most on the router, far inside the count.
inline constexpr long kStaleSweepSteps = 10000;

/// Removes every stale entry directly under `directory`: files, links (as
/// links, never followed) and whole directory trees. Nothing is descended
/// into except the trees being removed; failures are not reported. The
/// removals share one budget of `steps`; when it runs out, the sweep logs
/// kStaleSweepStopped once and returns, leaving the rest.
void SweepStaleUploads(std::string const& directory, std::time_t now,
                       long steps = kStaleSweepSteps);

}  // namespace zel::upgrader
