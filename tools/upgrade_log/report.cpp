/*
 * Renders a FleetSummary of upgrade runs in four forms: a plain-text report, a JSON document, CSV
 * rows and one HTML page with charts. The text and HTML writers read the finished summary in one
 * call. JSON and CSV are streamed: JsonWriter takes Begin, then Run once per run, then End with
 * the summary, and CSV takes its header before its rows. Helpers in the anonymous namespace escape
 * text for each format. ChartData builds the object that the page's chart script reads.
 */
#include "upgrade_log/report.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <vector>

#include "upgrade_log/chart_library.h"

namespace zel::upgrade_log {

namespace {

// The length of the UTF-8 sequence at `at`, 0 when it is not one.
std::size_t Utf8Length(std::string const& text, std::size_t at) {
    // Bytes are read as unsigned so comparisons against 0x80 and above hold whatever the
    // signedness of char.
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(at);
    std::size_t length = 0;
    // Leads 0xc0 and 0xc1, leads above 0xf4 and bare continuation bytes all fall to the final
    // branch and give 0.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid rather than being read past the
    // end.
    if (at + length > text.size()) return 0;
    // Every following byte must have the form 10xxxxxx. For example, 0xc3 0xa9 gives 2, while 0xc3
    // followed by 'a' gives 0.
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
    }
    return length;
}

// Control characters as they would show in a table cell: "\n" for a line feed.
std::string OneLine(std::string const& text) {
    std::string line;
    // Only line feeds keep a visible form. Carriage returns, tabs, other bytes below 0x20 and 0x7f
    // become '?', so one value can never split a line or break a fixed-width column. Bytes at 0x80
    // and above pass through unchanged.
    for (char c : text) {
        if (c == '\n') {
            line += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            line += '?';
        } else {
            line += c;
        }
    }
    return line;
}

// Escapes text for HTML element content and for double-quoted attributes; single quotes are left
// as they are.
std::string Html(std::string const& text) {
    std::string escaped;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                // ASCII is copied as is. A valid multi-byte sequence is copied whole and i skips
                // its continuation bytes, leaving the last one to the loop's increment. Any other
                // byte is replaced by a fixed three-byte sequence so the page stays valid UTF-8.
                if (static_cast<unsigned char>(c) < 0x80) {
                    escaped += c;
                } else if (std::size_t const n = Utf8Length(text, i)) {
                    escaped.append(text, i, n);
                    i += n - 1;
                } else {
                    escaped += "\xef\xbf\xbd";
                }
        }
    }
    return escaped;
}

// "null" stands for an absent value in the JSON output.
std::string Optional(std::optional<std::int64_t> const& value) {
    return value ? std::to_string(*value) : "null";
}

std::string Optional(std::optional<std::uint32_t> const& value) {
    return value ? std::to_string(*value) : "null";
}

// A stamp becomes its ISO form as a quoted JSON string, or null when absent.
std::string StampOrNull(std::optional<Stamp> const& stamp) {
    return stamp ? JsonString(stamp->Iso()) : "null";
}

// Quotes a field only when it holds a comma, double quote, line feed or carriage return, and
// doubles inner quotes: a"b,c becomes "a""b,c". Plain text is returned untouched.
std::string Csv(std::string const& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The endings that occur, in their fixed order: the columns worth showing.
std::vector<Ending> PresentEndings(EndingCounts const& totals) {
    std::vector<Ending> present;
    // Indices run in enum order, matching how EndingCounts is indexed. An ending whose total is
    // zero gets no column in any table or chart.
    for (int i = 0; i < kEndingCount; ++i) {
        if (totals[i] > 0) present.push_back(static_cast<Ending>(i));
    }
    return present;
}

// An empty release is shown as "(no container)" in the tables and chart labels, while the JSON
// by_release keeps the empty key.
std::string ReleaseLabel(std::string const& release) {
    return release.empty() ? "(no container)" : release;
}

// Gives the ending name, followed by ": " and the reason flattened to one line when there is a
// reason.
std::string Brief(RunBrief const& run) {
    std::string text = EndingName(run.ending);
    if (!run.reason.empty()) text += ": " + OneLine(run.reason);
    return text;
}

// A dash marks a missing percentile in the text and HTML output, where the JSON uses null.
std::string Duration(std::optional<std::int64_t> const& seconds) {
    return seconds ? std::to_string(*seconds) : "-";
}

// Chart colours, one per ending and per stage; the page's tables use none.
constexpr char const* kEndingColours[kEndingCount] = {"#2e7d32", "#c62828", "#ef6c00", "#6a1b9a",
                                                      "#1565c0", "#f9a825", "#8d6e63", "#00838f",
                                                      "#ad1457", "#546e7a", "#37474f", "#9e9e9e"};
// Indexed by StageName value, as kEndingColours is by Ending value, so each needs as many entries
// as its count constant.
constexpr char const* kStageColours[kStageCount] = {"#0277bd", "#7cb342", "#d84315"};

}  // namespace

