/*
 * Shared helpers for the summary, data and page outputs. Utf8Length checks a lead byte and its
 * continuation bytes, and Html relies on it to copy whole UTF-8 sequences and replace any other
 * high byte with U+FFFD. OneLine flattens control characters so a text fits one cell. The
 * remaining helpers turn optional numbers, ending totals, release names and run briefs into the
 * labels shown.
 */
#include "upgrade_log/report_common.h"

namespace zel::upgrade_log::report {

// Only the lead byte's range and the continuation bits are checked; `at` must lie within the text.
// Example: "\xc3\xa9" at 0 has lead 0xc3, which is in c2..df, so the length is 2; 0xa9 & 0xc0 is
// 0x80, so the result is 2.
std::size_t Utf8Length(std::string const& text, std::size_t at) {
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(at);
    std::size_t length = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text counts as invalid and yields 0.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
    }
    return length;
}

// A line feed becomes the two characters backslash and n; carriage return, tab, the other controls
// and DEL become '?'; bytes from 0x80 up pass unchanged.
std::string OneLine(std::string const& text) {
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            line += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            line += '?';
        } else {
            line += c;
        }
    }
    return line;
}

std::string Html(std::string const& text) {
    std::string escaped;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                // ASCII is copied as is. A valid multibyte sequence is copied whole and i skips
                // its tail. A lone invalid byte such as "\xff" becomes the three UTF-8 bytes of
                // U+FFFD, and the loop resumes at the next byte.
                if (static_cast<unsigned char>(c) < 0x80) {
                    escaped += c;
                } else if (std::size_t const n = Utf8Length(text, i)) {
                    escaped.append(text, i, n);
                    i += n - 1;
                } else {
                    escaped += "\xef\xbf\xbd";
                }
        }
    }
    return escaped;
}

std::string Optional(std::optional<std::int64_t> const& value) {
    return value ? std::to_string(*value) : "null";
}

std::string Optional(std::optional<std::uint32_t> const& value) {
    return value ? std::to_string(*value) : "null";
}

// The loop walks the endings' numeric order, so the columns keep the same order in every table
// that uses this.
std::vector<Ending> PresentEndings(EndingCounts const& totals) {
    std::vector<Ending> present;
    for (int i = 0; i < kEndingCount; ++i) {
        if (totals[i] > 0) present.push_back(static_cast<Ending>(i));
    }
    return present;
}

// An empty release is given a readable label instead of an empty cell.
std::string ReleaseLabel(std::string const& release) {
    return release.empty() ? "(no container)" : release;
}

std::string Brief(RunBrief const& run) {
    std::string text = EndingName(run.ending);
    if (!run.reason.empty()) text += ": " + OneLine(run.reason);
    return text;
}

std::string Duration(std::optional<std::int64_t> const& seconds) {
    return seconds ? std::to_string(*seconds) : "-";
}

}  // namespace zel::upgrade_log::report
