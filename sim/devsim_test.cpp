// The device sandbox itself: isolation from the machine, the free space it
// sets, its report, and the guard that keeps device tests inside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "devsim_report.h"
#include "test_support.h"

namespace zel::sim {
namespace {

using test::ReadFile;
using test::RunCommand;
using test::TempDir;
using test::WriteFile;

// The devsim binary from the build tree; every test runs its command through it.
std::string const kDevsim = ZEL_BINARY_DIR "/sim/devsim";

TEST(DevsimTest, RunLeavesTheMachineUntouched) {
    TempDir dir;
    // These check the machine's own state first, so the later expectations really show that the
    // sandbox left it alone.
    ASSERT_TRUE(test::PathExists("/usr/share/info"));
    ASSERT_FALSE(test::PathExists("/etc/upgrade_started"));
    // A process named sshd on the machine itself, which the sandbox must not reach.
    std::string sshd = dir / "sshd";
    // A copy of sleep, so the process runs under the name sshd, which pkill matches inside the
    // sandbox.
    ASSERT_EQ(0, RunCommand("cp /bin/sleep " + sshd).status);
    pid_t host_sshd = fork();
    ASSERT_GE(host_sshd, 0);
    if (host_sshd == 0) {
        // argv[0] is sshd, and it sleeps 30 seconds, longer than the sandbox run; exit status 127
        // marks a failed exec.
        execl(sshd.c_str(), "sshd", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Gives the child 100 ms to exec, so it carries the sshd name before devsim starts.
    usleep(100000);

    // stat -f prints the free blocks and the block size of the sandbox root: 12582912 / 4096 =
    // 3072. The final test makes the command fail if the removal did not hold inside the sandbox.
    auto r = RunCommand(kDevsim + " --quiet --free 12582912 --out " + dir.path() +
                        "/out -- sh -c 'rm -rf /usr/share/info; touch /etc/upgrade_started;"
                        " pkill -9 sshd; stat -f -c \"%a %S\" /; test ! -e /usr/share/info'");
    EXPECT_EQ(0, WEXITSTATUS(r.status)) << r.output;
    EXPECT_EQ("3072 4096\n", r.output);  // 12 MiB free in 4 KiB blocks

    EXPECT_TRUE(test::PathExists("/usr/share/info"));
    EXPECT_FALSE(test::PathExists("/etc/upgrade_started"));
    // Signal 0 only checks that the process still exists.
    EXPECT_EQ(0, kill(host_sshd, 0)) << "the machine's sshd was killed";
    // Ends and reaps the child here; otherwise it would sleep out its full 30 seconds.
    kill(host_sshd, SIGKILL);
    waitpid(host_sshd, nullptr, 0);

    // Only the directory itself is listed as deleted, not each file it held.
    EXPECT_EQ("created /etc/upgrade_started\ndeleted /usr/share/info\n",
              ReadFile(dir / "out/changes"));
    EXPECT_EQ("ending exit\nstatus 0\nregister 30000\n", ReadFile(dir / "out/result"));
}

TEST(DevsimTest, WatchdogCountResetsTheBoard) {
    TempDir dir;
    // The setup script's writes form the baseline, and its log file is what stored_upgrade_log is
    // expected to hold.
    WriteFile(dir / "setup.sh", "mkdir -p /tmp/ramdisk && echo old > /var/log/upgrade_log\n");
    // 5000 ms at a time scale of 0.2: a second for mount to run after the write,
    // even on a loaded machine.
    auto r = RunCommand(
        kDevsim + " --quiet --time-scale 0.2 --out " + dir.path() + "/out --setup " + dir.path() +
        "/setup.sh -- sh -c 'logger -p user.info \"Tickling\";"
        " printf \"\\210\\023\\000\\000\" | dd of=/dev/mem bs=1 seek=$((0x80056050))"
        " conv=notrunc 2>/dev/null; mount -o remount,compr=zlib /; sleep 20'");
    // dd writes four bytes at byte offset 0x80056050 of /dev/mem without truncating it. At time
    // scale 0.2, the 5000 ms count lasts one real second, well inside sleep 20, so the run ends in
    // a reset rather than an exit.
    EXPECT_EQ(0, WEXITSTATUS(r.status)) << r.output;
    EXPECT_EQ("ending reset\nstatus 0\nregister 5000\nreset_count 5000\n",
              ReadFile(dir / "out/result"));
    // logger's user.info record comes out as FormatSyslogRecord writes it: the severity name, then
    // the message.
    EXPECT_EQ("info Tickling\n", ReadFile(dir / "out/syslog"));
    // Of the commands this run executes, only mount appears in the trace.
    EXPECT_EQ("mount -o remount,compr=zlib /\n", ReadFile(dir / "out/trace"));
    EXPECT_EQ("old\n", ReadFile(dir / "out/stored_upgrade_log"));
    EXPECT_EQ("", ReadFile(dir / "out/changes"));  // fixtures are the baseline
}

// --mem absent leaves /dev/mem out of the sandbox, and with the watchdog unarmed the result has no
// register line. The command's exit status 7 becomes devsim's own.
TEST(DevsimTest, ExitStatusAndMissingMem) {
    TempDir dir;
    auto r = RunCommand(kDevsim + " --quiet --mem absent --watchdog unarmed --out " + dir.path() +
                        "/out -- sh -c 'test ! -e /dev/mem && exit 7'");
    EXPECT_EQ(7, WEXITSTATUS(r.status));
    EXPECT_EQ("ending exit\nstatus 7\n", ReadFile(dir / "out/result"));
}

// Fills the 64 KiB of free space with zeros before exiting 3; the result and the trace must still
// be written in full.
TEST(DevsimTest, ReportSurvivesAFullDisk) {
    TempDir dir;
    auto r =
        RunCommand(kDevsim + " --quiet --free 65536 --out " + dir.path() +
                   "/out -- sh -c 'cat /dev/zero > /fill 2>/dev/null; mount -o remount /; exit 3'");
    EXPECT_EQ(3, WEXITSTATUS(r.status)) << r.output;
    EXPECT_EQ("ending exit\nstatus 3\nregister 30000\n", ReadFile(dir / "out/result"));
    EXPECT_EQ("mount -o remount /\n", ReadFile(dir / "out/trace"));
}

// With --busybox, /bin/sh resolves to busybox, yet find and mount resolve to programs under
// /usr/local and pkill to /usr/bin, ahead of busybox's own applets.
TEST(DevsimTest, BusyboxUserlandKeepsTheStandIns) {
    TempDir dir;
    auto r = RunCommand(kDevsim +
                        " --quiet --busybox -- sh -c 'readlink /bin/sh; for c in find mount pkill; "
                        "do command -v $c; done'");
    EXPECT_EQ(0, WEXITSTATUS(r.status));
    EXPECT_EQ("/bin/busybox\n/usr/local/bin/find\n/usr/local/sbin/mount\n/usr/bin/pkill\n",
              r.output);
}

// A setup script that exits 4 makes devsim exit 125 with a message, so the command true never
// decides the status.
TEST(DevsimTest, FailedSetupEndsTheRun) {
    TempDir dir;
    WriteFile(dir / "setup.sh", "exit 4\n");
    auto r = RunCommand(kDevsim + " --quiet --setup " + dir.path() + "/setup.sh -- true 2>&1");
    EXPECT_EQ(125, WEXITSTATUS(r.status));
    EXPECT_NE(std::string::npos, r.output.find("the setup script failed")) << r.output;
}

// The trace quotes for the shell: an argument with a space gets single quotes, a single quote
// becomes '\'' inside them, an empty argument becomes '', and letters, digits and . / , = - stay
// bare.
TEST(DevsimTest, TraceQuotesUnusualArguments) {
    TempDir dir;
    auto r = RunCommand(kDevsim + " --quiet --out " + dir.path() +
                        "/out -- systemctl mask \"a b\" \"it's\" \"\" plain-1.0/x,y=z");
    EXPECT_EQ(0, WEXITSTATUS(r.status));
    EXPECT_EQ("systemctl mask 'a b' 'it'\\''s' '' plain-1.0/x,y=z\n", ReadFile(dir / "out/trace"));
}

// Run without devsim, the binary's guard constructor exits with status 2 before main, printing its
// refusal message.
TEST(DevsimTest, DeviceTestsRefuseToRunOutsideTheSandbox) {
    // Any binary with the guard linked in; the upgrader has it in this build.
    auto r = RunCommand(test::TargetCommand(ZEL_BINARY_DIR "/upgrader") + " 2>&1");
    EXPECT_EQ(2, WEXITSTATUS(r.status));
    EXPECT_NE(std::string::npos, r.output.find("outside the device sandbox"));
}

// 11 & 7 = 3 gives err; the tag tool[42] ends at the first ": "; in the third case only "a: " is
// cut, leaving "b: c".
TEST(DevsimReportTest, SyslogRecords) {
    struct Case {
        char const* raw;
        char const* line;
    } const cases[] = {
        {"<11>Dec 12 20:40:26 upgrader: Upgrade Error: x", "err Upgrade Error: x"},
        {"<14>Jan  1 00:00:00 tool[42]: Tickling watchdog. Time remaining was 7",
         "info Tickling watchdog. Time remaining was 7"},
        {"<15>Dec 12 20:40:26 a: b: c", "debug b: c"},
    };
    for (auto const& c : cases) EXPECT_EQ(c.line, FormatSyslogRecord(c.raw)) << c.raw;
}

// Traced through FormatChanges: /etc/new has nothing beneath it, so it is created; /etc/passwd
// shadows a lower file, so it is changed; /tmp/edited differs in size and mtime; /tmp/gone exists
// only before; /tmp/new is created because the opaque /tmp hides the lower layer; the whiteout
// /usr/bin/x is deleted; /tmp/kept is unchanged and /devsim/trace is ignored.
TEST(DevsimReportTest, ChangesAgainstTheBaseline) {
    auto file = [](std::int64_t size, std::int64_t mtime) {
        Entry e;
        e.mode = S_IFREG | 0644;
        e.size = size;
        e.mtime_ns = mtime;
        return e;
    };
    Entry whiteout;
    whiteout.mode = S_IFCHR;
    whiteout.whiteout = true;
    Entry opaque;
    opaque.mode = S_IFDIR | 0755;
    opaque.opaque = true;
    Snapshot before{{"/tmp", opaque},
                    {"/tmp/kept", file(1, 1)},
                    {"/tmp/edited", file(1, 1)},
                    {"/tmp/gone", file(1, 1)},
                    {"/devsim/trace", file(0, 0)}};
    Snapshot after{
        {"/tmp", opaque},         {"/tmp/kept", file(1, 1)},    {"/tmp/edited", file(2, 5)},
        {"/tmp/new", file(1, 1)}, {"/etc/passwd", file(9, 9)},  {"/etc/new", file(1, 1)},
        {"/usr/bin/x", whiteout}, {"/devsim/trace", file(5, 5)}};
    auto lower = [](std::string const& p) {
        return p == "/etc/passwd" || p == "/usr/bin/x" || p == "/tmp/new";
    };
    EXPECT_EQ(
        "created /etc/new\nchanged /etc/passwd\nchanged /tmp/edited\ndeleted /tmp/gone\n"
        "created /tmp/new\ndeleted /usr/bin/x\n",
        FormatChanges(before, after, lower));
}

}  // namespace
}  // namespace zel::sim
