// The real upgrader on the simulated router, end to end: every ending of a
// run, the two origin paths, the upgrade file search, the compression
// thresholds, the stale-upload sweep, what other accounts plant in /tmp, the
// companions and daemons, the upgrade log across runs, and the board check
// under both userlands. Each case sets a device up from the scenario
// files under sim/scenarios (shared with scripts/demo.sh), runs the upgrader
// in devsim and reads devsim's report. ZEL_E2E_BUSYBOX=1 runs every case
// with busybox's applets as the shell and tools.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "scenario_runs.h"
#include "test_support.h"
#include "upgrade_log/log_runs.h"

namespace {

using namespace zel::e2e;
using zel::test::PathExists;
using zel::test::ReadFile;
using zel::test::RunCommand;

constexpr unsigned long kMiB = 1048576;

// The runs upgrade-log reads from a log: its texts (src/log/log_texts.h)
// must be the upgrader's own, for every ending.
std::vector<zel::upgrade_log::Run> ToolRuns(std::string const& log) {
    zel::upgrade_log::RunSplitter splitter;
    for (std::string const& line : Split(log)) splitter.AddLine(line);
    return splitter.Finish();
}

std::vector<std::string> ToolEndings(std::string const& log) {
    std::vector<std::string> endings;
    for (auto const& run : ToolRuns(log)) endings.push_back(EndingName(run.ending));
    return endings;
}

// --- what the runs log ---

Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (Lines const& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Lines const kCleanupShort = {"Running cleanup to allow for upgrade",
                             "Beginning file system cleanup",
                             "FreeSpace: N",
                             "Required free space: 157286400",
                             "Clearing unused static files",
                             "FreeSpace: N",
                             "Clearing unused kernel modules",
                             "FreeSpace: N",
                             "Clearing logs files",
                             "FreeSpace: N",
                             "Clearing extra files",
                             "FreeSpace: N",
                             "FreeSpace: N"};
Lines const kUnsuccessful = {"Unsuccessful firmware upgrade", ""};

std::string const kTickle = "info Tickling watchdog. Time remaining was 30000";

// A directory of root's at the database's name: the validator lands, the
// database cannot.
Lines const kDatabaseBlocked = Join({kBegin,
                                     kCleanupEnough,
                                     kContainerHeader,
                                     {"Remounted FS as non compression",
                                      "Unable to extract files: Couldn't open extraction file "
                                      "/home/tmp/filesystem.db: error: File exists"}});
Lines const kTraceUpgrade = {"mount -o remount,compr=none /", "umount /tmp/ramdisk/",
                             "mount -o remount,compr=zlib /", "systemctl preset-all",
                             "systemctl mask user@example.com"};

char const* const kDaemons[] = {"zel_monitor", "rsyslogd", "logrotate", "lldpd",      "snmpd",
                                "nvlogger",    "zelsshd",  "sshd",      "dnsmasq",    "pluto",
                                "openvpn",     "tcpdump",  "zebra",     "ripd",       "hostapd",
                                "inadyn",      "diald",    "pppd",      "vrrpd",      "l2tpd",
                                "pptp",        "msmtp",    "msp-telit", "msp-quectel"};

// How far the preparation got, as the device's programs witnessed it.
enum class Reached { kNothing, kServiceManager, kCompanions };

void ExpectWitnesses(Report const& r, Reached reached) {
    Lines const events = Events(r);
    bool const interrupted = reached != Reached::kNothing;
    bool const full = reached == Reached::kCompanions;
    EXPECT_EQ(Has(events, "service-manager stopped by SIGINT"), interrupted) << r.post;
    auto const stopped = std::find(events.begin(), events.end(), "zelwdt stopped by SIGTERM");
    for (char const* daemon : kDaemons) {
        auto const killed =
            std::find(events.begin(), events.end(), std::string(daemon) + " ended by signal 9");
        EXPECT_EQ(killed != events.end(), full) << daemon;
        // Killed by the upgrader, before the reset step.
        if (full) {
            EXPECT_LT(killed, stopped) << daemon;
        }
    }
    // The companions run from the preparation until the reset step stops them.
    for (char const* companion : {"zelwdt", "zelled"}) {
        EXPECT_EQ(Has(events, std::string(companion) + " started"), full) << companion;
        EXPECT_EQ(Has(events, std::string(companion) + " stopped by SIGTERM"), full) << companion;
    }
}

// The auto-start programs are under their ".disabled" names when their
// running instances are killed, and still while the validator runs.
void ExpectAutoStartProgramsAwayDuringTheUpgrade(Report const& r) {
    Lines const events = Events(r);
    for (char const* program : {"/sbin/zel_monitor", "/usr/sbin/zelsshd", "/sbin/nvlogger"}) {
        std::string const name = std::string(program).substr(std::string(program).rfind('/') + 1);
        EXPECT_TRUE(Has(events, name + " ended while disabled")) << r.post;
        EXPECT_TRUE(Has(events, "fs-validator ran while " + std::string(program) + " was disabled"))
            << r.post;
    }
}

std::string const kResetResult = "ending reset\nstatus 0\nregister 5000\nreset_count 5000\n";

class UpgradeEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(PathExists(kBuild + "/tools/udtool")) << "build udtool first";
    }
};

// --- every ending, with the watchdog armed ---

struct EndingCase {
    char const* label;
    Scenario scenario;
    Lines log;  // this run's upgrade-log texts
    Lines syslog;
    Lines trace;
    Reached reached;
    bool upload_kept;     // the upgrade file is still in the RAM disk
    bool marker_removed;  // /etc/upgrade_started gone again (or never made)
    Lines changes_present;
    Lines changes_absent;
};

void PrintTo(EndingCase const& c, std::ostream* os) { *os << c.label; }

class Endings : public UpgradeEndToEnd, public ::testing::WithParamInterface<EndingCase> {};

// What upgrade-log makes of each case's run: the ending and its reason.
struct ToolReading {
    char const* label;
    char const* ending;
    char const* reason;
};
constexpr ToolReading kToolReadings[] = {
    {"Misuse", "misuse", ""},
    {"OriginVersion", "origin-version", ""},
    {"Board", "board", ""},
    {"NotEnoughSpace", "not-enough-space", ""},
    {"NoUpgradeFile", "no-upload", ""},
    {"ContainerRejected", "container-rejected", "Inner header MD5 check failed"},
    {"ExtractionFailed", "extraction-failed",
     "Couldn't open extraction file /home/tmp/filesystem.db: error: File exists"},
    {"UnsafeStaging", "extraction-failed", "unsafe staging directory /home/tmp"},
    {"ValidatorFailed", "validator-failed", ""},
    {"Success", "success", ""},
};

// upgrade-log reads the stored log as the upgrader wrote it: the earlier
// run, then this one with its ending, its container, its free space and the
// stages it went through.
void ExpectToolReadsTheRun(Report const& r, EndingCase const& c) {
    auto const reading =
        std::find_if(std::begin(kToolReadings), std::end(kToolReadings),
                     [&c](auto const& t) { return t.label == std::string(c.label); });
    ASSERT_NE(reading, std::end(kToolReadings)) << c.label << " needs its reading";
    auto const runs = ToolRuns(r.stored_log);
    ASSERT_EQ(runs.size(), 2u) << r.stored_log;
    EXPECT_EQ(EndingName(runs[0].ending), std::string("success"));
    auto const& run = runs[1];
    EXPECT_EQ(EndingName(run.ending), std::string(reading->ending)) << r.stored_log;
    EXPECT_EQ(run.reason, reading->reason);
    EXPECT_FALSE(run.final_copy_failed);
    bool const header = Has(c.log, "Release Name: 2.0.1.4");
    EXPECT_EQ(run.release, header ? "2.0.1.4" : "");
    EXPECT_EQ(run.upgrade_name, header ? "ZEL 2.0.1.4 upgrade" : "");
    EXPECT_EQ(run.upgrade_id, header ? "20104" : "");
    bool const cleaned = Has(c.log, "Running cleanup to allow for upgrade");
    EXPECT_EQ(run.free_space.has_value(), cleaned);
    if (cleaned) {
        EXPECT_EQ(*run.free_space, r.LastMeasurement());
    }
    EXPECT_EQ(run.cleanup_s.has_value(), cleaned);
    bool const extracted = Has(c.log, "Remounted FS as non compression");
    EXPECT_EQ(run.extraction_s.has_value(), extracted);
    EXPECT_EQ(run.validator_s.has_value(), Has(c.log, "Remounted FS as zlib compression"));
}

