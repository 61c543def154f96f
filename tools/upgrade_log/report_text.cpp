// The readable summary, for a terminal.
#include <algorithm>
#include <iomanip>

#include "upgrade_log/report.h"
#include "upgrade_log/report_common.h"

namespace zel::upgrade_log {

using namespace report;

// Prints the fleet summary as fixed-width text in a set order: totals, ending counts, the
// per-router table, endings per release, top failure reasons, routers failing twice, interrupted
// runs and stage times. Each section after the totals starts on a blank line, and the three lists
// print "(none)" when they have nothing.
void WriteTextSummary(std::ostream& out, FleetSummary const& summary) {
    out << "Logs: " << summary.Logs() << "   Routers: " << summary.Routers().size()
        << "   Runs: " << summary.Runs() << "\n"
        << "Routers whose last run succeeded: " << summary.RoutersUpgraded() << " of "
        << summary.Routers().size() << "\n";
    if (summary.JunkLines() > 0) {
        out << "Junk lines (too long for an upgrade log, dropped): " << summary.JunkLines() << "\n";
    }
    // Computed once, so the totals block and the release table's columns list the same endings in
    // the same order.
    std::vector<Ending> const present = PresentEndings(summary.Totals());
    for (Ending e : present) {
        // The name is left-aligned in 20 columns and the count right-aligned in 8. A success total
        // of 6 prints as two spaces, "success" padded to 20, then seven spaces and 6.
        out << "  " << std::left << std::setw(20) << EndingName(e) << std::right << std::setw(8)
            << summary.Totals()[static_cast<int>(e)] << "\n";
    }

    // The router column is as wide as the longest name, but never narrower than "ROUTER" (6) nor
    // wider than 48. setw does not cut a longer name, so that row's later columns move right. With
    // "site1/r2/upgrade_log" (20) as the widest name, RUNS starts after 20 + 2 columns.
    std::size_t width = 6;
    for (auto const& [router, row] : summary.Routers()) width = std::max(width, router.size());
    width = std::min<std::size_t>(width, 48);
    out << "\nPer router\n"
        << std::left << std::setw(static_cast<int>(width)) << "ROUTER"
        << "  " << std::right << std::setw(5) << "RUNS"
        << "  " << std::left << std::setw(19) << "LAST RUN"
        << "  LAST ENDING\n";
    for (auto const& [router, row] : summary.Routers()) {
        // A last run with no start stamp shows "-" in the LAST RUN column.
        out << std::left << std::setw(static_cast<int>(width)) << OneLine(router) << "  "
            << std::right << std::setw(5) << row.runs << "  " << std::left << std::setw(19)
            << (row.last.start.empty() ? "-" : row.last.start) << "  " << Brief(row.last) << "\n";
    }

    out << "\nEndings per release\n" << std::left << std::setw(16) << "RELEASE";
    for (Ending e : present) out << "  " << EndingName(e);
    out << "\n";
    for (auto const& [release, counts] : summary.ByRelease()) {
        out << std::left << std::setw(16) << OneLine(ReleaseLabel(release));
        // Each count is right-aligned in a field as wide as its ending's header name. Under
        // "container-rejected" (18 characters) a count ends at the 18th column of its field.
        for (Ending e : present) {
            out << "  " << std::right
                << std::setw(static_cast<int>(std::string(EndingName(e)).size()))
                << counts[static_cast<int>(e)];
        }
        out << "\n";
    }

    out << "\nTop failure reasons\n";
    // TopReasons(1) only asks whether any reason exists. After that, at most the first 10 that
    // TopReasons gives are listed.
    if (summary.TopReasons(1).empty()) out << "  (none)\n";
    for (auto const& [reason, count] : summary.TopReasons(10)) {
        out << std::right << std::setw(8) << count << "  " << OneLine(reason) << "\n";
    }

    out << "\nRouters whose last two runs failed\n";
    if (summary.FailingTwice().empty()) out << "  (none)\n";
    for (auto const& [router, row] : summary.FailingTwice()) {
        // Both the ending and the reason must match for "(the same way)". Two rejections with
        // different reasons print without it.
        bool const same =
            row->last.ending == row->previous.ending && row->last.reason == row->previous.reason;
        out << "  " << OneLine(router) << ": " << Brief(row->previous) << ", then "
            << Brief(row->last) << (same ? " (the same way)" : "") << "\n";
    }

    out << "\nInterrupted runs (per router: how many, the latest)\n";
    if (summary.Interrupted().empty()) out << "  (none)\n";
    for (auto const& [router, row] : summary.Interrupted()) {
        RunBrief const& run = row->latest_interrupted;
        // An empty start means the run was cut off before the log's first line, so its start is
        // unknown.
        out << "  " << OneLine(router) << ": " << row->interrupted << ", the latest run " << run.run
            << " began " << (run.start.empty() ? "before the log's first line" : run.start) << ": "
            << run.reason << "\n";
    }

    out << "\nStage times (seconds)\n"
        << std::left << std::setw(12) << "STAGE" << std::right << std::setw(8) << "RUNS"
        << std::setw(8) << "MEDIAN" << std::setw(8) << "P90"
        << "\n";
    // Every stage gets a line, even one with no timed runs. Its median and 90th percentile are
    // printed through Duration.
    for (int i = 0; i < kStageCount; ++i) {
        Durations const& d = summary.Stage(static_cast<StageName>(i));
        out << std::left << std::setw(12) << StageLabel(static_cast<StageName>(i)) << std::right
            << std::setw(8) << d.Count() << std::setw(8) << Duration(d.Percentile(50))
            << std::setw(8) << Duration(d.Percentile(90)) << "\n";
    }
}

}  // namespace zel::upgrade_log
