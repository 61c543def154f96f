#include "driver/stale_uploads.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include "log/log_texts.h"
#include "log_capture.h"
#include "test_support.h"

using zel::test::MakeDirs;
using zel::test::PathExists;
using zel::test::ReadFile;
using zel::test::TempDir;
using zel::test::WriteFile;
using zel::upgrader::IsStaleUpload;
using zel::upgrader::SweepStaleUploads;

namespace {

constexpr std::time_t kNow = 1733356800;  // window 1733356

TEST(StaleUploadRule, SparesTheCurrentAndNeighbouringWindows) {
    struct Case {
        char const* name;
        bool stale;
    } const cases[] = {
        {"ud1733356800", false},  // this window
        {"ud1733355000", false},  // the one before
        {"ud1733357999", false},  // the one after
        {"ud1733356", false},     // only the prefix digits count
        {"ud1733356-anything", false},
        {"ud1733354999", true},  // two windows back
        {"ud1733358000", true},  // two windows ahead
        {"ud173335", true},      // too few digits to match any window
        {"ud", true},
        {"udev", true},  // only the "ud" prefix is tested
        {"ud 1733356800", true},
        {"ud1 /etc", true},
        {"Ud1", false},
        {"xud1", false},
        {"u", false},
        {"", false},
        {".", false},
    };
    for (auto const& c : cases) EXPECT_EQ(IsStaleUpload(c.name, kNow), c.stale) << c.name;
}

TEST(StaleUploadRule, WindowEdgesFollowTheClock) {
    // The window is the time in whole thousands of seconds.
    EXPECT_TRUE(IsStaleUpload("ud1733358", 1733356999));
    EXPECT_FALSE(IsStaleUpload("ud1733358", 1733357000));
    EXPECT_TRUE(IsStaleUpload("ud1733355", 1733357000));
}

TEST(StaleUploadRule, WindowPast2038IsCountedUnsigned) {
    // 2039-09-18: the router's 32-bit time_t reads this negative; the window
    // is still the unsigned seconds in thousands, as on a 64-bit clock.
    std::time_t const now = static_cast<std::time_t>(2200000000LL);
    EXPECT_FALSE(IsStaleUpload("ud2200000123", now));
    EXPECT_FALSE(IsStaleUpload("ud2199999", now));
    EXPECT_FALSE(IsStaleUpload("ud2200001", now));
    EXPECT_TRUE(IsStaleUpload("ud2199998", now));
}

std::set<std::string> Entries(std::string const& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
    return names;
}

// Names that would redirect a shell pipeline: blanks, line feeds, quotes and
// leading dashes, plus links out of the swept directory. Only the names the
// rule designates may go, and nothing outside the directory may change.
TEST(StaleUploadSweep, HostileNamesRemoveExactlyTheirOwnEntries) {
    TempDir base;
    std::string const tmp = base / "tmp";
    std::string const victim = base / "victim";
    MakeDirs(tmp);
    WriteFile(victim + "/keep", "victim");
    WriteFile(base / "ud1", "sibling");  // what "ud1 ../ud1"-style splitting would hit

    std::set<std::string> const stale = {
        "ud1 ..",       "ud1 " + victim, "ud1\n" + std::string(".."),
        "ud'1",         "ud\"1",         "ud-rf",
        "ud1 -rf",      "ud\\",          "ud*",
        "udev",
        "ud_link",       // link to a directory outside
        "ud_file_link",  // link to a file outside
        "ud_tree",       // a directory holding a link out and a subtree
        "ud_dangling",
    };
    std::set<std::string> const kept = {"ud1733356800", "ud1733357x", "-ud1",
                                        "keep",         "ramdisk",    "Ud1"};
    for (auto const& name : stale) {
        if (name == "ud_link") {
            ASSERT_EQ(symlink(victim.c_str(), (tmp + "/" + name).c_str()), 0);
        } else if (name == "ud_file_link") {
            ASSERT_EQ(symlink((victim + "/keep").c_str(), (tmp + "/" + name).c_str()), 0);
        } else if (name == "ud_dangling") {
            ASSERT_EQ(symlink("/nonexistent/ud", (tmp + "/" + name).c_str()), 0);
        } else if (name == "ud_tree") {
            WriteFile(tmp + "/ud_tree/a/b/c", "deep");
            ASSERT_EQ(symlink(victim.c_str(), (tmp + "/ud_tree/a/out").c_str()), 0);
        } else {
            WriteFile(tmp + "/" + name, "stale");
        }
    }
    WriteFile(tmp + "/ud1733356800", "current upload");
    WriteFile(tmp + "/ud1733357x/inner", "spared tree");
    WriteFile(tmp + "/-ud1", "x");
    WriteFile(tmp + "/keep", "x");
    WriteFile(tmp + "/ramdisk/ud1", "never descended into");
    WriteFile(tmp + "/Ud1", "x");
    ASSERT_EQ(Entries(tmp).size(), stale.size() + kept.size());

    SweepStaleUploads(tmp, kNow);

    EXPECT_EQ(Entries(tmp), kept);
    EXPECT_EQ(Entries(tmp + "/ramdisk"), std::set<std::string>{"ud1"});
    EXPECT_EQ(ReadFile(tmp + "/ud1733357x/inner"), "spared tree");
    EXPECT_EQ(Entries(victim), std::set<std::string>{"keep"});
    EXPECT_EQ(ReadFile(victim + "/keep"), "victim");
    EXPECT_EQ(ReadFile(base / "ud1"), "sibling");
    EXPECT_EQ(Entries(base.path()), (std::set<std::string>{"tmp", "victim", "ud1"}));
}

// One budget for the whole sweep: trees that each fit a removal's own budget
// still stop it once together they have spent the sweep's, and it says so
// once. Every entry met costs one step: a stale tree of a directory and
// three files costs four.
TEST(StaleUploadSweep, OneBudgetForTheWholeSweep) {
    constexpr int kTrees = 20;
    constexpr long kTreeSteps = 4;
    struct Case {
        char const* label;
        long steps;
        int trees_left;  // untouched or partly emptied
        bool stopped;
    } const cases[] = {
        {"exactly enough", kTrees * kTreeSteps, 0, false},
        {"one step short", kTrees * kTreeSteps - 1, 1, true},
        {"half", kTrees * kTreeSteps / 2 + 1, kTrees / 2, true},
        {"none", 0, kTrees, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir base;
        for (int tree = 0; tree < kTrees; ++tree) {
            std::string const name = base / ("ud" + std::to_string(tree));
            for (char const* file : {"a", "b", "c"}) WriteFile(name + "/" + file, "x");
        }
        WriteFile(base / "ud1733356800", "current upload");
        zel::test::LogCapture log;

        SweepStaleUploads(base.path(), kNow, c.steps);

        std::set<std::string> left = Entries(base.path());
        EXPECT_EQ(left.erase("ud1733356800"), 1u);
        EXPECT_EQ(left.size(), static_cast<std::size_t>(c.trees_left));
        EXPECT_EQ(log.lines(), c.stopped
                                   ? std::vector<std::string>{zel::upgrader::kStaleSweepStopped}
                                   : std::vector<std::string>{});
    }
}

TEST(StaleUploadSweep, MissingDirectoryIsNotAnError) {
    TempDir base;
    SweepStaleUploads(base / "missing", kNow);
    EXPECT_FALSE(PathExists(base / "missing"));
}

}  // namespace
