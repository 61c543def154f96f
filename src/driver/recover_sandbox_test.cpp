// How upgrade-recover tells that an upgrade is under way, at the lock's
// fixed place on the simulated router.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/recover.h"
#include "driver/upgrader_lock.h"

namespace zel::upgrader {
namespace {

// A process of root's, started under `name`, that may take the run lock the
// way the upgrader does; it ends with the object.
class RootProcess {
  public:
    RootProcess(char const* name, bool lock) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);  // ended as a group, with the named child
            close(ready[0]);
            UpgraderLock held;
            char const taken = !lock || LockOutOtherUpgrades(held);
            if (write(ready[1], &taken, 1) != 1) _exit(1);
            // The lock's descriptor is close-on-exec: the name is set in a
            // child that waits for this process to be killed.
            if (fork() == 0) {
                execl("/bin/bash", "bash", "-c", "exec -a \"$0\" sleep 60", name,
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            pause();
            _exit(0);
        }
        close(ready[1]);
        char taken = 0;
        started_ = pid_ > 0 && read(ready[0], &taken, 1) == 1 && taken == 1;
        close(ready[0]);
        usleep(200000);  // until the child runs under its name
    }
    ~RootProcess() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    RootProcess(RootProcess const&) = delete;
    RootProcess& operator=(RootProcess const&) = delete;

    bool started() const { return started_; }

  private:
    pid_t pid_ = -1;
    bool started_ = false;
};

TEST(UpgraderRunning, OnlyTheHolderOfTheRunLockCounts) {
    struct Case {
        char const* label;
        char const* name;
        bool lock;
        bool running;
    } const cases[] = {
        {"the lock's holder", "/usr/sbin/zelsleeper", true, true},
        {"a root process named like the upgrader", "/usr/sbin/upgrader-something", false, false},
        {"the upgrader's own name", "upgrader", false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        {
            RootProcess process(c.name, c.lock);
            ASSERT_TRUE(process.started());
            EXPECT_EQ(InspectForRecovery().upgrader_running, c.running);
        }
        EXPECT_FALSE(InspectForRecovery().upgrader_running) << "after the holder ended";
    }
}

// Only another run holding the lock stops an upgrade; a lock file that cannot
// be had at all (its directory not root's alone) leaves it to run unlocked.
TEST(UpgraderLockAtItsPlace, OnlyAnotherRunStopsTheUpgrade) {
    {
        UpgraderLock first;
        ASSERT_TRUE(LockOutOtherUpgrades(first));
        EXPECT_TRUE(first.held());
        UpgraderLock second;
        EXPECT_FALSE(LockOutOtherUpgrades(second));
        EXPECT_FALSE(second.held());
    }
    struct stat run {};
    ASSERT_EQ(stat("/var/run", &run), 0);
    ASSERT_EQ(chmod("/var/run", 0777), 0);
    UpgraderLock unlockable;
    EXPECT_TRUE(LockOutOtherUpgrades(unlockable));
    EXPECT_FALSE(unlockable.held());
    ASSERT_EQ(chmod("/var/run", run.st_mode & 07777), 0);
}

}  // namespace
}  // namespace zel::upgrader
