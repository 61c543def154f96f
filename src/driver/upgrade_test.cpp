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
    kLinkOut,      // a link to root's large file outside
    kHardLinkOut,  // a second name of root's large file outside
    kOthersFile,   // another account's large file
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
    std::vector<char const*> ignored = {};  // entries logged as passed over
};

// Test names carry the label; this keeps ctest's listing readable too.
void PrintTo(FindCase const& c, std::ostream* os) { *os << c.label; }

class FindUpgradeFileTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindUpgradeFileTest, FindsTheFirstLargeUdFileOfRoots) {
    if (geteuid() != 0) GTEST_SKIP() << "uploads count only when they are root's";
    TempDir base;
    std::string const dir = base / "upload";
    MakeDirs(dir);
    MakeFileOfSize(base / "outside", kTwentyMiB + 1);
    for (Entry const& e : GetParam().entries) {
        std::string const path = dir + "/" + e.name;
        switch (e.kind) {
            case Kind::kRootsFile:
                MakeFileOfSize(path, e.size);
                break;
            case Kind::kLinkOut:
                ASSERT_EQ(symlink((base / "outside").c_str(), path.c_str()), 0);
                break;
            case Kind::kHardLinkOut:
                ASSERT_EQ(link((base / "outside").c_str(), path.c_str()), 0);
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
    std::vector<std::string> ignored;
    for (char const* name : GetParam().ignored) {
        ignored.push_back("Ignoring upgrade file " + dir + "//" + name +
                          ": not a regular file of root's");
    }
    EXPECT_EQ(log.lines(), ignored);
    if (GetParam().found == nullptr) {
        EXPECT_FALSE(found);
        EXPECT_EQ(path, "preset");
    } else {
        EXPECT_TRUE(found);
        // The directory is given with its slash, so the path has two.
        EXPECT_EQ(path, dir + "//" + GetParam().found);
    }
}

std::string const kLongName = "ud" + std::string(60, 'x') + ".bin";

INSTANTIATE_TEST_SUITE_P(
    Cases, FindUpgradeFileTest,
    ::testing::Values(
        FindCase{"ExactlyTwentyMiBIsTooSmall", {{"ud1", kTwentyMiB}}, nullptr},
        FindCase{"OneByteMoreIsFound", {{"ud1", kTwentyMiB + 1}}, "ud1"},
        FindCase{"OnlyUdNamesCount",
                 {{"Ud1", kTwentyMiB * 2}, {"xud1", kTwentyMiB * 2}, {"u", kTwentyMiB * 2}},
                 nullptr},
        FindCase{"SmallUdBesideLarge", {{"ud_small", 100}, {"udev", kTwentyMiB + 1}}, "udev"},
        // The whole name is tested, however long.
        FindCase{
            "LongNameKeepsItsFullPath", {{kLongName.c_str(), kTwentyMiB + 1}}, kLongName.c_str()},
        // Only root's own plain file counts; whatever else another account
        // could leave is passed over, and said so in the log.
        FindCase{"LinkIsNotFollowed", {{"ud_link", 0, Kind::kLinkOut}}, nullptr, {"ud_link"}},
        FindCase{"SecondNameIsIgnored", {{"ud_hard", 0, Kind::kHardLinkOut}}, nullptr, {"ud_hard"}},
        FindCase{"OthersFileIsIgnored",
                 {{"ud_others", kTwentyMiB + 1, Kind::kOthersFile}},
                 nullptr,
                 {"ud_others"}},
        FindCase{"FifoIsIgnored", {{"ud_fifo", 0, Kind::kFifo}}, nullptr, {"ud_fifo"}},
        FindCase{"DirectoryIsIgnored", {{"ud_dir", 0, Kind::kDirectory}}, nullptr, {"ud_dir"}},
        FindCase{"OthersNamesAreIgnoredSilently",
                 {{"xud", 0, Kind::kOthersFile}, {"Ud", 0, Kind::kFifo}},
                 nullptr},
        FindCase{"EmptyDirectory", {}, nullptr}),
    [](auto const& info) { return std::string(info.param.label); });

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
        {"a link to root's", "link/", 0755, 0, false},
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
        EXPECT_EQ(path, c.found ? upload + "//ud1" : "preset");
        EXPECT_TRUE(log.lines().empty());
    }
}

// The staging directory receives a program that root runs: whatever was at its
// name, it ends as a real directory that only root can write.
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
    bool const ok = zel::upgrader::SecureStagingDirectory(staging);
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
                        ASSERT_EQ(chown(s.c_str(), 1000, 1000), 0);
                        ASSERT_EQ(chmod(s.c_str(), 0777), 0);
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
        StagingCase{"LinkedParentFails",
                    [](TempDir const& b, std::string const&) {
                        ASSERT_EQ(rename((b / "home").c_str(), (b / "real-home").c_str()), 0);
                        ASSERT_EQ(symlink((b / "real-home").c_str(), (b / "home").c_str()), 0);
                    },
                    0}),
    [](auto const& info) { return std::string(info.param.label); });

}  // namespace
