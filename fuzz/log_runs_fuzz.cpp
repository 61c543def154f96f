// Arbitrary bytes as an upgrade log, line by line, to upgrade-log's run
// splitter: the runs it makes must be numbered in order, only the first may
// begin before the log does, and a stamp parsed must print back as read.
#include <cstdint>
#include <string>
#include <string_view>

#include "upgrade_log/log_runs.h"

namespace {

using namespace zel::upgrade_log;

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string_view const log(reinterpret_cast<char const*>(data), size);
    RunSplitter splitter;
    bool stamped = false;
    for (std::size_t start = 0; start < log.size();) {
        std::size_t end = log.find('\n', start);
        if (end == std::string_view::npos) end = log.size();
        std::string_view const line = log.substr(start, end - start);
        std::size_t text_start = 0;
        if (std::optional<Stamp> stamp = ParseStamp(line, text_start)) {
            stamped = true;
            Check(line.substr(0, text_start) == stamp->Logged() + " - ");
        }
        splitter.AddLine(line);
        start = end + 1;
    }
    Check(splitter.SawStampedLine() == stamped);
    auto const runs = splitter.Finish();
    if (!stamped) Check(runs.empty());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Check(runs[i].index == static_cast<int>(i));
        Check(runs[i].begins_cut == (i == 0 && !runs[i].start));
        Check(runs[i].end.has_value());
        Check(EndingName(runs[i].ending)[0] != '\0');
    }
    return 0;
}
