// The runs and the summary as JSON, the runs as CSV: written as they come,
// so nothing waits for the whole fleet.
#include <cstdio>

#include "upgrade_log/report.h"
#include "upgrade_log/report_common.h"

namespace zel::upgrade_log {

using namespace report;

namespace {

std::string StampOrNull(std::optional<Stamp> const& stamp) {
    return stamp ? JsonString(stamp->Iso()) : "null";
}

// A field is quoted only when it holds a comma, quote, CR or LF, and each quote inside is doubled:
// a"b,c becomes "a""b,c" with outer quotes.
std::string Csv(std::string const& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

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

// The order of calls is Begin, then any number of Run calls, then End; End closes both the runs
// array and the outer object.
void JsonWriter::Begin() { out_ << "{\"runs\":["; }

void JsonWriter::Run(std::string const& file, std::string const& router,
                     zel::upgrade_log::Run const& run) {
    // first_ puts a comma before every run except the first. Missing stamps and optional numbers
    // are written as null rather than left out.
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

// Zero counts are left out, so an ending that never happened has no key and an all-zero table is
// written as {}.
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

// An empty start text becomes null rather than an empty string.
void JsonBrief(std::ostream& out, RunBrief const& run) {
    out << "{\"file\":" << JsonString(run.file) << ",\"run\":" << run.run
        << ",\"start\":" << (run.start.empty() ? "null" : JsonString(run.start)) << ",\"ending\":\""
        << EndingName(run.ending) << "\",\"reason\":" << JsonString(run.reason) << "}";
}

}  // namespace

// When Run was never called, the runs array closes at once as "runs":[]. Otherwise the closing
// bracket goes on a new line after the last run.
void JsonWriter::End(FleetSummary const& summary) {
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
        out_ << (first ? "" : ",") << JsonString(release) << ":";
        JsonCounts(out_, counts);
        first = false;
    }
    out_ << "},\n\"top_reasons\":[";
    first = true;
    // At most ten reasons are listed, in the order TopReasons gives them.
    for (auto const& [reason, count] : summary.TopReasons(10)) {
        out_ << (first ? "" : ",") << "{\"reason\":" << JsonString(reason) << ",\"runs\":" << count
             << "}";
        first = false;
    }
    out_ << "],\n\"failing_twice\":[";
    first = true;
    // These rows are pointers, unlike the rows of Routers(), so their members are reached through
    // ->.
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
    // Every stage is written, even one with no runs; its median and p90 then come out as null if
    // Percentile returns no value.
    for (int i = 0; i < kStageCount; ++i) {
        Durations const& d = summary.Stage(static_cast<StageName>(i));
        out_ << (i ? "," : "") << "\"" << StageLabel(static_cast<StageName>(i))
             << "\":{\"runs\":" << d.Count() << ",\"median_s\":" << Optional(d.Percentile(50))
             << ",\"p90_s\":" << Optional(d.Percentile(90)) << "}";
    }
    out_ << "},\"junk_lines\":" << summary.JunkLines() << "}}\n";
}

// The column order must match the field order in WriteCsvRun exactly.
void WriteCsvHeader(std::ostream& out) {
    out << "file,router,run,start,end,ending,reason,upgrade_name,release,upgrade_id,free_space,"
           "final_copy_failed,begins_cut,cleanup_s,extraction_s,validator_s\n";
}

void WriteCsvRun(std::ostream& out, std::string const& file, std::string const& router,
                 Run const& run) {
    // A missing optional becomes an empty field here, whereas the JSON writes null. Stamps and
    // ending names are written without Csv quoting.
    auto const empty_or = [](auto const& value) {
        return value ? std::to_string(*value) : std::string();
    };
    out << Csv(file) << ',' << Csv(router) << ',' << run.index << ','
        << (run.start ? run.start->Iso() : "") << ',' << (run.end ? run.end->Iso() : "") << ','
        << EndingName(run.ending) << ',' << Csv(run.reason) << ',' << Csv(run.upgrade_name) << ','
        << Csv(run.release) << ',' << Csv(run.upgrade_id) << ',' << empty_or(run.free_space) << ','
        << (run.final_copy_failed ? "yes" : "no") << ',' << (run.begins_cut ? "yes" : "no") << ','
        << empty_or(run.cleanup_s) << ',' << empty_or(run.extraction_s) << ','
        << empty_or(run.validator_s) << '\n';
}

}  // namespace zel::upgrade_log
