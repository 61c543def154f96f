// The fixed "rm -rf PATH" removals as the cleanup carries them out: which
// entry each names, and its removal in code against trees that hold another
// account's directories and links.
#include "cleanup/removal_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cleanup/removal_lists.h"
#include "test_support.h"
#include "utils/residue.h"

namespace zel::upgrader::cleanup {
namespace {

using test::MakeDirs;
using test::PathExists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(ParseRemovalCommand, NamesOneEntryOfAnAbsoluteDirectory) {
    struct Case {
        char const* command;
        bool parsed;
        char const* directory;
        char const* name;
    } const cases[] = {
        {"rm -rf /usr/share/info", true, "/usr/share", "info"},
        {"rm -rf /share/doc/", true, "/share", "doc"},
        {"rm -rf /lib/pppd/2.4.4//", true, "/lib/pppd", "2.4.4"},
        {"rm -rf /usr", true, "/", "usr"},
        // What rm refuses, or what is not one path of the lists' form.
        {"rm -rf /", false, "", ""},
        {"rm -rf //", false, "", ""},
        {"rm -rf /usr/..", false, "", ""},
        {"rm -rf /usr/.", false, "", ""},
        {"rm -rf /usr/../", false, "", ""},
        {"rm -rf usr/share", false, "", ""},
        {"rm -rf ", false, "", ""},
        {"rm -rf /a /b", false, "", ""},
        {"rm -rf /a\n/b", false, "", ""},
        {"rm -r /usr/share/info", false, "", ""},
        {"rm  -rf /usr/share/info", false, "", ""},
        {"", false, "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        std::string directory = "unchanged";
        std::string name = "unchanged";
        EXPECT_EQ(ParseRemovalCommand(c.command, directory, name), c.parsed);
        EXPECT_EQ(directory, c.parsed ? c.directory : "unchanged");
        EXPECT_EQ(name, c.parsed ? c.name : "unchanged");
    }
}

// A command the interpreter cannot read would be skipped without a word:
// every command of the lists must be one it carries out, for its own path.
TEST(ParseRemovalCommand, TakesEveryListedCommand) {
    std::vector<char const*> commands(kStaticShellRemovals.begin(), kStaticShellRemovals.end());
    commands.push_back(kExtraShellRemoval);
    commands.push_back(kOldPppdPluginsRemoval);
    commands.insert(commands.end(), utils::kResidueDirectoryCommands.begin(),
                    utils::kResidueDirectoryCommands.end());
    for (char const* command : commands) {
        std::string path = std::string(command).substr(7);
        while (path.back() == '/') path.pop_back();
        std::string directory;
        std::string name;
        ASSERT_TRUE(ParseRemovalCommand(command, directory, name)) << command;
        EXPECT_EQ((directory == "/" ? "" : directory) + "/" + name, path);
    }
}

// Root's tree (as /usr/share/info is) holding another account's directory,
// which holds links out where directories were and a chain deeper than the
// descriptors root would hold.
class CarryOutRemovalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to plant entries of other owners";
        WriteFile(victims_ + "/shadow", "secret", 0600);
        std::string level = tree_ + "/acct";
        for (int depth = 0; depth < 300; ++depth) level += "/d";
        MakeDirs(level);
        WriteFile(level + "/deepest", "x");
        ASSERT_EQ(symlink(victims_.c_str(), (tree_ + "/acct/big").c_str()), 0);
        ASSERT_EQ(symlink((victims_ + "/shadow").c_str(), (level + "/shadow").c_str()), 0);
        ASSERT_EQ(test::RunCommand("chown -hR 1000:1000 " + tree_ + "/acct").status, 0);
    }

    void ExpectVictimsUntouched() {
        EXPECT_EQ(ReadFile(victims_ + "/shadow"), "secret");
        EXPECT_TRUE(PathExists(victims_));
    }

    TempDir base_;
    std::string const victims_ = base_ / "victims";
    std::string const tree_ = base_ / "info";
};

TEST_F(CarryOutRemovalTest, RemovesTheWholeTreeAndNothingItLinksTo) {
    for (char const* suffix : {"", "/"}) {
        SCOPED_TRACE(suffix);
        if (!PathExists(tree_)) WriteFile(tree_ + "/acct/file", "x");
        CarryOutRemoval(("rm -rf " + tree_ + suffix).c_str());
        EXPECT_FALSE(PathExists(tree_));
        ExpectVictimsUntouched();
    }
}

TEST_F(CarryOutRemovalTest, ALinkAtTheNameGoesAsALink) {
    std::string const link = base_ / "link";
    ASSERT_EQ(symlink(victims_.c_str(), link.c_str()), 0);
    CarryOutRemoval(("rm -rf " + link).c_str());
    EXPECT_FALSE(PathExists(link));
    ExpectVictimsUntouched();
}

// A path through the account's entries is the account's to steer: here its
// link leads to the victims, and nothing is removed.
TEST_F(CarryOutRemovalTest, NothingReachedThroughAnotherAccountsEntries) {
    CarryOutRemoval(("rm -rf " + tree_ + "/acct/big/shadow").c_str());
    ExpectVictimsUntouched();
    EXPECT_TRUE(PathExists(tree_ + "/acct/big"));
}

}  // namespace
}  // namespace zel::upgrader::cleanup