std::string JsonString(std::string const& text) {
    std::string json = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char const c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
        } else if (c == '\n') {
            json += "\\n";
        } else if (c < 0x20 || c == '<' || c == 0x7f) {
            char code[8];
            // Six characters plus the terminating null fit in code, and c never exceeds 0x7f here,
            // so four hex digits always suffice.
            std::snprintf(code, sizeof code, "\\u%04x", c);
            json += code;
        } else if (c < 0x80) {
            json += static_cast<char>(c);
        } else if (std::size_t const n = Utf8Length(text, i)) {
            json.append(text, i, n);
            i += n - 1;
        } else {
            json += "\\ufffd";
        }
    }
    return json + "\"";
}

void WriteTextSummary(std::ostream& out, FleetSummary const& summary) {
    out << "Logs: " << summary.Logs() << "   Routers: " << summary.Routers().size()
        << "   Runs: " << summary.Runs() << "\n"
        << "Routers whose last run succeeded: " << summary.RoutersUpgraded() << " of "
        << summary.Routers().size() << "\n";
    // The junk-line note appears only when some lines were dropped.
    if (summary.JunkLines() > 0) {
        out << "Junk lines (too long for an upgrade log, dropped): " << summary.JunkLines() << "\n";
    }
    std::vector<Ending> const present = PresentEndings(summary.Totals());
    for (Ending e : present) {
        out << "  " << std::left << std::setw(20) << EndingName(e) << std::right << std::setw(8)
            << summary.Totals()[static_cast<int>(e)] << "\n";
    }

    // The router column is at least as wide as its "ROUTER" heading and at most 48. setw pads but
    // never truncates, so a longer name pushes the rest of its row to the right.
    std::size_t width = 6;
    // Width is measured on the raw name, before OneLine expands line feeds.
    for (auto const& [router, row] : summary.Routers()) width = std::max(width, router.size());
    width = std::min<std::size_t>(width, 48);
    out << "\nPer router\n"
        << std::left << std::setw(static_cast<int>(width)) << "ROUTER"
        << "  " << std::right << std::setw(5) << "RUNS"
        << "  " << std::left << std::setw(19) << "LAST RUN"
        << "  LAST ENDING\n";
    for (auto const& [router, row] : summary.Routers()) {
        out << std::left << std::setw(static_cast<int>(width)) << OneLine(router) << "  "
            << std::right << std::setw(5) << row.runs << "  " << std::left << std::setw(19)
            << (row.last.start.empty() ? "-" : row.last.start) << "  " << Brief(row.last) << "\n";
    }

    // Release labels get 16 columns, with the same non-truncating padding.
    out << "\nEndings per release\n" << std::left << std::setw(16) << "RELEASE";
    for (Ending e : present) out << "  " << EndingName(e);
    out << "\n";
    for (auto const& [release, counts] : summary.ByRelease()) {
        out << std::left << std::setw(16) << OneLine(ReleaseLabel(release));
        for (Ending e : present) {
            // Each count is right-aligned to the width of its ending's name so it sits under the
            // heading printed above it.
            out << "  " << std::right
                << std::setw(static_cast<int>(std::string(EndingName(e)).size()))
                << counts[static_cast<int>(e)];
        }
        out << "\n";
    }

    out << "\nTop failure reasons\n";
    // TopReasons(1) only tests whether any failure reason exists, so "(none)" can be printed
    // before the list of up to ten.
    if (summary.TopReasons(1).empty()) out << "  (none)\n";
    // Each reason is flattened so it and its count stay on one line.
    for (auto const& [reason, count] : summary.TopReasons(10)) {
        out << std::right << std::setw(8) << count << "  " << OneLine(reason) << "\n";
    }

    out << "\nRouters whose last two runs failed\n";
    if (summary.FailingTwice().empty()) out << "  (none)\n";
    for (auto const& [router, row] : summary.FailingTwice()) {
        // "(the same way)" needs both the ending and the reason to match.
        bool const same =
            row->last.ending == row->previous.ending && row->last.reason == row->previous.reason;
        out << "  " << OneLine(router) << ": " << Brief(row->previous) << ", then "
            << Brief(row->last) << (same ? " (the same way)" : "") << "\n";
    }

    out << "\nInterrupted runs (per router: how many, the latest)\n";
    if (summary.Interrupted().empty()) out << "  (none)\n";
    for (auto const& [router, row] : summary.Interrupted()) {
        RunBrief const& run = row->latest_interrupted;
        // An empty start is reported as a run that began before the log's first line.
        out << "  " << OneLine(router) << ": " << row->interrupted << ", the latest run " << run.run
            << " began " << (run.start.empty() ? "before the log's first line" : run.start) << ": "
            << run.reason << "\n";
    }

    out << "\nStage times (seconds)\n"
        << std::left << std::setw(12) << "STAGE" << std::right << std::setw(8) << "RUNS"
        << std::setw(8) << "MEDIAN" << std::setw(8) << "P90"
        << "\n";
    // A stage with no timings has no percentiles, and each prints as a dash.
    for (int i = 0; i < kStageCount; ++i) {
        Durations const& d = summary.Stage(static_cast<StageName>(i));
        out << std::left << std::setw(12) << StageLabel(static_cast<StageName>(i)) << std::right
            << std::setw(8) << d.Count() << std::setw(8) << Duration(d.Percentile(50))
            << std::setw(8) << Duration(d.Percentile(90)) << "\n";
    }
}