TEST_P(Endings, LogSyslogTraceMarkersAndReset) {
    EndingCase const& c = GetParam();
    Report const r = RunScenario(c.scenario);
    ASSERT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(r.result, kResetResult);

    // The stored log keeps the earlier run's lines, then this run's.
    Lines const stored = Split(r.stored_log);
    ASSERT_GE(stored.size(), kEarlierRun.size()) << r.stored_log;
    EXPECT_EQ(Lines(stored.begin(), stored.begin() + kEarlierRun.size()), kEarlierRun);
    EXPECT_EQ(r.LastRunLog(r.stored_log), c.log);
    EXPECT_EQ(r.working_log, "") << "the working log is handed back on every ending";
    ExpectToolReadsTheRun(r, c);

    // Every ending closes with the reset step's line, which keeps its line feed.
    EXPECT_EQ(Split(r.syslog), Join({c.syslog, {kTickle, ""}}));
    EXPECT_EQ(Split(r.trace), c.trace);
    ExpectWitnesses(r, c.reached);
    ExpectAutoStartProgramsBack(r);
    if (Has(c.log, "Successful firmware upgrade") || Has(c.log, "Unsuccessful firmware upgrade")) {
        ExpectAutoStartProgramsAwayDuringTheUpgrade(r);
    }

    Lines const changes = r.Changes();
    bool const prepared = c.reached != Reached::kNothing;
    EXPECT_EQ(Has(changes, "created /etc/upgrade_started"), !c.marker_removed) << r.changes;
    EXPECT_EQ(Has(changes, "created /tmp/ramdisk/vyr-wait-during-startup"), prepared);
    EXPECT_EQ(Has(changes, "created /tmp/vyr-wait-during-startup"), prepared);
    EXPECT_TRUE(Has(changes, "changed /var/log/upgrade_log")) << r.changes;
    for (auto const& line : c.changes_present) EXPECT_TRUE(Has(changes, line)) << line;
    for (auto const& line : c.changes_absent) EXPECT_FALSE(Has(changes, line)) << line;
    Lines const ramdisk = r.Entries("/tmp/ramdisk");
    bool const upload_there = std::any_of(ramdisk.begin(), ramdisk.end(), [](auto const& e) {
        return e.rfind("/tmp/ramdisk/ud", 0) == 0;
    });
    EXPECT_EQ(upload_there, c.upload_kept) << r.post;
}

std::string const kMisuseLine = zel::test::SandboxPath(kUpgraderBuild) +
                                "/upgrader: Both watchdog and led flasher are required";

INSTANTIATE_TEST_SUITE_P(
    Cases, Endings,
    ::testing::Values(
        EndingCase{"Misuse",
                   Scenario().Misuse(),
                   Join({kBegin, {kMisuseLine}}),
                   {},
                   {},
                   Reached::kNothing,
                   true,
                   true,
                   {},
                   {}},
        EndingCase{"OriginVersion",
                   Scenario().Setup("unknown-origin.sh"),
                   Join({kBegin, {kOriginError}}),
                   {"err " + kOriginError},
                   {},
                   Reached::kServiceManager,
                   true,
                   false,
                   {},
                   {}},
        EndingCase{"Board",
                   Scenario().Setup("board-12.sh"),
                   Join({kBegin, {"This upgrade does not work on R52/R62 Rev1 units"}}),
                   {},
                   {},
                   Reached::kCompanions,
                   true,
                   false,
                   {},
                   {}},
        EndingCase{"NotEnoughSpace",
                   Scenario().Container("none").Devsim("--free 10485760"),
                   Join({kBegin, kCleanupShort, {"Unable to sufficiently cleanup the OS"}}),
                   {},
                   {},
                   Reached::kCompanions,
                   false,
                   false,
                   {},
                   {}},
        EndingCase{
            "NoUpgradeFile",
            Scenario().Container("none"),
            Join({kBegin,
                  kCleanupEnough,
                  {"Unable to locate upgrade file in ramdisk", "Unable to locate upgrade file"}}),
            {},
            {},
            Reached::kCompanions,
            false,
            false,
            {},
            {}},
        EndingCase{"ContainerRejected",
                   Scenario().Container("corrupt"),
                   Join({kBegin,
                         kCleanupEnough,
                         kContainerHeader,
                         {"Unable to parse file: Inner header MD5 check failed"}}),
                   {},
                   {},
                   Reached::kCompanions,
                   true,
                   false,
                   {},
                   {"created /home/tmp"}},
        // The validator lands, the database cannot: the upload stays, the
        // ramdisk stays mounted and the validator stays in the staging place.
        EndingCase{"ExtractionFailed",
                   Scenario().Setup("staging-blocked.sh"),
                   kDatabaseBlocked,
                   {},
                   {"mount -o remount,compr=none /", "systemctl preset-all",
                    "systemctl mask user@example.com"},
                   Reached::kCompanions,
                   true,
                   false,
                   {"created /home/tmp/fs-validator"},
                   {"changed /etc/zel_version"}},
        // Another account can write /home: the staging directory under it
        // could be swapped after its checks, so nothing is extracted.
        EndingCase{"UnsafeStaging",
                   Scenario().Setup("home-writable.sh"),
                   Join({kBegin,
                         kCleanupEnough,
                         kContainerHeader,
                         {"Remounted FS as non compression",
                          "Unable to extract files: unsafe staging directory /home/tmp"}}),
                   {},
                   {"mount -o remount,compr=none /", "systemctl preset-all",
                    "systemctl mask user@example.com"},
                   Reached::kCompanions,
                   true,
                   false,
                   {},
                   {"created /home/tmp", "changed /etc/zel_version"}},
        EndingCase{"ValidatorFailed",
                   Scenario().Container("bad-database"),
                   Join({kBegin, kCleanupEnough, kContainerHeader, kRemountsAroundValidator,
                         kUnsuccessful}),
                   {"err fs-validator: /home/tmp/filesystem.db is not a file-system database"},
                   kTraceUpgrade,
                   Reached::kCompanions,
                   false,
                   false,
                   {"created /home/tmp"},
                   {"changed /etc/zel_version", "created /home/tmp/fs-validator",
                    "created /home/tmp/filesystem.db"}},
        EndingCase{
            "Success",
            Scenario(),
            Join({kBegin, kCleanupEnough, kContainerHeader, kRemountsAroundValidator, kSuccess}),
            {"notice fs-validator: 4 entries checked, release 2.0.1.4 installed"},
            kTraceUpgrade,
            Reached::kCompanions,
            false,
            true,
            {"changed /etc/zel_version", "created /home/tmp"},
            {"created /home/tmp/fs-validator", "created /home/tmp/filesystem.db"}}),
    [](auto const& info) { return std::string(info.param.label); });

}  // namespace

