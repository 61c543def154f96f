// Failing calls on purpose in the device sandbox: each kind fails once with
// the error asked, only calls that reach the device's file systems count,
// the fail points come in run order, and a cut can follow the failed call.
#include "devsim_fail.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "test_support.h"

namespace zel::sim {
namespace {

using test::ReadFile;
using test::RunCommand;
using test::TempDir;
using test::WriteFile;

std::string const kDevsim = ZEL_BINARY_DIR "/sim/devsim";

struct Run {
    int status;
    std::string output;
};

Run Devsim(std::string const& options, std::string const& script) {
    auto r = RunCommand(kDevsim + " --quiet " + options + " -- sh " + script + " 2>&1");
    return {WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, r.output};
}

TEST(DevsimFailCallTest, ParsesWhichCallFails) {
    struct Case {
        char const* text;
        bool valid;
        CallKind kind;
        std::uint64_t number;
        int error;
    } const cases[] = {
        {"write:1", true, CallKind::kWrite, 1, ENOSPC},
        {"fsync:12:EIO", true, CallKind::kFsync, 12, EIO},
        {"rename:2:EDQUOT", true, CallKind::kRename, 2, EDQUOT},
        {"create:3:ENOSPC", true, CallKind::kCreate, 3, ENOSPC},
        {"unlink:140", true, CallKind::kUnlink, 140, ENOSPC},
        {"ftruncate:1", true, CallKind::kFtruncate, 1, ENOSPC},
        {"mkdir:1:EIO", true, CallKind::kMkdir, 1, EIO},
        {"write:0", false, {}, 0, 0},
        {"write", false, {}, 0, 0},
        {"write:", false, {}, 0, 0},
        {"write:1:EPERM", false, {}, 0, 0},
        {"write:1:", false, {}, 0, 0},
        {"write:x", false, {}, 0, 0},
        {"read:1", false, {}, 0, 0},
        {"openat:1", false, {}, 0, 0},
        {"", false, {}, 0, 0},
    };
    for (auto const& c : cases) {
        FailCall call;
        std::string err;
        ASSERT_EQ(c.valid, ParseFailCall(c.text, call, err)) << c.text;
        if (!c.valid) {
            EXPECT_FALSE(err.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(c.kind, call.kind) << c.text;
        EXPECT_EQ(c.number, call.number) << c.text;
        EXPECT_EQ(c.error, call.error) << c.text;
    }
}

// One call of each kind in the RAM disk, then one on flash, which is
// failed: the caller gets the error, nothing of the call happens, and the
// result names it.
TEST(DevsimFailCallTest, TheChosenCallOfEachKindFailsWithItsError) {
    TempDir dir(ZEL_BINARY_DIR);
    struct Case {
        char const* fail;
        char const* script;  // after /tmp/a and /etc/a are made (create:1-2, write:1-2)
        char const* output;
        char const* failed;  // the result's line
    } const cases[] = {
        {"create:4",
         "{ echo b > /tmp/b && echo b > /etc/b; } 2>/dev/null || echo failed\n"
         "ls /tmp/b /etc/b 2>/dev/null",
         "failed\n/tmp/b\n", "create:4 ENOSPC sh /etc/b"},
        {"write:4:EIO",
         "{ echo b >> /tmp/a && echo b >> /etc/a; } 2>/dev/null || echo failed\n"
         "cat /etc/a",
         "failed\na\n", "write:4 EIO sh /etc/a"},
        {"fsync:2", "sync /tmp/a && sync /etc/a 2>/dev/null || echo failed", "failed\n",
         "fsync:2 ENOSPC sync /etc/a"},
        {"ftruncate:2:EDQUOT",
         "truncate -s 0 /tmp/a && truncate -s 0 /etc/a 2>/dev/null || echo failed\ncat /etc/a",
         "failed\na\n", "ftruncate:2 EDQUOT truncate /etc/a"},
        {"mkdir:2",
         "mkdir /tmp/d && mkdir /etc/d 2>/dev/null || echo failed\n"
         "ls -d /tmp/d /etc/d 2>/dev/null",
         "failed\n/tmp/d\n", "mkdir:2 ENOSPC mkdir /etc/d"},
        {"rename:2:EIO",
         "mv /tmp/a /tmp/b && mv /etc/a /etc/b 2>/dev/null || echo failed\n"
         "ls /etc/a /etc/b 2>/dev/null",
         "failed\n/etc/a\n", "rename:2 EIO mv /etc/a"},
        {"unlink:2",
         "rm /tmp/a && rm /etc/a 2>/dev/null || echo failed\n"
         "ls /tmp/a /etc/a 2>/dev/null",
         "failed\n/etc/a\n", "unlink:2 ENOSPC rm /etc/a"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.fail);
        std::string const out = dir / "out";
        WriteFile(dir / "run.sh",
                  "echo a > /tmp/a && echo a > /etc/a\n" + std::string(c.script) + "\nexit 0\n");
        auto r = Devsim("--fail-call " + std::string(c.fail) + " --out " + out, dir / "run.sh");
        EXPECT_EQ(c.output, r.output);
        EXPECT_EQ("ending exit\nstatus 0\nregister 30000\nfailed " + std::string(c.failed) + "\n",
                  ReadFile(out + "/result"));
    }
}

// Pipes, terminals, /dev, /proc and devsim's own files are not the device's
// file systems; every process of the command counts, in the order its calls
// come, and each option fails its own call once.
TEST(DevsimFailCallTest, FailPointsAreTheDevicesCallsInRunOrder) {
    TempDir dir(ZEL_BINARY_DIR);
    WriteFile(dir / "run.sh",
              "echo piped | cat > /dev/null\n"
              "echo 0 > /proc/self/oom_score_adj; echo y > /devsim/mine; mkfifo /tmp/fifo\n"
              "(cat /tmp/fifo > /dev/null &) ; echo z > /tmp/fifo\n"
              "echo 'a b' > '/etc/a\tb'; sh -c 'echo c >> /etc/c'; sync '/etc/a\tb'\n"
              "mkdir /home/d && mv /home/d /home/e && rmdir /home/e\n"
              "{ echo w > /etc/w; } 2>/dev/null || echo 'third create failed'\n"
              "{ echo v > /etc/v; } 2>/dev/null || echo 'fourth create failed'\n");
    std::string const out = dir / "out";
    auto r =
        Devsim("--count-fail-points --fail-call create:3 --fail-call create:4:EIO --out " + out,
               dir / "run.sh");
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_EQ("third create failed\nfourth create failed\n", r.output);
    EXPECT_EQ(
        "create:1 sh \"/etc/a\\tb\"\n"
        "write:1 sh \"/etc/a\\tb\"\n"
        "create:2 sh /etc/c\n"
        "write:2 sh /etc/c\n"
        "fsync:1 sync \"/etc/a\\tb\"\n"
        "mkdir:1 mkdir /home/d\n"
        "rename:1 mv /home/d\n"
        "unlink:1 rmdir /home/e\n"
        "create:3 sh /etc/w\n"
        "create:4 sh /etc/v\n",
        ReadFile(out + "/fail_points"));
    EXPECT_EQ(
        "ending exit\nstatus 0\nregister 30000\n"
        "failed create:3 ENOSPC sh /etc/w\nfailed create:4 EIO sh /etc/v\n",
        ReadFile(out + "/result"));
}

// A failed call, then the cut: at the next call devsim watches (a fail
// point or a program start), or at the next cut point.
TEST(DevsimFailCallTest, AfterFailCutsComeAtTheNextCallOrCutPoint) {
    TempDir dir(ZEL_BINARY_DIR);
    WriteFile(dir / "run.sh",
              "echo a > /etc/a; echo b > /etc/b\n"
              "echo one >> /tmp/upgrade_log; mv /etc/a /etc/c; echo two >> /tmp/upgrade_log\n");
    // The calls: create:1 write:1 (/etc/a), create:2 write:2 (/etc/b),
    // create:3 write:3 line:1, exec:mv:1 rename:1, create:4 write:4 line:2.
    struct Case {
        char const* options;
        char const* cut_at;
    } const cases[] = {
        {"--fail-call write:1 --power-cut after-fail:call", "create:2"},
        {"--fail-call write:1 --power-cut after-fail:point", "line:1"},
        {"--fail-call write:3 --power-cut after-fail:call", "exec:mv:1"},
        {"--fail-call rename:1 --power-cut after-fail:call", "create:4"},
        {"--fail-call rename:1 --power-cut after-fail:point", "line:2"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.options);
        std::string const out = dir / "out";
        auto r = Devsim(std::string(c.options) + " --out " + out, dir / "run.sh");
        std::string const result = ReadFile(out + "/result");
        EXPECT_EQ(0u, result.find("ending power cut\n")) << result;
        EXPECT_NE(std::string::npos, result.find("\ncut_at " + std::string(c.cut_at) + "\n"))
            << result;
    }
    // No failed call, no cut; and after-fail needs a call to fail.
    auto r = Devsim("--fail-call write:9 --power-cut after-fail:call --out " + dir.path() + "/out",
                    dir / "run.sh");
    EXPECT_EQ("ending exit\nstatus 0\nregister 30000\n", ReadFile(dir / "out/result"));
    EXPECT_EQ(2, Devsim("--power-cut after-fail:call", dir / "run.sh").status);
}

}  // namespace
}  // namespace zel::sim