// Calls must go Begin, then Run for each run, then End. Begin opens the top-level object and its
// runs array, and End closes both.
void JsonWriter::Begin() { out_ << "{\"runs\":["; }

void JsonWriter::Run(std::string const& file, std::string const& router,
                     zel::upgrade_log::Run const& run) {
    // first_ decides whether a comma precedes this run, keeping the array valid JSON, and each run
    // starts on its own line. Absent stamps and numbers become null.
    out_ << (first_ ? "\n" : ",\n") << "{\"file\":" << JsonString(file)
         << ",\"router\":" << JsonString(router) << ",\"run\":" << run.index
         << ",\"start\":" << StampOrNull(run.start) << ",\"end\":" << StampOrNull(run.end)
         << ",\"ending\":\"" << EndingName(run.ending) << "\",\"reason\":" << JsonString(run.reason)
         << ",\"upgrade_name\":" << JsonString(run.upgrade_name)
         << ",\"release\":" << JsonString(run.release)
         << ",\"upgrade_id\":" << JsonString(run.upgrade_id)
         << ",\"free_space\":" << Optional(run.free_space)
         << ",\"final_copy_failed\":" << (run.final_copy_failed ? "true" : "false")
         << ",\"begins_cut\":" << (run.begins_cut ? "true" : "false")
         << ",\"cleanup_s\":" << Optional(run.cleanup_s)
         << ",\"extraction_s\":" << Optional(run.extraction_s)
         << ",\"validator_s\":" << Optional(run.validator_s) << "}";
    first_ = false;
}

namespace {

// Only non-zero counts are written, keyed by ending name, so a table with none gives {}.
void JsonCounts(std::ostream& out, EndingCounts const& counts) {
    out << "{";
    bool first = true;
    for (int i = 0; i < kEndingCount; ++i) {
        if (counts[i] == 0) continue;
        out << (first ? "" : ",") << "\"" << EndingName(static_cast<Ending>(i))
            << "\":" << counts[i];
        first = false;
    }
    out << "}";
}

void JsonBrief(std::ostream& out, RunBrief const& run) {
    // An empty start becomes null rather than an empty string.
    out << "{\"file\":" << JsonString(run.file) << ",\"run\":" << run.run
        << ",\"start\":" << (run.start.empty() ? "null" : JsonString(run.start)) << ",\"ending\":\""
        << EndingName(run.ending) << "\",\"reason\":" << JsonString(run.reason) << "}";
}

}  // namespace