namespace {

// --- the exit status when the reset does not come ---

TEST_F(UpgradeEndToEnd, UnarmedWatchdogExitsZeroBeforeTheUpgradeStage) {
    Report const r = RunScenario(Scenario().Setup("board-12.sh").Devsim("--watchdog unarmed"));
    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(r.result, "ending exit\nstatus 0\nregister 5000\n");
}

TEST_F(UpgradeEndToEnd, UnarmedWatchdogExitsOneAfterTheUpgradeStage) {
    Report const r = RunScenario(Scenario().Container("bad-database").Devsim("--watchdog unarmed"));
    EXPECT_EQ(r.status, 1) << r.console;
    EXPECT_EQ(r.result, "ending exit\nstatus 1\nregister 5000\n");
}

// --- the two origins ---

TEST_F(UpgradeEndToEnd, Origin1889StagesInTmpAndMasksTheGettyByHand) {
    Report const r =
        RunScenario(Scenario().Setup("origin-1889.sh").Upgrader("upgrader_fixture_digests"));
    ASSERT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(r.result, kResetResult);
    EXPECT_EQ(r.LastRunLog(r.stored_log),
              Join({kBegin, kCleanupEnough, kContainerHeader, kRemountsAroundValidator, kSuccess}));
    EXPECT_EQ(Split(r.trace), (Lines{"mount -o remount,compr=none /", "umount /tmp/ramdisk/",
                                     "mount -o remount,compr=zlib /"}));
    Lines const changes = r.Changes();
    EXPECT_TRUE(Has(changes, "deleted /etc/systemd/system/default.target")) << r.changes;
    EXPECT_TRUE(Has(changes, "deleted /etc/systemd/system/getty.target.wants/user@example.com"));
    EXPECT_TRUE(Has(changes, "created /etc/systemd/system/user@example.com"));
    EXPECT_TRUE(Has(r.Post(), "link /etc/systemd/system/user@example.com -> /dev/null")) << r.post;
    EXPECT_TRUE(Has(changes, "created /etc/zel_version"));  // the validator ran
    EXPECT_FALSE(Has(changes, "created /home/tmp"));
    Lines const tmp = r.Entries("/tmp");
    EXPECT_TRUE(std::none_of(tmp.begin(), tmp.end(), [](auto const& e) {
        return e.find("fs-validator") != e.npos || e.find("filesystem.db") != e.npos;
    })) << r.post;
}

TEST_F(UpgradeEndToEnd, ProductionUpgraderRefusesTheFixtureRelease) {
    Report const r = RunScenario(Scenario().Setup("origin-1889.sh"));
    EXPECT_EQ(r.LastRunLog(r.stored_log), Join({kBegin, {kOriginError}}));
}

// --- finding the upgrade file ---

constexpr unsigned long kTwentyMiB = 20 * kMiB;

TEST_F(UpgradeEndToEnd, UpgradeFileMustExceedTwentyMiB) {
    Report const exact = RunScenario(Scenario().Size(kTwentyMiB), ".exact");
    EXPECT_EQ(
        exact.LastRunLog(exact.stored_log),
        Join({kBegin,
              kCleanupEnough,
              {"Unable to locate upgrade file in ramdisk", "Unable to locate upgrade file"}}));

    Report const larger = RunScenario(Scenario().Size(kTwentyMiB + 1), ".larger");
    Lines const log = larger.LastRunLog(larger.stored_log);
    EXPECT_TRUE(Has(log, "Upgrade file size " + std::to_string(kTwentyMiB + 1 - 768)));
    EXPECT_EQ(log.end()[-2], "Successful firmware upgrade") << larger.stored_log;
}

TEST_F(UpgradeEndToEnd, RamdiskUploadComesBeforeTmp) {
    Report const r = RunScenario(Scenario().Setup("two-uploads.sh"));
    Lines const log = r.LastRunLog(r.stored_log);
    EXPECT_FALSE(Has(log, "Unable to locate upgrade file in ramdisk")) << r.stored_log;
    EXPECT_TRUE(Has(log, "Successful firmware upgrade"));
    // The upgrade file used is deleted; the other upload is left alone.
    EXPECT_EQ(r.Entries("/tmp/ramdisk"), Lines{"/tmp/ramdisk/vyr-wait-during-startup"});
    Lines const tmp = r.Entries("/tmp");
    EXPECT_EQ(std::count_if(tmp.begin(), tmp.end(),
                            [](auto const& e) { return e.rfind("/tmp/ud", 0) == 0; }),
              1)
        << r.post;
}

TEST_F(UpgradeEndToEnd, UploadInTmpIsFoundAfterTheRamdisk) {
    Report const r = RunScenario(Scenario().UploadDir("/tmp"));
    EXPECT_EQ(r.LastRunLog(r.stored_log), Join({kBegin,
                                                kCleanupEnough,
                                                {"Unable to locate upgrade file in ramdisk"},
                                                kContainerHeader,
                                                kRemountsAroundValidator,
                                                kSuccess}));
    Lines const tmp = r.Entries("/tmp");
    EXPECT_TRUE(std::none_of(tmp.begin(), tmp.end(), [](auto const& e) {
        return e.rfind("/tmp/ud", 0) == 0;
    })) << r.post;
}

// --- the free-space thresholds ---

// On the bare device every measurement of the cleanup is the sandbox's free
// space plus a fixed amount (what the static-files stage frees, less what the
// run writes); one probe run finds it, so later runs can be placed exactly on
// a threshold. Each placed run checks that it landed there.
TEST_F(UpgradeEndToEnd, CompressionModeAtTheFreeSpaceThresholds) {
    constexpr unsigned long kProbeFree = 100 * kMiB;
    Report const probe = RunScenario(
        Scenario().Setup("bare-device.sh").Devsim("--free " + std::to_string(kProbeFree)),
        ".probe");
    ASSERT_NE(probe.LastMeasurement(), 0u) << probe.stored_log;
    long const shift = static_cast<long>(probe.LastMeasurement()) - static_cast<long>(kProbeFree);

    struct Threshold {
        unsigned long measured;
        Lines tail;  // the run's last lines from the space decision on
        Lines trace;
    } const cases[] = {
        {50 * kMiB - 4096, {"FreeSpace: N", "Unable to sufficiently cleanup the OS"}, {}},
        {50 * kMiB,
         {"Remounted FS as zlib compression", "Successful firmware upgrade", ""},
         {"mount -o remount,compr=zlib /", "umount /tmp/ramdisk/", "systemctl preset-all",
          "systemctl mask user@example.com"}},
        {150 * kMiB - 4096,
         {"Remounted FS as zlib compression", "Successful firmware upgrade", ""},
         {"mount -o remount,compr=zlib /", "umount /tmp/ramdisk/", "systemctl preset-all",
          "systemctl mask user@example.com"}},
        {150 * kMiB,
         {"Remounted FS as non compression", "Remounted FS as zlib compression",
          "Successful firmware upgrade", ""},
         kTraceUpgrade},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("measured " + std::to_string(c.measured));
        std::string const free = std::to_string(static_cast<long>(c.measured) - shift);
        Report const r = RunScenario(Scenario().Setup("bare-device.sh").Devsim("--free " + free),
                                     "." + std::to_string(c.measured));
        ASSERT_EQ(r.LastMeasurement(), c.measured) << "the run missed its threshold";
        Lines const log = r.LastRunLog(r.stored_log);
        ASSERT_GE(log.size(), c.tail.size());
        EXPECT_EQ(Lines(log.end() - c.tail.size(), log.end()), c.tail) << r.stored_log;
        EXPECT_EQ(Split(r.trace), c.trace);
    }
}

// --- the stale-upload sweep ---

TEST_F(UpgradeEndToEnd, SweepRemovesExactlyTheStaleUploads) {
    Report const r = RunScenario(Scenario().Setup("hostile-uploads.sh").Container("none"));
    ASSERT_EQ(r.status, 0) << r.console;
    Lines tmp = r.Entries("/tmp");
    std::sort(tmp.begin(), tmp.end());
    Lines survivors;
    for (auto const& e : tmp) {
        // The windowed names carry the run's time: check their shape only.
        auto const cut = e.rfind('_');
        bool const windowed = e.rfind("/tmp/ud", 0) == 0 && cut != std::string::npos &&
                              AllDigits(e.substr(7, cut - 7));
        survivors.push_back(windowed ? e.substr(cut) : e);
    }
    std::sort(survivors.begin(), survivors.end());
    EXPECT_EQ(survivors, (Lines{"/tmp/-ud1", "/tmp/Ud1", "/tmp/ramdisk",
                                "/tmp/vyr-wait-during-startup", "_current", "_next", "_previous"}))
        << r.post;
    EXPECT_TRUE(Has(r.Entries("/tmp/ramdisk"), "/tmp/ramdisk/ud1_old"));
    // Nothing the names or links point at was touched.
    for (auto const& line : r.Changes()) {
        EXPECT_NE(line.rfind("deleted /srv", 0), 0u) << line;
        EXPECT_NE(line.rfind("deleted /etc", 0), 0u) << line;
    }
}

// --- what another account leaves in /tmp ---

// Every kind of entry another account can leave at a name, planted at every
// fixed name the run uses under /tmp (plants.sh): three runs cover them all,
// since the RAM disk itself and the upload names need runs of their own.
struct PlantCase {
    char const* label;
    char const* kind;  // ZEL_PLANT
    // At an upload name, the search would have taken it by name and size
    // alone (a second name of an upload, another account's upload), so
    // passing it over is logged; a directory or FIFO never was, nor a link,
    // whose target the search does not look at where others can write.
    bool upload_logged;
};

void PrintTo(PlantCase const& c, std::ostream* os) { *os << c.label; }

class Planted : public UpgradeEndToEnd, public ::testing::WithParamInterface<PlantCase> {};

// The victims of a followed link or a second name live under /srv: the run
// changes nothing there.
void ExpectVictimsUntouched(Report const& r) {
    for (auto const& line : r.Changes()) EXPECT_EQ(line.find(" /srv/"), std::string::npos) << line;
}

// The planted upload name in /tmp carries the run's time window.
std::string WindowNormalized(std::string const& text) {
    std::string const prefix = "Ignoring upgrade file /tmp//ud";
    if (text.rfind(prefix, 0) != 0) return text;
    return prefix + "T" + text.substr(text.find_first_not_of("0123456789", prefix.size()));
}

// The stored log holds the earlier runs' lines unchanged, then exactly this
// run's: no line of the planted files, none of a victim's.
void ExpectStoredLog(Report const& r, Lines const& earlier, Lines const& run) {
    Lines const stored = Split(r.stored_log);
    ASSERT_GE(stored.size(), earlier.size()) << r.stored_log;
    EXPECT_EQ(Lines(stored.begin(), stored.begin() + earlier.size()), earlier);
    Lines texts;
    for (auto line = stored.begin() + earlier.size(); line != stored.end(); ++line) {
        texts.push_back(WindowNormalized(Normalized(Text(*line))));
    }
    EXPECT_EQ(texts, run) << r.stored_log;
    EXPECT_EQ(r.working_log, "");
}

void ExpectRunEndedAsUnplanted(Report const& r) {
    ASSERT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(r.result, kResetResult);
    ExpectWitnesses(r, Reached::kCompanions);
    ExpectAutoStartProgramsBack(r);
    ExpectVictimsUntouched(r);
}

TEST_P(Planted, NothingPlantedSteersTheRun) {
    std::string const kind = GetParam().kind;
    std::string const roots_marker = "fixed /tmp/vyr-wait-during-startup file 0 1";
    {
        SCOPED_TRACE("the working log without a stored log, the markers, the staging names");
        Report const r = RunScenario(Scenario()
                                         .Setup("planted-tmp-1889.sh")
                                         .Upgrader("upgrader_fixture_digests")
                                         .Plant(kind),
                                     ".tmp-1889");
        ExpectRunEndedAsUnplanted(r);
        ExpectStoredLog(
            r, {},
            Join({kBegin, kCleanupEnough, kContainerHeader, kRemountsAroundValidator, kSuccess}));
        EXPECT_EQ(Split(r.trace), (Lines{"mount -o remount,compr=none /", "umount /tmp/ramdisk/",
                                         "mount -o remount,compr=zlib /"}));
        EXPECT_TRUE(Has(r.Changes(), "created /etc/zel_version")) << "the validator ran";
        EXPECT_TRUE(Has(r.Post(), roots_marker)) << r.post;
        EXPECT_TRUE(Has(r.Post(), "fixed /tmp/ramdisk/vyr-wait-during-startup file 0 1"));
    }
    {
        // No marker, search or unmount goes through someone else's RAM disk.
        SCOPED_TRACE("the RAM disk itself, the working log beside a stored log");
        Report const r = RunScenario(
            Scenario().Setup("planted-ramdisk.sh").UploadDir("/tmp").Plant(kind), ".ramdisk");
        ExpectRunEndedAsUnplanted(r);
        ExpectStoredLog(r, kEarlierRun,
                        Join({kBegin,
                              kCleanupEnough,
                              {"Unable to locate upgrade file in ramdisk"},
                              kContainerHeader,
                              kRemountsAroundValidator,
                              kSuccess}));
        EXPECT_EQ(Split(r.trace),
                  (Lines{"mount -o remount,compr=none /", "mount -o remount,compr=zlib /",
                         "systemctl preset-all", "systemctl mask user@example.com"}));
        EXPECT_TRUE(Has(r.Changes(), "changed /etc/zel_version")) << "the validator ran";
        EXPECT_TRUE(Has(r.Post(), roots_marker)) << r.post;
    }
    {
        SCOPED_TRACE("the upload names, with the real upload out of reach");
        Report const r =
            RunScenario(Scenario().Setup("planted-uploads.sh").UploadDir("/srv/upload").Plant(kind),
                        ".uploads");
        ExpectRunEndedAsUnplanted(r);
        Lines search;
        if (GetParam().upload_logged) {
            search.push_back(
                "Ignoring upgrade file /tmp/ramdisk//ud1_planted: not a regular file of root's");
        }
        search.push_back("Unable to locate upgrade file in ramdisk");
        if (GetParam().upload_logged) {
            search.push_back(
                "Ignoring upgrade file /tmp//udT_planted: not a regular file of root's");
        }
        search.push_back("Unable to locate upgrade file");
        ExpectStoredLog(r, kEarlierRun, Join({kBegin, kCleanupEnough, search}));
        EXPECT_EQ(r.trace, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Planted,
                         ::testing::Values(PlantCase{"DirectoryWithContent", "directory", false},
                                           PlantCase{"LinkToDirectory", "directory-link", false},
                                           PlantCase{"Fifo", "fifo", false},
                                           PlantCase{"LinkToRootOnlyFile", "link", false},
                                           PlantCase{"HardLinkToRootOnlyFile", "hard-link", true},
                                           PlantCase{"OthersFile", "others-file", true}),
                         [](auto const& info) { return std::string(info.param.label); });

// --- what another account tries (attacks.sh) ---

// Each row is one attack by another local account, run in the sandbox; the
// run must end as it would without it, the victims under /srv/victims must
// stay as they were, and the stored log must hold the earlier run and then
// only lines of this run, none forged.
struct AttackCase {
    char const* label;
    Scenario scenario;
    Lines run_log;       // this run's texts; empty: only checked for forgeries
    Lines post_present;  // lines post.sh must show
    Lines changes_present;
    Lines trace;
    bool busybox = false;
    bool history = true;  // the device has the earlier run's stored log
    Lines post_absent = {};  // lines post.sh must not show
    Lines changes_absent = {};
};

void PrintTo(AttackCase const& c, std::ostream* os) { *os << c.label; }

class Attacks : public UpgradeEndToEnd, public ::testing::WithParamInterface<AttackCase> {};

TEST_P(Attacks, EndAsWithoutTheAttack) {
    AttackCase const& c = GetParam();
    if (c.busybox) {
        std::string const gaps = BusyboxGaps();
        if (!gaps.empty()) GTEST_SKIP() << "devsim --busybox: " << gaps;
    }
    Report const r =
        RunScenario(c.busybox ? c.scenario.Devsim(c.scenario.devsim + " --busybox") : c.scenario);
    ASSERT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(r.result, kResetResult);
    ExpectVictimsUntouched(r);
    ExpectAutoStartProgramsBack(r);
    Lines const events = Events(r);
    EXPECT_TRUE(Has(events, "zelwdt stopped by SIGTERM")) << r.post;

    Lines const stored = Split(r.stored_log);
    Lines const earlier = c.history ? kEarlierRun : Lines{};
    ASSERT_GE(stored.size(), earlier.size() + 1) << r.stored_log;
    EXPECT_EQ(Lines(stored.begin(), stored.begin() + earlier.size()), earlier);
    EXPECT_EQ(Text(stored[earlier.size()]), kBegin[0]) << r.stored_log;
    unsigned int ignoring = 0;
    for (auto line = stored.begin() + earlier.size(); line != stored.end(); ++line) {
        std::string const text = Text(*line);
        EXPECT_NE(line->rfind("evil", 0), 0u) << "a forged line: " << *line;
        EXPECT_EQ(line->find("SECRET"), std::string::npos) << *line;
        if (text.rfind("Ignoring ", 0) == 0) ++ignoring;
    }
    EXPECT_LE(ignoring, 4u) << r.stored_log;
    if (!c.run_log.empty()) {
        EXPECT_EQ(r.LastRunLog(r.stored_log), c.run_log);
    }
    for (auto const& line : c.post_present)
        EXPECT_TRUE(Has(r.Post(), line)) << line << "\n" << r.post;
    for (auto const& line : c.post_absent)
        EXPECT_FALSE(Has(r.Post(), line)) << line << "\n" << r.post;
    for (auto const& line : c.changes_present) {
        EXPECT_TRUE(Has(r.Changes(), line)) << line << "\n" << r.changes;
    }
    for (auto const& line : c.changes_absent) {
        EXPECT_FALSE(Has(r.Changes(), line)) << line << "\n" << r.changes;
    }
    EXPECT_EQ(Split(r.trace), c.trace);
}

Lines const kNothingFound = Join({kBegin,
                                  kCleanupEnough,
                                  {"Unable to locate upgrade file in ramdisk"},
                                  {"Unable to locate upgrade file"}});

// The account widens its staging directory's mode while the run takes it
// over, then puts its own program at the validator's name before it runs.
Scenario const kStagingModeRace = Scenario().Attack("staging-mode-race").Devsim(
    "--at-call 'call:fchown:1=/bin/sh /srv/attack/widen.sh' "
    "--at-call 'exec:umount:1=/bin/sh /srv/attack/swap.sh'");
Lines const kTakenOverAndHandedBack = {"mode /home/tmp 1000 700"};
Scenario const kStagingNamesOthers = Scenario().Attack("staging-names-others");
Lines const kOnlyTheAccountsEntries = {"mode /home/tmp 1000 755", "entry /home/tmp/notes"};
Lines const kNoStagedEntries = {"entry /home/tmp/fs-validator", "entry /home/tmp/filesystem.db"};

INSTANTIATE_TEST_SUITE_P(
    Cases, Attacks,
    ::testing::Values(
        AttackCase{"StagingModeRace",
                   kStagingModeRace,
                   kSuccessfulRun,
                   kTakenOverAndHandedBack,
                   {"changed /etc/zel_version"},
                   kTraceUpgrade},
        AttackCase{"StagingModeRaceUnderBusybox",
                   kStagingModeRace,
                   kSuccessfulRun,
                   kTakenOverAndHandedBack,
                   {"changed /etc/zel_version"},
                   kTraceUpgrade,
                   true},
        AttackCase{"OthersEntriesAtTheStagingNames",
                   kStagingNamesOthers,
                   kSuccessfulRun,
                   kOnlyTheAccountsEntries,
                   {"changed /etc/zel_version"},
                   kTraceUpgrade,
                   false,
                   true,
                   kNoStagedEntries},
        AttackCase{"OthersEntriesAtTheStagingNamesUnderBusybox",
                   kStagingNamesOthers,
                   kSuccessfulRun,
                   kOnlyTheAccountsEntries,
                   {"changed /etc/zel_version"},
                   kTraceUpgrade,
                   true,
                   true,
                   kNoStagedEntries},
        // A failed extraction leaves root's validator behind; the account's
        // directory is handed back without it.
        AttackCase{"NothingOfRootsHandedBack",
                   Scenario().Attack("staging-others-blocked"),
                   kDatabaseBlocked,
                   {"mode /home/tmp 1000 777"},
                   {},
                   {"mount -o remount,compr=none /", "systemctl preset-all",
                    "systemctl mask user@example.com"},
                   false,
                   true,
                   kNoStagedEntries},
        // Root never looks through the account's link, so the log cannot
        // tell the account whether a file it cannot reach is large.
        AttackCase{"SizeProbeThroughALink",
                   Scenario().Attack("size-probe").Container("none"),
                   kNothingFound,
                   {},
                   {},
                   {}},
        AttackCase{"SizeProbeThroughALinkUnderBusybox",
                   Scenario().Attack("size-probe").Container("none"),
                   kNothingFound,
                   {},
                   {},
                   {},
                   true},
        // busybox's rm walks by path: a directory swapped for a link while it
        // is emptied would take the victims with it.
        AttackCase{"RmRaceUnderBusybox",
                   Scenario().Attack("rm-race"),
                   kSuccessfulRun,
                   {"victims 50006"},
                   {},
                   kTraceUpgrade,
                   true},
        // The same one level deeper, inside a tree of root's the cleanup
        // removes; no removal reaches a shell tool, under either userland.
        AttackCase{"RmRaceInsideRootsTree",
                   Scenario().Attack("rm-race-nested"),
                   kSuccessfulRun,
                   {"victims 50006"},
                   {},
                   kTraceUpgrade},
        AttackCase{"RmRaceInsideRootsTreeUnderBusybox",
                   Scenario().Attack("rm-race-nested"),
                   kSuccessfulRun,
                   {"victims 50006"},
                   {},
                   kTraceUpgrade,
                   true},
        AttackCase{"DeepTreeAndSecondNameAtTheWorkingLog",
                   Scenario().Attack("deep-log").UploadDir("/tmp"),
                   {},
                   {},
                   {"changed /etc/zel_version"},
                   kTraceUpgrade},
        // Without a stored log, nothing replaces what is at the name.
        AttackCase{"StaleRootFileAtTheWorkingLog",
                   Scenario().Attack("stale-root-file"),
                   kSuccessfulRun,
                   {},
                   {},
                   kTraceUpgrade,
                   false,
                   false},
        AttackCase{"DecoyOfTheWatchdogCommand",
                   Scenario().Attack("decoy"),
                   kSuccessfulRun,
                   {},
                   {},
                   kTraceUpgrade},
        AttackCase{"ForgedNamesInTmp",
                   Scenario().Attack("forged-names").UploadDir("/tmp"),
                   {},
                   {},
                   {"changed /etc/zel_version"},
                   kTraceUpgrade},
        // The account fills /tmp, and the root it lives on, as the run
        // starts, and frees it once the run is under way: the take-over's
        // copy of the history into the working log fails, the history stays.
        AttackCase{"TmpFilledAtTheTakeOver",
                   Scenario().Attack("fill-tmp").Devsim(
                       "--at-call 'call:openat:1=/bin/sh /srv/attack/fill.sh' "
                       "--at-call 'exec:pkill:1=/bin/sh /srv/attack/free.sh'"),
                   kSuccessfulRun,
                   {"attack filled /tmp", "attack freed /tmp"},
                   {"changed /etc/zel_version"},
                   kTraceUpgrade},
        AttackCase{"WritableUpload", Scenario().Attack("writable-upload"), {}, {}, {}, {}},
        AttackCase{"LongUploadName", Scenario().Attack("long-name"), kNothingFound, {}, {}, {}},
        // Root's own links are followed where only root can write: /home at /.
        AttackCase{"HomeIsRootsLink",
                   Scenario().Attack("home-root-link"),
                   kSuccessfulRun,
                   {"mode /data/home/tmp 0 755"},
                   {"created /data/home/tmp"},
                   kTraceUpgrade},
        // In /tmp even root's link may be a second name the account gave it:
        // a RAM disk reached through a link is not the run's to mark, search
        // or unmount.
        AttackCase{"RamdiskIsRootsLink",
                   Scenario().Attack("ramdisk-root-link"),
                   kNothingFound,
                   {"fixed /tmp/ramdisk link"},
                   {},
                   {},
                   false,
                   true,
                   {},
                   {"created /data/ramdisk/vyr-wait-during-startup"}},
        AttackCase{"RamdiskIsRootsLinkToRun",
                   Scenario().Attack("ramdisk-run-link"),
                   kNothingFound,
                   {"fixed /tmp/ramdisk link"},
                   {},
                   {},
                   false,
                   true,
                   {},
                   {"created /run/vyr-wait-during-startup"}},
        AttackCase{"RamdiskIsRootsLinkToRunUnderBusybox",
                   Scenario().Attack("ramdisk-run-link"),
                   kNothingFound,
                   {"fixed /tmp/ramdisk link"},
                   {},
                   {},
                   true,
                   true,
                   {},
                   {"created /run/vyr-wait-during-startup"}},
        AttackCase{"LiveLogIsRootsLink",
                   Scenario().Attack("live-log-root-link"),
                   Join({kBegin,
                         {"Running cleanup to allow for upgrade", "Beginning file system cleanup",
                          "FreeSpace: N", "Required free space: 157286400",
                          "Clearing sys.log because too large. Size: 11000000"},
                         Lines(kCleanupEnough.begin() + 4, kCleanupEnough.end()),
                         kContainerHeader,
                         kRemountsAroundValidator,
                         kSuccess}),
                   {"size /data/log/sys.log 0"},
                   {},
                   kTraceUpgrade},
        // What the run tightens for the validator is put back after it.
        AttackCase{"StagingDirectoryOfTheAccount",
                   Scenario().Attack("staging-others"),
                   kSuccessfulRun,
                   {"mode /home/tmp 1000 777"},
                   {},
                   kTraceUpgrade},
        // An inherited mask never makes what the run creates writable by others.
        AttackCase{"InheritedMaskZero",
                   Scenario().Attack("stale-root-file").Umask("000"),
                   kSuccessfulRun,
                   {"mode /var/log/upgrade_log 0 644", "mode /tmp/vyr-wait-during-startup 0 644"},
                   {},
                   kTraceUpgrade,
                   false,
                   false}),
    [](auto const& info) { return std::string(info.param.label); });

// The hostile neighbour (scripts/hostile-neighbour.sh, which runs any number
// of seeds) on a fixed handful: each seed another account acting at the
// run's calls that reach its entries, on the three devices it rotates
// through, under both userlands. No finding is allowed.
void ExpectNoNeighbourFinding(std::string const& options) {
    auto const run = RunCommand(std::string(ZEL_SOURCE_DIR) +
                                "/scripts/hostile-neighbour.sh --build " + Quote(kBuild) +
                                " --upgrader-build " + Quote(kUpgraderBuild) + " " + options +
                                " 2>&1");
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_NE(run.output.find("hostile-neighbour: 3 runs, 0 findings\n"), std::string::npos)
        << run.output;
}

TEST_F(UpgradeEndToEnd, HostileNeighbourFindsNothingOnFixedSeeds) {
    ExpectNoNeighbourFinding("--runs 3 --seed 1");
}

TEST_F(UpgradeEndToEnd, HostileNeighbourFindsNothingOnFixedSeedsUnderBusybox) {
    std::string const gaps = BusyboxGaps();
    if (!gaps.empty()) GTEST_SKIP() << "devsim --busybox: " << gaps;
    ExpectNoNeighbourFinding("--runs 3 --seed 101 --busybox");
}

TEST_F(UpgradeEndToEnd, WritableUploadIsPassedOverAndSaidSo) {
    Report const r = RunScenario(Scenario().Attack("writable-upload"));
    Lines const log = r.LastRunLog(r.stored_log);
    ASSERT_EQ(log.size(), kNothingFound.size() + 1) << r.stored_log;
    std::string const ignored = log[kCleanupEnough.size() + 1];
    EXPECT_EQ(ignored.rfind("Ignoring upgrade file /tmp/ramdisk//ud", 0), 0u) << ignored;
    EXPECT_NE(ignored.find(": writable by other accounts"), std::string::npos) << ignored;
}

// --- two upgrades at once ---

// An upgrade under way holds the run lock: another upgrader refuses before
// it changes anything, the history included (its lines would land inside the
// running upgrade's log), and says so on standard error and to syslog.
TEST_F(UpgradeEndToEnd, SecondUpgraderRefusesWhileOneRuns) {
    Report const r = RunScenario(Scenario().Setup("upgrader-running.sh"));
    EXPECT_EQ(r.status, 2) << r.console;
    EXPECT_EQ(r.result.rfind("ending exit\nstatus 2\n", 0), 0u) << r.result;
    EXPECT_EQ(r.changes, "");
    EXPECT_EQ(r.trace, "");
    EXPECT_EQ(Split(r.stored_log), kEarlierRun);
    ExpectWitnesses(r, Reached::kNothing);
    EXPECT_EQ(Split(r.syslog), Lines{"err Upgrade Error: another upgrade is running"}) << r.syslog;
    EXPECT_NE(r.console.find("upgrader: Upgrade Error: another upgrade is running"),
              std::string::npos)
        << r.console;
}

// --- the scenarios' harness ---

// The runs start from /, yet a relative path names the caller's directory:
// run-scenario's --out, and devsim's --state and --out behind the scenario
// (the documented `--state s` once made /s on the machine).
TEST_F(UpgradeEndToEnd, RelativePathsNameTheCallersDirectory) {
    zel::test::TempDir dir(kBuild);
    std::string const state = "state-" + dir.path().substr(dir.path().rfind('/') + 1);
    auto const run = RunCommand(
        "cd " + Quote(dir.path()) + " && " + kScenarios + "/run-scenario.sh --build " +
        Quote(kBuild) + " --upgrader-build " + Quote(kUpgraderBuild) +
        " --out report --container none --upgrader upgrade-recover --misuse upgrade.sh --state " +
        state + " --out devsim-report 2>&1");
    EXPECT_EQ(0, WEXITSTATUS(run.status)) << run.output;
    EXPECT_TRUE(PathExists(dir / state + "/upper/var/lib/devsim/boot"));
    EXPECT_EQ("ending exit\nstatus 0\nregister 30000\n", ReadIfThere(dir / "devsim-report/result"));
    EXPECT_TRUE(PathExists(dir / "report/console"));
    EXPECT_FALSE(PathExists("/" + state)) << "made on the machine";
    if (PathExists("/" + state)) zel::test::RemoveTree("/" + state);
}

// --- after a run that was cut short ---

// The stamp of the cut run's start in interrupted.sh, as the log writes it.
std::string const kInterruptionLine = "Upg: earlier upgrade interrupted; it began 2026121 10:00:00";

TEST_F(UpgradeEndToEnd, RecoveryAtStartUpPutsTheDeviceBack) {
    Report const r =
        RunScenario(Scenario().Setup("interrupted.sh").Upgrader("upgrade-recover").Misuse());
    ASSERT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(r.result.rfind("ending exit\nstatus 0\n", 0), 0u) << r.result;
    ExpectAutoStartProgramsBack(r);
    // Neither a reset nor a kill: the device's programs run on.
    ExpectWitnesses(r, Reached::kNothing);
    Lines const stored = Split(r.stored_log);
    ASSERT_EQ(stored.size(), kEarlierRun.size() + 1) << r.stored_log;
    EXPECT_EQ(Lines(stored.begin(), stored.begin() + kEarlierRun.size()), kEarlierRun);
    EXPECT_EQ(Text(stored.back()), kInterruptionLine);
    // upgrade-log counts the cut run from that line alone.
    EXPECT_EQ(ToolEndings(r.stored_log), (Lines{"success", "interrupted"}));
    Lines const changes = r.Changes();
    EXPECT_TRUE(Has(changes, "deleted /var/log/upgrade_log.kept")) << r.changes;
    EXPECT_TRUE(Has(changes, "deleted /home/tmp/fs-validator")) << r.changes;
    EXPECT_FALSE(Has(changes, "deleted /etc/upgrade_started")) << r.changes;
    EXPECT_EQ(r.trace, "");
}

TEST_F(UpgradeEndToEnd, RecoveryChangesNothingWithoutAnInterruption) {
    // No marker; the marker of a run that ended (not in success).
    for (char const* setup : {"upgrade.sh", "marker-only.sh"}) {
        SCOPED_TRACE(setup);
        Report const r = RunScenario(Scenario().Setup(setup).Upgrader("upgrade-recover").Misuse(),
                                     std::string(".") + setup);
        ASSERT_EQ(r.status, 0) << r.console;
        EXPECT_EQ(r.changes, "");
        EXPECT_NE(r.console.find("upgrade-recover: no interrupted upgrade"), std::string::npos)
            << r.console;
    }
}

// Without the start-up recovery, the next run takes the kept history up
// itself: the history, one line for the interruption, then the run, which
// succeeds as on a fresh device.
TEST_F(UpgradeEndToEnd, NextRunTakesTheKeptHistoryUp) {
    Report const r = RunScenario(Scenario().Setup("interrupted.sh"));
    ASSERT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(r.result, kResetResult);
    Lines const stored = Split(r.stored_log);
    ASSERT_GT(stored.size(), kEarlierRun.size() + 1) << r.stored_log;
    EXPECT_EQ(Lines(stored.begin(), stored.begin() + kEarlierRun.size()), kEarlierRun);
    EXPECT_EQ(Text(stored[kEarlierRun.size()]), kInterruptionLine);
    EXPECT_EQ(r.LastRunLog(r.stored_log), kSuccessfulRun);
    EXPECT_EQ(ToolEndings(r.stored_log), (Lines{"success", "interrupted", "success"}));
    EXPECT_TRUE(Has(r.Changes(), "deleted /var/log/upgrade_log.kept")) << r.changes;
    EXPECT_TRUE(Has(r.Changes(), "changed /etc/zel_version")) << "the validator ran";
    ExpectAutoStartProgramsBack(r);
}

// --- the upgrade log over several runs ---

TEST_F(UpgradeEndToEnd, StoredLogKeepsEveryRun) {
    // Without /dev/mem the reset step returns at once, so the device runs
    // three upgrades in a row. The first installs 2.0.1.4, from which the
    // later runs may not start.
    Report const r = RunScenario(Scenario().Runs(3).Devsim("--mem absent"));
    EXPECT_EQ(r.status, 0) << r.console;
    Lines const console = Split(r.console);
    EXPECT_EQ(
        std::count(console.begin(), console.end(), "Unable to open mem: No such file or directory"),
        3);
    Lines exits;
    for (auto const& line : console) {
        if (line.rfind("upgrader exit ", 0) == 0) exits.push_back(line);
    }
    EXPECT_EQ(exits, (Lines{"upgrader exit 1", "upgrader exit 0", "upgrader exit 0"}));

    Lines texts;
    for (auto const& line : Split(r.stored_log)) texts.push_back(Normalized(Text(line)));
    Lines const first =
        Join({kBegin, kCleanupEnough, kContainerHeader, kRemountsAroundValidator, kSuccess});
    Lines const later = Join({kBegin, {kOriginError}});
    Lines expected =
        Join({{"Upg: V0.1.0: Beginning upgrade", "Running cleanup to allow for upgrade",
               "Successful firmware upgrade", ""},
              first,
              later,
              later});
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(ToolEndings(r.stored_log),
              (Lines{"success", "success", "origin-version", "origin-version"}));
}

TEST_F(UpgradeEndToEnd, FailedFinalCopyKeepsTheEarlierStoredLogAndTheRunsLines) {
    Report const r = RunScenario(Scenario().Setup("log-copy-blocked.sh"));
    EXPECT_EQ(Split(r.stored_log), kEarlierRun) << "never replaced by a partial copy, never none";
    Lines const working = Split(r.working_log);
    ASSERT_GE(working.size(), kEarlierRun.size());
    EXPECT_EQ(Lines(working.begin(), working.begin() + kEarlierRun.size()), kEarlierRun);
    Lines const run = Join({kBegin,
                            kCleanupEnough,
                            kContainerHeader,
                            kRemountsAroundValidator,
                            kSuccess,
                            {"Unable to move upgrade_log back to /var/log/"}});
    EXPECT_EQ(r.LastRunLog(r.working_log), run);
    auto const runs = ToolRuns(r.working_log);
    ASSERT_EQ(runs.size(), 2u) << r.working_log;
    EXPECT_EQ(runs[1].ending, zel::upgrade_log::Ending::kSuccess);
    EXPECT_TRUE(runs[1].final_copy_failed);
    EXPECT_FALSE(Has(r.Changes(), "deleted /var/log/upgrade_log"));
    EXPECT_TRUE(Has(r.Changes(), "created /tmp/upgrade_log"));
    // On flash too, for the next run's publish: /tmp may not outlive the run.
    EXPECT_TRUE(Has(r.Changes(), "created /var/log/upgrade_log.unpublished"));
    EXPECT_TRUE(Has(Split(r.syslog), "err Unable to move upgrade_log back to /var/log/")) << r.syslog;
}

// Runs whose final copy failed leave their lines on flash; the next publish
// places them in order, so the stored log holds every run.
TEST_F(UpgradeEndToEnd, EveryRunReachesTheStoredLogAcrossFailedCopies) {
    Report const r = RunScenario(
        Scenario()
            .Setup("log-copy-blocked.sh")
            .Runs(4)
            .Devsim("--mem absent")
            .Between("case $1 in 1|3) rm -rf /var/log/upgrade_log.tmp ;; "
                     "2) mkdir -p /var/log/upgrade_log.tmp/in-the-way ;; esac"));
    EXPECT_EQ(ToolEndings(r.stored_log),
              (Lines{"success", "success", "origin-version", "origin-version", "origin-version"}))
        << r.stored_log;
    Lines const stored = Split(r.stored_log);
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(),
                            [](std::string const& line) {
                                return Text(line) == "Unable to move upgrade_log back to /var/log/";
                            }),
              1)
        << "the blocked success's line; the blocked hand-back logs none";
    EXPECT_TRUE(Has(r.Changes(), "deleted /var/log/upgrade_log.unpublished") ||
                !Has(r.Changes(), "created /var/log/upgrade_log.unpublished"));
}

// --- the router's userland ---

// The board check is one grep through the shell; the refused board shows 12
// as a whole word, which must hold under the machine's grep and busybox's.
TEST_F(UpgradeEndToEnd, BoardCheckRefusesTwelveOnlyAsAWholeWord) {
    zel::test::TempDir scripts(kBuild);  // the sandbox hides the machine's /tmp
    std::string const probe =
        zel::test::TargetCommand(zel::test::SandboxPath(kBuild + "/sim/driver_probe"));
    zel::test::WriteFile(scripts / "boards.sh",
                         "case $(readlink -f \"$(command -v grep)\") in\n"
                         "*/busybox) echo \"busybox's grep\" ;;\n"
                         "*) echo \"the machine's grep\" ;;\n"
                         "esac\n"
                         "mkdir -p /sys/kernel/zelfc\n"
                         "for board in 12 120 312 14; do\n"
                         "    echo \"$board\" > /sys/kernel/zelfc/board\n"
                         "    printf '%s ' \"$board\"\n"
                         "    " +
                             probe +
                             " board-check\n"
                             "done\n"
                             "rm /sys/kernel/zelfc/board\n"
                             "printf 'missing '\n" +
                             probe + " board-check 2> /dev/null\n");
    std::string const verdicts = "12 refused\n120 passes\n312 passes\n14 passes\nmissing passes\n";
    struct Userland {
        char const* option;
        char const* grep;
    } const userlands[] = {{"", "the machine's grep"}, {"--busybox", "busybox's grep"}};
    for (auto const& u : userlands) {
        auto const run = RunCommand(kBuild + "/sim/devsim --quiet " + u.option + " -- /bin/sh " +
                                    scripts / "boards.sh");
        EXPECT_EQ(run.output, std::string(u.grep) + "\n" + verdicts) << u.option;
    }
}

TEST_F(UpgradeEndToEnd, BusyboxUserlandRunsTheUpgrade) {
    std::string const gaps = BusyboxGaps();
    if (!gaps.empty()) GTEST_SKIP() << "devsim --busybox: " << gaps;
    Report const r = RunScenario(Scenario().Setup("hostile-uploads.sh").Devsim("--busybox"));
    ASSERT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(r.result, kResetResult);
    EXPECT_EQ(r.LastRunLog(r.stored_log),
              Join({kBegin, kCleanupEnough, kContainerHeader, kRemountsAroundValidator, kSuccess}));
    EXPECT_EQ(Split(r.trace), kTraceUpgrade);
    ExpectWitnesses(r, Reached::kCompanions);
    ExpectAutoStartProgramsBack(r);
    EXPECT_TRUE(Has(r.Entries("/tmp"), "/tmp/-ud1"));
    EXPECT_FALSE(Has(r.Entries("/tmp"), "/tmp/udev"));
}

// --- power cuts: every cut point of a successful upgrade ---

// The sweep: a successful upgrade on a device that keeps its state across
// boots is cut at every line of its working log, at every program it
// starts and at every rename, unlink and fsync it makes on flash, each once.
// After each cut the device boots and runs upgrade-recover, then boots
// again with the same upload and runs the upgrader. ZEL_SWEEP: "ci" (the
// default) runs the 1.9 origin under the machine's tools and a fixed sample
// of the others, each without the unlinks inside a run of them (the
// cleanup removes trees one entry at a time: the first and last of each run
// stay); "full" every point of all four; "off" none (scripts/test.sh's other
// stages).
struct SweepCase {
    char const* label;
    bool origin_1889;
    bool busybox;
    int shard;  // cut points i with i % kSweepShards == shard
    bool sampled_in_ci;
};

constexpr int kSweepShards = 12;
// Of a sampled origin and userland, CI cuts at every this-many-th point.
constexpr int kSweepSample = 9;

void PrintTo(SweepCase const& c, std::ostream* os) { *os << c.label << "/" << c.shard; }

// The points CI may take: all but the unlinks inside a run of unlinks.
Lines CiCandidates(Lines const& points) {
    auto unlink = [&](std::size_t i) {
        return i < points.size() && points[i].rfind("unlink:", 0) == 0;
    };
    Lines candidates;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!(unlink(i) && i > 0 && unlink(i - 1) && unlink(i + 1)))
            candidates.push_back(points[i]);
    }
    return candidates;
}

