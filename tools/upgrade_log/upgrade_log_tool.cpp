/*
 * Runs the upgrade-log command: parses the arguments, reads every log found under the given paths,
 * and writes the chosen report. LogTree walks the paths and hands each log and each problem to
 * LogReader, which reads on `jobs` threads. LogReader calls back with each file's runs, its end
 * and its problems. Every run that RunSelection keeps goes to the summary, to the JSON or CSV
 * writer, and to FleetRuns when a page is asked for. Only after LogReader::Finish are the summary,
 * the JSON closing and the page written and the exit status chosen.
 */
#include "upgrade_log/upgrade_log_tool.h"

#include <cstdio>
#include <fstream>

#include "upgrade_log/fleet_summary.h"
#include "upgrade_log/log_files.h"
#include "upgrade_log/log_reader.h"
#include "upgrade_log/log_runs.h"
#include "upgrade_log/report.h"
#include "upgrade_log/run_selection.h"

namespace zel::upgrade_log {

namespace {

// Printed in full for --help and after every misuse message.
constexpr char kUsage[] =
    "usage: upgrade-log [--json | --csv] [--html REPORT.html] [--since DATE]\n"
    "                   [--release R]... [--jobs N] PATH...\n"
    "\n"
    "Splits upgrade logs (/var/log/upgrade_log of each router) into runs and tells\n"
    "how each run ended: success, validator-failed, extraction-failed,\n"
    "container-rejected, no-upload, not-enough-space, cleanup-failed, board,\n"
    "origin-version, misuse, interrupted or unknown.\n"
    "\n"
    "PATH is a log file or a directory searched recursively; gzip-compressed\n"
    "logs are read too. A router is named by its file's name, or by the file's\n"
    "path below a directory PATH, without \".gz\". Files that cannot be read or\n"
    "are not upgrade logs are reported on standard error and skipped. A file or\n"
    "directory reached again by another name (a link, a second hard link) is\n"
    "read once. A line longer than 16 KiB is no line the upgrader writes: it is\n"
    "dropped and counted as junk.\n"
    "\n"
    "  (default)     a summary: per router the runs and the last run's ending;\n"
    "                over the fleet the endings per release, the top failure\n"
    "                reasons, the routers whose last two runs failed, the\n"
    "                interrupted runs, and each stage's median and 90th\n"
    "                percentile time\n"
    "  --json        every run as an object, then the summary\n"
    "  --csv         every run as a row\n"
    "  --html FILE   also write a page that opens offline: the charts (a click\n"
    "                on a bar lists the routers behind it), a search for router\n"
    "                names, tables that sort and filter by release, ending and\n"
    "                date, and per router its runs and their log lines\n"
    "  --since DATE  count only the runs begun on or after DATE: 2026-12-04 or\n"
    "                2026-12-04T09:30:00, the routers' local time as logged\n"
    "  --release R   count only the runs of release R (as its header names it);\n"
    "                give it again for more releases\n"
    "  --jobs N      read the files on N threads (1 to 64; 1 by default); the\n"
    "                output is the same whatever N is\n"
    "  --help        this text\n"
    "\n"
    "Stage times are whole seconds between logged lines: the cleanup from its\n"
    "first line to its last measurement; the extraction and the validator only\n"
    "when compression was switched off for them, whose second remount line\n"
    "separates the two.\n"
    "\n"
    "Exit status: 0 when at least one log was read, 1 when none could be, 2 on\n"
    "misuse, 3 when the page or standard output could not be written.\n";

constexpr int kMaxJobs = 64;

// Every argument error returns through here, before any path is visited.
int Misuse(std::ostream& err, std::string const& what) {
    err << "upgrade-log: " << what << "\n" << kUsage;
    return kExitUsage;
}

}  // namespace

int RunUpgradeLogTool(std::vector<std::string> const& args, std::ostream& out, std::ostream& err) {
    enum class Format { kSummary, kJson, kCsv } format = Format::kSummary;
    std::string html;
    std::vector<std::string> paths;
    RunSelection selection;
    int jobs = 1;
    // After "--", every argument is a path, even one starting with '-'.
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string const& arg = args[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--help") {
            out << kUsage;
            return kExitOk;
        } else if (options && (arg == "--json" || arg == "--csv")) {
            Format const wanted = arg == "--json" ? Format::kJson : Format::kCsv;
            // Repeating the same format is allowed; only --json together with --csv is refused.
            if (format != Format::kSummary && format != wanted) {
                return Misuse(err, "--json and --csv exclude each other");
            }
            format = wanted;
        } else if (options && arg == "--html") {
            if (i + 1 == args.size()) return Misuse(err, "--html needs a file name");
            // The next argument is taken as the value whatever it looks like, so "--html --json"
            // names a page called "--json".
            html = args[++i];
        } else if (options && arg == "--since") {
            if (i + 1 == args.size()) return Misuse(err, "--since needs a date");
            selection.since = ParseSince(args[++i]);
            if (!selection.since) return Misuse(err, "--since: not a date: " + args[i]);
        } else if (options && arg == "--release") {
            if (i + 1 == args.size()) return Misuse(err, "--release needs a release");
            // A set, so a release given twice counts once.
            selection.releases.insert(args[++i]);
        } else if (options && arg == "--jobs") {
            if (i + 1 == args.size()) return Misuse(err, "--jobs needs a number");
            std::string const& number = args[++i];
            // Allowing at most three digits keeps std::stoi inside int range. "065" still passes
            // the digit check and is then refused as 65.
            if (number.empty() || number.size() > 3 ||
                number.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(number) < 1 || std::stoi(number) > kMaxJobs) {
                return Misuse(err, "--jobs: not a number from 1 to " + std::to_string(kMaxJobs) +
                                       ": " + number);
            }
            jobs = std::stoi(number);
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return Misuse(err, "unknown option " + arg);
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.empty()) return Misuse(err, "no log given");

    FleetSummary summary;
    JsonWriter json(out);
    if (format == Format::kJson) json.Begin();
    if (format == Format::kCsv) WriteCsvHeader(out);

    FleetRuns fleet;
    // Runs that RunSelection drops are dropped from every output, so the summary, JSON, CSV and
    // page agree on the runs counted.
    auto const take = [&](std::string const& file, std::string const& router,
                          std::vector<Run> const& runs) {
        for (Run const& run : runs) {
            if (!selection.Selects(run)) continue;
            summary.Add(router, file, run);
            if (format == Format::kJson) json.Run(file, router, run);
            if (format == Format::kCsv) WriteCsvRun(out, file, router, run);
            if (!html.empty()) fleet.Add(router, file, run);
        }
    };
    auto const report = [&err](std::string const& path, std::string const& why) {
        err << "upgrade-log: " << path << ": " << why << ", skipped\n";
    };
    auto const end = [&](std::string const& file, std::string const&, LogEnd const& log) {
        // A log that failed before yielding any run is skipped and not counted. CountLog below is
        // what Logs() counts, and it adds the log's junk lines.
        if (!log.ok && log.runs == 0) {
            report(file, log.error);
            return;
        }
        // A long log that fails late: its runs so far are already counted.
        if (!log.ok) err << "upgrade-log: " << file << ": " << log.error << ", the rest skipped\n";
        summary.CountLog(log.junk_lines);
    };
    // FleetRuns's head and tail line limits are passed only when a page is written, and 0
    // otherwise.
    bool const lines = !html.empty();
    LogReader reader(jobs, lines ? fleet.Limits().head_lines : 0,
                     lines ? fleet.Limits().tail_lines : 0, LogSink{take, end, report});
    // Walk problems go through the reader as well, so they reach standard error among the files'
    // own messages in the same order whatever the jobs count.
    LogTree tree(
        [&reader](FoundLog& log) { reader.Add(log); },
        [&reader](std::string const& path, std::string const& why) { reader.Problem(path, why); });
    for (std::string const& path : paths) tree.Visit(path);
    // Called after the walk; the summary and outputs below read what its callbacks collected.
    reader.Finish();

    if (format == Format::kJson) json.End(summary);
    if (format == Format::kSummary && summary.Logs() > 0) WriteTextSummary(out, summary);
    // A failed standard output is reported first, so it gives 3 even when logs were read.
    if (!out.flush()) {
        err << "upgrade-log: cannot write the standard output\n";
        return kExitCannotWrite;
    }
    // Nothing read gives 1 before the page is attempted, so no page is written.
    if (summary.Logs() == 0) {
        err << "upgrade-log: no upgrade log could be read\n";
        return kExitNothingRead;
    }
    if (!html.empty()) {
        // Written beside its name and renamed over it: a page that could not
        // be written whole leaves the one before it in place.
        std::string const partial = html + ".partial";
        std::ofstream page(partial, std::ios::binary | std::ios::trunc);
        // WriteHtml runs only if the file opened. close flushes it, so a late write error still
        // shows in the stream state checked next.
        if (page) WriteHtml(page, summary, fleet);
        if (page.is_open()) page.close();
        // Any failure removes the partial file. With --html naming a directory, the .partial file
        // opens, but the rename onto the directory fails and the file is removed.
        if (!page || std::rename(partial.c_str(), html.c_str()) != 0) {
            std::remove(partial.c_str());
            err << "upgrade-log: cannot write " << html << "\n";
            return kExitCannotWrite;
        }
    }
    return kExitOk;
}

}  // namespace zel::upgrade_log
