// The device sandbox itself: isolation from the machine, the free space it
// sets, its report, and the guard that keeps device tests inside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "devsim_report.h"
#include "test_support.h"
#include "tree_path.h"

namespace zel::sim {
namespace {

using test::ReadFile;
using test::RunCommand;
using test::TempDir;
using test::WriteFile;

// ZEL_BINARY_DIR is a string literal, so adjacent-literal concatenation builds the path of the
// devsim binary that every end-to-end test here runs.
std::string const kDevsim = ZEL_BINARY_DIR "/sim/devsim";

TEST(DevsimTest, RunLeavesTheMachineUntouched) {
    TempDir dir;
    // Both checks fix the host state the run is compared with afterwards: the sandboxed command
    // deletes /usr/share/info and creates /etc/upgrade_started, and neither change may reach the
    // host.
    ASSERT_TRUE(test::PathExists("/usr/share/info"));
    ASSERT_FALSE(test::PathExists("/etc/upgrade_started"));
    // A process named sshd on the machine itself, which the sandbox must not reach.
    std::string sshd = dir / "sshd";
    ASSERT_EQ(0, RunCommand("cp /bin/sleep " + sshd).status);
    // The child runs a copy of sleep under the name sshd, so pkill -9 sshd inside the sandbox has
    // a host process to match. It sleeps 30 seconds, outlasting the run, and is killed below.
    pid_t host_sshd = fork();
    ASSERT_GE(host_sshd, 0);
    if (host_sshd == 0) {
        execl(sshd.c_str(), "sshd", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    // 100 ms gives the child time to exec, so its name is already sshd rather than the test
    // binary's when the sandbox runs pkill.
    usleep(100000);

    auto r = RunCommand(kDevsim + " --quiet --free 12582912 --out " + dir.path() +
                        "/out -- sh -c 'rm -rf /usr/share/info; touch /etc/upgrade_started;"
                        " pkill -9 sshd; stat -f -c \"%a %S\" /; test ! -e /usr/share/info'");
    EXPECT_EQ(0, WEXITSTATUS(r.status)) << r.output;
    // stat -f prints available blocks and block size: 12582912 / 4096 = 3072, so --free sets
    // exactly the space the root file system reports.
    EXPECT_EQ("3072 4096\n", r.output);  // 12 MiB free in 4 KiB blocks

    EXPECT_TRUE(test::PathExists("/usr/share/info"));
    EXPECT_FALSE(test::PathExists("/etc/upgrade_started"));
    // Signal 0 only tests that the host process still exists.
    EXPECT_EQ(0, kill(host_sshd, 0)) << "the machine's sshd was killed";
    kill(host_sshd, SIGKILL);
    waitpid(host_sshd, nullptr, 0);

    // Only the sandbox's changes are reported, one per line, sorted by path.
    EXPECT_EQ("created /etc/upgrade_started\ndeleted /usr/share/info\n",
              ReadFile(dir / "out/changes"));
    // The register line appears here but not in ExitStatusAndMissingMem, which runs with --mem
    // absent.
    EXPECT_EQ("ending exit\nstatus 0\nregister 30000\n", ReadFile(dir / "out/result"));
}

TEST(DevsimTest, WatchdogCountResetsTheBoard) {
    TempDir dir;
    // The setup script's files belong to the baseline: the old upgrade log is kept in
    // stored_upgrade_log, and nothing shows in changes.
    WriteFile(dir / "setup.sh", "mkdir -p /tmp/ramdisk && echo old > /var/log/upgrade_log\n");
    auto r =
        RunCommand(kDevsim + " --quiet --out " + dir.path() + "/out --setup " + dir.path() +
                   "/setup.sh -- sh -c 'logger -p user.info \"Tickling\";"
                   " mount -o remount,compr=zlib /;"
                   " printf \"\\210\\023\\000\\000\" | dd of=/dev/mem bs=1 seek=$((0x80056050))"
                   " conv=notrunc 2>/dev/null; sleep 20'");
    EXPECT_EQ(0, WEXITSTATUS(r.status)) << r.output;
    // The run ends by reset, not by the command's exit, and the value written through /dev/mem
    // appears as both register and reset_count.
    EXPECT_EQ("ending reset\nstatus 0\nregister 5000\nreset_count 5000\n",
              ReadFile(dir / "out/result"));
    EXPECT_EQ("info Tickling\n", ReadFile(dir / "out/syslog"));
    // Of the three commands only the remount is traced; the logger message lands in the syslog
    // record with its severity.
    EXPECT_EQ("mount -o remount,compr=zlib /\n", ReadFile(dir / "out/trace"));
    EXPECT_EQ("old\n", ReadFile(dir / "out/stored_upgrade_log"));
    EXPECT_EQ("", ReadFile(dir / "out/changes"));  // fixtures are the baseline
}

TEST(DevsimTest, ExitStatusAndMissingMem) {
    TempDir dir;
    auto r = RunCommand(kDevsim + " --quiet --mem absent --watchdog unarmed --out " + dir.path() +
                        "/out -- sh -c 'test ! -e /dev/mem && exit 7'");
    EXPECT_EQ(7, WEXITSTATUS(r.status));
    // With --mem absent the result has no register line, and the command's exit status 7 becomes
    // devsim's own.
    EXPECT_EQ("ending exit\nstatus 7\n", ReadFile(dir / "out/result"));
}

TEST(DevsimTest, ReportSurvivesAFullDisk) {
    TempDir dir;
    auto r =
        RunCommand(kDevsim + " --quiet --free 65536 --out " + dir.path() +
                   "/out -- sh -c 'cat /dev/zero > /fill 2>/dev/null; mount -o remount /; exit 3'");
    EXPECT_EQ(3, WEXITSTATUS(r.status)) << r.output;
    EXPECT_EQ("ending exit\nstatus 3\nregister 30000\n", ReadFile(dir / "out/result"));
    EXPECT_EQ("mount -o remount /\n", ReadFile(dir / "out/trace"));
}

TEST(DevsimTest, BusyboxUserlandKeepsTheStandIns) {
    TempDir dir;
    auto r = RunCommand(kDevsim +
                        " --quiet --busybox -- sh -c 'readlink /bin/sh; for c in find mount pkill; "
                        "do command -v $c; done'");
    EXPECT_EQ(0, WEXITSTATUS(r.status));
    // readlink shows /bin/sh leading to busybox, yet find and mount resolve under /usr/local and
    // pkill under /usr/bin.
    EXPECT_EQ("/bin/busybox\n/usr/local/bin/find\n/usr/local/sbin/mount\n/usr/bin/pkill\n",
              r.output);
}

TEST(DevsimTest, FailedSetupEndsTheRun) {
    TempDir dir;
    WriteFile(dir / "setup.sh", "exit 4\n");
    auto r = RunCommand(kDevsim + " --quiet --setup " + dir.path() + "/setup.sh -- true 2>&1");
    // A setup script exiting non-zero ends the run with status 125 instead of the command's, and a
    // message on stderr that 2>&1 folds into the output.
    EXPECT_EQ(125, WEXITSTATUS(r.status));
    EXPECT_NE(std::string::npos, r.output.find("the setup script failed")) << r.output;
}

TEST(DevsimTest, TraceQuotesUnusualArguments) {
    TempDir dir;
    auto r = RunCommand(kDevsim + " --quiet --out " + dir.path() +
                        "/out -- systemctl mask \"a b\" \"it's\" \"\" plain-1.0/x,y=z");
    EXPECT_EQ(0, WEXITSTATUS(r.status));
    // Arguments with a space or a quote, and empty ones, are single-quoted, with an inner quote
    // written as '\''. Letters, digits and . / , = - stay bare.
    EXPECT_EQ("systemctl mask 'a b' 'it'\\''s' '' plain-1.0/x,y=z\n", ReadFile(dir / "out/trace"));
}

// A checkout under one of the device's own directories shows only at its
// place inside the sandbox: its paths in the command, the environment and the
// working directory are moved there, and writes to it stay in the sandbox.
TEST(DevsimTest, CheckoutAnywhereLeavesTheDeviceDirectoriesEmpty) {
    // Each base is a directory the device itself has. The checkout is created inside it on the
    // host, so the sandbox must hide it there and show it only at /devsim/tree.
    for (char const* base : {"/tmp", "/home", "/var/log"}) {
        SCOPED_TRACE(base);
        ASSERT_TRUE(test::PathExists(base));
        TempDir tree(base);
        TempDir out;
        WriteFile(tree / "bin/run.sh",
                  "echo \"$0|$(pwd)|$TREE_BIN|$(cat \"$1\")\"\n"
                  "ls -A /tmp /home /var/log\n"
                  "touch /devsim/tree/bin/written /tmp/made\n");
        WriteFile(tree / "bin/data", "data");
        // The tree's host path reaches the command through its working directory, the TREE_BIN
        // variable and both arguments. The expected output shows each one moved under
        // /devsim/tree.
        auto r = RunCommand("cd " + tree / "bin" + " && TREE_BIN=" + tree / "bin" + " " + kDevsim +
                            " --quiet --tree " + tree.path() + " --out " + out.path() +
                            " -- /bin/sh " + tree / "bin/run.sh " + tree / "bin/data");
        EXPECT_EQ(0, WEXITSTATUS(r.status)) << r.output;
        // ls -A lists the three base directories empty, so the checkout does not appear at its
        // host place.
        EXPECT_EQ(
            "/devsim/tree/bin/run.sh|/devsim/tree/bin|/devsim/tree/bin|data\n"
            "/home:\n\n/tmp:\n\n/var/log:\n",
            r.output);
        // The write into /devsim/tree stays in the sandbox and, unlike /tmp/made, is not reported
        // as a change.
        EXPECT_FALSE(test::PathExists(tree / "bin/written"));
        EXPECT_EQ("created /tmp/made\n", ReadFile(out / "changes"));
    }
}

TEST(DevsimTest, DeviceTestsRefuseToRunOutsideTheSandbox) {
    // Any binary with the guard linked in; the upgrader has it in this build.
    auto r = RunCommand(test::TargetCommand(ZEL_BINARY_DIR "/upgrader") + " 2>&1");
    // Exit status 2 and this message are what the guard gives when no sandbox surrounds it.
    EXPECT_EQ(2, WEXITSTATUS(r.status));
    EXPECT_NE(std::string::npos, r.output.find("outside the device sandbox"));
}

// A watched program is recorded apart from the rest of the run: its status,
// output, the programs it started (not what the stand-in tools do inside)
// and those not there, its part of the trace, and the files and flash it
// changed. Its caller sees its status; the machine gets no preload file.
TEST(DevsimTest, WatchedProgramIsRecordedApart) {
    TempDir dir;
    // Recorded first, so the last check holds whether or not the host has a preload file of its
    // own.
    bool const machine_preload = test::PathExists("/etc/ld.so.preload");
    // The setup makes a 524288-byte flash image for mtd2, an old config file and the watched
    // script. The script erases, writes, deletes, calls one missing program directly and one
    // through env, then exits 3.
    WriteFile(dir / "setup.sh", R"sh(
mkdir -p /devsim/mtd /opt
yes zel | head -c 524288 > /devsim/mtd/mtd2
echo "old config" > /etc/zel_config
cat > /opt/validator <<'END'
#!/bin/sh
echo "validating $1"
flash_erase /dev/mtd2 131072 1 > /dev/null
echo 2.0 > /etc/zel_version
rm /etc/zel_config
fw_setenv upgrade 1
env no-such-tool
exit 3
END
chmod 755 /opt/validator
)sh");
    auto r = RunCommand(kDevsim + " --quiet --watch /opt/validator --setup " + dir.path() +
                        "/setup.sh --out " + dir.path() +
                        "/out -- sh -c 'true; /opt/validator arg; echo \"status $?\"'");
    EXPECT_EQ(0, WEXITSTATUS(r.status));
    // The caller's echo sees the watched program's status 3, while the whole run still exits 0.
    EXPECT_EQ("status 3\n", r.output);
    std::string const watched = dir / "out/watched/";
    EXPECT_EQ("exit 3\n", ReadFile(watched + "status"));
    std::string const output = ReadFile(watched + "output");
    EXPECT_EQ(0u, output.find("validating arg\n")) << output;
    // execs holds the resolved paths of programs the watched script started, in order. fw_setenv
    // is absent because the shell found no such program.
    EXPECT_EQ(
        "/opt/validator arg\n/usr/local/sbin/flash_erase /dev/mtd2 131072 1\n/usr/bin/rm "
        "/etc/zel_config\n/usr/bin/env no-such-tool\n",
        ReadFile(watched + "execs"));
    std::string const missing = ReadFile(watched + "missing");
    // A program missing from PATH under env and one the shell could not find are both reported,
    // the latter with the shell's message.
    EXPECT_NE(std::string::npos, missing.find("no-such-tool (not found in PATH)\n")) << missing;
    EXPECT_NE(std::string::npos,
              missing.find("fw_setenv (/opt/validator: 6: fw_setenv: not found)"))
        << missing;
    EXPECT_EQ("flash_erase /dev/mtd2 131072 1\n", ReadFile(watched + "trace"));
    EXPECT_EQ("deleted /etc/zel_config\ncreated /etc/zel_version\n", ReadFile(watched + "changes"));
    // Erasing at offset 131072 changed 131072 bytes: 131072 + 131072 - 1 = 262143, which is
    // 0x3ffff.
    std::string const flash =
        "changed /dev/mtd2 bytes 131072-262143 (0x20000-0x3ffff, 131072 bytes)\n";
    EXPECT_EQ(flash, ReadFile(watched + "flash"));
    // The same flash change appears in the watched report and in the whole run's.
    EXPECT_EQ(flash, ReadFile(dir / "out/flash"));
    EXPECT_EQ(machine_preload, test::PathExists("/etc/ld.so.preload"));
}

TEST(DevsimReportTest, ChangedByteRanges) {
    std::string const before(300, 'a');
    struct Case {
        char const* label;
        std::string after;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // first, last
        std::vector<std::uint64_t> differing;
    };
    // put works on its own copy of image, so before stays all 'a' for every case.
    auto put = [&](std::string image, std::size_t at, std::string const& bytes) {
        return image.replace(at, bytes.size(), bytes);
    };
    // With 64 as the limit, the 9 equal bytes between 10 and 20 join one range with 3 differing
    // bytes. The 189 equal bytes between 10 and 200 split it in two, and bytes cut off by a
    // shorter image form no range.
    Case const cases[] = {
        {"same", before, {}, {}},
        {"one byte", put(before, 5, "b"), {{5, 5}}, {1}},
        {"a short equal run inside", put(put(before, 10, "bb"), 20, "b"), {{10, 20}}, {3}},
        {"a long equal run between",
         put(put(before, 10, "b"), 200, "b"),
         {{10, 10}, {200, 200}},
         {1, 1}},
        {"shorter after", put(before, 0, "b").substr(0, 100), {{0, 0}}, {1}},
    };
    for (auto const& c : cases) {
        // Each range gives first and last as inclusive offsets, plus its count of differing bytes.
        auto const ranges = ChangedRanges(before, c.after, 64);
        ASSERT_EQ(ranges.size(), c.ranges.size()) << c.label;
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            EXPECT_EQ(ranges[k].first, c.ranges[k].first) << c.label;
            EXPECT_EQ(ranges[k].last, c.ranges[k].second) << c.label;
            EXPECT_EQ(ranges[k].differing, c.differing[k]) << c.label;
        }
    }
    FlashImages const was = {{"mtd0", before}, {"mtd1", before}, {"mtd2", before}};
    // Images are compared by name. mtd0 changes at 0 and 10, giving one range of 11 bytes; mtd1 is
    // gone, mtd2 grew 4 bytes and mtd3 is new. The report follows name order.
    FlashImages const now = {
        {"mtd0", put(put(before, 0, "x"), 10, "x")}, {"mtd2", before + "more"}, {"mtd3", "new"}};
    EXPECT_EQ(
        "changed /dev/mtd0 bytes 0-10 (0x0-0xa, 11 bytes, 2 of them different)\n"
        "deleted /dev/mtd1\n"
        "resized /dev/mtd2 from 300 to 304 bytes\n"
        "created /dev/mtd3 (3 bytes)\n",
        FormatFlashChanges(was, now));
}

TEST(DevsimReportTest, WhatAWatchedProgramMissed) {
    // Only lines where a shell names the missing command are kept, the name first and the whole
    // line in parentheses. The archive message is skipped, though it contains not found.
    EXPECT_EQ((std::vector<std::string>{
                  "fw_setenv (sh: 1: fw_setenv: not found)",
                  "fw_printenv (sh: fw_printenv: not found)",
                  "ubiupdatevol (bash: line 1: ubiupdatevol: command not found)",
              }),
              ShellNotFound("sh: 1: fw_setenv: not found\nsh: fw_printenv: not found\nthe "
                            "file was not found in the archive\nbash: line 1: ubiupdatevol: "
                            "command not found\n"));
    // Only execve lines count: the path, the arguments without NULL, and for a failed call the
    // text in parentheses after errno.
    auto const execs = TracedExecs(
        "101 brk(NULL) = 0x00074000\n"
        "101 execve(\"/bin/sh\",{\"sh\",\"-c\",\"mtd_debug read /dev/mtd0 0 1 /tmp/x\",NULL}) = "
        "101\n"
        "102 execve(\"/usr/sbin/fw_setenv\",{\"fw_setenv\",\"a\",NULL}) = -1 errno=2 (No such "
        "file or directory)\n");
    ASSERT_EQ(2u, execs.size());
    EXPECT_EQ("/bin/sh", execs[0].path);
    EXPECT_EQ("\"sh\",\"-c\",\"mtd_debug read /dev/mtd0 0 1 /tmp/x\"", execs[0].arguments);
    EXPECT_EQ("", execs[0].error);
    EXPECT_EQ("/usr/sbin/fw_setenv", execs[1].path);
    EXPECT_EQ("No such file or directory", execs[1].error);
}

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
    // The number in angle brackets is facility times 8 plus severity, so 11, 14 and 15 give err,
    // info and debug. The timestamp and the tag up to the first colon are dropped, so a: b: c
    // keeps b: c.
    for (auto const& c : cases) EXPECT_EQ(c.line, FormatSyslogRecord(c.raw)) << c.raw;
}

TEST(DevsimReportTest, NamesAreQuotedUnambiguously) {
    struct Case {
        std::string name;
        char const* shown;
    } const cases[] = {
        {"/tmp/ud1 srv", "/tmp/ud1 srv"},
        {"/tmp/ud1\nsrv", "\"/tmp/ud1\\nsrv\""},
        {"/tmp/a\tb\rc", "\"/tmp/a\\tb\\rc\""},
        {"/tmp/ud\"1\" etc", "\"/tmp/ud\\\"1\\\" etc\""},
        {"/tmp/back\\slash", "\"/tmp/back\\\\slash\""},
        {std::string("/tmp/\x01\x7f", 7), "\"/tmp/\\001\\177\""},
        {"/tmp/caf\xc3\xa9", "\"/tmp/caf\\303\\251\""},
    };
    // Printable ASCII names stay bare, spaces included. Any control byte, double quote, backslash
    // or byte from 0x7f up makes the whole name double-quoted, with C escapes for tab, newline,
    // return, quote and backslash and octal for the rest.
    for (auto const& c : cases) EXPECT_EQ(c.shown, QuoteName(c.name)) << c.name;

    // FormatChanges applies the same quoting to the names it reports; with an empty baseline and
    // nothing below, the file counts as created.
    Entry file;
    file.mode = S_IFREG | 0644;
    std::string const changes =
        FormatChanges({}, {{"/tmp/ud1\nsrv", file}}, [](std::string const&) { return false; });
    EXPECT_EQ("created \"/tmp/ud1\\nsrv\"\n", changes);
}

TEST(TreePathTest, MovesWholePathsUnderTheTree) {
    struct Case {
        char const* text;
        char const* tree;
        char const* moved;
    } const cases[] = {
        {"/tmp/co", "/tmp/co", "/devsim/tree"},
        {"/tmp/co/build/x", "/tmp/co", "/devsim/tree/build/x"},
        {"/tmp/co/build/x", "/tmp/co/", "/devsim/tree/build/x"},
        {"--out=/tmp/co/o", "/tmp/co", "--out=/devsim/tree/o"},
        {"/tmp/co/bin:/usr/bin:'/tmp/co/a b'", "/tmp/co",
         "/devsim/tree/bin:/usr/bin:'/devsim/tree/a b'"},
        {"/tmp/copy/x", "/tmp/co", "/tmp/copy/x"},
        {"/tmp/co.old", "/tmp/co", "/tmp/co.old"},
        {"/srv/tmp/co/x", "/tmp/co", "/srv/tmp/co/x"},
        {"/usr/bin", "/", "/usr/bin"},
        {"/usr/bin", "", "/usr/bin"},
    };
    // The tree is replaced only as a whole leading component of a path, wherever a path starts: at
    // the text's start or after =, : or a quote. A trailing slash on the tree is ignored, and a
    // tree of / or an empty one changes nothing.
    for (auto const& c : cases) EXPECT_EQ(c.moved, ToSandboxTree(c.text, c.tree)) << c.text;
}

TEST(DevsimReportTest, ChangesAgainstTheBaseline) {
    auto file = [](std::int64_t size, std::int64_t mtime) {
        Entry e;
        e.mode = S_IFREG | 0644;
        e.size = size;
        e.mtime_ns = mtime;
        return e;
    };
    // The whiteout reports /usr/bin/x as deleted although lower holds it. The opaque /tmp hides
    // the lower /tmp, so /tmp/new counts as created even though lower holds it too.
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
    // lower says whether a path exists beneath the sandbox's writes: /etc/passwd, present there
    // and in after, counts as changed, while /etc/new, absent there, counts as created.
    auto lower = [](std::string const& p) {
        return p == "/etc/passwd" || p == "/usr/bin/x" || p == "/tmp/new";
    };
    // The unchanged /tmp/kept is not listed, and neither is /devsim/trace, though its size
    // changed.
    EXPECT_EQ(
        "created /etc/new\nchanged /etc/passwd\nchanged /tmp/edited\ndeleted /tmp/gone\n"
        "created /tmp/new\ndeleted /usr/bin/x\n",
        FormatChanges(before, after, lower));
}

}  // namespace
}  // namespace zel::sim
