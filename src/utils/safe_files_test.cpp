// What another account can leave at a name in a shared directory, against
// the operations that must neither follow it nor block on it.
#include "utils/safe_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "test_support.h"

namespace zel::upgrader::utils {
namespace {

using test::MakeDirs;
using test::PathExists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Owner used for "another account"; chown and lchown take the number, so no such account has to
// exist.
constexpr uid_t kOther = 1000;

// Each kind of entry another account could leave at shared/name; PlantAt builds one, and both
// parameterized suites run every kind through kPlants.
enum class Plant {
    kNothing,
    kRootsFile,
    kDirectoryWithContent,  // another account's, holding a link out
    kLinkToDirectory,
    kFifo,
    kLinkToVictim,
    kDanglingLink,
    kHardLinkToVictim,
    kOthersFile,
};

// A shared sticky directory with one name to plant at, and the victims that
// a followed link or a second name would reach.
class SharedDirTest : public ::testing::Test {
  protected:
    // Planting entries with another owner needs chown, hence the skip. The shared directory gets
    // 01777, sticky and world-writable as /tmp is, so OthersCanWrite holds for it and only root's
    // entries there count as stable.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to plant entries of other owners";
        MakeDirs(shared_);
        ASSERT_EQ(chmod(shared_.c_str(), 01777), 0);
        WriteFile(victim_dir_ + "/keep", "kept");
        WriteFile(victim_, "secret", 0600);
        // Set again after writing so the mode ExpectVictimsUntouched checks is exactly 0600.
        ASSERT_EQ(chmod(victim_.c_str(), 0600), 0);
    }

    void PlantAt(Plant plant) {
        std::string const path = Path();
        switch (plant) {
            case Plant::kNothing:
                break;
            case Plant::kRootsFile:
                WriteFile(path, "root's own");
                break;
            case Plant::kDirectoryWithContent:
                WriteFile(path + "/inner/file", "planted");
                ASSERT_EQ(symlink(victim_dir_.c_str(), (path + "/inner/out").c_str()), 0);
                // Only the top is handed to kOther; RemoveOthersEntryAt decides by that owner
                // alone, and removal must unlink the inner link without entering victim_dir_.
                ASSERT_EQ(chown(path.c_str(), kOther, kOther), 0);
                break;
            case Plant::kLinkToDirectory:
                ASSERT_EQ(symlink(victim_dir_.c_str(), path.c_str()), 0);
                ASSERT_EQ(lchown(path.c_str(), kOther, kOther), 0);
                break;
            case Plant::kFifo:
                ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
                ASSERT_EQ(lchown(path.c_str(), kOther, kOther), 0);
                break;
            case Plant::kLinkToVictim:
                ASSERT_EQ(symlink(victim_.c_str(), path.c_str()), 0);
                ASSERT_EQ(lchown(path.c_str(), kOther, kOther), 0);
                break;
            case Plant::kDanglingLink:
                ASSERT_EQ(symlink(nowhere_.c_str(), path.c_str()), 0);
                ASSERT_EQ(lchown(path.c_str(), kOther, kOther), 0);
                break;
            // Root's own victim under a second name: owner root but st_nlink 2, which
            // IsRootsFileIn rejects in a directory others can write.
            case Plant::kHardLinkToVictim:
                ASSERT_EQ(link(victim_.c_str(), path.c_str()), 0);
                break;
            case Plant::kOthersFile:
                WriteFile(path, "forged line\n", 0666);
                ASSERT_EQ(chown(path.c_str(), kOther, kOther), 0);
                break;
        }
    }

