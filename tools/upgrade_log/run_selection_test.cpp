// Choosing the runs a report counts: the dates --since takes, and which runs
// a day and a set of releases keep.
#include "upgrade_log/run_selection.h"

#include <gtest/gtest.h>

namespace zel::upgrade_log {
namespace {

using LogRun = zel::upgrade_log::Run;

// Each case pairs a text with the Stamp it names, or with nothing. The expected value goes through
// Stamp::Seconds, so the test does not depend on how seconds are counted. The cases cover leap
// days, month lengths, each field's bounds and near-miss layouts.
TEST(ParseSince, TakesADayOrASecondAndNothingElse) {
    struct Case {
        char const* text;
        std::optional<Stamp> when;
    } const cases[] = {
        {"2026-12-04", Stamp{2026, 12, 4, 0, 0, 0}},
        {"2026-12-04T09:30:05", Stamp{2026, 12, 4, 9, 30, 5}},
        {"2028-02-29", Stamp{2028, 2, 29, 0, 0, 0}},
        {"2000-02-29", Stamp{2000, 2, 29, 0, 0, 0}},
        {"2026-02-29", std::nullopt},
        {"2100-02-29", std::nullopt},
        {"2026-04-31", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-00-10", std::nullopt},
        {"2026-12-00", std::nullopt},
        {"2026-12-04T24:00:00", std::nullopt},
        {"2026-12-04T09:60:00", std::nullopt},
        {"2026-12-04T09:30:60", std::nullopt},
        {"2026-12-04 09:30:05", std::nullopt},
        {"2026-12-4", std::nullopt},
        {"20261204", std::nullopt},
        {"2026/12/04", std::nullopt},
        {"2026-12-04T09:30", std::nullopt},
        {"", std::nullopt},
    };
    for (auto const& c : cases) {
        std::optional<std::int64_t> const expected =
            c.when ? std::optional<std::int64_t>(c.when->Seconds()) : std::nullopt;
        EXPECT_EQ(ParseSince(c.text), expected) << c.text;
    }
}

TEST(RunSelection, KeepsTheRunsOfTheDaysAndReleasesAsked) {
    Stamp const day4{2026, 12, 4, 0, 0, 0};
    // Builds a run holding only the stamps and the release that a selection reads.
    auto const run = [](std::optional<Stamp> start, std::optional<Stamp> end, char const* release) {
        LogRun r;
        r.start = start;
        r.end = end;
        r.release = release;
        return r;
    };
    // One second either side of midnight on day 4, to show that the --since bound is inclusive.
    Stamp const before{2026, 12, 3, 23, 59, 59}, after{2026, 12, 4, 0, 0, 1};
    struct Case {
        char const* what;
        LogRun run;
        bool by_day, by_release, by_both;
    } const cases[] = {
        {"begun the second before", run(before, after, "2.0.1.4"), false, true, false},
        {"begun at the first second", run(day4, day4, "2.0.1.4"), true, true, true},
        {"begun after, another release", run(after, after, "2.0.1.3"), true, false, false},
        {"begun after, a third release", run(after, after, "2.0.1.2"), true, true, true},
        {"cut before its start, ended after", run(std::nullopt, after, "2.0.1.4"), true, true,
         true},
        {"cut before its start, ended before", run(std::nullopt, before, "2.0.1.4"), false, true,
         false},
        {"no stamp at all", run(std::nullopt, std::nullopt, "2.0.1.4"), false, true, false},
        {"no container found", run(after, after, ""), true, false, false},
    };
    // `none` keeps every run. The others filter by day, by releases, or by both, and `by_both`
    // keeps only a run that passes both filters.
    RunSelection by_day, by_release, by_both, none;
    by_day.since = by_both.since = day4.Seconds();
    by_release.releases = by_both.releases = {"2.0.1.4", "2.0.1.2"};
    for (auto const& c : cases) {
        EXPECT_TRUE(none.Selects(c.run)) << c.what;
        EXPECT_EQ(by_day.Selects(c.run), c.by_day) << c.what;
        EXPECT_EQ(by_release.Selects(c.run), c.by_release) << c.what;
        EXPECT_EQ(by_both.Selects(c.run), c.by_both) << c.what;
    }
}

}  // namespace
}  // namespace zel::upgrade_log
