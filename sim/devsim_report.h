// The pure half of devsim's report: syslog records and the file changes
// found by comparing the overlay's upper layer before and after a run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace zel::sim {

/// One entry of the upper layer, keyed by its path inside the sandbox.
struct Entry {
    mode_t mode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool whiteout = false;  // the overlay's mark of a deleted lower entry
    bool opaque = false;    // a directory that hides the lower one's content
};
using Snapshot = std::map<std::string, Entry>;

/// "<11>Dec 12 20:40:26 upgrader: text" -> "err text".
std::string FormatSyslogRecord(std::string const& raw);

/// A file name as one unambiguous word of a line: as it is when it holds only
/// printable ASCII other than '"' and '\\'; otherwise in double quotes with C
/// escapes (\n, \t, \", \\, \ooo for other bytes), as ls --quoting-style=c
/// writes it.
std::string QuoteName(std::string const& name);

/// "created|changed|deleted PATH" lines, sorted by path, each PATH quoted. `lower_has` tells
/// whether the machine's own root holds a path (the overlay's lower layer).
std::string FormatChanges(Snapshot const& before, Snapshot const& after,
                          std::function<bool(std::string const&)> const& lower_has);

}  // namespace zel::sim
