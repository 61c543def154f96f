// The fault sweep: the calls of a successful upgrade that reach the
// router's file systems, each failed once, as SQLite's I/O-error tests fail
// the Nth I/O operation and then check every invariant. Every fail point of
// the run on the 1.9 origin and on 1.8.8.9 (devsim --count-fail-points: each
// write, fsync, rename, create, unlink, ftruncate and mkdir, by any process
// of the run) is failed with ENOSPC and with EIO, and with a power cut right
// after it: at the next call devsim watches (ENOSPC) or at the next cut
// point (EIO). After each faulted run on a kept device:
//   - the earlier history is whole on flash (kept aside exactly, or at the
//     head of the stored log, untorn);
//   - the run states no success it did not have (see HonestClaims);
//   - a boot that runs upgrade-recover puts the history and the auto-start
//     programs back;
//   - the next boot with the same upload upgrades as on a fresh device (or
//     refuses a 1.9 origin the faulted run's validator already upgraded).
// ZEL_SWEEP: "ci" (the default) runs a fixed sample; "full" every row
// (scripts/fault-sweep.sh); "off" none.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "scenario_runs.h"
#include "test_support.h"
#include "upgrade_log/log_runs.h"

namespace {

using namespace zel::e2e;

std::string const kFinalCopyFailed = "Unable to move upgrade_log back to /var/log/";
std::string const kSuccessLine = "Successful firmware upgrade";

// How a fail point is failed: the error, and the cut that follows, if any.
struct Variant {
    char const* error;
    char const* cut;  // devsim --power-cut WHEN, or ""
    char const* label;
};
constexpr Variant kVariants[] = {
    {"ENOSPC", "", "ENOSPC"},
    {"EIO", "", "EIO"},
    {"ENOSPC", "after-fail:call", "ENOSPC, cut at the next call"},
    {"EIO", "after-fail:point", "EIO, cut at the next cut point"},
};
constexpr int kVariantCount = static_cast<int>(std::size(kVariants));

struct FaultCase {
    char const* label;
    bool origin_1889;
    int shard;      // rows of the fail points whose place % kFaultShards == shard
    int ci_sample;  // CI fails every this-many-th candidate point, with one variant
    int ci_shards;  // ... its rows dealt out over this many shards, each counting once
};

constexpr int kFaultShards = 12;

void PrintTo(FaultCase const& c, std::ostream* os) { *os << c.label << "/" << c.shard; }

// The fail points CI may take: all but the unlinks inside a run of
// unlinks (the cleanup removes trees one entry at a time; the first and
// last of each run stay).
std::vector<std::size_t> CiCandidates(Lines const& points) {
    auto unlink = [&](std::size_t i) {
        return i < points.size() && points[i].rfind("unlink:", 0) == 0;
    };
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!(unlink(i) && i > 0 && unlink(i - 1) && unlink(i + 1))) candidates.push_back(i);
    }
    return candidates;
}

// The texts of the run's own lines in an upgrade log: every line but the
// earlier history's (however much of it the run copied) and the recorded
// interruptions.
Lines RunTexts(std::string const& log) {
    Lines texts;
    for (std::string const& line : Split(log)) {
        if (Has(kEarlierRun, line) ||
            Text(line).rfind("Upg: earlier upgrade interrupted; it began ", 0) == 0)
            continue;
        texts.push_back(Text(line));
    }
    return texts;
}

std::string FileDigest(std::string const& name) {
    return zel::test::Sha1Hex(zel::test::ReadFile(kScenarios + "/" + name));
}

// The validator ran to exit 0 from a whole extraction: its own file and the
// database it read were the container's inner files 3 and 4, byte for byte
// (fs-validator records them, post.sh gives their digests).
bool ValidatorRanWhole(Report const& r) {
    Lines const post = r.Post();
    return Has(post, "validated fs-validator " + FileDigest("fs-validator")) &&
           Has(post, "validated filesystem.db " + FileDigest("filesystem.db")) &&
           Has(Events(r), "fs-validator exit 0");
}

// What a run states is what it had:
//   - "Successful firmware upgrade" among the run's lines, in the stored log
//     or in the working log it left, only when its validator ran to exit 0
//     from a whole extraction;
//   - a run whose working log says its final copy failed ("Unable to move
//     upgrade_log back to /var/log/") leaves none of its lines in the stored
//     log: the stored log stays the earlier history.
// Empty when both hold, else what was stated falsely. `last_run`: the
// run's lines are the last run's of each log (a run after the faulted one).
std::string FalseClaim(Report const& r, bool last_run = false) {
    auto run_texts = [&](std::string const& log) {
        return last_run ? (log.empty() ? Lines() : r.LastRunLog(log)) : RunTexts(log);
    };
    Lines const stored = run_texts(r.stored_log);
    Lines const working = run_texts(r.working_log);
    if ((Has(stored, kSuccessLine) || Has(working, kSuccessLine)) && !ValidatorRanWhole(r))
        return "FALSE SUCCESS";
    if (Has(working, kFinalCopyFailed) && !stored.empty()) return "FALSE COPY";
    return "";
}

// How the faulted run ended, as upgrade-log reads its log (the working log
// when it left one, else the stored log).
std::string ToolEnding(Report const& r) {
    zel::upgrade_log::RunSplitter splitter;
    for (std::string const& line : Split(r.working_log.empty() ? r.stored_log : r.working_log))
        splitter.AddLine(line);
    auto const runs = splitter.Finish();
    if (runs.size() < 2) return "no run";
    return zel::upgrade_log::EndingName(runs.back().ending);
}

std::string Column(std::string text, std::size_t width) {
    if (text.size() < width) text += std::string(width - text.size(), ' ');
    return text;
}