void JsonWriter::End(FleetSummary const& summary) {
    // With no runs the array closes on the same line, giving "runs":[]. The summary object follows
    // inside the same top-level object, and the final write closes both with a newline.
    out_ << (first_ ? "]" : "\n]") << ",\"summary\":{\"logs\":" << summary.Logs()
         << ",\"runs\":" << summary.Runs() << ",\"routers_upgraded\":" << summary.RoutersUpgraded()
         << ",\"endings\":";
    JsonCounts(out_, summary.Totals());
    out_ << ",\n\"routers\":[";
    bool first = true;
    for (auto const& [router, row] : summary.Routers()) {
        out_ << (first ? "\n" : ",\n") << "{\"router\":" << JsonString(router)
             << ",\"runs\":" << row.runs << ",\"last\":";
        JsonBrief(out_, row.last);
        out_ << "}";
        first = false;
    }
    out_ << "],\n\"by_release\":{";
    first = true;
    for (auto const& [release, counts] : summary.ByRelease()) {
        // Release keys are the raw strings, so the release without a container appears under the
        // key "".
        out_ << (first ? "" : ",") << JsonString(release) << ":";
        JsonCounts(out_, counts);
        first = false;
    }
    out_ << "},\n\"top_reasons\":[";
    first = true;
    for (auto const& [reason, count] : summary.TopReasons(10)) {
        out_ << (first ? "" : ",") << "{\"reason\":" << JsonString(reason) << ",\"runs\":" << count
             << "}";
        first = false;
    }
    out_ << "],\n\"failing_twice\":[";
    first = true;
    for (auto const& [router, row] : summary.FailingTwice()) {
        out_ << (first ? "" : ",") << "{\"router\":" << JsonString(router) << ",\"previous\":";
        JsonBrief(out_, row->previous);
        out_ << ",\"last\":";
        JsonBrief(out_, row->last);
        out_ << "}";
        first = false;
    }
    out_ << "],\n\"interrupted\":[";
    first = true;
    for (auto const& [router, row] : summary.Interrupted()) {
        out_ << (first ? "" : ",") << "{\"router\":" << JsonString(router)
             << ",\"runs\":" << row->interrupted << ",\"latest\":";
        JsonBrief(out_, row->latest_interrupted);
        out_ << "}";
        first = false;
    }
    out_ << "],\n\"stages\":{";
    // Stages are keyed by label, with median_s and p90_s null when a stage has no timings.
    for (int i = 0; i < kStageCount; ++i) {
        Durations const& d = summary.Stage(static_cast<StageName>(i));
        out_ << (i ? "," : "") << "\"" << StageLabel(static_cast<StageName>(i))
             << "\":{\"runs\":" << d.Count() << ",\"median_s\":" << Optional(d.Percentile(50))
             << ",\"p90_s\":" << Optional(d.Percentile(90)) << "}";
    }
    out_ << "},\"junk_lines\":" << summary.JunkLines() << "}}\n";
}

// The column order must match the field order WriteCsvRun writes.
void WriteCsvHeader(std::ostream& out) {
    out << "file,router,run,start,end,ending,reason,upgrade_name,release,upgrade_id,free_space,"
           "final_copy_failed,begins_cut,cleanup_s,extraction_s,validator_s\n";
}

void WriteCsvRun(std::ostream& out, std::string const& file, std::string const& router,
                 Run const& run) {
    // Absent optional numbers become empty fields, where the JSON writes null.
    auto const empty_or = [](auto const& value) {
        return value ? std::to_string(*value) : std::string();
    };
    // Timestamps and ending names are written unquoted, and only free text passes through Csv.
    // Booleans are written as yes or no.
    out << Csv(file) << ',' << Csv(router) << ',' << run.index << ','
        << (run.start ? run.start->Iso() : "") << ',' << (run.end ? run.end->Iso() : "") << ','
        << EndingName(run.ending) << ',' << Csv(run.reason) << ',' << Csv(run.upgrade_name) << ','
        << Csv(run.release) << ',' << Csv(run.upgrade_id) << ',' << empty_or(run.free_space) << ','
        << (run.final_copy_failed ? "yes" : "no") << ',' << (run.begins_cut ? "yes" : "no") << ','
        << empty_or(run.cleanup_s) << ',' << empty_or(run.extraction_s) << ','
        << empty_or(run.validator_s) << '\n';
}

