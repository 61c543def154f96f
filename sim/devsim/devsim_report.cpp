/*
 * Turns a run's raw records into report text. Syslog lines get a severity word. Two upper-layer
 * snapshots become created, changed and deleted lines. Two sets of flash images become byte-range
 * lines. Shell output and an emulator's trace give the programs that were missing or started. Each
 * function stands alone without shared state: FormatChanges relies on Ignored and LowerVisible to
 * drop the sandbox's mounts and tell copy-ups from new entries, and FormatFlashChanges builds on
 * ChangedRanges.
 */
#include "devsim_report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

namespace zel::sim {
namespace {

// Indexed by the low three bits of the syslog priority, so the order is severity 0 to 7.
constexpr char const* kSeverities[] = {"emerg",   "alert",  "crit", "err",
                                       "warning", "notice", "info", "debug"};
constexpr char const* kIgnored[] = {"/devsim", "/proc", "/dev", "/sys"};

// A path matches a prefix only exactly or below it, so "/devices" is not taken for "/dev".
bool Ignored(std::string const& path) {
    for (std::string prefix : kIgnored)
        if (path == prefix || path.compare(0, prefix.size() + 1, prefix + "/") == 0) return true;
    return false;
}

// Whether the lower layer shows through at `path`: no opaque directory above it.
bool LowerVisible(Snapshot const& snap, std::string const& path) {
    // Checks each ancestor from the nearest up, leaving out the root: for "/etc/a/b" it looks at
    // "/etc/a" then "/etc", and stops once rfind lands on the leading slash.
    for (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        auto it = snap.find(path.substr(0, slash));
        if (it != snap.end() && it->second.opaque) return false;
    }
    return true;
}

}  // namespace

std::string FormatSyslogRecord(std::string const& raw) {
    std::size_t pos = 0;
    int pri = 0;
    // Reads the <PRI> digits; without them pri stays 0 and the record is labelled emerg. "<11>"
    // gives 11, and 11 & 7 = 3, "err".
    if (!raw.empty() && raw[0] == '<') {
        pos = 1;
        while (pos < raw.size() && std::isdigit(static_cast<unsigned char>(raw[pos])))
            pri = pri * 10 + (raw[pos++] - '0');
        if (pos < raw.size() && raw[pos] == '>') ++pos;
    }
    // "Mmm dd hh:mm:ss " as the C library writes it.
    if (raw.size() >= pos + 16 && raw[pos + 3] == ' ' && raw[pos + 9] == ':' &&
        raw[pos + 15] == ' ')
        pos += 16;
    // Drops everything through the first ": " after the timestamp, such as the tag "upgrader: "; a
    // record without one keeps its whole text.
    auto colon = raw.find(": ", pos);
    if (colon != std::string::npos) pos = colon + 2;
    return std::string(kSeverities[pri & 7]) + " " + raw.substr(pos);
}

std::string FormatChanges(Snapshot const& before, Snapshot const& after,
                          std::function<bool(std::string const&)> const& lower_has) {
    // The union of both snapshots' paths, in set order, so the lines come out sorted by path.
    std::set<std::string> paths;
    for (auto const& [p, e] : before) paths.insert(p);
    for (auto const& [p, e] : after) paths.insert(p);
    std::string out;
    auto emit = [&](char const* what, std::string const& p) {
        out += std::string(what) + " " + QuoteName(p) + "\n";
    };
    for (auto const& p : paths) {
        if (Ignored(p)) continue;
        auto b = before.find(p);
        auto a = after.find(p);
        // Gone from the upper layer: reported deleted unless all it held was a whiteout.
        if (a == after.end()) {
            if (!b->second.whiteout) emit("deleted", p);
            continue;
        }
        Entry const& now = a->second;
        // A path counts as in the lower layer only when no opaque directory above it hides the
        // machine's root there.
        bool in_lower = LowerVisible(after, p) && lower_has(p);
        // New in the upper layer: a whiteout deletes a lower entry, an entry absent below is
        // created, and a non-directory present below was copied up and so is changed; a directory
        // copied up is not reported.
        if (b == before.end()) {
            if (now.whiteout)
                emit("deleted", p);
            else if (!in_lower)
                emit("created", p);
            else if (!S_ISDIR(now.mode))
                emit("changed", p);
            continue;
        }
        Entry const& was = b->second;
        // In both snapshots: a whiteout that came or went is a delete or a create; otherwise only
        // a non-directory whose mode, size or mtime moved counts as changed.
        if (now.whiteout != was.whiteout) {
            emit(now.whiteout ? "deleted" : "created", p);
        } else if (!now.whiteout && !S_ISDIR(now.mode) &&
                   (now.mode != was.mode || now.size != was.size || now.mtime_ns != was.mtime_ns)) {
            emit("changed", p);
        }
    }
    return out;
}

std::vector<ByteRange> ChangedRanges(std::string const& before, std::string const& after,
                                     std::uint64_t join) {
    std::vector<ByteRange> ranges;
    std::size_t const common = std::min(before.size(), after.size());
    // Only the common length is compared; bytes past it show up as the resized line of
    // FormatFlashChanges.
    for (std::size_t at = 0; at < common; ++at) {
        if (before[at] == after[at]) continue;
        // Joins when the gap from the range's last differing byte is at most join, i.e. fewer than
        // join equal bytes between: with join 64, differences at 10 and 74 share a range, at 10
        // and 75 they do not.
        if (!ranges.empty() && at - ranges.back().last <= join) {
            ranges.back().last = at;
        } else {
            ranges.push_back({at, at, 0});
        }
        ++ranges.back().differing;
    }
    return ranges;
}

std::string FormatFlashChanges(FlashImages const& before, FlashImages const& after) {
    // Equal runs shorter than this do not split a change: a written image
    // that happens to match the old content here and there is one range.
    constexpr std::uint64_t kJoin = 64;
    std::set<std::string> names;
    for (auto const& [name, bytes] : before) names.insert(name);
    for (auto const& [name, bytes] : after) names.insert(name);
    std::string out;
    char hex[64];
    for (auto const& name : names) {
        std::string const device = "/dev/" + name;
        auto const was = before.find(name);
        auto const now = after.find(name);
        // Names come from the union of both maps, so at most one of was and now is missing.
        if (was == before.end()) {
            out += "created " + device + " (" + std::to_string(now->second.size()) + " bytes)\n";
            continue;
        }
        if (now == after.end()) {
            out += "deleted " + device + "\n";
            continue;
        }
        if (was->second.size() != now->second.size()) {
            out += "resized " + device + " from " + std::to_string(was->second.size()) + " to " +
                   std::to_string(now->second.size()) + " bytes\n";
        }
        // Sizes may differ while the common prefix is equal; then only the resized line is
        // written.
        if (was->second == now->second) continue;
        for (auto const& r : ChangedRanges(was->second, now->second, kJoin)) {
            std::uint64_t const length = r.last - r.first + 1;
            // Two 64-bit values in hex take at most 37 characters, within hex.
            std::snprintf(hex, sizeof hex, "0x%llx-0x%llx",
                          static_cast<unsigned long long>(r.first),
                          static_cast<unsigned long long>(r.last));
            out += "changed " + device + " bytes " + std::to_string(r.first) + "-" +
                   std::to_string(r.last) + " (" + hex + ", " + std::to_string(length) + " bytes";
            // Noted only when some bytes inside the range were equal, as in a joined range.
            if (r.differing != length) {
                out += ", " + std::to_string(r.differing) + " of them different";
            }
            out += ")\n";
        }
    }
    return out;
}

std::vector<std::string> ShellNotFound(std::string const& output) {
    std::vector<std::string> missing;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string const line = output.substr(start, end - start);
        start = end + 1;
        // Each line is tried against both endings; break stops after the first one that matches.
        for (std::string suffix : {": command not found", ": not found"}) {
            if (line.size() <= suffix.size() ||
                line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            std::string const head = line.substr(0, line.size() - suffix.size());
            // The name is what follows the last ": " of the rest: "sh: 1: foo: not found" gives
            // "foo", and so does "bash: foo: command not found".
            auto const colon = head.rfind(": ");
            std::string const name = colon == std::string::npos ? head : head.substr(colon + 2);
            if (!name.empty()) missing.push_back(name + " (" + line + ")");
            break;
        }
    }
    return missing;
}

std::vector<TracedExec> TracedExecs(std::string const& trace) {
    std::vector<TracedExec> execs;
    std::string const call = " execve(\"";
    // Restarting at at + 1 finds each occurrence once; the leading space keeps calls whose names
    // merely end in execve out.
    for (std::size_t at = trace.find(call); at != std::string::npos;
         at = trace.find(call, at + 1)) {
        // Without a newline the line runs to the end of the trace, since substr clamps the length.
        std::size_t const end = trace.find('\n', at);
        std::string const line = trace.substr(at + call.size(), end - at - call.size());
        TracedExec exec;
        std::size_t const quote = line.find('"');
        if (quote == std::string::npos) continue;
        exec.path = line.substr(0, quote);
        std::size_t const open = line.find('{', quote);
        // Arguments lie between the first '{' after the path and the last "NULL})":
        // {"sh","-c","x",NULL}) gives "sh","-c","x" once the trailing comma is dropped.
        std::size_t const close = line.rfind("NULL})");
        if (open != std::string::npos && close != std::string::npos && close > open) {
            exec.arguments = line.substr(open + 1, close - open - 1);
            if (!exec.arguments.empty() && exec.arguments.back() == ',') exec.arguments.pop_back();
        }
        // The error is the text in parentheses after the last " = -1 errno=", or, without
        // parentheses, the text from "-1" on.
        std::size_t const failed = line.rfind(" = -1 errno=");
        if (failed != std::string::npos) {
            std::size_t const reason = line.find('(', failed);
            exec.error = reason == std::string::npos
                             ? line.substr(failed + 3)
                             : line.substr(reason + 1, line.rfind(')') - reason - 1);
        }
        execs.push_back(exec);
    }
    return execs;
}

}  // namespace zel::sim
