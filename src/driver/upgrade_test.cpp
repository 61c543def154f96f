#include "driver/upgrade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "test_support.h"

using zel::test::MakeDirs;
using zel::test::PathExists;
using zel::test::ReadFile;
using zel::test::TempDir;
using zel::test::WriteFile;

namespace {

constexpr off_t kTwentyMiB = 20971520;

// Sparse is enough: only the size counts.
void MakeFileOfSize(std::string const& path, off_t size) {
    WriteFile(path, "");
    ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
}

// What an entry of the upload directory is, beside its size.
enum class Kind {
    kRootsFile,
    kRootsWritableFile,  // root's, but group and others may write it
    kLinkOut,            // root's link to root's large file beside
    kOthersLinkOut,      // another account's link to it
    kHardLinkOut,        // a second name of it
    kOthersFile,         // another account's large file
    kFifo,
    kDirectory,
};

struct Entry {
    char const* name;
    off_t size;
    Kind kind = Kind::kRootsFile;
};

struct FindCase {
    char const* label;
    std::vector<Entry> entries;
    char const* found;                      // null: nothing found
    std::vector<char const*> ignored = {};  // the lines logged, DIR for the directory
};

// Test names carry the label; this keeps ctest's listing readable too.
void PrintTo(FindCase const& c, std::ostream* os) { *os << c.label; }

class FindUpgradeFileTest : public ::testing::TestWithParam<FindCase> {};

// The upload directory is shared, as the RAM disk and /tmp are (sticky,
// world-writable), and short enough that names of up to 10 characters fit
// the 31-character path the search takes.
TEST_P(FindUpgradeFileTest, FindsTheFirstLargeUdFileOfRoots) {
    if (geteuid() != 0) GTEST_SKIP() << "uploads count only when they are root's";
    TempDir base("/tmp");
    std::string const dir = base.path();
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    std::string const outside = base / "outside";
    MakeFileOfSize(outside, kTwentyMiB + 1);
    for (Entry const& e : GetParam().entries) {
        std::string const path = dir + "/" + e.name;
        switch (e.kind) {
            case Kind::kRootsFile:
                MakeFileOfSize(path, e.size);
                break;
            case Kind::kRootsWritableFile:
                MakeFileOfSize(path, e.size);
                ASSERT_EQ(chmod(path.c_str(), 0666), 0);
                break;
            case Kind::kLinkOut:
                ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
                break;
            case Kind::kOthersLinkOut:
                ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
                ASSERT_EQ(lchown(path.c_str(), 1000, 1000), 0);
                break;
            case Kind::kHardLinkOut:
                ASSERT_EQ(link(outside.c_str(), path.c_str()), 0);
                break;
            case Kind::kOthersFile:
                MakeFileOfSize(path, e.size);
                ASSERT_EQ(chown(path.c_str(), 1000, 1000), 0);
                break;
            case Kind::kFifo:
                ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
                break;
            case Kind::kDirectory:
                MakeDirs(path);
                break;
        }
    }
    zel::test::LogCapture log;
    std::string path = "preset";
    bool const found = FindUpgradeFile(dir + "/", path);
    std::vector<std::string> expected_lines;
    for (char const* line : GetParam().ignored) {
        std::string text = line;
        std::size_t const at = text.find("DIR");
        if (at != std::string::npos) text.replace(at, 3, dir);
        expected_lines.push_back(text);
    }
    EXPECT_EQ(log.lines(), expected_lines);
    if (GetParam().found == nullptr) {
        EXPECT_FALSE(found);
        EXPECT_EQ(path, "preset");
    } else {
        EXPECT_TRUE(found);
        // The directory is given with its slash, so the path has two.
        EXPECT_EQ(path, dir + "//" + GetParam().found);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindUpgradeFileTest,
    ::testing::Values(
        FindCase{"ExactlyTwentyMiBIsTooSmall", {{"ud1", kTwentyMiB}}, nullptr},
        FindCase{"OneByteMoreIsFound", {{"ud1", kTwentyMiB + 1}}, "ud1"},
        FindCase{"OnlyUdNamesCount",
                 {{"Ud1", kTwentyMiB * 2}, {"xud1", kTwentyMiB * 2}, {"u", kTwentyMiB * 2}},
                 nullptr},
        FindCase{"SmallUdBesideLarge", {{"ud_small", 100}, {"udev", kTwentyMiB + 1}}, "udev"},
        // The path is cut at 31 characters: a longer one is passed over, as
        // its cut name could be another file.
        FindCase{"NameThatFillsThePathIsFound", {{"ud34567890", kTwentyMiB + 1}}, "ud34567890"},
        FindCase{"LongerNameIsPassedOver",
                 {{"ud345678901", kTwentyMiB + 1}, {"ud3456789", kTwentyMiB + 1}},
                 "ud3456789"},
        // Where another account can put entries, no link is followed, root's
        // own included: its target's size is not even looked at, so a link
        // to a large file root alone can reach passes by as silently as one
        // to a small file. A second name the account could have made is
        // passed over and said so.
        FindCase{"RootsLinkIsNotFollowed", {{"ud_link", 0, Kind::kLinkOut}}, nullptr},
        FindCase{"OthersLinkToALargeFileIsSilent",
                 {{"ud_link", 0, Kind::kOthersLinkOut}},
                 nullptr},
        FindCase{"SecondNameIsIgnored",
                 {{"ud_hard", 0, Kind::kHardLinkOut}},
                 nullptr,
                 {"Ignoring upgrade file DIR//ud_hard: not a regular file of root's"}},
        FindCase{"OthersFileIsIgnored",
                 {{"ud_others", kTwentyMiB + 1, Kind::kOthersFile}},
                 nullptr,
                 {"Ignoring upgrade file DIR//ud_others: not a regular file of root's"}},
        FindCase{"WritableFileIsIgnored",
                 {{"ud_open", kTwentyMiB + 1, Kind::kRootsWritableFile}},
                 nullptr,
                 {"Ignoring upgrade file DIR//ud_open: writable by other accounts"}},
        // Names are quoted: a line feed cannot start a line of its own.
        FindCase{"NameIsQuoted",
                 {{"ud\n1", kTwentyMiB + 1, Kind::kOthersFile}},
                 nullptr,
                 {"Ignoring upgrade file \"DIR//ud\\n1\": not a regular file of root's"}},
        // What the search would never have taken is passed over silently.
        FindCase{"FifoAndDirectoryAreSilent",
                 {{"ud_fifo", 0, Kind::kFifo}, {"ud_dir", 0, Kind::kDirectory}},
                 nullptr},
        FindCase{"SmallOthersFileIsSilent", {{"ud_others", 100, Kind::kOthersFile}}, nullptr},
        FindCase{"OthersNamesAreIgnoredSilently",
                 {{"xud", 0, Kind::kOthersFile}, {"Ud", 0, Kind::kFifo}},
                 nullptr},
        FindCase{"EmptyDirectory", {}, nullptr}),
    [](auto const& info) { return std::string(info.param.label); });

// However many names are passed over, a few are named and the rest counted.
TEST(FindUpgradeFileLines, ManyIgnoredNamesTakeFourLines) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to other owners";
    TempDir base("/tmp");
    ASSERT_EQ(chmod(base.path().c_str(), 01777), 0);
    for (int i = 0; i < 50; ++i) {
        std::string const path = base / ("ud" + std::to_string(i));
        MakeFileOfSize(path, kTwentyMiB + 1);
        ASSERT_EQ(chown(path.c_str(), 1000, 1000), 0);
    }
    zel::test::LogCapture log;
    std::string path;
    EXPECT_FALSE(FindUpgradeFile(base.path() + "/", path));
    ASSERT_EQ(log.lines().size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log.lines()[i].rfind("Ignoring upgrade file " + base.path() + "//ud", 0), 0u);
    }
    EXPECT_EQ(log.lines()[3], "Ignoring further upgrade files: 47");
}

