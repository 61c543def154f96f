/*
 * Builds the log line from a broken-down time. FormatLogLine wraps FormatLogPrefix, which wraps
 * FormatLogStamp, and LocalTime supplies the std::tm that all three take.
 */
#include "log/log_line.h"

namespace zel::upgrader::utils {
namespace {

void AppendTwoDigits(std::string& out, int value) {
    // Only single digits get padded: 5 becomes "05" and 12 stays "12".
    if (value < 10) out += '0';
    out += std::to_string(value);
}

}  // namespace

std::string FormatLogStamp(std::tm const& when) {
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    std::string stamp = std::to_string(when.tm_year + 1900);
    AppendTwoDigits(stamp, when.tm_mon + 1);
    stamp += std::to_string(when.tm_mday);
    stamp += ' ';
    AppendTwoDigits(stamp, when.tm_hour);
    stamp += ':';
    AppendTwoDigits(stamp, when.tm_min);
    stamp += ':';
    AppendTwoDigits(stamp, when.tm_sec);
    return stamp;
}

std::string FormatLogPrefix(std::tm const& when) { return FormatLogStamp(when) + " - "; }

std::string FormatLogLine(std::tm const& when, std::string const& text) {
    return FormatLogPrefix(when) + text + '\n';
}

std::tm LocalTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

}  // namespace zel::upgrader::utils
