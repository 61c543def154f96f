// The hostile neighbour's choices: which calls it acts at, which changes
// apply to an entry, the commands that make them, and that a seed repeats
// its run. Its runs against the upgrader are end-to-end tests.
#include "devsim_neighbour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zel::sim {
namespace {

TEST(NeighbourTest, ActsOnlyWhereAnotherAccountReaches) {
    struct Case {
        char const* label;
        EntryView view;
        bool exec;
        std::vector<Change> candidates;
    } const cases[] = {
        {"root's entry in root's directory", {true, false, false, false}, false, {}},
        {"a missing name in root's directory", {false, false, false, false}, false, {}},
        {"a missing name where others write",
         {false, false, true, false},
         false,
         {Change::kPlantFile, Change::kPlantDirectory, Change::kPlantFifo, Change::kPlantLink,
          Change::kPlantSecondName}},
        {"root's entry where others write",
         {true, false, true, false},
         false,
         {Change::kSwapForLink, Change::kSwapForProgram, Change::kWidenParentMode}},
        {"the account's own entry",
         {true, true, false, true},
         false,
         {Change::kWidenMode, Change::kWidenMode, Change::kWidenParentMode, Change::kSwapForLink,
          Change::kSwapForProgram}},
        {"a program started where others write",
         {true, false, true, false},
         true,
         {Change::kSwapForProgram, Change::kSwapForProgram, Change::kSwapForLink,
          Change::kWidenMode}},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.candidates, Candidates(c.view, c.exec)) << c.label;
        EXPECT_EQ(!c.candidates.empty(), Reachable(c.view)) << c.label;
    }
}

// Root starting a program is a finding whenever another account could have
// put something else at its name or changed it.
TEST(NeighbourTest, StartsRootMustNotMakeAreFindings) {
    struct Case {
        char const* label;
        EntryView view;
        bool roots, others_write, sticky;
        bool risky;
    } const cases[] = {
        {"root's program in root's directory", {true, false, false, false}, true, false, false,
         false},
        {"root's program in a sticky shared directory", {true, false, true, false}, true, false,
         true, false},
        {"root's program in a directory others write", {true, false, true, false}, true, false,
         false, true},
        {"another account's program", {true, true, false, false}, false, false, false, true},
        {"a program others may write", {true, false, false, false}, true, true, false, true},
        {"nothing there", {false, false, true, false}, false, false, false, false},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.risky, !ExecRisk(c.view, c.roots, c.others_write, c.sticky).empty())
            << c.label;
    }
}

// The path is an argument of the command, never part of its script: a name
// the upgrader was handed cannot change what the neighbour runs.
TEST(NeighbourTest, CommandsRunAsTheAccountWithThePathAsAnArgument) {
    std::string const path = "/tmp/a'b\"$(touch x)`c`\nd";
    for (int k = 0; k < kChangeKinds; ++k) {
        Change const change = static_cast<Change>(k);
        std::vector<std::string> const argv = ChangeCommand(change, path);
        ASSERT_FALSE(argv.empty()) << ChangeName(change);
        EXPECT_EQ(path, argv.back()) << ChangeName(change);
        EXPECT_EQ(1, std::count(argv.begin(), argv.end(), path)) << ChangeName(change);
        if (change == Change::kPlantSecondName) {
            // The one call root makes for the account, as 2.6.35 would let it.
            EXPECT_EQ((std::vector<std::string>{"/bin/ln", kNeighbourVictim, path}), argv);
        } else {
            ASSERT_GE(argv.size(), 4u);
            EXPECT_EQ("/usr/bin/setpriv", argv[0]) << ChangeName(change);
            EXPECT_EQ("--reuid=1000", argv[1]) << ChangeName(change);
            EXPECT_EQ("--regid=1000", argv[2]) << ChangeName(change);
        }
    }
}

// The fill draws on its own: a seed's other choices are what they were
// without it; fills and frees alternate, at reachable calls only, and some
// seeds fill while others never do.
TEST(NeighbourTest, FillsAndFreesOnDrawsOfTheirOwn) {
    EntryView const absent{false, false, true, false};
    EntryView const roots{true, false, false, false};
    int filling_seeds = 0;
    for (std::uint64_t seed = 1; seed <= 16; ++seed) {
        Neighbour with(seed), without(seed);
        std::vector<Fill> fills;
        for (int k = 0; k < 60; ++k) {
            Change a{}, b{};
            std::string const path = "/tmp/n" + std::to_string(k);
            bool const chose = with.Choose("openat", path, absent, a);
            EXPECT_EQ(Fill::kNone, with.ChooseFill("unlinkat", "/etc/x", roots)) << seed;
            Fill const fill = with.ChooseFill("openat", path, absent);
            ASSERT_EQ(without.Choose("openat", path, absent, b), chose) << seed;
            if (chose) {
                EXPECT_EQ(b, a) << seed;
            }
            if (fill != Fill::kNone) fills.push_back(fill);
        }
        for (std::size_t i = 0; i < fills.size(); ++i) {
            EXPECT_EQ(i % 2 == 0 ? Fill::kFill : Fill::kFree, fills[i]) << seed;
        }
        filling_seeds += fills.empty() ? 0 : 1;
    }
    EXPECT_GT(filling_seeds, 3);
    EXPECT_LT(filling_seeds, 13);
    for (Fill fill : {Fill::kFill, Fill::kFree}) {
        std::vector<std::string> const argv = FillCommand(fill);
        ASSERT_GE(argv.size(), 4u);
        EXPECT_EQ("/usr/bin/setpriv", argv[0]);
        EXPECT_EQ("--reuid=1000", argv[1]);
        EXPECT_EQ(kNeighbourFill, argv.back());
    }
}

std::string Play(std::uint64_t seed) {
    Neighbour neighbour(seed);
    EntryView const absent{false, false, true, false};
    EntryView const own{true, true, false, true};
    EntryView const roots{true, false, false, false};
    for (int k = 0; k < 40; ++k) {
        Change change{};
        std::string const path = "/tmp/n" + std::to_string(k % 7);
        neighbour.Choose("openat", path, k % 3 == 0 ? own : absent, change);
        neighbour.Choose("unlinkat", "/etc/x", roots, change);
    }
    return neighbour.Report();
}

TEST(NeighbourTest, ASeedRepeatsItsRun) {
    std::string const first = Play(42);
    EXPECT_EQ(first, Play(42));
    // Only reachable calls count, and each site once.
    EXPECT_NE(std::string::npos, first.find("reachable calls 40\ncall sites 7\n")) << first;
    EXPECT_EQ(std::string::npos, first.find("/etc/x")) << first;
    // Seeds differ in what the neighbour does.
    std::vector<std::string> runs;
    for (std::uint64_t seed = 1; seed <= 8; ++seed) runs.push_back(Play(seed));
    std::sort(runs.begin(), runs.end());
    EXPECT_GT(std::unique(runs.begin(), runs.end()) - runs.begin(), 4);
}

}  // namespace
}  // namespace zel::sim