    // Checks every place a followed link or second name could reach: victim content and mode,
    // victim_dir_ unchanged with no "name" created in it, and no target created for the dangling
    // link.
    void ExpectVictimsUntouched() {
        EXPECT_EQ(ReadFile(victim_), "secret");
        struct stat info {};
        ASSERT_EQ(stat(victim_.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(ReadFile(victim_dir_ + "/keep"), "kept");
        EXPECT_FALSE(PathExists(victim_dir_ + "/name"));
        EXPECT_FALSE(PathExists(nowhere_)) << "a dangling link's target was created";
    }

    std::string Path() const { return shared_ + "/name"; }

    // base_ is declared first, and members initialise in declaration order, so the paths below are
    // built from a ready temporary directory.
    TempDir base_;
    std::string const shared_ = base_ / "shared";
    std::string const victim_dir_ = base_ / "victim-dir";
    std::string const victim_ = base_ / "victim";
    std::string const nowhere_ = base_ / "nowhere";
};

struct PlantCase {
    char const* label;
    Plant plant;
};

// Test names carry the label; this keeps ctest's listing readable too.
void PrintTo(PlantCase const& c, std::ostream* os) { *os << c.label; }

// Shared by both parameterized suites; each label becomes the test name through the generator
// lambdas below.
PlantCase const kPlants[] = {
    {"Nothing", Plant::kNothing},
    {"RootsFile", Plant::kRootsFile},
    {"DirectoryWithContent", Plant::kDirectoryWithContent},
    {"LinkToDirectory", Plant::kLinkToDirectory},
    {"Fifo", Plant::kFifo},
    {"LinkToVictim", Plant::kLinkToVictim},
    {"DanglingLink", Plant::kDanglingLink},
    {"HardLinkToVictim", Plant::kHardLinkToVictim},
    {"OthersFile", Plant::kOthersFile},
};

class TouchRootsFileTest : public SharedDirTest, public ::testing::WithParamInterface<PlantCase> {};

// Whatever was planted, the result is root's single-name regular file; root's own file keeps its
// content, anything else is replaced by a new empty one.
TEST_P(TouchRootsFileTest, LeavesRootsPlainFileAndNothingElse) {
    Plant const plant = GetParam().plant;
    PlantAt(plant);
    if (plant == Plant::kRootsFile) {
        // Times set to 1000 seconds after the epoch, so any later mtime shows the file was
        // touched; the content check below shows it was not recreated.
        struct timespec const old[2] = {{1000, 0}, {1000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, Path().c_str(), old, 0), 0);
    }
    UniqueFd dir(open(shared_.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(dir.valid());

    // Fixed umask so the new file's mode is predictable: 0666 less 022 gives the 0644 checked
    // below; the old mask is restored at once.
    mode_t const old_mask = umask(022);
    bool const placed = TouchRootsFileAt(dir.get(), "name");
    umask(old_mask);

    EXPECT_TRUE(placed);
    struct stat info {};
    ASSERT_EQ(lstat(Path().c_str(), &info), 0);
    EXPECT_TRUE(IsRootsPlainFile(info));
    if (plant == Plant::kRootsFile) {
        EXPECT_EQ(ReadFile(Path()), "root's own");
        EXPECT_GT(info.st_mtime, 1000) << "touched";
    } else {
        EXPECT_EQ(ReadFile(Path()), "");
        EXPECT_EQ(info.st_mode & 07777, 0644u);
    }
    ExpectVictimsUntouched();
}

INSTANTIATE_TEST_SUITE_P(Plants, TouchRootsFileTest, ::testing::ValuesIn(kPlants),
                         [](auto const& info) { return std::string(info.param.label); });

// A tree far deeper than the descriptors the process may open is still
// removed whole: depth cannot keep the name from coming free.
TEST_F(SharedDirTest, TouchRemovesATreeDeeperThanTheDescriptorLimit) {
    UniqueFd dir(open(shared_.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(dir.valid());
    ASSERT_EQ(mkdirat(dir.get(), "name", 0755), 0);
    UniqueFd level(openat(dir.get(), "name", O_RDONLY | O_DIRECTORY));
    // Built level by level through openat, so 300 levels need no long path; each level also holds
    // a link out to victim_dir_ that removal must unlink, not follow.
    for (int depth = 0; depth < 300 && level.valid(); ++depth) {
        ASSERT_EQ(mkdirat(level.get(), "d", 0755), 0);
        ASSERT_EQ(symlinkat(victim_dir_.c_str(), level.get(), "out"), 0);
        level = UniqueFd(openat(level.get(), "d", O_RDONLY | O_DIRECTORY));
    }
    ASSERT_TRUE(level.valid());
    level.Reset();
    // -h changes the links themselves, not victim_dir_, so every entry in the tree becomes
    // kOther's.
    ASSERT_EQ(test::RunCommand("chown -hR 1000:1000 " + Path()).status, 0);

    struct rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
    struct rlimit low = old_limit;
    // 64 descriptors is far below 300 levels; removal holds at most kHeldLevels of them and
    // renames deeper directories up into the tree's top, so it still finishes.
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    bool const placed = TouchRootsFileAt(dir.get(), "name");
    // Restored before any assertion on the result, so a failure does not leave later tests short
    // of descriptors.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old_limit), 0);

    EXPECT_TRUE(placed);
    struct stat info {};
    ASSERT_EQ(lstat(Path().c_str(), &info), 0);
    EXPECT_TRUE(IsRootsPlainFile(info));
    // Nothing set aside: the only entries left are the new file's.
    Dir listing = ListDirectory(UniqueFd(open(shared_.c_str(), O_RDONLY | O_DIRECTORY)));
    ASSERT_TRUE(listing);
    int entries = 0;
    while (dirent* entry = readdir(listing.get())) entries += entry->d_name[0] != '.';
    EXPECT_EQ(entries, 1);
    ExpectVictimsUntouched();
}

// Names set aside are random and new: two directories never share one, and
// an existing entry is never taken over.
TEST_F(SharedDirTest, PrivateDirectoriesAreNewAndRootsAlone) {
    UniqueFd dir(open(shared_.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(dir.valid());
    std::string first, second;
    UniqueFd a, b;
    // Same prefix twice: each call draws a new RandomSuffix and mkdirat fails on an existing name,
    // so the two names must differ.
    ASSERT_TRUE(MakePrivateDirectoryAt(dir.get(), "name.aside.", first, a));
    ASSERT_TRUE(MakePrivateDirectoryAt(dir.get(), "name.aside.", second, b));
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind("name.aside.", 0), 0u);
    // RandomSuffix adds eight characters; more than five after the prefix shows a suffix is there.
    EXPECT_GT(first.size(), std::string("name.aside.").size() + 5);
    struct stat info {};
    ASSERT_EQ(fstat(a.get(), &info), 0);
    EXPECT_TRUE(IsRootsPrivateDirectory(info));
    // mkdirat asks for 0700; a umask only takes bits away, so the mode stays 0700 while the umask
    // leaves the owner bits alone.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(SharedDirTest, TouchRootsFileNeedsRootsDirectory) {
    // shared_ is root's and sticky, which IsRootsDirectory accepts even though everyone can write
    // it.
    EXPECT_TRUE(TouchRootsFile(Path()));
    EXPECT_TRUE(PathExists(Path()));

    ASSERT_EQ(unlink(Path().c_str()), 0);
    // Once the directory is another account's, TouchRootsFile refuses before opening anything, so
    // no file appears.
    ASSERT_EQ(chown(shared_.c_str(), kOther, kOther), 0);
    EXPECT_FALSE(TouchRootsFile(Path()));
    EXPECT_FALSE(PathExists(Path()));
}

// The shell's "> path": a regular file with one name is emptied, a missing
// one created; nothing else is opened for writing or waited on.
class TruncateTest : public SharedDirTest, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(TruncateTest, EmptiesOnlyAFileOfOneName) {
    Plant const plant = GetParam().plant;
    PlantAt(plant);
    // In a shared directory only root's file of one name is root's to empty.
    bool const emptied = plant == Plant::kNothing || plant == Plant::kRootsFile;
    EXPECT_EQ(TruncateWithoutFollowing(Path()), emptied);
    if (emptied) {
        EXPECT_EQ(ReadFile(Path()), "");
    } else {
        // Only existence is checked here; the victims check below shows nothing behind the name
        // was written.
        EXPECT_TRUE(PathExists(Path())) << "left as it was";
    }
    ExpectVictimsUntouched();
}

INSTANTIATE_TEST_SUITE_P(Plants, TruncateTest, ::testing::ValuesIn(kPlants),
                         [](auto const& info) { return std::string(info.param.label); });

// roots is made by root and so kept; name is kOther's directory, removed whole with its inner link
// unlinked rather than entered; a missing name is left alone.
TEST_F(SharedDirTest, RemoveOthersEntryKeepsRootsAndNeverFollows) {
    UniqueFd dir(open(shared_.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(dir.valid());
    MakeDirs(shared_ + "/roots");
    PlantAt(Plant::kDirectoryWithContent);

    RemoveOthersEntryAt(dir.get(), "roots");
    RemoveOthersEntryAt(dir.get(), "name");
    RemoveOthersEntryAt(dir.get(), "missing");

    EXPECT_TRUE(PathExists(shared_ + "/roots"));
    EXPECT_FALSE(PathExists(Path()));
    ExpectVictimsUntouched();
}

// A directory whose entries root relies on: root's, not a link, and others
// may write it only when the sticky bit keeps them off root's entries.
TEST_F(SharedDirTest, OpenRootsDirectoryRefusesWhatOthersControl) {
    // Each case is one directory mode and owner, reached directly or through a link in base_, with
    // an optional path suffix; opened says whether OpenRootsDirectory should accept it.
    struct Case {
        char const* label;
        mode_t mode;
        uid_t owner;
        bool link;  // reach the directory through a link instead
        char const* suffix;
        bool opened;
    } const cases[] = {
        {"private", 0755, 0, false, "", true},
        {"sticky, world-writable", 01777, 0, false, "", true},
        {"trailing slashes", 0755, 0, false, "//", true},
        {"world-writable", 0777, 0, false, "", false},
        {"group-writable", 0775, 0, false, "", false},
        {"another account's", 0755, kOther, false, "", false},
        {"root's link to root's", 0755, 0, true, "", true},
        {"root's link, with a slash", 0755, 0, true, "/", true},
        {"root's link to another account's", 0755, kOther, true, "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string const dir = base_ / "dir";
        std::string const link = base_ / "link";
        // Each case starts fresh: the directory is rebuilt and an old link removed, unlink simply
        // failing when there is none.
        test::RemoveTree(dir);
        unlink(link.c_str());
        MakeDirs(dir);
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        ASSERT_EQ(chown(dir.c_str(), c.owner, c.owner), 0);
        if (c.link) {
            ASSERT_EQ(symlink(dir.c_str(), link.c_str()), 0);
        }
        UniqueFd fd;
        // Suffixes "//" and "/" give empty path pieces that SplitPath drops, so they open the same
        // directory as without them.
        EXPECT_EQ(OpenRootsDirectory((c.link ? link : dir) + c.suffix, fd), c.opened);
        EXPECT_EQ(fd.valid(), c.opened);
    }
    UniqueFd fd;
    // A missing path fails the lookup, and a regular file fails the final open with O_DIRECTORY.
    EXPECT_FALSE(OpenRootsDirectory(base_ / "missing", fd));
    EXPECT_FALSE(OpenRootsDirectory(victim_, fd));
}

// Links are followed only where no other account could have placed them:
// not even root's own link in a directory others can write, since there a
// second name of root's link may be the account's doing.
TEST_F(SharedDirTest, LinksAreFollowedByOwnership) {
    std::string const private_dir = base_ / "private";
    MakeDirs(private_dir);
    struct Case {
        char const* label;
        std::string dir;
        uid_t owner;
        bool followed;
    } const cases[] = {
        {"root's link in a shared directory", shared_, 0, false},
        {"the account's link in a shared directory", shared_, kOther, false},
        {"root's link in a private directory", private_dir, 0, true},
        {"the account's link in a private directory", private_dir, kOther, true},
    };
    // In the shared directory MayFollowLink fails whoever owns the link; in the private one
    // IsStableEntry accepts any entry, so even kOther's link is followed.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string const link = c.dir + "/link";
        unlink(link.c_str());
        ASSERT_EQ(symlink(victim_dir_.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), c.owner, c.owner), 0);
        UniqueFd fd;
        // Opening through the link and OpenRootsDirectory on the link itself must follow the same
        // rule.
        EXPECT_EQ(OpenTrusted(link + "/keep", O_RDONLY, fd), c.followed);
        EXPECT_EQ(OpenRootsDirectory(link, fd), c.followed);
    }
    // A second name counts only where another account could have made it.
    struct stat shared {
    }, private_info{}, file{};
    ASSERT_EQ(stat(shared_.c_str(), &shared), 0);
    ASSERT_EQ(stat(private_dir.c_str(), &private_info), 0);
    // After this victim_ has st_nlink 2: IsRootsFileIn rejects it against the shared directory's
    // stat and accepts it against the private one, where others cannot write.
    ASSERT_EQ(link(victim_.c_str(), (private_dir + "/second").c_str()), 0);
    ASSERT_EQ(stat(victim_.c_str(), &file), 0);
    EXPECT_FALSE(IsRootsFileIn(shared, file));
    EXPECT_TRUE(IsRootsFileIn(private_info, file));
}

// Pure checks on hand-built stat values; no files are touched, so this runs without root.
TEST(SafeFilesRules, PlainFileAndDirectoriesOfRoot) {
    struct Case {
        mode_t mode;
        uid_t owner;
        nlink_t links;
        bool plain_file, directory, private_directory;
    } const cases[] = {
        {S_IFREG | 0644, 0, 1, true, false, false},
        {S_IFREG | 0666, 0, 1, true, false, false},
        {S_IFREG | 0644, 0, 2, false, false, false},
        {S_IFREG | 0644, kOther, 1, false, false, false},
        {S_IFLNK | 0777, 0, 1, false, false, false},
        {S_IFIFO | 0644, 0, 1, false, false, false},
        {S_IFDIR | 0755, 0, 2, false, true, true},
        {S_IFDIR | 01777, 0, 2, false, true, false},
        {S_IFDIR | 0777, 0, 2, false, false, false},
        {S_IFDIR | 0770, 0, 2, false, false, false},
        {S_IFDIR | 0755, kOther, 2, false, false, false},
    };
    for (auto const& c : cases) {
        struct stat info {};
        // Only mode, owner and link count are set; the rest stays zero from value-initialisation.
        info.st_mode = c.mode;
        info.st_uid = c.owner;
        info.st_nlink = c.links;
        // Mode printed in octal so a failing case shows type and permission bits as written in the
        // table.
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << std::dec << " uid " << c.owner
                                        << " links " << c.links);
        EXPECT_EQ(IsRootsPlainFile(info), c.plain_file);
        EXPECT_EQ(IsRootsDirectory(info), c.directory);
        EXPECT_EQ(IsRootsPrivateDirectory(info), c.private_directory);
    }
}

}  // namespace
}  // namespace zel::upgrader::utils
