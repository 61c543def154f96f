/*
 * Parses --power-cut specifications into a CutPoint, locates where in written output a target line
 * ends, and names a started program even when it runs under a qemu- emulator. CutPointLog records
 * each output line and program start as the cut-point text that would stop there, numbering starts
 * separately for each program.
 */
#include "devsim_cut.h"

#include <cstdlib>

namespace zel::sim {
namespace {

bool ParseCount(std::string const& text, std::uint64_t& out) {
    // At most 18 digits, so the value always fits in 64 bits; zero is rejected by the return.
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return out > 0;
}

}  // namespace

bool ParseCutPoint(std::string const& text, CutPoint& out, std::string& err) {
    auto const colon = text.find(':');
    std::string const kind = text.substr(0, colon);
    std::string const rest = colon == std::string::npos ? "" : text.substr(colon + 1);
    CutPoint cut;
    // "line:" with a bad count falls through to the final, general error.
    if (kind == "line" && ParseCount(rest, cut.number)) {
        cut.kind = CutPoint::Kind::kLine;
    } else if (kind == "exec") {
        // The last colon splits, so "exec:a:b:3" gives program "a:b" and K 3.
        auto const last = rest.rfind(':');
        cut.program = rest.substr(0, last == std::string::npos ? 0 : last);
        if (last == std::string::npos || cut.program.empty() ||
            cut.program.find('/') != std::string::npos ||
            !ParseCount(rest.substr(last + 1), cut.number)) {
            // The comma expression stores the message and returns false.
            return err = "exec:NAME:K needs a file name and a start from 1: " + text, false;
        }
        cut.kind = CutPoint::Kind::kExec;
    } else if (kind == "time") {
        char* end = nullptr;
        cut.seconds = std::strtod(rest.c_str(), &end);
        // An empty, partly numeric, zero, negative or NaN value is refused.
        if (rest.empty() || *end != '\0' || !(cut.seconds > 0))
            return err = "time:SECONDS needs a positive number: " + text, false;
        cut.kind = CutPoint::Kind::kTime;
    } else {
        return err = "--power-cut takes line:N, exec:NAME:K or time:SECONDS: " + text, false;
    }
    out = cut;
    return true;
}

std::size_t BytesBeforeLineCut(std::string const& data, std::uint64_t written,
                               std::uint64_t target) {
    // Example: written 3, target 5, data "a\nb\nc" returns 4, the byte after the second newline;
    // npos means the target is already past or not in this data.
    if (target <= written) return std::string::npos;
    std::uint64_t line = written;
    for (std::size_t at = 0; at < data.size(); ++at) {
        if (data[at] == '\n' && ++line == target) return at + 1;
    }
    return std::string::npos;
}

std::string StartedProgramName(std::string const& path, std::vector<std::string> const& argv) {
    // With no '/', rfind gives npos and npos + 1 is 0, so the whole string is kept.
    auto file_name = [](std::string const& p) { return p.substr(p.rfind('/') + 1); };
    std::string const name = file_name(path);
    if (name.rfind("qemu-", 0) != 0) return name;
    for (std::size_t k = 1; k + 2 < argv.size(); ++k) {
        // When "-0" is present, the name comes from the argument two places after it.
        if (argv[k] == "-0") return file_name(argv[k + 2]);
    }
    // The emulator's options that take a value.
    constexpr char const* kWithValue[] = {"-cpu", "-r", "-D", "-L", "-E", "-U",      "-d",
                                          "-B",   "-R", "-s", "-p", "-g", "-plugin", "-dfilter"};
    for (std::size_t k = 1; k < argv.size(); ++k) {
        if (argv[k].empty() || argv[k][0] == '-') continue;
        bool value = false;
        for (char const* option : kWithValue) value = value || argv[k - 1] == option;
        // The first argument that is neither an option nor an option's value is the program: "-L
        // /lib -cpu x /bin/sh" yields "sh".
        if (!value) return file_name(argv[k]);
    }
    return name;
}

std::uint64_t CutPointLog::AddLines(std::uint64_t feeds) {
    // Each newline adds one point numbered from the running total, which is returned.
    for (std::uint64_t k = 0; k < feeds; ++k) points_.push_back("line:" + std::to_string(++lines_));
    return lines_;
}

std::uint64_t CutPointLog::AddStart(std::string const& program) {
    // Counts are kept per name, so the first start of "sh" is "exec:sh:1".
    std::uint64_t const count = ++starts_[program];
    points_.push_back("exec:" + program + ":" + std::to_string(count));
    return count;
}

std::string CutPointLog::Text() const {
    std::string text;
    for (auto const& point : points_) text += point + "\n";
    return text;
}

}  // namespace zel::sim
