// The end-to-end tests' runs of the upgrader on the simulated router: a
// Scenario value run through sim/scenarios/run-scenario.sh, devsim's report
// read back, the upgrade-log texts the runs are held against, and what the
// sweeps (power cuts, failed calls) check after each boot of a kept device:
// the earlier history whole on flash, the recovery, the next run. Used by
// src/driver/upgrade_e2e_test.cpp and src/driver/fault_sweep_e2e_test.cpp.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace zel::e2e {

using Lines = std::vector<std::string>;

// Inline, so that they are ready before the constants of any file that
// includes this one and builds on them.
inline std::string const kBuild = ZEL_BINARY_DIR;
/// A cross build's scenarios run the router binary and its fixture-digest twin.
inline std::string const kUpgraderBuild = ZEL_UPGRADER_BINARY_DIR;
inline std::string const kScenarios = ZEL_SOURCE_DIR "/sim/scenarios";

Lines Split(std::string const& text);
bool Has(Lines const& lines, std::string const& line);
Lines Join(std::initializer_list<Lines> parts);
bool StartsWith(Lines const& lines, Lines const& head);

bool AllDigits(std::string const& text);
/// The text of an upgrade-log line: what follows its stamp ("2026124 09:05:03 - ").
std::string Text(std::string const& line);
/// Measured free space varies from run to run; the other numbers do not.
std::string Normalized(std::string const& text);
std::string ReadIfThere(std::string const& path);
std::string Quote(std::string const& text);

struct Scenario {
    std::string setup = "upgrade.sh";
    std::string container = "good";
    unsigned long container_size = 0;  // 0: the default 22 MiB
    std::string upload_dir;
    std::string upgrader = "upgrader";
    bool misuse = false;
    int runs = 1;
    std::string between;  // a command run between the runs
    std::string devsim;   // further devsim options
    std::string plant;   // the kind the planted-*.sh scenarios plant (ZEL_PLANT)
    std::string attack;  // attacks.sh's ZEL_ATTACK
    std::string umask;   // the upgrader's inherited file-creation mask (ZEL_UMASK)

    Scenario Setup(std::string v) const { return With(&Scenario::setup, std::move(v)); }
    Scenario Container(std::string v) const { return With(&Scenario::container, std::move(v)); }
    Scenario Size(unsigned long v) const { return With(&Scenario::container_size, v); }
    Scenario UploadDir(std::string v) const { return With(&Scenario::upload_dir, std::move(v)); }
    Scenario Upgrader(std::string v) const { return With(&Scenario::upgrader, std::move(v)); }
    Scenario Misuse() const { return With(&Scenario::misuse, true); }
    Scenario Runs(int v) const { return With(&Scenario::runs, v); }
    Scenario Between(std::string v) const { return With(&Scenario::between, std::move(v)); }
    Scenario Devsim(std::string v) const { return With(&Scenario::devsim, std::move(v)); }
    Scenario Plant(std::string v) const { return With(&Scenario::plant, std::move(v)); }
    Scenario Attack(std::string v) const {
        return With(&Scenario::attack, std::move(v)).Setup("attacks.sh");
    }
    Scenario Umask(std::string v) const { return With(&Scenario::umask, std::move(v)); }

  private:
    template <typename T>
    Scenario With(T Scenario::*field, T value) const {
        Scenario copy = *this;
        copy.*field = std::move(value);
        return copy;
    }
};

struct Report {
    int status = -1;  // run-scenario's, that is devsim's, exit status
    std::string result, trace, syslog, changes, stored_log, working_log, post, console;
    std::string cut_points;   // devsim --count-cut-points
    std::string fail_points;  // devsim --count-fail-points

    Lines Changes() const { return Split(changes); }
    Lines Post() const { return Split(post); }

    /// The stored log's lines of the last run, without their stamps, with the
    /// measured free space as N: what the run logged, in order.
    Lines LastRunLog(std::string const& log) const;
    /// The free space the cleanup measured last.
    unsigned long LastMeasurement() const;
    /// Entries left in a staging or upload directory, as the post script lists them.
    Lines Entries(std::string const& dir) const;
};

/// ZEL_E2E_BUSYBOX=1: every case with busybox's applets as the shell and tools.
bool Busybox();

