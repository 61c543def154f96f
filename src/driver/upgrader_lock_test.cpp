// The run lock against another holder, an earlier opener, the programs a run
// starts, and a place that others control.
#include "driver/upgrader_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "test_support.h"

namespace zel::upgrader {
namespace {

using test::MakeDirs;
using test::PathExists;
using test::TempDir;
using test::WriteFile;
using Outcome = UpgraderLock::Outcome;

// Each row describes a directory and a lock file as stat would report them. The first row is
// accepted, and every refused row differs from it in the file's mode, owner, type or link count,
// or in the directory's mode or owner.
TEST(IsUpgraderLockFile, RootsAloneInADirectoryOfRootsAlone) {
    struct Case {
        char const* label;
        mode_t dir_mode;
        uid_t dir_owner;
        mode_t file_mode;
        uid_t file_owner;
        nlink_t links;
        bool trusted;
    } const cases[] = {
        {"root's alone", S_IFDIR | 0755, 0, S_IFREG | 0600, 0, 1, true},
        {"read-only", S_IFDIR | 0700, 0, S_IFREG | 0400, 0, 1, true},
        {"others may read", S_IFDIR | 0755, 0, S_IFREG | 0604, 0, 1, false},
        {"the group may read", S_IFDIR | 0755, 0, S_IFREG | 0640, 0, 1, false},
        {"another account's", S_IFDIR | 0755, 0, S_IFREG | 0600, 1000, 1, false},
        {"a second name", S_IFDIR | 0755, 0, S_IFREG | 0600, 0, 2, false},
        {"a directory", S_IFDIR | 0755, 0, S_IFDIR | 0700, 0, 1, false},
        {"in a sticky shared directory", S_IFDIR | 01777, 0, S_IFREG | 0600, 0, 1, false},
        {"in another account's directory", S_IFDIR | 0755, 1000, S_IFREG | 0600, 0, 1, false},
    };
    for (auto const& c : cases) {
        // Both structs start zeroed, so any field the table does not set is zero in every case.
        struct stat dir {};
        struct stat file {};
        dir.st_mode = c.dir_mode;
        dir.st_uid = c.dir_owner;
        file.st_mode = c.file_mode;
        file.st_uid = c.file_owner;
        file.st_nlink = c.links;
        EXPECT_EQ(IsUpgraderLockFile(dir, file), c.trusted) << c.label;
    }
}

// Another process, holding the lock until it is told to let go.
class Holder {
  public:
    /// Takes the lock at `path` with UpgraderLock, or with a plain flock on
    /// the file as it is (an earlier opener's).
    Holder(std::string const& path, bool plain) {
        // The child sends one byte on ready: 1 if it took the lock. Nothing is ever written on
        // release_; closing its write end gives the child end of file.
        int ready[2];
        // If a pipe fails, pid_ stays -1, so taken() is false and Release() does nothing.
        if (pipe(ready) != 0 || pipe(release_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // The child closes the ends it does not use. If it kept its own copy of release_[1]
            // open, its read below would never see end of file.
            close(ready[0]);
            close(release_[1]);
            char taken = 0;
            UpgraderLock lock;
            int error = 0;
            // The plain way opens the existing file without creating it, as an earlier opener
            // would have.
            int const fd = plain ? open(path.c_str(), O_RDONLY) : -1;
            if (plain) {
                // With LOCK_NB, a lock held elsewhere is refused at once instead of waited for.
                taken = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
            } else {
                taken = lock.Take(path, error) == Outcome::kTaken;
            }
            if (write(ready[1], &taken, 1) != 1) _exit(1);
            char byte;
            // The child keeps the lock while it blocks here, until the parent closes release_[1]
            // (read returns 0) or the read fails.
            while (read(release_[0], &byte, 1) > 0) {
            }
            // _exit runs no destructors or atexit handlers, so the child leaves its forked copy of
            // the test's state alone.
            _exit(0);
        }
        // Because ready[1] is closed here too, a child that dies before writing makes the read
        // below return 0, and taken_ stays false.
        close(ready[1]);
        close(release_[0]);
        char taken = 0;
        // A failed fork (pid_ -1) skips the read, and only a byte of exactly 1 counts as taken.
        taken_ = pid_ > 0 && read(ready[0], &taken, 1) == 1 && taken == 1;
        close(ready[0]);
    }
    ~Holder() { Release(); }
    Holder(Holder const&) = delete;
    Holder& operator=(Holder const&) = delete;

    bool taken() const { return taken_; }
    // Closing the write end ends the child's read loop and waitpid reaps it. Setting pid_ to -1
    // makes a later call, such as the destructor's after an explicit one, do nothing.
    void Release() {
        if (pid_ <= 0) return;
        close(release_[1]);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool taken_ = false;
};

class UpgraderLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // These tests chown files and expect the lock file to be root's, so they are skipped
        // without an effective uid of 0.
        if (geteuid() != 0) GTEST_SKIP() << "the lock is root's";
    }