// ZEL_SWEEP_LAST=N: only the run's last N cut points (scripts/mutants.sh
// cuts around the publish alone).
Lines OnlyAsked(Lines const& points) {
    char const* last = std::getenv("ZEL_SWEEP_LAST");
    std::size_t const n = last == nullptr ? 0 : std::strtoul(last, nullptr, 10);
    if (n == 0 || n >= points.size()) return points;
    return Lines(points.end() - static_cast<long>(n), points.end());
}

class PowerCutSweep : public UpgradeEndToEnd, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(PowerCutSweep, HistoryProgramsAndTheNextRunSurviveEveryCut) {
    SweepCase const& c = GetParam();
    std::string const mode = SweepMode();
    if (mode == "off") GTEST_SKIP() << "ZEL_SWEEP=off";
    if (mode == "ci" && c.sampled_in_ci && c.shard != 0) GTEST_SKIP() << "sampled in CI";
    if (c.busybox) {
        std::string const gaps = BusyboxGaps();
        if (!gaps.empty()) GTEST_SKIP() << "devsim --busybox: " << gaps;
    }
    Scenario const base =
        c.origin_1889 ? Scenario().Setup("origin-1889.sh").Upgrader("upgrader_fixture_digests")
                      : Scenario();
    std::string const devsim = std::string(c.busybox ? "--busybox " : "") + "--time-scale 0.1";