/// Runs the scenario; its report goes to the build's e2e/ under the current
/// test's name and `suffix`.
Report RunScenario(Scenario const& s, std::string const& suffix = "");

/// What keeps the sandbox's busybox from standing for the router's userland:
/// an applet the upgrader needs that is missing, or a stand-in tool that the
/// shell bypasses for its own applet. Empty when there is nothing.
std::string BusyboxGaps();

// --- what the runs log ---

inline Lines const kBegin = {"Upg: V0.1.0: Beginning upgrade"};
/// The default device has ample space: the cleanup stops after its first stage.
inline Lines const kCleanupEnough = {"Running cleanup to allow for upgrade",
                              "Beginning file system cleanup",
                              "FreeSpace: N",
                              "Required free space: 157286400",
                              "Clearing unused static files",
                              "Enough space created after clearing static files",
                              "FreeSpace: N",
                              "Required: 157286400"};
inline Lines const kContainerHeader = {"Version 2",
                                "Upgrade Name: ZEL 2.0.1.4 upgrade",
                                "Release Name: 2.0.1.4",
                                "File Date: 20261201",
                                "Upgrade ID: 20104",
                                "Upgrade file size 23067904"};
inline Lines const kRemountsAroundValidator = {"Remounted FS as non compression",
                                        "Remounted FS as zlib compression"};
inline Lines const kSuccess = {"Successful firmware upgrade", ""};
/// The stored log's earlier run on every scenario device.
inline Lines const kEarlierRun = {"2025061 09:14:02 - Upg: V0.1.0: Beginning upgrade",
                           "2025061 09:14:09 - Running cleanup to allow for upgrade",
                           "2025061 09:15:40 - Successful firmware upgrade", ""};
inline std::string const kOriginError = "Upgrade Error: Modem is not running valid origin version";
inline Lines const kSuccessfulRun =
    Join({kBegin, kCleanupEnough, kContainerHeader, kRemountsAroundValidator, kSuccess});

/// What the device's programs recorded (device.sh, zel-companion, fs-validator).
Lines Events(Report const& r);

/// The auto-start programs are under their own names (as post.sh lists them).
void ExpectAutoStartProgramsBack(Report const& r);
bool AutoStartProgramsBack(Report const& r);

// --- the sweeps: a kept device booted again after each fault ---

/// ZEL_SWEEP: "ci" (the default), "full" or "off".
std::string SweepMode();
/// `text` as a piece of a file name.
std::string FileWord(std::string text);
/// Lines with a prefix of post.sh's, the prefix taken off.
Lines PostLines(Report const& r, std::string const& prefix);
/// Each point's place in the sorted list. Programs of one pipeline start
/// together (`cat | grep`), so two counting runs may list them in either
/// order; shards and CI's samples go by this place, which does not change.
std::vector<std::size_t> SortedPlaces(Lines const& points);
/// Every line is whole: stamped, or empty after a text that ended in a line
/// feed. The earlier history's first line is there once.
bool Untorn(Lines const& lines);
std::size_t InterruptionLines(Lines const& lines);

/// What a run that was cut or faulted left, and the two boots after it:
/// one that runs upgrade-recover, then one that runs the upgrade again
/// with the same upload.
struct AfterFault {
    bool history_kept = false;  ///< the faulted run left the history aside
    bool history_ok = false;    ///< ... kept exactly, or at the head of the stored log, untorn
    bool recover_ok = false;    ///< the recovery put the history and the programs back
    bool refused = false;       ///< the next run refused an upgraded 1.9 origin
    bool next_ok = false;       ///< the next run succeeded (or refused an upgraded origin)
    Report recovered, next;
};

/// After `faulted`, a run of `base` on the state `on_state` (devsim options
/// naming it), checks the flash, then boots twice. `name` tells the
/// reports apart; a 1.8.8.9 origin is still one after its validator ran.
AfterFault BootAfterFault(Scenario const& base, std::string const& on_state, Report const& faulted,
                          bool origin_1889, std::string const& name);

/// The table's columns for the three steps of an AfterFault.
std::string AfterFaultColumns(AfterFault const& a);

}  // namespace zel::e2e
