// The upgrade-log tool's outputs: the readable summary (report_text.cpp),
// the runs as JSON or CSV (report_data.cpp, written as they come, so nothing
// waits for the whole fleet) and the self-contained HTML page with its
// charts and tables (report_html.cpp, page.js).
#pragma once

#include <ostream>
#include <string>

#include "upgrade_log/fleet_runs.h"
#include "upgrade_log/fleet_summary.h"
#include "upgrade_log/log_runs.h"

namespace zel::upgrade_log {

/// The text as a JSON string, quotes included; bytes that are not UTF-8
/// become U+FFFD, and "<" is escaped so the text can sit inside a page.
std::string JsonString(std::string const& text);

void WriteTextSummary(std::ostream& out, FleetSummary const& summary);

/// {"runs":[...],"summary":{...}}: Begin, one Run per run, then End.
class JsonWriter {
  public:
    explicit JsonWriter(std::ostream& out) : out_(out) {}
    void Begin();
    void Run(std::string const& file, std::string const& router, zel::upgrade_log::Run const& run);
    void End(FleetSummary const& summary);

  private:
    std::ostream& out_;
    bool first_ = true;
};

void WriteCsvHeader(std::ostream& out);
void WriteCsvRun(std::ostream& out, std::string const& file, std::string const& router,
                 Run const& run);

/// One page that opens offline: the libraries are carried inline, the
/// fleet's data as one JSON block, and `fleet` gives each router's runs.
void WriteHtml(std::ostream& out, FleetSummary const& summary, FleetRuns const& fleet);

}  // namespace zel::upgrade_log