    TempDir base_;
    // path_ is declared after base_, so the directory exists when this path is built.
    std::string const path_ = base_ / "upgrader.lock";
};

TEST_F(UpgraderLockTest, AnotherHolderRefusesTheRunAndIsSeen) {
    UpgraderLock lock;
    int error = 0;
    {
        Holder holder(path_, false);
        ASSERT_TRUE(holder.taken());
        EXPECT_TRUE(UpgraderLockHeld(path_));
        // The other process's lock gives kHeldElsewhere with EWOULDBLOCK in error, and this lock
        // stays not held.
        EXPECT_EQ(lock.Take(path_, error), Outcome::kHeldElsewhere);
        EXPECT_EQ(error, EWOULDBLOCK);
        EXPECT_FALSE(lock.held());
    }
    // The holder's scope has ended, and its destructor ended the child that held the lock.
    EXPECT_FALSE(UpgraderLockHeld(path_));
    EXPECT_EQ(lock.Take(path_, error), Outcome::kTaken);
    EXPECT_TRUE(lock.held());
    // Held in this process, it is still seen through another descriptor.
    EXPECT_TRUE(UpgraderLockHeld(path_));
}

TEST_F(UpgraderLockTest, AskingNeitherCreatesNorKeepsIt) {
    EXPECT_FALSE(UpgraderLockHeld(path_));
    EXPECT_FALSE(PathExists(path_));
    {
        UpgraderLock lock;
        int error = 0;
        ASSERT_EQ(lock.Take(path_, error), Outcome::kTaken);
    }
    // If asking had kept a lock, the holder in another process below could not take it.
    EXPECT_FALSE(UpgraderLockHeld(path_));
    Holder holder(path_, false);
    EXPECT_TRUE(holder.taken()) << "the question kept the lock";
}

// Whatever the inherited mask, the file is root's alone; and a program the
// run started (the companions outlive it) never keeps the lock.
TEST_F(UpgraderLockTest, CreatedRootsAloneAndNeverInherited) {
    int pids[2];
    ASSERT_EQ(pipe(pids), 0);
    pid_t const run = fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        // With umask 0, any bits the file is created with show unmasked, so the 0600 check below
        // tests the lock code rather than the mask.
        umask(0);
        UpgraderLock lock;
        int error = 0;
        if (lock.Take(path_, error) != Outcome::kTaken) _exit(1);
        // This pipe's end closes in the child once it has started its program.
        int started[2];
        // O_CLOEXEC closes the grandchild's copy of the write end at exec, or at its _exit if exec
        // fails.
        if (pipe2(started, O_CLOEXEC) != 0) _exit(1);
        pid_t const child = fork();
        if (child == 0) {
            execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(started[1]);
        char byte;
        // Once this process's own copy is closed as well, read returns 0 only after the grandchild
        // has started sleep or exited.
        if (child < 0 || read(started[0], &byte, 1) != 0) _exit(1);
        // The run ends here, so only the grandchild could still hold the lock; its pid goes to the
        // test.
        _exit(write(pids[1], &child, sizeof child) == sizeof child ? 0 : 1);
    }
    close(pids[1]);
    pid_t child = -1;
    ASSERT_EQ(read(pids[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    close(pids[0]);
    int status = -1;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_FALSE(UpgraderLockHeld(path_)) << "the run's child kept the lock";
    // The grandchild is not this process's child, so it is killed but not waited for.
    kill(child, SIGKILL);
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A lock file that others could have opened is not relied upon: whoever
// holds it stops neither a run nor a recovery.
TEST_F(UpgraderLockTest, FileOthersCouldOpenIsReplaced) {
    WriteFile(path_, "", 0644);
    // chmod sets 0644 whatever the umask made of WriteFile's mode.
    ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
    Holder earlier(path_, true);
    ASSERT_TRUE(earlier.taken());
    // The earlier opener really holds a flock on this file, yet the query does not count it.
    EXPECT_FALSE(UpgraderLockHeld(path_));

    UpgraderLock lock;
    int error = 0;
    // Take succeeds while the earlier holder still has its flock, and the file left at the path is
    // 0600.
    EXPECT_EQ(lock.Take(path_, error), Outcome::kTaken);
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(UpgraderLockHeld(path_));
}

TEST_F(UpgraderLockTest, NoLockWhereOthersControlTheDirectory) {
    struct Case {
        char const* label;
        mode_t mode;
        uid_t owner;
    } const cases[] = {
        {"sticky, world-writable", 01777, 0},
        {"group-writable", 0775, 0},
        {"another account's", 0755, 1000},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string const dir = base_ / c.label;
        MakeDirs(dir);
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        ASSERT_EQ(chown(dir.c_str(), c.owner, c.owner), 0);
        std::string const path = dir + "/upgrader.lock";
        {
            // What root would rely on, had it made it there.
            WriteFile(path, "", 0600);
            // The file is flocked in another process, yet in a directory others control it is not
            // reported as held.
            Holder holder(path, true);
            ASSERT_TRUE(holder.taken());
            EXPECT_FALSE(UpgraderLockHeld(path));
        }
        UpgraderLock lock;
        int error = 0;
        // Take refuses to lock there at all, returning kFailed rather than kHeldElsewhere.
        EXPECT_EQ(lock.Take(path, error), Outcome::kFailed);
        EXPECT_FALSE(lock.held());
    }
}

}  // namespace
}  // namespace zel::upgrader
