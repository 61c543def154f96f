// What the page carries per router: the latest runs, and lines only for the
// last run and the latest failed or interrupted ones, whatever order the
// runs come in.
#include "upgrade_log/fleet_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zel::upgrade_log {
namespace {

using LogRun = zel::upgrade_log::Run;

LogRun RunOn(int day, Ending ending) {
    LogRun run;
    run.index = day;
    run.start = Stamp{2026, 12, day, 9, 0, 0};
    run.ending = ending;
    run.lines = {{run.start->Seconds(), "a"}, {std::nullopt, "b"}};
    run.lines_left_out = 1;
    return run;
}

TEST(FleetRuns, CarriesTheLinesAnEngineerOpensFirstInAnyOrder) {
    std::vector<LogRun> const runs = {
        RunOn(1, Ending::kSuccess),         RunOn(2, Ending::kBoard),
        RunOn(3, Ending::kNoUpload),        RunOn(4, Ending::kInterrupted),
        RunOn(5, Ending::kValidatorFailed), RunOn(6, Ending::kSuccess),
        RunOn(7, Ending::kUnknown),
    };
    PageLimits limits;
    limits.runs_per_router = 6;
    limits.failed_runs_with_lines = 2;
    std::vector<std::size_t> order = {0, 1, 2, 3, 4, 5, 6};
    do {
        FleetRuns fleet(limits);
        for (std::size_t i : order) fleet.Add("r", "file" + std::to_string(i % 2), runs[i]);
        RouterRuns const& row = fleet.Routers().at("r");
        EXPECT_EQ(row.dropped, 1);
        std::vector<int> days, with_lines;
        for (KeptRun const& kept : row.runs) {
            days.push_back(kept.index);
            if (!kept.line_seconds.empty()) {
                with_lines.push_back(kept.index);
                EXPECT_EQ(kept.line_texts, "a\nb\n");
                EXPECT_EQ(kept.line_seconds, (std::vector<std::int64_t>{kept.start, kNoTime}));
            }
            // Lines dropped are counted as left out.
            EXPECT_EQ(kept.lines_left_out, kept.line_seconds.empty() ? 3 : 1);
            EXPECT_EQ(fleet.Text(kept.file), "file" + std::to_string(kept.index % 2 ? 0 : 1));
        }
        std::sort(days.begin(), days.end());
        std::sort(with_lines.begin(), with_lines.end());
        EXPECT_EQ(days, (std::vector<int>{2, 3, 4, 5, 6, 7})) << ::testing::PrintToString(order);
        EXPECT_EQ(with_lines, (std::vector<int>{4, 5, 7})) << ::testing::PrintToString(order);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(FleetRuns, RunsWithoutATimeAreOrderedAsTheyCame) {
    // Two runs the trim left without a stamp, then one at the same second as
    // another: the later arrival is the last run and keeps its lines.
    PageLimits limits;
    limits.failed_runs_with_lines = 0;
    FleetRuns fleet(limits);
    LogRun cut = RunOn(1, Ending::kSuccess);
    cut.start.reset();
    fleet.Add("r", "f", cut);
    cut.index = 2;
    fleet.Add("r", "f", cut);
    LogRun same = RunOn(3, Ending::kSuccess), again = RunOn(3, Ending::kSuccess);
    again.index = 4;
    fleet.Add("s", "f", same);
    fleet.Add("s", "f", again);
    for (char const* router : {"r", "s"}) {
        auto const& runs = fleet.Routers().at(router).runs;
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_TRUE(runs[0].line_seconds.empty()) << router;
        EXPECT_FALSE(runs[1].line_seconds.empty()) << router;
    }
}

}  // namespace
}  // namespace zel::upgrade_log
