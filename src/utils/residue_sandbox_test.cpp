// 1.8 residue removal on a device that holds it, watched through inotify so
// that the order of the removals shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deletion_watch.h"
#include "log_capture.h"
#include "mtd_fixture.h"
#include "test_support.h"
#include "tool_trap.h"
#include "utils/residue.h"

namespace zel::upgrader::utils {
namespace {

using ::testing::ElementsAre;
using Lines = std::vector<std::string>;

std::string DirectoryOf(char const* command) { return std::string(command).substr(7); }

class ResidueSandboxTest : public ::testing::Test {
  protected:
    // The trees go in code: an rm reaching the shell is traced and removes nothing.
    void SetUp() override { test::TrapTool("rm"); }
    void TearDown() override { EXPECT_THAT(test::TraceLines(), ::testing::IsEmpty()); }

    /// Every listed file as a regular file (or a link), every listed tree
    /// with something in it.
    static void PlaceAllResidue() {
        for (char const* path : kResidueFiles) {
            test::RemoveTree(path);  // some are directories on this root
            test::WriteFile(path, "1.8");
        }
        for (char const* command : kResidueDirectoryCommands) {
            std::string const dir = DirectoryOf(command);
            test::WriteFile(dir + "/sub/file", "1.8");
        }
    }

    test::LogCapture log_;
};

TEST_F(ResidueSandboxTest, RemovesEveryListedEntryInTableOrder) {
    PlaceAllResidue();
    Lines listed(std::begin(kResidueFiles), std::end(kResidueFiles));
    for (char const* command : kResidueDirectoryCommands) listed.push_back(DirectoryOf(command));
    Lines expected;
    for (auto const& path : listed) expected.push_back(test::CanonicalEntry(path));
    test::DeletionWatch watch(listed);

    EXPECT_TRUE(Post1_9UpgradeCleanup());

    EXPECT_EQ(watch.Deleted(), expected);
    for (char const* path : kResidueFiles) EXPECT_FALSE(test::PathExists(path)) << path;
    for (char const* command : kResidueDirectoryCommands)
        EXPECT_FALSE(test::PathExists(DirectoryOf(command))) << command;
    EXPECT_THAT(log_.lines(), ElementsAre("Removing unused 1.8 files", "Removing unused 1.8 dirs"));

    // A second pass finds nothing: only its two log lines.
    log_.Clear();
    EXPECT_TRUE(Post1_9UpgradeCleanup());
    EXPECT_TRUE(watch.Deleted().empty());
    EXPECT_THAT(log_.lines(), ElementsAre("Removing unused 1.8 files", "Removing unused 1.8 dirs"));
}

TEST_F(ResidueSandboxTest, ListedFilesThatAreDirectoriesStay) {
    char const* const directories[] = {
        "/usr/lib/terminfo", "/etc/ipsec.d/aacerts",   "/etc/ipsec.d/cacerts", "/etc/ipsec.d/certs",
        "/etc/ipsec.d/crls", "/etc/ipsec.d/oscpcerts", "/etc/ipsec.d/private"};
    for (char const* dir : directories) {
        test::RemoveTree(dir);
        test::WriteFile(std::string(dir) + "/kept", "x");
    }
    // A link among the files goes as a link; what it points to stays.
    test::RemoveTree("/usr/bin/flex");
    test::WriteFile("/opt/target/flex", "x");
    ASSERT_EQ(symlink("/opt/target/flex", "/usr/bin/flex"), 0);
    // The tree of the directory table goes, content and all.
    test::WriteFile("/etc/ipsec.d/examples/deep/er/file", "x");

    EXPECT_TRUE(Post1_9UpgradeCleanup());

    for (char const* dir : directories) {
        EXPECT_TRUE(test::PathExists(std::string(dir) + "/kept")) << dir;
    }
    EXPECT_FALSE(test::PathExists("/usr/bin/flex"));
    EXPECT_TRUE(test::PathExists("/opt/target/flex"));
    EXPECT_FALSE(test::PathExists("/etc/ipsec.d/examples"));
}

}  // namespace
}  // namespace zel::upgrader::utils
