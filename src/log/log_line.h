// The upgrade log's line: a local time stamp, " - ", the caller's text and a
// line feed. Pure: the callers read the clock.
#pragma once

#include <ctime>
#include <string>

namespace zel::upgrader::utils {

/// The stamp that starts every line, e.g. "2026124 09:05:03" for 4 December
/// 2026: the month is padded to two digits, the day of the month is not.
std::string FormatLogStamp(std::tm const& when);

/// The stamp followed by " - ".
std::string FormatLogPrefix(std::tm const& when);

/// The whole line for `text` logged at `when`.
std::string FormatLogLine(std::tm const& when, std::string const& text);

/// The local broken-down time of `when`.
std::tm LocalTime(std::time_t when);

}  // namespace zel::upgrader::utils