// A search directory that another account could have made, or swap entries
// in, is treated as missing; what it holds is not even looked at.
TEST(FindUpgradeFileDirectory, DirectoryOthersControlFindsNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand directories to other owners";
    struct Case {
        char const* label;
        char const* searched;  // under the base
        mode_t mode;
        uid_t owner;
        bool found;
    } const cases[] = {
        {"root's", "upload/", 0755, 0, true},
        {"root's, sticky and world-writable", "upload/", 01777, 0, true},
        {"missing", "missing/", 0755, 0, false},
        {"root's link to root's", "link/", 0755, 0, true},
        {"another account's", "upload/", 0755, 1000, false},
        {"world-writable without the sticky bit", "upload/", 0777, 0, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir base;
        std::string const upload = base / "upload";
        MakeDirs(upload);
        MakeFileOfSize(upload + "/ud1", kTwentyMiB + 1);
        ASSERT_EQ(chmod(upload.c_str(), c.mode), 0);
        ASSERT_EQ(chown(upload.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(symlink(upload.c_str(), (base / "link").c_str()), 0);
        zel::test::LogCapture log;
        std::string path = "preset";
        EXPECT_EQ(FindUpgradeFile(base / c.searched, path), c.found);
        EXPECT_EQ(path, c.found ? base / c.searched + "/ud1" : "preset");
        EXPECT_TRUE(log.lines().empty());
    }
}

// The staging directory receives a program that root runs: whatever was at its
// name, it ends as a real directory that only root can write, with nothing
// at the staging names.
struct StagingCase {
    char const* label;
    void (*arrange)(TempDir const& base, std::string const& staging);
    mode_t expected_mode;  // 0: SecureStagingDirectory must fail
};

// Test names carry the label; this keeps ctest's listing readable too.
void PrintTo(StagingCase const& c, std::ostream* os) { *os << c.label; }

class SecureStagingTest : public ::testing::TestWithParam<StagingCase> {};

TEST_P(SecureStagingTest, EndsAsRootsOwnDirectory) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand directories to other owners";
    TempDir base;
    std::string const victim = base / "victim";
    MakeDirs(victim);
    ASSERT_EQ(chmod(victim.c_str(), 0777), 0);
    ASSERT_EQ(chown(victim.c_str(), 1000, 1000), 0);
    WriteFile(victim + "/file", "victim");
    std::string const staging = base / "home/tmp";
    MakeDirs(base / "home");

    mode_t const old_mask = umask(022);
    GetParam().arrange(base, staging);
    zel::upgrader::StagingDirectory held;
    bool const ok = zel::upgrader::SecureStagingDirectory(staging, held);
    umask(old_mask);

    struct stat info {};
    if (GetParam().expected_mode == 0) {
        EXPECT_FALSE(ok);
    } else {
        EXPECT_TRUE(ok);
        ASSERT_EQ(lstat(staging.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_gid, 0u);
        EXPECT_EQ(info.st_mode & 07777, GetParam().expected_mode);
        // The held descriptor is that directory, as the take-over left it.
        EXPECT_EQ(held.taken.st_ino, info.st_ino);
        EXPECT_EQ(held.taken.st_mode, info.st_mode);
        EXPECT_FALSE(PathExists(staging + "/fs-validator"));
        EXPECT_FALSE(PathExists(staging + "/filesystem.db"));
    }
    // What a link pointed at is never changed.
    ASSERT_EQ(stat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 1000u);
    EXPECT_EQ(info.st_mode & 07777, 0777u);
    EXPECT_EQ(ReadFile(victim + "/file"), "victim");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecureStagingTest,
    ::testing::Values(
        StagingCase{"MissingIsCreated", [](TempDir const&, std::string const&) {}, 0755},
        StagingCase{"OthersOwnedWritableIsTakenBack",
                    [](TempDir const&, std::string const& s) {
                        MakeDirs(s);
                        WriteFile(s + "/fs-validator", "planted");
                        ASSERT_EQ(system(("chown -R 1000:1000 " + s).c_str()), 0);
                        ASSERT_EQ(chmod(s.c_str(), 0777), 0);
                    },
                    0755},
        // Its owner could still widen the mode until the directory is root's:
        // group and other write go whatever mode it had.
        StagingCase{"OthersOwnedPrivateIsTakenOver",
                    [](TempDir const&, std::string const& s) {
                        MakeDirs(s);
                        ASSERT_EQ(chown(s.c_str(), 1000, 1000), 0);
                        ASSERT_EQ(chmod(s.c_str(), 0700), 0);
                    },
                    0700},
        // What the former owner left at the staging names would block the
        // extraction: a directory tree of its own, a link.
        StagingCase{"OthersEntriesAtTheStagingNamesGo",
                    [](TempDir const& b, std::string const& s) {
                        MakeDirs(s + "/filesystem.db/deeper");
                        WriteFile(s + "/filesystem.db/deeper/f", "x");
                        ASSERT_EQ(symlink((b / "victim").c_str(), (s + "/fs-validator").c_str()),
                                  0);
                        ASSERT_EQ(system(("chown -hR 1000:1000 " + s).c_str()), 0);
                    },
                    0755},
        StagingCase{"StickyWorldWritableLosesOnlyWriteBits",
                    [](TempDir const&, std::string const& s) {
                        MakeDirs(s);
                        ASSERT_EQ(chmod(s.c_str(), 01777), 0);
                    },
                    01755},
        StagingCase{"PrivateDirectoryIsLeftAlone",
                    [](TempDir const&, std::string const& s) {
                        MakeDirs(s);
                        ASSERT_EQ(chmod(s.c_str(), 0700), 0);
                    },
                    0700},
        StagingCase{"LinkIsReplacedNotFollowed",
                    [](TempDir const& b, std::string const& s) {
                        ASSERT_EQ(symlink((b / "victim").c_str(), s.c_str()), 0);
                    },
                    0755},
        StagingCase{"DanglingLinkIsReplaced",
                    [](TempDir const& b, std::string const& s) {
                        ASSERT_EQ(symlink((b / "nowhere").c_str(), s.c_str()), 0);
                    },
                    0755},
        StagingCase{"FileIsReplaced",
                    [](TempDir const&, std::string const& s) { WriteFile(s, "x", 0666); }, 0755},
        StagingCase{
            "MissingParentFails",
            [](TempDir const& b, std::string const&) { ASSERT_EQ(rmdir((b / "home").c_str()), 0); },
            0},
        // Whoever can write the parent could swap the directory after the
        // checks: such a parent is refused, even with the sticky bit.
        StagingCase{"WritableParentFails",
                    [](TempDir const& b, std::string const&) {
                        ASSERT_EQ(chmod((b / "home").c_str(), 01777), 0);
                    },
                    0},
        StagingCase{"OthersParentFails",
                    [](TempDir const& b, std::string const&) {
                        ASSERT_EQ(chown((b / "home").c_str(), 1000, 1000), 0);
                    },
                    0},
        // A parent that is root's link to root's directory (a data partition)
        // is followed; another account's link where it could have made it is not.
        StagingCase{"RootsLinkedParentIsFollowed",
                    [](TempDir const& b, std::string const&) {
                        ASSERT_EQ(rename((b / "home").c_str(), (b / "real-home").c_str()), 0);
                        ASSERT_EQ(symlink((b / "real-home").c_str(), (b / "home").c_str()), 0);
                    },
                    0755},
        StagingCase{"OthersLinkedParentFails",
                    [](TempDir const& b, std::string const&) {
                        ASSERT_EQ(rename((b / "home").c_str(), (b / "real-home").c_str()), 0);
                        ASSERT_EQ(symlink((b / "real-home").c_str(), (b / "home").c_str()), 0);
                        ASSERT_EQ(lchown((b / "home").c_str(), 1000, 1000), 0);
                        ASSERT_EQ(chmod(b.path().c_str(), 01777), 0);
                    },
                    0}),
    [](auto const& info) { return std::string(info.param.label); });

// What the run had to tighten is put back once the staged program is gone,
// and nothing of root's is handed over with it.
TEST(RestoreStagingDirectory, PutsBackOwnerAndModeWithoutRootsFiles) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand directories to other owners";
    TempDir base;
    std::string const staging = base / "home/tmp";
    MakeDirs(staging);
    WriteFile(staging + "/own", "the account's");
    ASSERT_EQ(chown(staging.c_str(), 1000, 1000), 0);
    ASSERT_EQ(chmod(staging.c_str(), 0777), 0);
    {
        zel::upgrader::StagingDirectory held;
        ASSERT_TRUE(zel::upgrader::SecureStagingDirectory(staging, held));
        struct stat info {};
        ASSERT_EQ(stat(staging.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_mode & 07777, 0755u);
        // A failed extraction leaves root's files at the staging names.
        WriteFile(staging + "/fs-validator", "root's", 0755);
        MakeDirs(staging + "/filesystem.db");
        zel::upgrader::RestoreStagingDirectory(held);
        ASSERT_EQ(stat(staging.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 1000u);
        EXPECT_EQ(info.st_gid, 1000u);
        EXPECT_EQ(info.st_mode & 07777, 0777u);
        EXPECT_FALSE(PathExists(staging + "/fs-validator"));
        EXPECT_FALSE(PathExists(staging + "/filesystem.db"));
        EXPECT_EQ(ReadFile(staging + "/own"), "the account's");
    }
    // Nothing changed, nothing put back, nothing removed.
    ASSERT_EQ(chown(staging.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(staging.c_str(), 0700), 0);
    zel::upgrader::StagingDirectory untouched;
    ASSERT_TRUE(zel::upgrader::SecureStagingDirectory(staging, untouched));
    EXPECT_FALSE(untouched.changed);
    WriteFile(staging + "/fs-validator", "root's", 0755);
    zel::upgrader::RestoreStagingDirectory(untouched);
    struct stat info {};
    ASSERT_EQ(stat(staging.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(PathExists(staging + "/fs-validator"));
}

// Just before the validator runs, the path the shell is handed must still
// lead to the very files extracted, which nobody but root can change.
struct IntactCase {
    char const* label;
    void (*change)(std::string const& staging);  // after the extraction
    char const* changed;                         // null: intact
};

void PrintTo(IntactCase const& c, std::ostream* os) { *os << c.label; }

class StagedFilesIntactTest : public ::testing::TestWithParam<IntactCase> {};

TEST_P(StagedFilesIntactTest, OnlyTheExtractedFilesPass) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to other owners";
    TempDir base;
    std::string const staging = base / "home/tmp";
    MakeDirs(base / "home");
    zel::upgrader::StagingDirectory held;
    ASSERT_TRUE(zel::upgrader::SecureStagingDirectory(staging, held));
    zel::upgrader::StagedFile files[] = {{"fs-validator", {}}, {"filesystem.db", {}}};
    for (auto& file : files) {
        std::string const path = staging + "/" + file.name;
        WriteFile(path, "extracted", 0755);
        ASSERT_EQ(stat(path.c_str(), &file.extracted), 0);
    }
    GetParam().change(staging);
    std::string changed = "preset";
    bool const intact = zel::upgrader::StagedFilesIntact(staging, held, files, 2, changed);
    if (GetParam().changed == nullptr) {
        EXPECT_TRUE(intact);
        EXPECT_EQ(changed, "");
    } else {
        EXPECT_FALSE(intact);
        EXPECT_EQ(changed, GetParam().changed[0] == '\0' ? staging
                                                         : staging + "/" + GetParam().changed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StagedFilesIntactTest,
    ::testing::Values(
        IntactCase{"AsExtracted", [](std::string const&) {}, nullptr},
        IntactCase{"SameContentAnotherFile",
                   [](std::string const& s) {
                       WriteFile(s + "/other", "extracted", 0755);
                       ASSERT_EQ(rename((s + "/other").c_str(), (s + "/fs-validator").c_str()), 0);
                   },
                   "fs-validator"},
        IntactCase{"LinkToTheExtractedFile",
                   [](std::string const& s) {
                       ASSERT_EQ(rename((s + "/filesystem.db").c_str(), (s + "/db").c_str()), 0);
                       ASSERT_EQ(symlink("db", (s + "/filesystem.db").c_str()), 0);
                   },
                   "filesystem.db"},
        IntactCase{"SecondName",
                   [](std::string const& s) {
                       ASSERT_EQ(link((s + "/fs-validator").c_str(), (s + "/copy").c_str()), 0);
                   },
                   "fs-validator"},
        IntactCase{"WritableByOthers",
                   [](std::string const& s) {
                       ASSERT_EQ(chmod((s + "/fs-validator").c_str(), 0757), 0);
                   },
                   "fs-validator"},
        IntactCase{"GivenAway",
                   [](std::string const& s) {
                       ASSERT_EQ(chown((s + "/filesystem.db").c_str(), 1000, 1000), 0);
                   },
                   "filesystem.db"},
        IntactCase{"DirectoryWritableByOthers",
                   [](std::string const& s) { ASSERT_EQ(chmod(s.c_str(), 0777), 0); }, ""},
        IntactCase{"DirectorySwapped",
                   [](std::string const& s) {
                       ASSERT_EQ(rename(s.c_str(), (s + ".old").c_str()), 0);
                       MakeDirs(s);
                       ASSERT_EQ(
                           rename((s + ".old/fs-validator").c_str(), (s + "/fs-validator").c_str()),
                           0);
                       ASSERT_EQ(rename((s + ".old/filesystem.db").c_str(),
                                        (s + "/filesystem.db").c_str()),
                                 0);
                   },
                   ""}),
    [](auto const& info) { return std::string(info.param.label); });

}  // namespace