    Report const counted = RunScenario(base.Devsim(devsim + " --count-cut-points"), ".count");
    ASSERT_EQ(counted.result.rfind("ending reset", 0), 0u) << counted.console;
    Lines const all = Split(counted.cut_points);
    ASSERT_GT(all.size(), 20u) << counted.cut_points;
    Lines const points = mode == "ci" ? CiCandidates(OnlyAsked(all)) : OnlyAsked(all);
    std::vector<std::size_t> const places = SortedPlaces(points);

    std::ostringstream table;
    table << "cut point              | ending    | history on flash | after recovery | next run\n";
    int cuts = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // CI's sample of this run is its shard 0's alone; otherwise each
        // shard takes its share.
        bool const chosen = mode == "ci" && c.sampled_in_ci
                                ? places[i] % kSweepSample == 0
                                : static_cast<int>(places[i] % kSweepShards) == c.shard;
        if (!chosen) continue;
        std::string const& point = points[i];
        SCOPED_TRACE("cut at " + point);
        ++cuts;
        // A state of this shard's own: shards run side by side.
        std::string const state = kBuild + "/e2e/sweep-state/" + c.label + "_" +
                                  std::to_string(c.shard) + "/" + FileWord(point);
        zel::test::RemoveTree(state);
        std::string const on_state = devsim + " --state " + state;

