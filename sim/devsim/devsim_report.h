// The pure half of devsim's report: syslog records, the file changes found
// by comparing the overlay's upper layer before and after a run, the byte
// ranges of flash partitions that changed, and what a watched program ran
// or missed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "log/log_quote.h"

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

using zel::upgrader::utils::QuoteName;

/// "created|changed|deleted PATH" lines, sorted by path, each PATH quoted. `lower_has` tells
/// whether the machine's own root holds a path (the overlay's lower layer).
std::string FormatChanges(Snapshot const& before, Snapshot const& after,
                          std::function<bool(std::string const&)> const& lower_has);

/// Flash partitions by device name (mtd0, mtd1, ...) and their bytes.
using FlashImages = std::map<std::string, std::string>;

/// Changed bytes of one partition: [first, last], `differing` of them changed.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t differing = 0;
};

/// Ranges of bytes that differ between `before` and `after` over their
/// common length; runs of fewer than `join` equal bytes between two changes
/// are taken into one range.
std::vector<ByteRange> ChangedRanges(std::string const& before, std::string const& after,
                                     std::uint64_t join);

/// "changed /dev/mtd2 bytes 0-131071 (0x0-0x1ffff, 131072 bytes)" lines, and
/// "created", "deleted", "resized" for partitions that came, went or changed
/// size, by device name.
std::string FormatFlashChanges(FlashImages const& before, FlashImages const& after);

/// Programs a shell reported as not found ("sh: 1: NAME: not found", "NAME:
/// command not found"), one "NAME (the shell's line)" each.
std::vector<std::string> ShellNotFound(std::string const& output);

/// The execve calls in an emulator's system-call trace (qemu -strace).
struct TracedExec {
    std::string path;
    std::string arguments;  ///< as the trace shows them, e.g. "sh","-c","..."
    std::string error;      ///< empty when the call succeeded
};
std::vector<TracedExec> TracedExecs(std::string const& trace);

}  // namespace zel::sim
