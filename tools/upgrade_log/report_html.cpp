// The self-contained HTML page: the fleet's data as one JSON block, the
// libraries inline, and the page's own script (page.js) that draws the
// charts and the tables from it, rows only as they are shown.
#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "upgrade_log/page_libraries.h"
#include "upgrade_log/report.h"
#include "upgrade_log/report_common.h"

namespace zel::upgrade_log {

using namespace report;

namespace {

// Chart colours, one per ending and per stage; the page's tables use none.
constexpr char const* kEndingColours[kEndingCount] = {"#2e7d32", "#c62828", "#ef6c00", "#6a1b9a",
                                                      "#1565c0", "#f9a825", "#8d6e63", "#00838f",
                                                      "#ad1457", "#546e7a", "#37474f", "#9e9e9e"};
// Indexed by stage number, as kEndingColours is indexed by ending number.
constexpr char const* kStageColours[kStageCount] = {"#0277bd", "#7cb342", "#d84315"};

// Histogram bins of whole seconds, at most 12 of them, shared by the stages.
struct Bins {
    // Seconds per bin; bin b covers b*width through b*width+width-1.
    std::int64_t width = 1;
    int count = 1;
};

// Takes the largest second present in any stage (Counts is ordered, so rbegin is the largest).
// width = max(1, (longest+12)/12) and count = longest/width + 1, which keeps count at 12 or less.
// Example: longest 100 gives width 9 and count 12; longest 11 gives width 1 and count 12; no data
// gives width 1 and count 1.
Bins StageBins(FleetSummary const& summary) {
    std::int64_t longest = 0;
    for (int i = 0; i < kStageCount; ++i) {
        auto const& counts = summary.Stage(static_cast<StageName>(i)).Counts();
        if (!counts.empty()) longest = std::max(longest, counts.rbegin()->first);
    }
    Bins bins;
    bins.width = std::max<std::int64_t>(1, (longest + 12) / 12);
    bins.count = static_cast<int>(longest / bins.width) + 1;
    return bins;
}

// The library's bytes are copied raw into the page, with no escaping.
void Write(std::ostream& out, PageLibrary const& library) {
    out.write(reinterpret_cast<char const*>(library.bytes),
              static_cast<std::streamsize>(library.size));
}

// Texts that repeat (files, releases, reasons, log lines) go once into a
// table; the runs and lines refer to them by number.
class Texts {
  public:
    // Only a text not seen before takes the next number; a repeat returns its earlier id. order_
    // points at the map's own keys, and those keys keep their addresses when the unordered_map
    // rehashes.
    std::size_t Id(std::string const& text) {
        auto const [at, added] = ids_.try_emplace(text, order_.size());
        if (added) order_.push_back(&at->first);
        return at->second;
    }
    // Texts are written in id order, so each id is the text's position in this array.
    void WriteJson(std::ostream& out) const {
        out << "[";
        for (std::size_t i = 0; i < order_.size(); ++i) {
            out << (i ? ",\n" : "") << JsonString(*order_[i]);
        }
        out << "]";
    }