        Report const cut =
            RunScenario(base.Devsim(on_state + " --power-cut " + point), "." + FileWord(point));
        bool const was_cut = cut.result.rfind("ending power cut", 0) == 0;
        AfterFault const after =
            BootAfterFault(base, on_state, cut, c.origin_1889, FileWord(point));
        table << point << std::string(point.size() < 23 ? 23 - point.size() : 1, ' ') << "| "
              << (was_cut ? "power cut" : "no cut   ") << " | " << AfterFaultColumns(after) << "\n";
    }
    std::cout << c.label << ", shard " << c.shard << ": " << cuts << " of " << all.size()
              << " cut points\n"
              << table.str() << std::flush;
}

std::vector<SweepCase> SweepCases() {
    struct Combination {
        char const* label;
        bool origin_1889, busybox, sampled;
    } const combinations[] = {
        {"Origin19", false, false, false},
        {"Origin19Busybox", false, true, true},
        {"Origin1889", true, false, true},
        {"Origin1889Busybox", true, true, true},
    };
    std::vector<SweepCase> cases;
    for (auto const& combination : combinations) {
        for (int shard = 0; shard < kSweepShards; ++shard) {
            cases.push_back({combination.label, combination.origin_1889, combination.busybox, shard,
                             combination.sampled});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cuts, PowerCutSweep, ::testing::ValuesIn(SweepCases()),
                         [](auto const& info) {
                             return std::string(info.param.label) + "_" +
                                    std::to_string(info.param.shard);
                         });

// The watchdog runs out while the validator runs: a reset is a cut like any
// other, and the device comes back.
TEST_F(UpgradeEndToEnd, WatchdogRunningOutDuringTheValidatorIsRecovered) {
    std::string const state = kBuild + "/e2e/sweep-state/watchdog";
    zel::test::RemoveTree(state);
    std::string const on_state = "--time-scale 0.1 --state " + state;
    Report const cut =
        RunScenario(Scenario().Setup("validator-outlives-watchdog.sh").Devsim(on_state), ".cut");
    EXPECT_EQ(cut.result.rfind("ending reset", 0), 0u) << cut.result;
    EXPECT_EQ(PostLines(cut, "kept "), kEarlierRun) << cut.post;
    EXPECT_TRUE(Has(cut.Post(), "program /sbin/zel_monitor.disabled")) << cut.post;

    Report const recovered = RunScenario(
        Scenario().Container("none").Upgrader("upgrade-recover").Misuse().Devsim(on_state),
        ".recover");
    ASSERT_EQ(recovered.status, 0) << recovered.console;
    ExpectAutoStartProgramsBack(recovered);
    Lines const after = Split(recovered.stored_log);
    EXPECT_TRUE(StartsWith(after, kEarlierRun)) << recovered.stored_log;
    EXPECT_EQ(InterruptionLines(after), 1u) << recovered.stored_log;
    EXPECT_TRUE(Has(recovered.Post(), "marker /etc/upgrade_started"));

    Report const next = RunScenario(Scenario().Devsim(on_state), ".next");
    EXPECT_EQ(next.result.rfind("ending reset", 0), 0u) << next.result;
    EXPECT_EQ(next.LastRunLog(next.stored_log), kSuccessfulRun) << next.stored_log;
    EXPECT_EQ(InterruptionLines(Split(next.stored_log)), 1u);
}

}  // namespace
