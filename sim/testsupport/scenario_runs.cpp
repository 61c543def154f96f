/*
 * Runs the upgrader end to end by building a run-scenario.sh command line from a Scenario, running
 * it, and reading each file the script leaves in the per-test output directory back into a Report.
 * The line helpers split those files into Lines and strip upgrade-log stamps, so that LastRunLog,
 * Untorn and InterruptionLines can compare texts with the expected constants. BootAfterFault
 * chains two more RunScenario calls after a faulted report, first the recovery and then the next
 * run, and AfterFaultColumns turns its flags into one table row.
 */
#include "scenario_runs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "test_support.h"

namespace zel::e2e {

using test::PathExists;
using test::ReadFile;
using test::RunCommand;


// The empty string fails, which lets Text reject a line that starts with a space and lets
// Normalized keep a bare "FreeSpace: ".
bool AllDigits(std::string const& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// getline drops each line feed and yields no trailing empty line, so "a\n\nb\n" gives {"a", "",
// "b"}.
Lines Split(std::string const& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Has(Lines const& lines, std::string const& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (Lines const& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

bool StartsWith(Lines const& lines, Lines const& head) {
    return lines.size() >= head.size() && std::equal(head.begin(), head.end(), lines.begin());
}

// The stamp is checked by position. For "2025061 09:14:02 - Upg: ..." the first space is at 7, the
// colons are at 10 and 13, " - " is at 16 and the text starts at 19. Any other line, including an
// empty one, comes back unchanged.
std::string Text(std::string const& line) {
    auto const space = line.find(' ');
    bool const stamped = space != std::string::npos && line.size() >= space + 12 &&
                         AllDigits(line.substr(0, space)) &&
                         line.compare(space + 9, 3, " - ") == 0 && line[space + 3] == ':' &&
                         line[space + 6] == ':';
    return stamped ? line.substr(space + 12) : line;
}

// Only "FreeSpace: " followed by nothing but digits becomes "FreeSpace: N"; "Required free space:
// 157286400" is left as it is.
std::string Normalized(std::string const& text) {
    std::string const measured = "FreeSpace: ";
    return text.rfind(measured, 0) == 0 && AllDigits(text.substr(measured.size())) ? "FreeSpace: N"
                                                                                   : text;
}

std::string ReadIfThere(std::string const& path) { return PathExists(path) ? ReadFile(path) : ""; }

std::string Quote(std::string const& text) { return "'" + text + "'"; }

Lines Report::LastRunLog(std::string const& log) const {
    Lines texts;
    for (std::string const& line : Split(log)) {
        std::string const text = Text(line);
        // Each begin line restarts the collection, so the result runs from the last begin line to
        // the end. With no begin line, the whole log comes back.
        if (text == "Upg: V0.1.0: Beginning upgrade") texts.clear();
        texts.push_back(Normalized(text));
    }
    return texts;
}

// 14 is the length of " - FreeSpace: ". Later values overwrite earlier ones, and the result is 0
// when none appears. std::stoul throws if no digit follows the marker.
unsigned long Report::LastMeasurement() const {
    unsigned long value = 0;
    for (std::string const& line : Split(stored_log)) {
        auto at = line.find(" - FreeSpace: ");
        if (at != std::string::npos) value = std::stoul(line.substr(at + 14));
    }
    return value;
}

// For dir "/up", "entry /up/a" gives "/up/a" once the 6-character "entry " is dropped; "entry
// /up/d/b" is skipped as not being directly in the directory.
Lines Report::Entries(std::string const& dir) const {
    Lines entries;
    for (std::string const& line : Post()) {
        std::string const prefix = "entry " + dir + "/";
        if (line.rfind(prefix, 0) == 0 && line.find('/', prefix.size()) == std::string::npos) {
            entries.push_back(line.substr(6));
        }
    }
    return entries;
}

bool Busybox() {
    char const* value = std::getenv("ZEL_E2E_BUSYBOX");
    return value != nullptr && std::string(value) == "1";
}

Report RunScenario(Scenario const& s, std::string const& suffix) {
    auto const* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + suffix;
    // Parameterised test names contain '/', which would otherwise nest directories under e2e/.
    std::replace(name.begin(), name.end(), '/', '_');
    std::string const out = kBuild + "/e2e/" + name;
    // ReadIfThere turns missing files into empty strings, so a file left over from an earlier run
    // would otherwise be read back as this run's.
    test::RemoveTree(out);

    std::string command = kScenarios + "/run-scenario.sh --build " + Quote(kBuild) + " --out " +
                          Quote(out) + " --container " + s.container + " --upgrader " + s.upgrader +
                          " --upgrader-build " + Quote(kUpgraderBuild);
    if (!s.plant.empty()) command = "ZEL_PLANT=" + s.plant + " " + command;
    if (!s.attack.empty()) command = "ZEL_ATTACK=" + s.attack + " " + command;
    if (!s.umask.empty()) command = "ZEL_UMASK=" + s.umask + " " + command;
    if (s.container_size != 0) command += " --container-size " + std::to_string(s.container_size);
    if (!s.upload_dir.empty()) command += " --upload-dir " + s.upload_dir;
    if (s.misuse) command += " --misuse";
    if (s.runs != 1) command += " --runs " + std::to_string(s.runs);
    if (!s.between.empty()) command += " --between " + Quote(s.between);
    // devsim is appended unquoted so that it can carry several devsim options.
    command += " " + s.setup + " " + s.devsim;
    if (Busybox()) command += " --busybox";

    Report r;
    auto const run = RunCommand(command + " 2>&1");
    // -1 when the script did not exit normally, for example when a signal ended it.
    r.status = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
    r.result = ReadIfThere(out + "/result");
    r.trace = ReadIfThere(out + "/trace");
    r.syslog = ReadIfThere(out + "/syslog");
    r.changes = ReadIfThere(out + "/changes");
    r.stored_log = ReadIfThere(out + "/stored_upgrade_log");
    r.working_log = ReadIfThere(out + "/upgrade_log");
    r.post = ReadIfThere(out + "/post");
    r.cut_points = ReadIfThere(out + "/cut_points");
    r.fail_points = ReadIfThere(out + "/fail_points");
    r.console = ReadIfThere(out + "/console") + run.output;
    return r;
}

std::string BusyboxGaps() {
    auto const probe = RunCommand(
        kBuild +
        "/sim/devsim --quiet --busybox -- sh -c '"
        "pkill -0 no-such-process; [ $? -eq 1 ] || echo \"pkill is not an applet\"; "
        "type mount | grep -q /usr/local/sbin/mount || echo \"the mount applet shadows the "
        "stand-in\"' 2>/dev/null");
    return probe.output;
}

// --- what the runs log ---

Lines Events(Report const& r) {
    Lines events;
    for (std::string const& line : r.Post()) {
        if (line.rfind("event ", 0) == 0) events.push_back(line.substr(6));
    }
    return events;
}

namespace {

constexpr char const* kAutoStartPrograms[] = {"/sbin/zel_monitor", "/usr/sbin/zelsshd",
                                              "/sbin/nvlogger"};

}  // namespace

void ExpectAutoStartProgramsBack(Report const& r) {
    Lines const post = r.Post();
    for (char const* program : kAutoStartPrograms) {
        EXPECT_TRUE(Has(post, std::string("program ") + program)) << r.post;
        EXPECT_FALSE(Has(post, std::string("program ") + program + ".disabled")) << r.post;
    }
}

// The same check as ExpectAutoStartProgramsBack, but as a bool, so that it can feed recover_ok
// without reporting failures of its own.
bool AutoStartProgramsBack(Report const& r) {
    Lines const post = r.Post();
    return std::all_of(std::begin(kAutoStartPrograms), std::end(kAutoStartPrograms),
                       [&](char const* program) {
                           return Has(post, std::string("program ") + program) &&
                                  !Has(post, std::string("program ") + program + ".disabled");
                       });
}

// --- the sweeps ---

std::string SweepMode() {
    char const* value = std::getenv("ZEL_SWEEP");
    // An empty value counts as unset; any other value is returned without checking.
    return value == nullptr || *value == '\0' ? "ci" : value;
}

std::string FileWord(std::string text) {
    for (char& c : text) {
        if (c == ':' || c == '/') c = '_';
    }
    return text;
}

Lines PostLines(Report const& r, std::string const& prefix) {
    Lines found;
    for (auto const& line : r.Post()) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    }
    return found;
}

// Duplicates share the place of their first sorted copy: {"b", "a", "b"} sorts to {"a", "b", "b"}
// and gives {1, 0, 1}.
std::vector<std::size_t> SortedPlaces(Lines const& points) {
    Lines sorted = points;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::size_t> places;
    for (auto const& point : points) {
        places.push_back(static_cast<std::size_t>(
            std::lower_bound(sorted.begin(), sorted.end(), point) - sorted.begin()));
    }
    return places;
}

bool Untorn(Lines const& lines) {
    for (auto const& line : lines) {
        // A non-empty line that Text leaves unchanged carries no stamp.
        if (!line.empty() && Text(line) == line) return false;
    }
    // Zero copies of the history's first line means the history is gone; two means it was written
    // twice.
    return std::count(lines.begin(), lines.end(), kEarlierRun[0]) == 1;
}

std::size_t InterruptionLines(Lines const& lines) {
    return std::count_if(lines.begin(), lines.end(), [](auto const& line) {
        return Text(line).rfind("Upg: earlier upgrade interrupted; it began ", 0) == 0;
    });
}

AfterFault BootAfterFault(Scenario const& base, std::string const& on_state, Report const& faulted,
                          bool origin_1889, std::string const& name) {
    AfterFault a;
    // Right after the fault: the earlier history is whole on flash, kept or stored.
    Lines const kept = PostLines(faulted, "kept ");
    Lines const stored = Split(faulted.stored_log);
    a.history_kept = !kept.empty();
    // The stored log holds a run after the history: the run handed its log
    // back (a kept copy beside it is left over, not an interruption).
    bool const handed_back =
        StartsWith(stored, kEarlierRun) &&
        std::any_of(stored.begin() + static_cast<long>(kEarlierRun.size()), stored.end(),
                    [](std::string const& line) { return Text(line) == kBegin[0]; });
    // When kept, the copy must equal the history line for line, and any stored log must still
    // start with it. When not kept, the stored log must start with the history and be untorn.
    a.history_ok = a.history_kept
                       ? kept == kEarlierRun && (stored.empty() || StartsWith(stored, kEarlierRun))
                       : StartsWith(stored, kEarlierRun) && Untorn(stored);
    EXPECT_TRUE(a.history_ok) << faulted.stored_log << "\nkept:\n"
                              << ::testing::PrintToString(kept);

    // The start-up recovery.
    a.recovered =
        RunScenario(base.Container("none").Upgrader("upgrade-recover").Misuse().Devsim(on_state),
                    "." + name + ".recover");
    Lines const after = Split(a.recovered.stored_log);
    a.recover_ok = a.recovered.status == 0 && StartsWith(after, kEarlierRun) && Untorn(after) &&
                   PostLines(a.recovered, "kept ").empty() && AutoStartProgramsBack(a.recovered) &&
                   Has(a.recovered.Post(), "marker /etc/upgrade_started") ==
                       Has(faulted.Post(), "marker /etc/upgrade_started");
    EXPECT_TRUE(a.recover_ok) << a.recovered.console << a.recovered.post << a.recovered.stored_log;
    ExpectAutoStartProgramsBack(a.recovered);

    // The next run: as on a fresh device, after the history and at most one
    // interruption line (exactly one when the faulted run left the history
    // kept and had not handed its log back).
    Lines const version = PostLines(a.recovered, "version ");
    bool const upgraded = !version.empty() && version[0] == "2.0.1.4";
    a.next = RunScenario(base.Devsim(on_state), "." + name + ".next");
    Lines const final_log = Split(a.next.stored_log);
    // A 1.9 router the validator upgraded is no longer a valid origin; a
    // 1.8.8.9 one is still told by the digest of its unchanged /usr/bin/vyr.
    a.refused = upgraded && !origin_1889;
    Lines const expected = a.refused ? Join({kBegin, {kOriginError}}) : kSuccessfulRun;
    a.next_ok = a.next.result.rfind("ending reset", 0) == 0 && StartsWith(final_log, kEarlierRun) &&
                Untorn(final_log) &&
                InterruptionLines(final_log) == (a.history_kept && !handed_back ? 1u : 0u) &&
                a.next.LastRunLog(a.next.stored_log) == expected;
    EXPECT_TRUE(a.next_ok) << a.next.console << a.next.stored_log;
    return a;
}

std::string AfterFaultColumns(AfterFault const& a) {
    // The cells are padded to fixed widths, 16 and 14 characters, so that the rows line up.
    std::string const history = a.history_ok
                                    ? (a.history_kept ? "kept aside      " : "stored          ")
                                    : "BROKEN          ";
    std::string const recovery = a.recover_ok ? "restored      " : "BROKEN        ";
    std::string const next =
        a.next_ok ? (a.refused ? "origin refused (upgraded)" : "success") : "BROKEN";
    return history + " | " + recovery + " | " + next;
}

}  // namespace zel::e2e
