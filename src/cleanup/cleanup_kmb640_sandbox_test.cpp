/*
 * Sandbox tests of CleanupKMB640's staged cleanup, run against fixture files at fixed system
 * paths. Each test sets the reported kernel version and free space, captures every log line
 * through a sink, and calls PerformCleanup through the fixture's Run. ExpectedLog rebuilds the
 * whole expected log from the stage that should meet the requirement and the free space measured
 * after each stage. SetUp clears host content and traps rm, and TearDown requires the trap's trace
 * to stay empty. The tests are table-driven and share one fixture, so each case rewrites its own
 * files first.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "cleanup/cleanup_kmb640.h"
#include "deletion_watch.h"
#include "log/upgrade_log.h"
#include "test_support.h"
#include "tool_trap.h"
#include "utils/file_utils.h"

namespace zel::upgrader::cleanup {
namespace {

using zel::test::DeletionWatch;
using zel::test::MakeDirs;
using zel::test::PathExists;
using zel::test::ReadFile;
using zel::test::RemoveTree;
using zel::test::WriteFile;
using zel::test::WriteFileOfSize;
using Lines = std::vector<std::string>;

// One mebibyte. Fixture sizes and free-space steps are whole multiples of it, so every expected
// measurement stays exact in unsigned int.
constexpr unsigned int kMiB = 1048576;
// Largest unsigned int. SizeOf returns it when a size cannot be read. It also serves as a
// requirement no stage can meet, so Run(kMax, ...) drives the cleanup through every stage.
constexpr unsigned int kMax = std::numeric_limits<unsigned int>::max();

// Every line the cleanup logs, in order. SetUp clears it, and the table tests clear it again
// before each case.
Lines g_logged;
// Log sink installed by SetUp; it appends the text and always reports success.
bool Capture(std::string const& text) {
    g_logged.push_back(text);
    return true;
}

std::string const kPlainKernel =
    "Linux version 2.6.35.3 (builder@buildhost) (gcc version 4.4.4 (GCC) ) #1 PREEMPT Tue Mar 3 "
    "10:00:00 CET 2020\n";

// Size of the file at path, or kMax when FileSize fails, so a missing file never passes for an
// emptied one.
unsigned int SizeOf(std::string const& path) {
    unsigned int size = 0;
    return upgrader::utils::FileSize(path, size) ? size : kMax;
}

/// 2040-01-01: beyond a 32-bit time_t, where stat once failed with EOVERFLOW.
constexpr std::time_t kIn2040 = 2208988800;

// Sets both access and modification time to seconds. A failing utimes records a fatal failure that
// returns only from this helper.
void SetTime(std::string const& path, std::time_t seconds) {
    timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

class CleanupKMB640Test : public ::testing::Test {
  protected:
    void SetUp() override {
        // Host content under the removed directories would free space of its
        // own; only the fixtures may count.
        for (char const* dir :
             {"/usr/share/gtk-doc", "/usr/share/info", "/usr/local/share/doc/openswan",
              "/etc/ipsec.d/examples", "/share/man", "/usr/local/man", "/share/doc",
              "/usr/share/glib-2.0", "/usr/bin/rsync"})
            RemoveTree(dir);
        // Tests that need another kernel version set it themselves after SetUp.
        zel::test::SetProcVersion(kPlainKernel);
        g_logged.clear();
        // From here on, every log line goes to g_logged.
        upgrader::utils::SetLogSink(Capture);
        // Every removal is done in code: an rm reaching the shell is traced
        // and removes nothing.
        zel::test::TrapTool("rm");
    }
    // Detaching the sink stops later suites from writing into g_logged. The trace check fails the
    // test if any trapped rm was invoked during it.
    void TearDown() override {
        upgrader::utils::SetLogSink(nullptr);
        EXPECT_EQ(zel::test::TraceLines(), Lines{});
    }

    /// Runs a cleanup for `required` bytes; the flag starts false.
    bool Run(unsigned int required, CleanupKMB640*& out) {
        // Each Run builds a fresh cleanup for required and releases the previous one, so nothing
        // carries over between cases. The pointer given through out stays valid until the next
        // Run.
        cleanup_ = std::make_unique<CleanupKMB640>(required);
        out = cleanup_.get();
        // Reset so that a value left by an earlier case cannot pass for this run's result.
        enough_ = false;
        return cleanup_->PerformCleanup(enough_);
    }

    // Owns the cleanup of the latest Run; the pointer handed out by Run points into it.
    std::unique_ptr<CleanupKMB640> cleanup_;
    // Flag PerformCleanup reports through. Tests compare it with whether any stage met the
    // requirement.
    bool enough_ = false;
};

/// The log of a run that reaches `required` after stage `reached` (3 static
/// files ... 7 last resort, 8 never), given the free space measured at the
/// start and after each of stages 3 to 7.
Lines ExpectedLog(unsigned int required, int reached, std::vector<unsigned int> const& free) {
    // Formats numbers as plain decimals, the way the log lines carry them.
    auto const n = [](unsigned int v) { return std::to_string(v); };
    // Header of every run: the start measurement free[0], the requirement, then the first stage's
    // title.
    Lines lines = {"Beginning file system cleanup", "FreeSpace: " + n(free[0]),
                   "Required free space: " + n(required), "Clearing unused static files"};
    // Indexed by stage - 3. Each entry holds the line logged when that stage meets the requirement
    // and the title of the stage after it.
    struct Stage {
        char const* success;
        char const* next_title;  // null: the last resort has none
    } const stages[] = {
        {"Enough space created after clearing static files", "Clearing unused kernel modules"},
        {"Enough space created after clearing kernel modules", "Clearing logs files"},
        {"Enough space created after clearing old logs", "Clearing extra files"},
        {"Enough space created after clearing extra files", nullptr},
        {"Enough space created after clearing extra files", nullptr},
    };
    // free[stage - 2] is the measurement after that stage. With reached 4, stage 3 logs FreeSpace
    // free[1] and the kernel-module title. Stage 4 then logs its success line, free[2] and the
    // requirement, and the log ends.
    for (int stage = 3; stage <= 7; ++stage) {
        unsigned int const measured = free[static_cast<std::size_t>(stage - 2)];
        if (stage == reached) {
            lines.insert(lines.end(), {stages[stage - 3].success, "FreeSpace: " + n(measured),
                                       "Required: " + n(required)});
            return lines;
        }
        // A stage that falls short logs only its measurement, then the next title if it has one.
        // Stages 6 and 7 add no title.
        lines.push_back("FreeSpace: " + n(measured));
        if (stages[stage - 3].next_title != nullptr) lines.push_back(stages[stage - 3].next_title);
    }
    // Reached 8 means every stage fell short, so the log ends with the measurement after stage 7
    // and free must hold six values.
    return lines;
}

// Each case sets the requirement so that exactly one stage is the first to meet it. It then checks
// the log, the flag, the final measurement and which fixtures survived.
TEST_F(CleanupKMB640Test, StopsAfterTheFirstStageThatReachesTheRequirement) {
    // One fixture per stage, each of its own size.
    std::string const static_file = "/etc/dsl-3.61.img";                             // 1 MiB
    // Modules of a suffixed build rather than the running plain release, so the kernel-module
    // stage removes this whole directory.
    std::string const old_modules = "/lib/modules/2.6.35.3-00108-g29117d2";          // 2 MiB
    // A rotated messages archive and a home log archive, dated 1000 and 2000 below, so the old-log
    // stage takes the messages archive first.
    std::string const older_archive = "/var/log/messages.3.gz";                      // 3 MiB
    std::string const newer_archive = "/home/logs/log-00001.txt.gz";                 // 4 MiB
    // Extra-files fixture; SetUp already removed any host file at this path.
    std::string const extra_file = "/usr/bin/rsync";                                 // 5 MiB
    std::string const sys_log = "/var/log/sys.log", messages = "/var/log/messages";  // 6, 7 MiB
    unsigned int const f0 = 96 * kMiB;
    // Each value adds what its stage removes, in MiB: f3 +1 (static file), f4 +2 (old modules), f5
    // +7 (both archives, 3 + 4), f6 +5 (rsync), f7 +13 (live logs, 6 + 7).
    unsigned int const f3 = f0 + 1 * kMiB, f4 = f3 + 2 * kMiB, f5 = f4 + 7 * kMiB,
                       f6 = f5 + 5 * kMiB, f7 = f6 + 13 * kMiB;
    struct Case {
        char const* name;
        unsigned int required;
        // Stage expected to meet required first, or 8 when none does.
        int reached;
        // Holds reached - 1 values for reached 3 to 7, for example four for reached 5, and six for
        // reached 8.
        std::vector<unsigned int> free;  // start, after stages 3..7
        // Stage fixtures expected to be gone; every other stage fixture must remain.
        Lines gone;
    } const cases[] = {
        {"static files, exactly", f3, 3, {f0, f3}, {static_file}},
        {"kernel modules", f3 + 4096, 4, {f0, f3, f4}, {static_file, old_modules}},
        // The first pass already suffices: the newer archive stays.
        {"old logs, one pass",
         f4 + 3 * kMiB,
         5,
         {f0, f3, f4, f4 + 3 * kMiB},
         {static_file, old_modules, older_archive}},
        {"old logs, all passes",
         f5,
         5,
         {f0, f3, f4, f5},
         {static_file, old_modules, older_archive, newer_archive}},
        {"extra files",
         f6,
         6,
         {f0, f3, f4, f5, f6},
         {static_file, old_modules, older_archive, newer_archive, extra_file}},
        {"last resort",
         f7,
         7,
         {f0, f3, f4, f5, f6, f7},
         {static_file, old_modules, older_archive, newer_archive, extra_file}},
        {"never",
         f7 + 4096,
         8,
         {f0, f3, f4, f5, f6, f7},
         {static_file, old_modules, older_archive, newer_archive, extra_file}},
    };
    // Fixtures are rewritten for every case, because the previous case deleted some of them and
    // emptied others.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileOfSize(static_file, 1 * kMiB);
        WriteFileOfSize(old_modules + "/kernel/drivers/old.ko", 2 * kMiB);
        // Modules of the running release, which every case checks survive.
        WriteFileOfSize("/lib/modules/2.6.35.3/kernel/drivers/running.ko", 4096);
        WriteFileOfSize(older_archive, 3 * kMiB);
        WriteFileOfSize(newer_archive, 4 * kMiB);
        // Dated apart so the old-log stage's time comparison picks the messages archive before the
        // home archive.
        SetTime(older_archive, 1000);
        SetTime(newer_archive, 2000);
        WriteFileOfSize(extra_file, 5 * kMiB);
        WriteFileOfSize(sys_log, 6 * kMiB);
        WriteFileOfSize(messages, 7 * kMiB);
        // Free space measured at the start. The later values in c.free are f0 plus what the
        // preceding stages removed.
        zel::test::SetRootFreeSpace(f0);
        // Drops the previous case's lines before this run.
        g_logged.clear();

        CleanupKMB640* cleanup = nullptr;
        // PerformCleanup returns true in every case of this table, including never. Only the flag
        // tells a met requirement from an unmet one.
        EXPECT_TRUE(Run(c.required, cleanup));
        EXPECT_EQ(g_logged, ExpectedLog(c.required, c.reached, c.free));
        EXPECT_EQ(enough_, c.reached <= 7);
        // FreeSpace() returns the last measurement: after the stopping stage, or after stage 7
        // when no stage suffices.
        EXPECT_EQ(cleanup->FreeSpace(), c.free.back());
        for (auto const& path : c.gone) EXPECT_FALSE(PathExists(path)) << path;
        // Any stage fixture not listed in c.gone must still exist, so a stage that removes too
        // much fails too.
        for (auto const& path :
             {static_file, old_modules, older_archive, newer_archive, extra_file}) {
            if (std::find(c.gone.begin(), c.gone.end(), path) == c.gone.end()) {
                EXPECT_TRUE(PathExists(path)) << path;
            }
        }
        // The running kernel's module file survives even the last resort.
        EXPECT_TRUE(PathExists("/lib/modules/2.6.35.3/kernel/drivers/running.ko"));
        // Live logs below the size limits go only in the last resort, however small.
        unsigned int const live_left = c.reached >= 7 ? 0 : 6 * kMiB;
        // The last resort empties live logs rather than deleting them: SizeOf gives 0, not kMax.
        EXPECT_EQ(SizeOf(sys_log), live_left);
        EXPECT_EQ(SizeOf(messages), live_left == 0 ? 0 : 7 * kMiB);
    }
}

// Checks the size limits of the live logs and the upgrade log. At the limits nothing is logged or
// changed; one byte above, each live log is emptied and the upgrade log is trimmed from its start.
// The 2040 case repeats this with post-2038 timestamps.
TEST_F(CleanupKMB640Test, OversizedLiveLogsAreClearedAboveTheirLimits) {
    // 200-byte lines; the last line of the oversized log is unterminated.
    std::string log;
    Lines log_lines;
    // 2500 lines of 199 characters plus a newline give 2500 × 200 = 500000 bytes, the upgrade log
    // size the at-the-limits case uses.
    for (int i = 0; i < 2500; ++i) {
        std::string line = "line " + std::to_string(i);
        line.resize(199, '.');
        log += line + "\n";
        log_lines.push_back(line + "\n");
    }
    ASSERT_EQ(log.size(), 500000u);
    std::string trimmed;
    for (std::size_t i = 501; i < log_lines.size(); ++i) trimmed += log_lines[i];
    trimmed += "x";

    // Each oversized file is named with its size in bytes, in this order.
    Lines const cleared_just_above = {"Clearing sys.log because too large. Size: 10000001",
                                      "Clearing messages because too large. Size: 10000001",
                                      "Clearing upgrade_log because too large. Size: 500001"};
    struct Case {
        char const* name;
        unsigned int live_size;  // 0: missing
        std::string upgrade_log;
        Lines cleared;
        std::time_t modified = 0;  // 0: as written
    } const cases[] = {
        {"missing", 0, "", {}},
        {"at the limits", 10000000, log, {}},
        {"just above", 10000001, log + "x", cleared_just_above},
        {"just above, dated 2040", 10000001, log + "x", cleared_just_above, kIn2040},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with none of the three files; the missing case then leaves them absent.
        for (char const* path : {"/var/log/sys.log", "/var/log/messages", "/tmp/upgrade_log"})
            unlink(path);
        if (c.live_size != 0) {
            WriteFileOfSize("/var/log/sys.log", c.live_size);
            WriteFileOfSize("/var/log/messages", c.live_size);
            // Written with its exact content, because the result is compared byte for byte
            // afterwards.
            WriteFile("/tmp/upgrade_log", c.upgrade_log);
            // Set after writing, so the cleanup finds the post-2038 time when it examines the
            // files.
            if (c.modified != 0) {
                for (char const* path :
                     {"/var/log/sys.log", "/var/log/messages", "/tmp/upgrade_log"})
                    SetTime(path, c.modified);
            }
        }
        g_logged.clear();
        CleanupKMB640* cleanup = nullptr;
        ASSERT_TRUE(Run(0, cleanup));  // stops after the static files: no last resort
        // There must be at least the header's first three lines and stage 3's four lines.
        ASSERT_GE(g_logged.size(), 4u);
        // The first three lines are the header before the static-files title. The last four are
        // that title, the success line, FreeSpace and Required. Anything in between is the log
        // clearing.
        Lines const between(g_logged.begin() + 3, g_logged.end() - 4);
        EXPECT_EQ(between, c.cleared);
        // The clearing lines come right before the static-files title, so the logs are cleared
        // before stage 3 starts.
        EXPECT_EQ(g_logged[3 + c.cleared.size()], "Clearing unused static files");
        if (c.live_size == 0) {
            // The cleanup does not create an upgrade log that is missing.
            EXPECT_FALSE(PathExists("/tmp/upgrade_log"));
            continue;
        }
        bool const cleared = !c.cleared.empty();
        // A cleared live log stays in place at size 0.
        EXPECT_EQ(SizeOf("/var/log/sys.log"), cleared ? 0 : c.live_size);
        EXPECT_EQ(SizeOf("/var/log/messages"), cleared ? 0 : c.live_size);
        // The trimmed upgrade log keeps its later whole lines and the unterminated tail.
        EXPECT_EQ(ReadFile("/tmp/upgrade_log"), cleared ? trimmed : c.upgrade_log);
    }
}

// Over the 15-release table, the kernel-module stage removes every release's directory except the
// running one's. It removes all of them when the running release is not in the table, and keeps
// all of them when the version text cannot be read. A directory outside the table is never
// touched.
TEST_F(CleanupKMB640Test, KernelModulesOfOtherReleasesAreRemoved) {
    Lines const releases = {"2.6.35.3",
                            "2.6.35.3-00108-g29117d2",
                            "2.6.35.3-00131-gbe8c2d2",
                            "2.6.35.3-00225-gcb58267",
                            "2.6.35.3-00227-geccd148",
                            "2.6.35.3-00232-gf7cf468",
                            "2.6.35.3-00238-g355f0b3",
                            "2.6.35.3-00247-g3567f66",
                            "2.6.35.3-00249-geae178f",
                            "2.6.35.3-00260-g37aed04",
                            "2.6.35.3-00263-gcc5a534",
                            "2.6.35.3-00265-gabc8368",
                            "2.6.35.3-00267-gf314c35",
                            "2.6.35.3-00273-g2f44b37",
                            "2.6.35.3-00295-gbbbf593"};
    struct Case {
        std::string name;
        std::string version;
        Lines kept;
        std::string logged;  // once per release when the version cannot be read
    };
    // Each release of the table in turn as the running kernel keeps exactly its
    // own directory: a typo in any row would delete the running kernel's modules.
    std::vector<Case> cases;
    // One case per release, each naming that release as running and keeping only its directory.
    for (auto const& release : releases) {
        cases.push_back({"running " + release,
                         "Linux version " + release +
                             " (builder@buildhost) (gcc version 4.4.4 (GCC) ) #1 PREEMPT\n",
                         {release},
                         ""});
    }
    // 3.14.79 matches no row, so every directory in the table goes.
    cases.push_back({"unknown release",
                     "Linux version 3.14.79 (builder@buildhost) (gcc version 5.4.0) #1\n",
                     {},
                     ""});
    // With an empty version file, each release's check fails. All directories are kept and the
    // failure is logged once per row, 15 times.
    cases.push_back({"unreadable", "", releases, "Unsuccessful read from /proc/version"});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Recreated every case, since the previous case removed some of them.
        for (auto const& release : releases)
            WriteFile("/lib/modules/" + release + "/modules.dep", "");
        WriteFile("/lib/modules/5.10.0/modules.dep", "");  // not in the table: never touched
        zel::test::SetProcVersion(c.version);
        g_logged.clear();
        CleanupKMB640* cleanup = nullptr;
        // kMax cannot be met, so every stage runs and the kernel-module stage is always followed
        // by the log-files title.
        ASSERT_TRUE(Run(kMax, cleanup));
        for (auto const& release : releases) {
            bool const kept = std::find(c.kept.begin(), c.kept.end(), release) != c.kept.end();
            EXPECT_EQ(PathExists("/lib/modules/" + release), kept) << release;
        }
        EXPECT_TRUE(PathExists("/lib/modules/5.10.0/modules.dep"));

        auto title = std::find(g_logged.begin(), g_logged.end(), "Clearing unused kernel modules");
        ASSERT_NE(title, g_logged.end());
        // The stage's own lines: from after its title up to, but not including, the FreeSpace line
        // logged just before the log-files title.
        Lines const stage(title + 1, std::find(title, g_logged.end(), "Clearing logs files") - 1);
        EXPECT_EQ(stage, c.logged.empty() ? Lines{} : Lines(15, c.logged));
    }
}

// Drives the old-log stage through repeated passes and records, through a deletion watch, which
// archives are deleted and in what order.
TEST_F(CleanupKMB640Test, OldLogPassesTakeTheOldestArchiveOfAnyFamily) {
    // Times decide between families; within a family, only the index decides. In the first case
    // the first pass sees messages.3 (100), sys.log.5 (200) and log-00001 (300) and deletes
    // messages.3. Later passes delete sys.log.5, then log-00001 (300 against 400), then log-00002
    // (250), then messages.2.
    struct Case {
        char const* name;
        std::vector<std::pair<std::string, std::time_t>> archives;  // path, modification time
        Lines dirs;
        std::string pinned;  // an archive that cannot be deleted
        Lines deleted;       // in order
        Lines kept;
    } const cases[] = {
        {"oldest first, across families",
         {{"/home/logs/log-00001.txt.gz", 300},
          {"/home/logs/log-00002.txt.gz", 250},
          {"/var/log/messages.3.gz", 100},
          {"/var/log/messages.2.gz", 400},
          {"/var/log/sys.log.5.gz", 200}},
         {},
         "",
         // Within a family the index decides: log-00001 goes before the older log-00002.
         {"/var/log/messages.3.gz", "/var/log/sys.log.5.gz", "/home/logs/log-00001.txt.gz",
          "/home/logs/log-00002.txt.gz", "/var/log/messages.2.gz"},
         {}},
        {"ties: home logs, then messages, then system log",
         {{"/var/log/sys.log.1.gz", 100},
          {"/var/log/messages.1.gz", 100},
          {"/home/logs/log-00007.txt.gz", 100}},
         {},
         "",
         {"/home/logs/log-00007.txt.gz", "/var/log/messages.1.gz", "/var/log/sys.log.1.gz"},
         {}},
        {"time 0 takes no part while others have a time",
         {{"/home/logs/log-00000.txt.gz", 0},
          {"/var/log/messages.4.gz", 0},
          {"/var/log/sys.log.2.gz", 50}},
         {},
         "",
         {"/var/log/sys.log.2.gz", "/home/logs/log-00000.txt.gz", "/var/log/messages.4.gz"},
         {}},
        {"archives dated after 2038 go last",
         {{"/home/logs/log-00003.txt.gz", kIn2040},
          {"/home/logs/log-00004.txt.gz", kIn2040 + 86400},
          {"/var/log/messages.1.gz", 500},
          {"/var/log/sys.log.2.gz", 600}},
         {},
         "",
         {"/var/log/messages.1.gz", "/var/log/sys.log.2.gz", "/home/logs/log-00003.txt.gz",
          "/home/logs/log-00004.txt.gz"},
         {}},
        {"a directory in an archive's place",
         {{"/var/log/sys.log.8.gz", 10}},
         {"/var/log/sys.log.9.gz"},
         "",
         {"/var/log/sys.log.8.gz"},
         {"/var/log/sys.log.9.gz"}},
        {"an undeletable archive ends the loop",
         {{"/home/logs/log-00001.txt.gz", 10}, {"/var/log/messages.3.gz", 20}},
         {},
         "/home/logs/log-00001.txt.gz",
         {},
         {"/home/logs/log-00001.txt.gz", "/var/log/messages.3.gz"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh log directories for each case, so archives from earlier cases cannot take part.
        RemoveTree("/home/logs");
        RemoveTree("/var/log");
        for (char const* dir : {"/home/logs", "/var/log"}) MakeDirs(dir);
        for (auto const& dir : c.dirs) MakeDirs(dir);
        for (auto const& [path, time] : c.archives) WriteFile(path, "archive");
        if (!c.pinned.empty()) {
            WriteFile("/home/pin", "pinned");
            // A bind mount over the archive makes its unlink fail with EBUSY, so that archive
            // cannot be deleted.
            ASSERT_EQ(mount("/home/pin", c.pinned.c_str(), nullptr, MS_BIND, nullptr), 0);
        }
        // Dated only after the bind mount, so the time lands on the file now seen at the pinned
        // path.
        for (auto const& [path, time] : c.archives) SetTime(path, time);

        // Records, in order, the paths deleted during the run; only .gz archives are compared
        // below.
        DeletionWatch watch({"/home/logs/x", "/var/log/x"});
        CleanupKMB640* cleanup = nullptr;
        alarm(60);  // a loop that never ends fails here instead of hanging the suite
        // kMax keeps the cleanup going past the old-log stage into every later stage.
        ASSERT_TRUE(Run(kMax, cleanup));
        alarm(0);
        Lines archives_deleted;
        // Only names ending in .gz count, which leaves out whatever else the later stages delete.
        for (auto const& path : watch.Deleted())
            if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0)
                archives_deleted.push_back(path);
        EXPECT_EQ(archives_deleted, c.deleted);
        for (auto const& path : c.kept) EXPECT_TRUE(PathExists(path)) << path;
        // The run goes on to the extra files either way.
        EXPECT_NE(std::find(g_logged.begin(), g_logged.end(), "Clearing extra files"),
                  g_logged.end());
        // Lazy unmount frees the pinned path so the next case's RemoveTree can clear /home/logs.
        if (!c.pinned.empty()) umount2(c.pinned.c_str(), MNT_DETACH);
        for (auto const& dir : c.dirs) RemoveTree(dir);
    }
}

}  // namespace
}  // namespace zel::upgrader::cleanup
