/*
 * Turns raw sandbox records into report lines. FormatSyslogRecord reduces a syslog datagram to its
 * severity name and message. QuoteName makes a path into one word. FormatChanges compares two
 * snapshots of the overlay's upper layer and writes created, changed or deleted lines, passing
 * each path through QuoteName. Ignored and LowerVisible serve only FormatChanges, and lower_has is
 * consulted only for paths in the later snapshot that have no opaque ancestor.
 */
#include "devsim_report.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <set>

namespace zel::sim {
namespace {

// Indexed by the low three bits of the priority, which hold the syslog severity; the facility in
// the upper bits is dropped.
constexpr char const* kSeverities[] = {"emerg",   "alert",  "crit", "err",
                                       "warning", "notice", "info", "debug"};
// Paths in these trees belong to the sandbox or to kernel filesystems and never appear in the
// change report.
constexpr char const* kIgnored[] = {"/devsim", "/proc", "/dev", "/sys"};

bool Ignored(std::string const& path) {
    for (std::string prefix : kIgnored)
        if (path == prefix || path.compare(0, prefix.size() + 1, prefix + "/") == 0) return true;
    return false;
}

// Whether the lower layer shows through at `path`: no opaque directory above it.
bool LowerVisible(Snapshot const& snap, std::string const& path) {
    // Walks the ancestors from the nearest outward. For /tmp/new it looks up /tmp, then stops
    // because the next slash is at index 0, so the root itself is never looked up.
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
    // Without a leading '<' the priority stays 0 and the line is labelled emerg.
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
    // Only the first ": " after the timestamp ends the tag, so "a: b: c" keeps "b: c"; with no ":
    // " at all, everything after the timestamp stays.
    auto colon = raw.find(": ", pos);
    if (colon != std::string::npos) pos = colon + 2;
    // <11> gives 11 & 7 = 3, err; <14> gives 6, info.
    return std::string(kSeverities[pri & 7]) + " " + raw.substr(pos);
}

std::string QuoteName(std::string const& name) {
    auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; };
    bool quote = false;
    // Any control byte, any byte of 0x7f or above, a quote or a backslash makes the whole name
    // quoted; an empty name comes back unchanged.
    for (unsigned char c : name) quote = quote || !plain(c);
    if (!quote) return name;
    std::string out = "\"";
    for (unsigned char c : name) {
        char const* escape = nullptr;
        switch (c) {
            case '\a':
                escape = "\\a";
                break;
            case '\b':
                escape = "\\b";
                break;
            case '\t':
                escape = "\\t";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\v':
                escape = "\\v";
                break;
            case '\f':
                escape = "\\f";
                break;
            case '\r':
                escape = "\\r";
                break;
            case '"':
                escape = "\\\"";
                break;
            case '\\':
                escape = "\\\\";
                break;
            default:
                break;
        }
        if (escape != nullptr) {
            out += escape;
        } else if (plain(c)) {
            out += static_cast<char>(c);
        } else {
            // A backslash, three octal digits and the terminator: 0377, the largest unsigned char,
            // still fits in five bytes, and byte 0x1b becomes \033.
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        }
    }
    return out + "\"";
}

std::string FormatChanges(Snapshot const& before, Snapshot const& after,
                          std::function<bool(std::string const&)> const& lower_has) {
    // The set merges both key lists in sorted order, so the report comes out sorted by path and
    // each path is handled once.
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
        if (a == after.end()) {
            // The path exists only in before; a whiteout that vanished produces no line.
            if (!b->second.whiteout) emit("deleted", p);
            continue;
        }
        Entry const& now = a->second;
        // lower_has runs only when no opaque ancestor hides the lower layer. In the test /tmp is
        // opaque, so /tmp/new counts as created even though lower_has returns true for it.
        bool in_lower = LowerVisible(after, p) && lower_has(p);
        // New in the upper layer: a whiteout hides a lower entry (deleted), an entry with nothing
        // beneath it is created, and a non-directory shadowing a lower one is changed; a directory
        // shadowing a lower one yields no line.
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
        // A whiteout replaced by an entry, or the reverse, counts as a create or a delete.
        // Otherwise only non-directories are compared, by mode, size and mtime, so a directory is
        // never reported as changed.
        if (now.whiteout != was.whiteout) {
            emit(now.whiteout ? "deleted" : "created", p);
        } else if (!now.whiteout && !S_ISDIR(now.mode) &&
                   (now.mode != was.mode || now.size != was.size || now.mtime_ns != was.mtime_ns)) {
            emit("changed", p);
        }
    }
    return out;
}

}  // namespace zel::sim