class FaultSweep : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultSweep, HistoryClaimsProgramsAndTheNextRunSurviveEveryFailedCall) {
    FaultCase const& c = GetParam();
    std::string const mode = SweepMode();
    if (mode == "off") GTEST_SKIP() << "ZEL_SWEEP=off";
    if (mode == "ci" && c.shard >= c.ci_shards) GTEST_SKIP() << "sampled in CI";
    ASSERT_TRUE(zel::test::PathExists(kBuild + "/tools/udtool")) << "build udtool first";
    Scenario const base =
        c.origin_1889 ? Scenario().Setup("origin-1889.sh").Upgrader("upgrader_fixture_digests")
                      : Scenario();
    std::string const devsim = std::string(Busybox() ? "--busybox " : "") + "--time-scale 0.1";

    Report const counted = RunScenario(base.Devsim(devsim + " --count-fail-points"), ".count");
    ASSERT_EQ(counted.result.rfind("ending reset", 0), 0u) << counted.console;
    ASSERT_TRUE(ValidatorRanWhole(counted)) << counted.post;
    Lines const lines = Split(counted.fail_points);
    ASSERT_GT(lines.size(), 20u) << counted.fail_points;
    Lines points;  // "KIND:K"
    for (auto const& line : lines) points.push_back(line.substr(0, line.find(' ')));

    // The rows: (fail point, variant). Full: every variant of the points of
    // this shard. CI: every ci_sample-th candidate, with one variant in
    // turn, the rows dealt out over ci_shards.
    std::vector<std::pair<std::size_t, int>> rows;
    if (mode == "ci") {
        std::vector<std::size_t> const candidates = CiCandidates(points);
        Lines named;
        for (std::size_t i : candidates) named.push_back(points[i]);
        std::vector<std::size_t> const places = SortedPlaces(named);
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            std::size_t const place = places[k];
            std::size_t const row = place / static_cast<std::size_t>(c.ci_sample);
            if (place % c.ci_sample == 0 && static_cast<int>(row % c.ci_shards) == c.shard)
                rows.emplace_back(candidates[k], static_cast<int>(row % kVariantCount));
        }
    } else {
        std::vector<std::size_t> const places = SortedPlaces(points);
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (static_cast<int>(places[i] % kFaultShards) != c.shard) continue;
            for (int v = 0; v < kVariantCount; ++v) rows.emplace_back(i, v);
        }
    }

    std::ostringstream table;
    table << "fail point   | error, cut                      | failed call                    "
             "            | run's ending       | claims        | history on flash | after "
             "recovery | next run\n";
    for (auto const& [i, v] : rows) {
        Variant const& variant = kVariants[v];
        std::string const point = points[i];
        std::string const name = FileWord(point) + "." + std::to_string(v);
        SCOPED_TRACE("fail " + point + " (" + variant.label + ")");
        std::string const state =
            kBuild + "/e2e/fault-state/" + c.label + "_" + std::to_string(c.shard) + "/" + name;
        zel::test::RemoveTree(state);
        std::string const on_state = devsim + " --state " + state;

        std::string options = on_state + " --fail-call " + point + ":" + variant.error;
        if (*variant.cut != '\0') options += " --power-cut " + std::string(variant.cut);
        Report const faulted = RunScenario(base.Devsim(options), "." + name);
        Lines const result = Split(faulted.result);
        auto const failed = std::find_if(result.begin(), result.end(), [](auto const& line) {
            return line.rfind("failed ", 0) == 0;
        });
        // The call failed: "failed KIND:K ERRNO PROGRAM PATH" gives PROGRAM PATH.
        std::string const call =
            failed == result.end()
                ? "not reached"
                : failed->substr(failed->find(' ', failed->find(' ', 7) + 1) + 1);
        std::string const false_claim = FalseClaim(faulted);
        EXPECT_EQ("", false_claim) << faulted.working_log << "\nstored:\n"
                                   << faulted.stored_log << faulted.post;
        AfterFault const after = BootAfterFault(base, on_state, faulted, c.origin_1889, name);
        std::string const next_claim = FalseClaim(after.next, true);
        EXPECT_EQ("", next_claim) << after.next.stored_log << after.next.post;
        std::string const ending = faulted.result.rfind("ending power cut", 0) == 0
                                       ? "cut, " + ToolEnding(faulted)
                                       : ToolEnding(faulted);
        table << Column(point, 12) << " | " << Column(variant.label, 30) << " | "
              << Column(call, 42) << " | " << Column(ending, 18) << " | "
              << Column(false_claim.empty() && next_claim.empty() ? "honest"
                                                                  : false_claim + next_claim,
                        13)
              << " | " << AfterFaultColumns(after) << "\n";
    }
    std::cout << c.label << ", shard " << c.shard << ": " << rows.size() << " rows of "
              << points.size() << " fail points\n"
              << table.str() << std::flush;
}

std::vector<FaultCase> FaultCases() {
    struct Origin {
        char const* label;
        bool origin_1889;
        int ci_sample, ci_shards;
    } const origins[] = {{"Origin19", false, 4, 3}, {"Origin1889", true, 8, 1}};
    std::vector<FaultCase> cases;
    for (auto const& origin : origins) {
        for (int shard = 0; shard < kFaultShards; ++shard) {
            cases.push_back(
                {origin.label, origin.origin_1889, shard, origin.ci_sample, origin.ci_shards});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultSweep, ::testing::ValuesIn(FaultCases()),
                         [](auto const& info) {
                             return std::string(info.param.label) + "_" +
                                    std::to_string(info.param.shard);
                         });

}  // namespace
