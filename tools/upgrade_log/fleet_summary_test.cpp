// The fleet's tables: exact percentiles from counts of seconds, and each
// router's last two runs when its runs come from several files out of order.
#include "upgrade_log/fleet_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel::upgrade_log {
namespace {

TEST(Durations, NearestRankPercentiles) {
    struct Case {
        std::vector<std::int64_t> seconds;
        std::optional<std::int64_t> median, p90;
    } const cases[] = {
        {{}, std::nullopt, std::nullopt},
        {{7}, 7, 7},
        {{1, 2}, 1, 2},
        {{5, 1, 4, 2, 3}, 3, 5},
        {{10, 10, 10, 10, 10, 10, 10, 10, 10, 200}, 10, 10},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 6, 10},
        // Both sides of the counts kept in an array: negative, past an hour.
        {{5000, 4096, -5, 4095, 3}, 4095, 5000},
        {{-7, -7, 9000, -1}, -7, 9000},
    };
    for (auto const& c : cases) {
        Durations d;
        for (std::int64_t s : c.seconds) d.Add(s);
        EXPECT_EQ(d.Count(), static_cast<long>(c.seconds.size()));
        EXPECT_EQ(d.Percentile(50), c.median) << ::testing::PrintToString(c.seconds);
        EXPECT_EQ(d.Percentile(90), c.p90) << ::testing::PrintToString(c.seconds);
    }
}

Run MakeRun(int index, int day, Ending ending) {
    Run run;
    run.index = index;
    run.start = Stamp{2026, 12, day, 9, 0, 0};
    run.end = run.start;
    run.ending = ending;
    return run;
}

TEST(FleetSummary, LastTwoRunsFollowTheClockAcrossFiles) {
    FleetSummary summary;
    // The current log, then a rotated one with older runs.
    summary.Add("r1", "r1/upgrade_log", MakeRun(0, 10, Ending::kNoUpload));
    summary.Add("r1", "r1/upgrade_log", MakeRun(1, 12, Ending::kBoard));
    summary.Add("r1", "r1.old", MakeRun(0, 11, Ending::kSuccess));
    summary.Add("r1", "r1.old", MakeRun(1, 2, Ending::kSuccess));
    RouterRow const& row = summary.Routers().at("r1");
    EXPECT_EQ(row.runs, 4);
    EXPECT_EQ(row.last.ending, Ending::kBoard);
    EXPECT_EQ(row.previous.ending, Ending::kSuccess);
    EXPECT_EQ(row.previous.file, "r1.old");
    EXPECT_TRUE(summary.FailingTwice().empty());

    summary.Add("r2", "r2", MakeRun(0, 1, Ending::kInterrupted));
    summary.Add("r2", "r2", MakeRun(1, 2, Ending::kOriginVersion));
    summary.Add("r3", "r3", MakeRun(0, 1, Ending::kValidatorFailed));
    summary.Add("r3", "r3", MakeRun(1, 2, Ending::kUnknown));
    auto const failing = summary.FailingTwice();
    ASSERT_EQ(failing.size(), 1u);
    EXPECT_EQ(failing[0].first, "r2");
    auto const interrupted = summary.Interrupted();
    ASSERT_EQ(interrupted.size(), 1u);
    EXPECT_EQ(interrupted[0].second->interrupted, 1);
    EXPECT_EQ(interrupted[0].second->latest_interrupted.start, "2026-12-01T09:00:00");
}

}  // namespace
}  // namespace zel::upgrade_log