namespace {

// Histogram bins of whole seconds, at most 12 of them, shared by the stages.
struct Bins {
    // Seconds covered by each bin; bin b spans b*width to b*width+width-1.
    std::int64_t width = 1;
    int count = 1;
};

Bins StageBins(FleetSummary const& summary) {
    std::int64_t longest = 0;
    for (int i = 0; i < kStageCount; ++i) {
        auto const& counts = summary.Stage(static_cast<StageName>(i)).Counts();
        // The last key of each stage's counts is taken as that stage's longest time.
        if (!counts.empty()) longest = std::max(longest, counts.rbegin()->first);
    }
    Bins bins;
    // The width is (longest+12)/12, but at least 1, and the count is longest/width+1, so the
    // longest time falls in the last of at most 12 bins. For example, longest 100 gives width 9
    // and twelve bins from 0-8 to 99-107. Longest 11 gives twelve one-second bins. With no timings
    // there is a single bin for 0.
    bins.width = std::max<std::int64_t>(1, (longest + 12) / 12);
    bins.count = static_cast<int>(longest / bins.width) + 1;
    return bins;
}

// Writes the object that the page script reads as data: releases, days and stages, each holding
// labels and datasets in the shape Chart.js expects.
void ChartData(std::ostream& out, FleetSummary const& summary) {
    std::vector<Ending> const present = PresentEndings(summary.Totals());
    // Builds one dataset per present ending. Its values follow the table's key order, which is the
    // order labels writes, so the n-th value belongs to the n-th label.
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
    auto const labels = [&](std::map<std::string, EndingCounts> const& table, bool releases) {
        out << "[";
        bool first = true;
        for (auto const& entry : table) {
            // Release labels go through ReleaseLabel; day keys are written as they are.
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
    out << "},\n\"days\":{\"labels\":";
    labels(summary.ByDay(), false);
    out << ",\"datasets\":";
    ending_sets(summary.ByDay());

    Bins const bins = StageBins(summary);
    out << "},\n\"stages\":{\"labels\":[";
    for (int b = 0; b < bins.count; ++b) {
        // A label shows a single second when the width is 1, else an inclusive range such as
        // "9-17".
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
            // Negative durations are counted in the first bin. No time exceeds the longest one
            // StageBins used, so every index stays below count.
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

// Styles for the page: .n right-aligns numeric cells and .chart fixes the size of each chart's
// box.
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
)";

// Runs after data is defined and finds the canvases by the ids releases, stages and days that
// WriteHtml writes. Stage bins stand side by side, while releases and days stack their endings.
constexpr char kCharts[] = R"(
const options = (stacked, x, y) => ({
  animation: false, responsive: true, maintainAspectRatio: false,
  scales: { x: { stacked, title: { display: true, text: x } },
            y: { stacked, beginAtZero: true, title: { display: true, text: y } } } });
new Chart(document.getElementById('releases'),
  { type: 'bar', data: data.releases, options: options(true, 'release', 'runs') });
new Chart(document.getElementById('stages'),
  { type: 'bar', data: data.stages, options: options(false, 'seconds', 'runs') });
new Chart(document.getElementById('days'),
  { type: 'bar', data: data.days, options: options(true, 'day the run began', 'runs') });
)";

}  // namespace

void WriteHtml(std::ostream& out, FleetSummary const& summary) {
    // The title holds only counts and fixed text, so it needs no escaping.
    out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        << "<title>Upgrade logs: " << summary.Routers().size() << " routers, " << summary.Runs()
        << " runs</title>\n<style>" << kStyle << "</style>\n<script>\n";
    // The library bytes go into the head with write and an explicit size, so they are copied
    // exactly and nothing escapes them. The page loads no external resources.
    out.write(reinterpret_cast<char const*>(kChartLibrary),
              static_cast<std::streamsize>(kChartLibrarySize));
    out << "\n</script></head><body>\n<h1>Upgrade logs</h1>\n<p>" << summary.Logs() << " logs, "
        << summary.Routers().size() << " routers, " << summary.Runs() << " runs. The last run "
        << "succeeded on " << summary.RoutersUpgraded() << " of the " << summary.Routers().size()
        << " routers.</p>\n";
    // The canvas ids here are the ones the chart script looks up.
    out << "<div class=\"charts\">\n"
        << "<div class=\"chart\"><h2>Endings per release</h2><div><canvas id=\"releases\">"
           "</canvas></div></div>\n"
        << "<div class=\"chart\"><h2>Stage times</h2><div><canvas id=\"stages\"></canvas></div>"
           "</div>\n"
        << "<div class=\"chart\"><h2>Runs over time</h2><div><canvas id=\"days\"></canvas></div>"
           "</div>\n</div>\n";

    std::vector<Ending> const present = PresentEndings(summary.Totals());
    out << "<h2>Endings per release</h2>\n<table><tr><th>release</th>";
    for (Ending e : present) out << "<th>" << EndingName(e) << "</th>";
    out << "</tr>\n";
    for (auto const& [release, counts] : summary.ByRelease()) {
        // Every string taken from the logs passes through Html before it reaches a cell; counts
        // and fixed labels need no escaping.
        out << "<tr><td>" << Html(ReleaseLabel(release)) << "</td>";
        for (Ending e : present)
            out << "<td class=\"n\">" << counts[static_cast<int>(e)] << "</td>";
        out << "</tr>\n";
    }
    out << "</table>\n<h2>Top failure reasons</h2>\n<table><tr><th>runs</th><th>reason</th></tr>\n";
    for (auto const& [reason, count] : summary.TopReasons(10)) {
        out << "<tr><td class=\"n\">" << count << "</td><td>" << Html(OneLine(reason))
            << "</td></tr>\n";
    }
    out << "</table>\n<h2>Routers whose last two runs failed</h2>\n"
        << "<table><tr><th>router</th><th>previous run</th><th>last run</th></tr>\n";
    for (auto const& [router, row] : summary.FailingTwice()) {
        out << "<tr><td>" << Html(router) << "</td><td>" << Html(Brief(row->previous))
            << "</td><td>" << Html(Brief(row->last)) << "</td></tr>\n";
    }
    out << "</table>\n<h2>Interrupted runs</h2>\n"
        << "<table><tr><th>router</th><th>interrupted runs</th><th>the latest</th><th>began</th>"
           "<th>why</th></tr>\n";
    for (auto const& [router, row] : summary.Interrupted()) {
        RunBrief const& run = row->latest_interrupted;
        // An interrupted run with no start gets an empty "began" cell here, unlike the text
        // report.
        out << "<tr><td>" << Html(router) << "</td><td class=\"n\">" << row->interrupted
            << "</td><td class=\"n\">" << run.run << "</td><td>" << Html(run.start) << "</td><td>"
            << Html(run.reason) << "</td></tr>\n";
    }
    out << "</table>\n<h2>Stage times (seconds)</h2>\n"
        << "<table><tr><th>stage</th><th>runs</th><th>median</th><th>90th percentile</th></tr>\n";
    for (int i = 0; i < kStageCount; ++i) {
        Durations const& d = summary.Stage(static_cast<StageName>(i));
        out << "<tr><td>" << StageLabel(static_cast<StageName>(i)) << "</td><td class=\"n\">"
            << d.Count() << "</td><td class=\"n\">" << Duration(d.Percentile(50))
            << "</td><td class=\"n\">" << Duration(d.Percentile(90)) << "</td></tr>\n";
    }
    out << "</table>\n<h2>Per router</h2>\n"
        << "<table><tr><th>router</th><th>runs</th><th>last run began</th><th>last ending</th>"
           "</tr>\n";
    for (auto const& [router, row] : summary.Routers()) {
        out << "<tr><td>" << Html(router) << "</td><td class=\"n\">" << row.runs << "</td><td>"
            << Html(row.last.start) << "</td><td>" << Html(Brief(row.last)) << "</td></tr>\n";
    }
    // data is defined just before the chart script, which reads it as a global. Both come after
    // the canvases, so those elements exist when the charts are created.
    out << "</table>\n<script>\nconst data = ";
    ChartData(out, summary);
    out << ";\n" << kCharts << "</script>\n</body></html>\n";
}

}  // namespace zel::upgrade_log