  private:
    std::unordered_map<std::string, std::size_t> ids_;
    std::vector<std::string const*> order_;
};

// For the release and day charts, every dataset's data array follows the table's sorted key order,
// and labels walks the same map in the same order, so values line up with labels. Only endings
// that occur get a dataset.
void ChartData(std::ostream& out, FleetSummary const& summary) {
    std::vector<Ending> const present = PresentEndings(summary.Totals());
    auto const ending_sets = [&](std::map<std::string, EndingCounts> const& table) {
        out << "[";
        for (std::size_t k = 0; k < present.size(); ++k) {
            int const e = static_cast<int>(present[k]);
            out << (k ? "," : "") << "{\"label\":\"" << EndingName(present[k])
                << "\",\"backgroundColor\":\"" << kEndingColours[e] << "\",\"data\":[";
            bool first = true;
            for (auto const& entry : table) {
                out << (first ? "" : ",") << entry.second[e];
                first = false;
            }
            out << "]}";
        }
        out << "]";
    };
    // With releases set, names pass through ReleaseLabel for display; releaseKeys repeats the raw
    // names, so an empty release stays "".
    auto const labels = [&](std::map<std::string, EndingCounts> const& table, bool releases) {
        out << "[";
        bool first = true;
        for (auto const& entry : table) {
            out << (first ? "" : ",")
                << JsonString(releases ? ReleaseLabel(entry.first) : entry.first);
            first = false;
        }
        out << "]";
    };

    out << "{\"releases\":{\"labels\":";
    labels(summary.ByRelease(), true);
    out << ",\"datasets\":";
    ending_sets(summary.ByRelease());
    out << "},\n\"releaseKeys\":";
    labels(summary.ByRelease(), false);
    out << ",\n\"days\":{\"labels\":";
    labels(summary.ByDay(), false);
    out << ",\"datasets\":";
    ending_sets(summary.ByDay());

    Bins const bins = StageBins(summary);
    out << "},\n\"binWidth\":" << bins.width << ",\n\"stages\":{\"labels\":[";
    for (int b = 0; b < bins.count; ++b) {
        // Width 1 gives labels "0", "1", and so on; width 9 gives "0-8", "9-17", and so on.
        std::int64_t const low = b * bins.width;
        out << (b ? "," : "") << "\""
            << (bins.width == 1 ? std::to_string(low)
                                : std::to_string(low) + "-" + std::to_string(low + bins.width - 1))
            << "\"";
    }
    out << "],\"datasets\":[";
    for (int i = 0; i < kStageCount; ++i) {
        std::vector<long> counts(static_cast<std::size_t>(bins.count), 0);
        for (auto const& [seconds, count] : summary.Stage(static_cast<StageName>(i)).Counts()) {
            // Negative seconds fall into bin 0; the rest fall into bin seconds/width, which stays
            // below count because count was derived from the largest value.
            counts[static_cast<std::size_t>(std::max<std::int64_t>(0, seconds) / bins.width)] +=
                count;
        }
        out << (i ? "," : "") << "{\"label\":\"" << StageLabel(static_cast<StageName>(i))
            << "\",\"backgroundColor\":\"" << kStageColours[i] << "\",\"data\":[";
        for (std::size_t b = 0; b < counts.size(); ++b) out << (b ? "," : "") << counts[b];
        out << "]}";
    }
    out << "]}}";
}

// Where a summary's run is among the runs the page carries for its router.
long Position(RouterRuns const& kept, FleetRuns const& fleet, RunBrief const& brief) {
    // A run matches on both its index and its file text, since run numbers repeat across files.
    // The result is -1 when no kept run matches.
    for (std::size_t i = 0; i < kept.runs.size(); ++i) {
        if (kept.runs[i].index == brief.run && fleet.Text(kept.runs[i].file) == brief.file) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// kNoTime stands for a missing time and becomes JSON null.
std::string Number(std::int64_t value) {
    return value == kNoTime ? std::string("null") : std::to_string(value);
}

// [index, start, end, ending, release, reason, cleanup, extraction,
//  validator, file, lines, lines left out]; lines: [seconds after the
// run's time or null, text, ...] or 0 when the page does not carry them.
void RunJson(std::ostream& out, KeptRun const& run, FleetRuns const& fleet, Texts& texts) {
    // The ending is written as its integer, an index into the endings array that FleetJson writes
    // first. Release, reason and file are written as ids into the texts array.
    out << "[" << run.index << "," << Number(run.start) << "," << Number(run.end) << ","
        << static_cast<int>(run.ending) << "," << texts.Id(fleet.Text(run.release)) << ","
        << texts.Id(fleet.Text(run.reason)) << "," << Number(run.stage_s[0]) << ","
        << Number(run.stage_s[1]) << "," << Number(run.stage_s[2]) << ","
        << texts.Id(fleet.Text(run.file)) << ",";
    // A 0 here means the page carries no lines for this run.
    if (run.line_seconds.empty()) {
        out << "0";
    } else {
        // Line times become offsets from the run's time, or stay absolute when the run has none.
        // Example: a run time of 1000 and a line at 1012 give 12.
        std::int64_t const base = run.Time() == kNoTime ? 0 : run.Time();
        out << "[";
        std::size_t from = 0;
        std::string line;
        for (std::size_t i = 0; i < run.line_seconds.size(); ++i) {
            // line_texts holds the lines joined by line feeds, one for each entry of line_seconds.
            // Each pass cuts out the next line and moves past its feed; when no feed is left,
            // assign takes the rest of the text.
            std::size_t const feed = run.line_texts.find('\n', from);
            line.assign(run.line_texts, from, feed - from);
            from = feed + 1;
            std::int64_t const seconds = run.line_seconds[i];
            out << (i ? "," : "") << (seconds == kNoTime ? "null" : std::to_string(seconds - base))
                << "," << texts.Id(line);
        }
        out << "]";
    }
    // The last field is the count of the run's lines the page does not carry.
    out << "," << run.lines_left_out << "]";
}

// One Texts table serves every router, so a text repeated across the fleet is stored once. It is
// written last, after every RunJson call has assigned its ids.
void FleetJson(std::ostream& out, FleetSummary const& summary, FleetRuns const& fleet) {
    Texts texts;
    out << "{\"endings\":[";
    // Names in enum order, so a run's ending integer indexes this array; failures is a parallel
    // array of 1/0 flags.
    for (int e = 0; e < kEndingCount; ++e) {
        out << (e ? "," : "") << "\"" << EndingName(static_cast<Ending>(e)) << "\"";
    }
    out << "],\n\"failures\":[";
    for (int e = 0; e < kEndingCount; ++e) {
        out << (e ? "," : "") << (IsFailure(static_cast<Ending>(e)) ? 1 : 0);
    }
    out << "],\n\"limits\":{\"runs\":" << fleet.Limits().runs_per_router
        << ",\"failedWithLines\":" << fleet.Limits().failed_runs_with_lines
        << ",\"head\":" << fleet.Limits().head_lines << ",\"tail\":" << fleet.Limits().tail_lines
        << "},\n\"charts\":";
    ChartData(out, summary);
    out << ",\n\"routers\":[";
    bool first = true;
    // A router with no kept runs uses this empty entry; it still gets a row, with an empty k and
    // positions of -1.
    RouterRuns const none;
    for (auto const& [router, row] : summary.Routers()) {
        auto const found = fleet.Routers().find(router);
        RouterRuns const& kept = found == fleet.Routers().end() ? none : found->second;
        // f is 1 when the last two runs both failed and 2 when they also share the same ending and
        // reason. Positions p and li are looked up only when there is such a run, and are -1
        // otherwise.
        bool const failing =
            row.runs >= 2 && IsFailure(row.last.ending) && IsFailure(row.previous.ending);
        bool const same = failing && row.last.ending == row.previous.ending &&
                          row.last.reason == row.previous.reason;
        out << (first ? "\n" : ",\n") << "{\"n\":" << JsonString(router) << ",\"r\":" << row.runs
            << ",\"d\":" << kept.dropped << ",\"l\":" << Position(kept, fleet, row.last)
            << ",\"p\":" << (row.runs >= 2 ? Position(kept, fleet, row.previous) : -1)
            << ",\"i\":" << row.interrupted
            << ",\"li\":" << (row.interrupted ? Position(kept, fleet, row.latest_interrupted) : -1)
            << ",\"f\":"
            << (same      ? 2
                : failing ? 1
                          : 0)
            << ",\"k\":[";
        for (std::size_t i = 0; i < kept.runs.size(); ++i) {
            out << (i ? "," : "");
            RunJson(out, kept.runs[i], fleet, texts);
        }
        out << "]}";
        first = false;
    }
    out << "],\n\"texts\":";
    texts.WriteJson(out);
    out << "}";
}

// Page styling, including the sticky filter bar and the triangle marks on sorted columns that
// replace DataTables' background images.
constexpr char kStyle[] = R"(
body { font: 14px/1.4 sans-serif; margin: 24px; color: #222; background: #fff; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 16px; margin: 24px 0 8px; }
.charts { display: flex; flex-wrap: wrap; gap: 16px; }
.chart { width: 560px; height: 320px; border: 1px solid #ddd; padding: 8px; }
.chart h2 { margin: 0 0 4px; }
.chart div { position: relative; height: 280px; }
table { border-collapse: collapse; margin-bottom: 8px; }
th, td { border-bottom: 1px solid #ddd; padding: 3px 10px; text-align: left; }
td.n { text-align: right; }
.filters { display: flex; flex-wrap: wrap; gap: 12px; align-items: center; margin: 8px 0;
           padding: 8px; background: #f5f5f5; position: sticky; top: 0; z-index: 2; }
#bar-note:empty { display: none; }
#bar-note { background: #fff3cd; padding: 4px 8px; }
table.dataTable tbody tr { cursor: pointer; }
table.dataTable thead th { background-image: none !important; }
table.dataTable thead th.sorting_asc::after { content: " \25B2"; }
table.dataTable thead th.sorting_desc::after { content: " \25BC"; }
#router-panel { border: 1px solid #bbb; padding: 8px 12px; margin-top: 16px; }
#router-panel[hidden] { display: none; }
#router-runs tr.open { background: #e3f2fd; }
#router-runs tr { cursor: pointer; }
#router-runs td { white-space: nowrap; }
.runs-box { max-height: 320px; overflow: auto; border-bottom: 1px solid #ddd; }
#run-lines { background: #fafafa; border: 1px solid #ddd; padding: 8px; max-height: 480px;
             overflow: auto; white-space: pre-wrap; font: 12px/1.35 monospace; }
)";

}  // namespace

// The order matters. The styles and libraries go into the head, and jQuery comes before
// DataTables, which is a jQuery plugin. Static tables, filters, the router panel and the empty
// tables follow. The fleet JSON comes next, and the page script last, so the elements and data it
// reads already exist when it runs.
void WriteHtml(std::ostream& out, FleetSummary const& summary, FleetRuns const& fleet) {
    out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        << "<title>Upgrade logs: " << summary.Routers().size() << " routers, " << summary.Runs()
        << " runs</title>\n<style>\n";
    Write(out, kDataTablesStyle);
    out << kStyle << "</style>\n<script>\n";
    Write(out, kJqueryLibrary);
    out << "\n</script>\n<script>\n";
    Write(out, kDataTablesLibrary);
    out << "\n</script>\n<script>\n";
    Write(out, kChartLibrary);
    out << "\n</script></head><body>\n<h1>Upgrade logs</h1>\n<p>" << summary.Logs() << " logs, "
        << summary.Routers().size() << " routers, " << summary.Runs() << " runs. The last run "
        << "succeeded on " << summary.RoutersUpgraded() << " of the " << summary.Routers().size()
        << " routers.</p>\n";
    out << "<div class=\"charts\">\n"
        << "<div class=\"chart\"><h2>Endings per release</h2><div><canvas id=\"releases\">"
           "</canvas></div></div>\n"
        << "<div class=\"chart\"><h2>Stage times</h2><div><canvas id=\"stages\"></canvas></div>"
           "</div>\n"
        << "<div class=\"chart\"><h2>Runs over time</h2><div><canvas id=\"days\"></canvas></div>"
           "</div>\n</div>\n<p>Click a bar to list the routers behind it (among the latest "
        << fleet.Limits().runs_per_router << " runs of each router).</p>\n";

    // Table columns cover only the endings that occur, in their fixed order.
    std::vector<Ending> const present = PresentEndings(summary.Totals());
    out << "<h2>Endings per release</h2>\n<table><tr><th>release</th>";
    for (Ending e : present) out << "<th>" << EndingName(e) << "</th>";
    out << "</tr>\n";
    for (auto const& [release, counts] : summary.ByRelease()) {
        // Release names are escaped before going into the cell.
        out << "<tr><td>" << Html(ReleaseLabel(release)) << "</td>";
        for (Ending e : present)
            out << "<td class=\"n\">" << counts[static_cast<int>(e)] << "</td>";
        out << "</tr>\n";
    }
    out << "</table>\n<h2>Top failure reasons</h2>\n<table><tr><th>runs</th><th>reason</th></tr>\n";
    for (auto const& [reason, count] : summary.TopReasons(10)) {
        // Reasons are flattened to one line first, then escaped; the order matters, because
        // OneLine inserts a backslash sequence that Html leaves as is.
        out << "<tr><td class=\"n\">" << count << "</td><td>" << Html(OneLine(reason))
            << "</td></tr>\n";
    }
    out << "</table>\n<h2>Stage times (seconds)</h2>\n"
        << "<table><tr><th>stage</th><th>runs</th><th>median</th><th>90th percentile</th></tr>\n";
    for (int i = 0; i < kStageCount; ++i) {
        Durations const& d = summary.Stage(static_cast<StageName>(i));
        out << "<tr><td>" << StageLabel(static_cast<StageName>(i)) << "</td><td class=\"n\">"
            << d.Count() << "</td><td class=\"n\">" << Duration(d.Percentile(50))
            << "</td><td class=\"n\">" << Duration(d.Percentile(90)) << "</td></tr>\n";
    }
    out << "</table>\n"
        << "<div class=\"filters\">"
           "<label>Router <input id=\"router-search\" type=\"search\" placeholder=\"name\"></label>"
           "<label>Release <select id=\"release-filter\"><option value=\"*\">any</option>"
           "</select></label>"
           "<label>Ending <select id=\"ending-filter\"><option value=\"*\">any</option>"
           "</select></label>"
           "<label>From <input id=\"date-from\" type=\"date\"></label>"
           "<label>to <input id=\"date-to\" type=\"date\"></label>"
           "<span id=\"bar-note\"></span></div>\n"
        << "<p>The filters apply to the run each row shows; click a row to open its "
           "router.</p>\n"
        << "<div id=\"router-panel\" hidden><h2 id=\"router-name\"></h2>"
           "<p id=\"router-note\"></p>"
           "<div class=\"runs-box\"><table "
           "id=\"router-runs\"><thead><tr><th>run</th><th>began</th><th>ended</th>"
           "<th>release</th><th>ending</th><th>reason</th><th>cleanup s</th>"
           "<th>extraction s</th><th>validator s</th><th>file</th><th>lines</th></tr></thead>"
           "<tbody></tbody></table></div><p id=\"run-note\"></p><pre id=\"run-lines\" hidden></pre>"
           "</div>\n"
        << "<h2>Per router: the last run</h2>\n<table id=\"routers\" class=\"display\"></table>\n"
        << "<h2>Routers whose last two runs failed</h2>\n"
           "<table id=\"failing\" class=\"display\"></table>\n"
        << "<h2>Interrupted runs: per router, the latest</h2>\n"
           "<table id=\"interrupted\" class=\"display\"></table>\n"
        << "<script type=\"application/json\" id=\"fleet-data\">";
    // The block's type is application/json, so the browser does not run it. JsonString escapes '<'
    // in every string it writes, so none can close this script element.
    FleetJson(out, summary, fleet);
    out << "</script>\n<script>\n";
    Write(out, kPageScript);
    out << "\n</script>\n</body></html>\n";
}

}  // namespace zel::upgrade_log
