// Arbitrary bytes as an upgrade log, line by line, to upgrade-log's run
// splitter: the runs it makes must be numbered in order, only the first may
// begin before the log does, and a stamp parsed must print back as read. Fed
// a second time as the reader feeds it (lines borrowed, settled runs taken
// after every line, lines kept), it must make the same runs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    RunSplitter reader;
    reader.KeepLines(2, 3);
    std::vector<Run> taken;
    for (std::size_t start = 0; start < log.size();) {
        std::size_t end = log.find('\n', start);
        if (end == std::string_view::npos) end = log.size();
        reader.AddBorrowedLine(log.substr(start, end - start));
        if (start % 3 == 0) reader.Detach();
        for (Run& run : reader.TakeSettled()) taken.push_back(std::move(run));
        start = end + 1;
    }
    for (Run& run : reader.Finish()) taken.push_back(std::move(run));
    Check(taken.size() == runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Check(taken[i].index == runs[i].index && taken[i].ending == runs[i].ending);
        Check(taken[i].reason == runs[i].reason && taken[i].release == runs[i].release);
        Check(taken[i].start == runs[i].start && taken[i].end == runs[i].end);
        Check(taken[i].lines.size() <= 5);
    }
    return 0;
}
