// What the upgrade-log tool's outputs share: texts made safe for a table
// cell, a page or a CSV field, and the labels of the summary's rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "upgrade_log/fleet_summary.h"
#include "upgrade_log/log_runs.h"

namespace zel::upgrade_log::report {

/// The length of the UTF-8 sequence at `at`, 0 when it is not one.
std::size_t Utf8Length(std::string const& text, std::size_t at);
/// Control characters as they would show in a table cell: "\n" for a line feed.
std::string OneLine(std::string const& text);
/// Text for HTML; bytes that are not UTF-8 become U+FFFD.
std::string Html(std::string const& text);
std::string Optional(std::optional<std::int64_t> const& value);
std::string Optional(std::optional<std::uint32_t> const& value);
/// The endings that occur, in their fixed order: the columns worth showing.
std::vector<Ending> PresentEndings(EndingCounts const& totals);
std::string ReleaseLabel(std::string const& release);
/// "ending: reason", or the ending alone.
std::string Brief(RunBrief const& run);
/// Whole seconds, or "-".
std::string Duration(std::optional<std::int64_t> const& seconds);

}  // namespace zel::upgrade_log::report
