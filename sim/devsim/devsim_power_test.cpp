// Power cuts in the device sandbox: a state kept across runs is booted
// again with its RAM empty, a cut comes exactly at the line or program start
// asked for, and only what was synced before it survives.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "devsim_cut.h"
#include "devsim_names.h"
#include "test_support.h"

namespace zel::sim {
namespace {

using test::ReadFile;
using test::RunCommand;
using test::TempDir;
using test::WriteFile;

std::string const kDevsim = ZEL_BINARY_DIR "/sim/devsim";

// Scripts and states live in the build tree, which the sandbox shows (its
// own /tmp hides the machine's).
struct Run {
    int status;
    std::string output;
};

Run Devsim(std::string const& options, std::string const& script) {
    auto r = RunCommand(kDevsim + " --quiet " + options + " -- sh " + script + " 2>&1");
    return {WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, r.output};
}

TEST(DevsimStateTest, EachRunOnAStateIsABootOfWhatTheLastOneKept) {
    TempDir dir(ZEL_BINARY_DIR);
    std::string const state = dir / "state";
    WriteFile(dir / "first.sh",
              "echo kept > /etc/kept\n"
              "rm -r /usr/share/info\n"
              "mkdir -p /devsim/mtd && echo flash > /devsim/mtd/mtd0\n"
              "mkdir -p /tmp/ramdisk /run/daemon && echo ram > /tmp/ramdisk/upload\n"
              "echo run > /run/daemon/pid\n"
              "setsid sleep 300 > /dev/null 2>&1 &\n");
    WriteFile(dir / "second.sh",
              "cat /etc/kept /devsim/mtd/mtd0\n"
              "test -e /usr/share/info && echo 'deletion lost'\n"
              "ls -A /tmp /run\n"
              "ps -e -o comm= | grep -v -x -e devsim -e sh -e ps -e grep\n"
              "rm /etc/kept\n"
              "exit 0\n");
    auto first = Devsim("--state " + state + " --out " + dir.path() + "/out1", dir / "first.sh");
    ASSERT_EQ(0, first.status) << first.output;
    auto second = Devsim("--state " + state + " --out " + dir.path() + "/out2", dir / "second.sh");
    EXPECT_EQ(0, second.status);
    EXPECT_EQ("kept\nflash\n/run:\n\n/tmp:\n", second.output);
    // Against the second boot's start: only what it did itself.
    EXPECT_EQ("deleted /etc/kept\n", ReadFile(dir / "out2/changes"));
    auto third = Devsim("--state " + state, dir / "second.sh");
    EXPECT_NE(std::string::npos, third.output.find("No such file")) << third.output;
}

// One device boots at a time: a second run on a state in use refuses rather
// than save its device over the first's.
TEST(DevsimStateTest, ASecondRunOnAStateInUseIsRefused) {
    TempDir dir(ZEL_BINARY_DIR);
    std::string const state = dir / "state";
    WriteFile(dir / "first.sh", "echo first > /etc/owner\nsleep 3\n");
    WriteFile(dir / "second.sh", "echo second > /etc/owner\n");
    WriteFile(dir / "show.sh", "cat /etc/owner\n");
    WriteFile(dir / "both.sh",
              kDevsim + " --quiet --state " + state + " -- sh " + (dir / "first.sh") +
                  " > /dev/null 2>&1 &\n"
                  "first=$!\n"
                  "i=0\n"
                  "while [ $i -lt 400 ] && { [ ! -e " + state + "/lock ] || flock -n " + state +
                  "/lock true; }; do sleep 0.01; i=$((i + 1)); done\n" + kDevsim +
                  " --quiet --state " + state + " -- sh " + (dir / "second.sh") +
                  "\necho \"second $?\"\nwait $first\necho \"first $?\"\n");
    auto both = RunCommand("sh " + (dir / "both.sh") + " 2>&1");
    EXPECT_NE(std::string::npos, both.output.find("is in use by another run\nsecond 125\n"))
        << both.output;
    EXPECT_NE(std::string::npos, both.output.find("first 0\n")) << both.output;
    EXPECT_EQ("first\n", Devsim("--state " + state, dir / "show.sh").output);
}

// The scenarios' device on a kept state: the first boot installs its files,
// every boot starts its processes and uploads the container again, and a
// later boot leaves what the runs changed on the root file system alone.
TEST(DevsimStateTest, ScenarioDeviceInstallsOnceAndBootsEveryTime) {
    TempDir dir(ZEL_BINARY_DIR);
    std::string const state = dir / "state";
    WriteFile(dir / "container", "upgrade");
    std::string const env = "ZEL_SCENARIOS=" ZEL_SOURCE_DIR
                            "/sim/scenarios ZEL_COMPANION=" ZEL_BINARY_DIR
                            "/sim/scenarios/zel-companion ZEL_CONTAINER=" +
                            dir / "container ZEL_UPLOAD_NAME=ud1 ";
    WriteFile(dir / "look.sh",
              "cat /tmp/ramdisk/ud1; echo\n"
              "pgrep -x sshd > /dev/null && echo 'sshd runs'\n"
              "pgrep -x service-manager > /dev/null && echo 'service manager runs'\n"
              "pgrep -x zel_monitor > /dev/null && echo 'zel_monitor runs'\n"
              "cat /sys/kernel/zelfc/board /etc/zel_version\n"
              "ls /dev/mtd4 /usr/bin/vyr\n"
              "mv /sbin/zel_monitor /sbin/zel_monitor.disabled\n"
              "echo 2.0.1.4 > /etc/zel_version; sync\n");
    std::string const options = " --quiet --state " + state +
                                " --setup " ZEL_SOURCE_DIR "/sim/scenarios/rehearsal.sh -- sh " +
                                dir / "look.sh";
    auto first = RunCommand(env + kDevsim + options);
    EXPECT_EQ(0, WEXITSTATUS(first.status)) << first.output;
    EXPECT_EQ(
        "upgrade\nsshd runs\nservice manager runs\nzel_monitor runs\n14\n1.9.6.2\n/dev/mtd4\n"
        "/usr/bin/vyr\n",
        first.output);
    auto second = RunCommand(env + kDevsim + options);
    EXPECT_EQ(0, WEXITSTATUS(second.status)) << second.output;
    // A program left under its ".disabled" name does not start.
    EXPECT_EQ("upgrade\nsshd runs\nservice manager runs\n14\n2.0.1.4\n/dev/mtd4\n/usr/bin/vyr\n",
              second.output);
}

// The working log gets numbered lines, two of them in a single write, and a
// program runs between them; each cut ends the run at its point and keeps
// what came before.
TEST(DevsimPowerCutTest, CutsRightAtTheLineOrProgramStartAsked) {
    TempDir dir(ZEL_BINARY_DIR);
    WriteFile(dir / "run.sh",
              "log=/tmp/upgrade_log\n"
              "echo one >> $log\n"
              "touch /tmp/mark-1\n"
              "printf 'two\\nthree\\n' >> $log\n"
              "touch /tmp/mark-2\n"
              "printf 'fo' >> $log; printf 'ur\\nfive' >> $log\n"
              "/bin/true; sleep 5; echo ' five' >> $log; sleep 60\n");
    // In RAM, which the crash model leaves to the boot: a mark's name is
    // not undone.
    WriteFile(dir / "marks.sh", "cd /tmp && ls mark-* 2> /dev/null; exit 0\n");
    struct Case {
        char const* when;
        char const* log;    // the working log after the cut
        char const* marks;  // programs that ran (their marks)
    } const cases[] = {
        {"line:1", "one\n", ""},
        {"line:2", "one\ntwo\n", "mark-1\n"},  // half of a write lands
        {"line:3", "one\ntwo\nthree\n", "mark-1\n"},
        {"line:4", "one\ntwo\nthree\nfour\n", "mark-1\nmark-2\n"},
        {"exec:touch:1", "one\n", ""},
        {"exec:touch:2", "one\ntwo\nthree\n", "mark-1\n"},
        {"exec:true:1", "one\ntwo\nthree\nfour\nfive", "mark-1\nmark-2\n"},
        {"time:2", "one\ntwo\nthree\nfour\nfive", "mark-1\nmark-2\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.when);
        std::string const out = dir / "out";
        auto r = Devsim("--power-cut " + std::string(c.when) + " --out " + out + " --post " +
                            dir.path() + "/marks.sh",
                        dir / "run.sh");
        EXPECT_EQ(0, r.status) << r.output;
        EXPECT_EQ("ending power cut\nstatus 0\nregister 30000\ncut " + std::string(c.when) + "\n",
                  ReadFile(out + "/result"));
        EXPECT_EQ(c.log, ReadFile(out + "/upgrade_log"));
        EXPECT_EQ(c.marks, ReadFile(out + "/post"));
    }
}

TEST(DevsimPowerCutTest, CountedCutPointsComeInRunOrder) {
    TempDir dir(ZEL_BINARY_DIR);
    WriteFile(dir / "run.sh",
              "echo one >> /tmp/upgrade_log\n"
              "touch /etc/a; /bin/true; mount -o remount /\n"
              "printf 'two\\nthree\\n' >> /tmp/upgrade_log\n"
              "echo elsewhere >> /tmp/other_log; touch /etc/b\n"
              "mv /etc/a /etc/c; rm /etc/b /etc/c; rm -f /dev/shm/x\n");
    auto r = Devsim("--count-cut-points --out " + dir.path() + "/out", dir / "run.sh");
    EXPECT_EQ(0, r.status) << r.output;
    // The stand-in mount's own programs are part of its call; renames and
    // unlinks count on the device's file systems only (not in /dev).
    EXPECT_EQ(
        "exec:sh:1\nline:1\nexec:touch:1\nexec:true:1\nexec:mount:1\nline:2\nline:3\n"
        "exec:touch:2\nexec:mv:1\nrename:1\nexec:rm:1\nunlink:1\nunlink:2\nexec:rm:2\n",
        ReadFile(dir / "out/cut_points"));
    EXPECT_EQ("ending exit\nstatus 0\nregister 30000\n", ReadFile(dir / "out/result"));
}

// What data survives a cut (and a watchdog reset, which loses RAM the same
// way) on a kept state: what fsync, fdatasync or sync made durable. The
// names are synced here (sync /etc fsyncs the directory), so a file renamed
// into place without its data synced is there, empty.
TEST(DevsimPowerCutTest, OnlySyncedDataSurvives) {
    TempDir dir(ZEL_BINARY_DIR);
    std::string const writes =
        "cd /etc\n"
        "echo old > rewritten; echo old > appended; echo data > before-sync; sync\n"
        "echo new > rewritten; echo more >> appended; echo after >> before-sync\n"
        "echo never > unsynced\n"
        "echo data > fsynced; sync fsynced\n"
        "echo data > fdatasynced; sync -d fdatasynced\n"
        "echo data > published.tmp; sync published.tmp; mv published.tmp published\n"
        "echo data > renamed.tmp; mv renamed.tmp renamed\n"
        "sync /etc\n"
        "mkdir -p /devsim/mtd; echo flash > /devsim/mtd/mtd1\n"
        "echo ram > /tmp/ram\n";
    WriteFile(dir / "show.sh",
              "cd /etc\n"
              "for f in rewritten appended unsynced fsynced fdatasynced published renamed "
              "before-sync /devsim/mtd/mtd1; do\n"
              "  printf '%s: %s\\n' $f \"$(tr '\\n' ' ' < $f)\"\n"
              "done\n"
              "ls /etc/published.tmp /etc/renamed.tmp /tmp/ram 2>/dev/null\n"
              "exit 0\n");
    std::string const survived =
        "rewritten: old \nappended: old \nunsynced: \nfsynced: data \nfdatasynced: data \n"
        "published: data \nrenamed: \nbefore-sync: data \n/devsim/mtd/mtd1: flash \n";
    std::string const reset =
        "printf '\\210\\023\\000\\000' | dd of=/dev/mem bs=1 seek=$((0x80056050)) conv=notrunc "
        "2>/dev/null; sleep 30\n";
    WriteFile(dir / "cut.sh", writes + "/bin/true\n");
    WriteFile(dir / "reset.sh", writes + reset);
    struct Case {
        char const* label;
        std::string options;
        char const* script;
        char const* ending;
    } const cases[] = {
        {"power cut", "--power-cut exec:true:1", "cut.sh", "ending power cut\n"},
        {"watchdog reset", "", "reset.sh", "ending reset\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir state(dir.path());
        std::string const out = dir / "out";
        auto cut =
            Devsim("--state " + state.path() + " --out " + out + " " + c.options, dir / c.script);
        EXPECT_EQ(0, cut.status) << cut.output;
        EXPECT_EQ(0u, ReadFile(out + "/result").find(c.ending)) << ReadFile(out + "/result");
        EXPECT_EQ(
            "reverted /etc/appended\nreverted /etc/before-sync\nemptied /etc/renamed\n"
            "reverted /etc/rewritten\nemptied /etc/unsynced\n",
            ReadFile(out + "/lost"));
        auto next = Devsim("--state " + state.path(), dir / "show.sh");
        EXPECT_EQ(survived, next.output);
    }
}

// The names a cut takes back: every create, rename, unlink, mkdir and rmdir
// that no later sync of its directory or of the file system made durable,
// newest first, each entry coming back with its durable data. A synced
// directory keeps its own operations, and whatever they stand on.
TEST(DevsimPowerCutTest, UnsyncedNamesAreUndoneNewestFirst) {
    TempDir dir(ZEL_BINARY_DIR);
    WriteFile(dir / "names.sh",
              "mkdir -p /var/names /etc/names && cd /etc/names\n"
              "echo old > replaced; echo gone > removed; mkdir tree; echo x > tree/inner\n"
              "echo kept > unsynced-data; ln -s removed link; sync\n"
              "echo new > made; mv made moved\n"
              "echo data > replacing; sync replacing; mv replacing replaced\n"
              "echo changed > unsynced-data; mv unsynced-data renamed-data\n"
              "rm removed link; rm -r tree\n"
              "mkdir fresh; echo y > fresh/file; sync fresh/file fresh\n"
              "cd /var/names && echo synced > file && sync file && mkdir sub && mv file sub/file\n"
              "sync sub .\n"
              "/bin/true\n");
    WriteFile(dir / "show.sh",
              "for f in /etc/names/* /etc/names/fresh/* /var/names/* /var/names/sub/*; do\n"
              "  if [ -L $f ]; then echo \"$f -> $(readlink $f)\";\n"
              "  elif [ -d $f ]; then echo \"$f/ $(ls $f | tr '\\n' ' ')\";\n"
              "  else echo \"$f: $(cat $f)\"; fi\n"
              "done\n");
    TempDir state(dir.path());
    std::string const out = dir / "out";
    auto cut = Devsim("--state " + state.path() + " --out " + out + " --power-cut exec:true:1",
                      dir / "names.sh");
    EXPECT_EQ(0, cut.status) << cut.output;
    // fresh/file's directory was synced, and with it what it stands on:
    // the directory made in /etc/names, which was not.
    EXPECT_EQ(
        "undone remove /etc/names/tree\n"
        "undone remove /etc/names/tree/inner\n"
        "undone remove /etc/names/link\n"
        "undone remove /etc/names/removed\n"
        "undone rename /etc/names/unsynced-data /etc/names/renamed-data\n"
        "undone rename /etc/names/replacing /etc/names/replaced\n"
        "undone create /etc/names/replacing\n"
        "undone rename /etc/names/made /etc/names/moved\n"
        "undone create /etc/names/made\n"
        "reverted /etc/names/unsynced-data\n",
        ReadFile(out + "/lost"));
    auto next = Devsim("--state " + state.path(), dir / "show.sh");
    EXPECT_EQ(
        "/etc/names/fresh/ file \n"
        "/etc/names/link -> removed\n"
        "/etc/names/removed: gone\n"
        "/etc/names/replaced: old\n"
        "/etc/names/tree/ inner \n"
        "/etc/names/unsynced-data: kept\n"
        "/etc/names/fresh/file: y\n"
        "/var/names/sub/ file \n"
        "/var/names/sub/file: synced\n",
        next.output);
}

// Which name operations a cut undoes: those whose directories were not all
// synced since, unless a later durable one stands on them.
TEST(DevsimNameLogTest, UndoesWhatNoSyncMadeDurable) {
    struct Case {
        char const* label;
        std::vector<std::string> steps;   // "KIND PATH [FROM]", "sync DIR" or "sync"
        std::vector<std::string> undone;  // newest first
    } const cases[] = {
        {"a synced directory keeps its names", {"create /a/x", "sync /a"}, {}},
        {"another directory's sync keeps nothing",
         {"create /a/x", "create /b/y", "sync /a"},
         {"create /b/y"}},
        {"a rename across directories needs both",
         {"rename /b/x /a/x", "sync /b"},
         {"rename /b/x /a/x"}},
        {"both synced", {"rename /b/x /a/x", "sync /b", "sync /a"}, {}},
        {"a durable file keeps the directory it was made in",
         {"mkdir /a/d", "create /a/d/f", "sync /a/d"},
         {}},
        {"a durable removal keeps the removals inside it",
         {"remove /a/d/f", "remove /a/d", "sync /a"},
         {}},
        {"a file system sync keeps everything before it",
         {"create /a/x", "mkdir /b", "sync", "remove /a/x", "create /b/y"},
         {"create /b/y", "remove /a/x"}},
        {"newest first",
         {"create /a/x", "rename /a/y /a/x", "remove /a/y"},
         {"remove /a/y", "rename /a/y /a/x", "create /a/x"}},
    };
    for (auto const& c : cases) {
        NameLog log;
        for (auto const& step : c.steps) {
            std::istringstream words(step);
            std::string kind, path, from;
            words >> kind >> path >> from;
            if (kind == "sync") {
                path.empty() ? log.SyncedAll() : log.SyncedDirectory(path);
                continue;
            }
            NameOp op;
            op.kind = kind == "create"   ? NameOp::Kind::kCreate
                      : kind == "mkdir"  ? NameOp::Kind::kMkdir
                      : kind == "remove" ? NameOp::Kind::kRemove
                                         : NameOp::Kind::kRename;
            op.path = path;
            op.from = from;
            log.Add(op);
        }
        std::vector<std::string> undone;
        for (auto const& op : log.Undone()) {
            char const* const kinds[] = {"create", "mkdir", "remove", "rename", "exchange"};
            undone.push_back(kinds[static_cast<int>(op.kind)] + (" " + op.path) +
                             (op.from.empty() ? "" : " " + op.from));
        }
        EXPECT_EQ(c.undone, undone) << c.label;
    }
}

TEST(DevsimCutPointTest, ParsesWhenToCut) {
    using Kind = CutPoint::Kind;
    struct Case {
        char const* text;
        bool valid;
        Kind kind;
        std::uint64_t number;
        char const* program;
        CallKind call;
        bool next_point;
    } const cases[] = {
        {"line:1", true, Kind::kLine, 1, "", CallKind::kNone, false},
        {"line:75", true, Kind::kLine, 75, "", CallKind::kNone, false},
        {"exec:fs-validator:2", true, Kind::kExec, 2, "fs-validator", CallKind::kNone, false},
        {"exec:a:b:3", true, Kind::kExec, 3, "a:b", CallKind::kNone, false},
        {"time:1.5", true, Kind::kTime, 0, "", CallKind::kNone, false},
        {"rename:3", true, Kind::kCall, 3, "", CallKind::kRename, false},
        {"unlink:140", true, Kind::kCall, 140, "", CallKind::kUnlink, false},
        {"fsync:1", true, Kind::kCall, 1, "", CallKind::kFsync, false},
        {"after-fail:call", true, Kind::kAfterFail, 0, "", CallKind::kNone, false},
        {"after-fail:point", true, Kind::kAfterFail, 0, "", CallKind::kNone, true},
        {"line:0", false, {}, 0, "", {}, false},
        {"line:", false, {}, 0, "", {}, false},
        {"line:-1", false, {}, 0, "", {}, false},
        {"line:2x", false, {}, 0, "", {}, false},
        {"exec:mv", false, {}, 0, "", {}, false},
        {"exec::1", false, {}, 0, "", {}, false},
        {"exec:/bin/mv:1", false, {}, 0, "", {}, false},
        {"exec:mv:0", false, {}, 0, "", {}, false},
        {"time:0", false, {}, 0, "", {}, false},
        {"time:soon", false, {}, 0, "", {}, false},
        {"rename:0", false, {}, 0, "", {}, false},
        {"fsync:", false, {}, 0, "", {}, false},
        // Fail points of these kinds, but no cut points.
        {"write:1", false, {}, 0, "", {}, false},
        {"create:1", false, {}, 0, "", {}, false},
        {"after-fail:", false, {}, 0, "", {}, false},
        {"after-fail:write", false, {}, 0, "", {}, false},
        {"reset:1", false, {}, 0, "", {}, false},
        {"", false, {}, 0, "", {}, false},
    };
    for (auto const& c : cases) {
        CutPoint cut;
        std::string err;
        ASSERT_EQ(c.valid, ParseCutPoint(c.text, cut, err)) << c.text;
        if (!c.valid) {
            EXPECT_FALSE(err.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(c.kind, cut.kind) << c.text;
        EXPECT_EQ(c.number, cut.number) << c.text;
        EXPECT_EQ(c.program, cut.program) << c.text;
        EXPECT_EQ(c.call, cut.call) << c.text;
        EXPECT_EQ(c.next_point, cut.next_point) << c.text;
    }
    CutPoint time;
    std::string err;
    ASSERT_TRUE(ParseCutPoint("time:1.5", time, err));
    EXPECT_DOUBLE_EQ(1.5, time.seconds);
}

TEST(DevsimCutPointTest, BytesOfAWriteBeforeTheCutLine) {
    struct Case {
        char const* data;
        std::uint64_t written;
        std::uint64_t target;
        std::size_t bytes;
    } const cases[] = {
        {"a\n", 0, 1, 2},
        {"a\nb\nc\n", 0, 2, 4},
        {"a\nb\nc\n", 1, 2, 2},
        {"a\nb", 3, 4, 2},
        {"partial", 0, 1, std::string::npos},
        {"a\n", 1, 1, std::string::npos},  // the cut line was written before
        {"a\nb\n", 0, 3, std::string::npos},
        {"", 0, 1, std::string::npos},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.bytes, BytesBeforeLineCut(c.data, c.written, c.target)) << c.data;
}

TEST(DevsimCutPointTest, ProgramStartsCountUnderTheProgramsName) {
    struct Case {
        char const* path;
        std::vector<std::string> argv;
        char const* name;
    } const cases[] = {
        {"/usr/bin/mv", {"mv", "a", "b"}, "mv"},
        {"/usr/local/bin/mv", {"mv"}, "mv"},  // a busybox applet by its link
        {"/usr/bin/qemu-arm-static",
         {"qemu-arm-static", "-cpu", "arm926", "-0", "fs-validator", "/tmp/fs-validator", "x"},
         "fs-validator"},
        {"/usr/bin/qemu-arm-static",
         {"qemu-arm-static", "-cpu", "arm926", "-r", "2.6.35.3", "-strace", "-D", "/proc/self/fd/3",
          "/devsim/tree/build/router/upgrader", "/usr/sbin/zelwdt"},
         "upgrader"},
        {"/usr/bin/qemu-arm-static", {"qemu-arm-static", "-cpu", "arm926"}, "qemu-arm-static"},
    };
    for (auto const& c : cases) EXPECT_EQ(c.name, StartedProgramName(c.path, c.argv)) << c.path;
}

// A hook runs while the call it waits at is held: what it sees is the world
// just before that call, and what it does, the call then meets.
TEST(DevsimHookTest, RunsWhileTheCallWaits) {
    TempDir dir(ZEL_BINARY_DIR);
    WriteFile(dir / "run.sh",
              "touch /tmp/a\n"
              "mv /tmp/a /tmp/b\n"
              "mv /tmp/b /tmp/c\n"
              "cat /tmp/seen\n"
              "cat /tmp/started\n"
              "ls /tmp\n");
    auto r = Devsim(
        "--at-call 'call:renameat2:2=ls /tmp > /tmp/seen; touch /tmp/met' "
        "--at-call 'exec:cat:1=echo before cat > /tmp/started'",
        dir / "run.sh");
    EXPECT_EQ(0, r.status) << r.output;
    // The second rename's hook saw b, before c; the first cat read what its
    // hook wrote before it started.
    EXPECT_EQ("b\nseen\nbefore cat\nc\nmet\nseen\nstarted\n", r.output);
}

TEST(DevsimHookTest, ParsesWhereToWait) {
    struct Case {
        char const* text;
        bool valid;
        CallHook::Kind kind;
        char const* name;
        std::uint64_t number;
        char const* command;
    } const cases[] = {
        {"call:fchown:1=chmod 777 /home/tmp", true, CallHook::Kind::kCall, "fchown", 1,
         "chmod 777 /home/tmp"},
        {"exec:umount:2=a=b", true, CallHook::Kind::kExec, "umount", 2, "a=b"},
        {"call:write:1=x", false, {}, "", 0, ""},  // not a call that names an entry
        {"call:fchown:0=x", false, {}, "", 0, ""},
        {"call:fchown:1=", false, {}, "", 0, ""},
        {"call:fchown:1", false, {}, "", 0, ""},
        {"exec:/bin/mv:1=x", false, {}, "", 0, ""},
        {"exec::1=x", false, {}, "", 0, ""},
        {"line:3=x", false, {}, "", 0, ""},
        {"", false, {}, "", 0, ""},
    };
    for (auto const& c : cases) {
        CallHook hook;
        std::string err;
        ASSERT_EQ(c.valid, ParseCallHook(c.text, hook, err)) << c.text;
        if (!c.valid) {
            EXPECT_FALSE(err.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(c.kind, hook.kind) << c.text;
        EXPECT_EQ(c.name, hook.name) << c.text;
        EXPECT_EQ(c.number, hook.number) << c.text;
        EXPECT_EQ(c.command, hook.command) << c.text;
        EXPECT_EQ(c.kind == CallHook::Kind::kCall, hook.call >= 0) << c.text;
    }
}

}  // namespace
}  // namespace zel::sim
