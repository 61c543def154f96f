// Which runs a report counts: those begun on or after a day (--since) and
// those of given releases (--release), for questions such as "how did last
// week's rollout go".
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "upgrade_log/log_runs.h"

namespace zel::upgrade_log {

struct RunSelection {
    std::optional<std::int64_t> since;  // Stamp::Seconds() of the first second counted
    std::set<std::string> releases;     // empty: every release

    /// A run without a stamp has no date to compare, and one that found no
    /// container no release: each is left out when that choice is made.
    bool Selects(Run const& run) const;
};

/// "2026-12-04" or "2026-12-04T09:30:00" (local time, as logged) as
/// Stamp::Seconds(); nothing for anything else, impossible dates included.
std::optional<std::int64_t> ParseSince(std::string_view text);

}  // namespace zel::upgrade_log
