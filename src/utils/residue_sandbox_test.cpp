// 1.8 residue removal on a device that holds it, watched through inotify so
// that the order of the removals shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "log_capture.h"
#include "mtd_fixture.h"
#include "test_support.h"
#include "utils/residue.h"
#include "utils/unique_fd.h"

namespace zel::upgrader::utils {
namespace {

using ::testing::ElementsAre;
using Lines = std::vector<std::string>;

std::string Parent(std::string const& path) { return path.substr(0, path.rfind('/')); }
std::string Base(std::string const& path) { return path.substr(path.rfind('/') + 1); }
std::string DirectoryOf(char const* command) { return std::string(command).substr(7); }

/// The path with its parent directory resolved (/bin is /usr/bin on some roots).
std::string Canonical(std::string const& path) {
    char resolved[PATH_MAX];
    if (realpath(Parent(path).c_str(), resolved) == nullptr) return path;
    return std::string(resolved) + "/" + Base(path);
}

/// Records, in order, every entry deleted from a set of directories.
class DeletionWatch {
  public:
    DeletionWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

    void Watch(std::string const& dir) {
        char resolved[PATH_MAX];
        ASSERT_NE(realpath(dir.c_str(), resolved), nullptr) << dir;
        int wd = inotify_add_watch(fd_.get(), resolved, IN_DELETE);
        ASSERT_GE(wd, 0) << dir;
        dirs_[wd] = resolved;
    }

    Lines Deleted() {
        Lines deleted;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = read(fd_.get(), buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if (event->mask & IN_Q_OVERFLOW) ADD_FAILURE() << "inotify queue overflow";
                if (event->len > 0) deleted.push_back(dirs_[event->wd] + "/" + event->name);
                p += sizeof(inotify_event) + event->len;
            }
        }
        return deleted;
    }

  private:
    UniqueFd fd_;
    std::map<int, std::string> dirs_;
};

class ResidueSandboxTest : public ::testing::Test {
  protected:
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
    DeletionWatch watch;
    Lines expected;
    std::set<std::string> watched;
    for (char const* path : kResidueFiles) expected.push_back(Canonical(path));
    for (char const* command : kResidueDirectoryCommands)
        expected.push_back(Canonical(DirectoryOf(command)));
    for (auto const& path : expected) {
        if (watched.insert(Parent(path)).second) watch.Watch(Parent(path));
    }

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
