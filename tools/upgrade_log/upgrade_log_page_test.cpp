// upgrade-log's HTML page opened in headless Chromium, offline, and worked
// through its DOM by a script added to it: the search, the filters, a
// router's runs and a run's lines (a log's "<script>" shown as text), a
// click on a chart's bar, and the charts' bars drawn by the libraries the
// page carries.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string>

#include "log/log_texts.h"
#include "log/upgrade_log.h"
#include "test_support.h"
#include "upgrade_log/upgrade_log_tool.h"

namespace zel::upgrade_log {
namespace {

namespace texts = zel::upgrader;
using zel::test::TempDir;

// Formats a log line on day `day` at 09:00 plus `clock` seconds, in the fixed month and year set
// here; tm_year counts from 1900 and tm_mon from 0. The hour stays 9, so `clock` must stay under
// 3600: clock 61 gives 09:01:01.
std::string Entry(int day, int clock, std::string const& text) {
    std::tm when{};
    when.tm_year = 126;
    when.tm_mon = 11;
    when.tm_mday = day;
    when.tm_hour = 9;
    when.tm_min = clock / 60;
    when.tm_sec = clock % 60;
    return zel::upgrader::utils::FormatLogPrefix(when) + text + "\n";
}

// A router's log: a rejected container on the 4th, an upgrade on the 14th.
std::string RouterLog(int cleanup) {
    // The first run is rejected on day 4. The run on day 14 times its stages by `cleanup`: with
    // cleanup 2, free space is measured at 09:00:02, the remounts follow at :03 and :05, and
    // success comes at :08.
    return Entry(4, 0, texts::kBeginningUpgrade) + Entry(4, 1, "Release Name: 2.0.1.4") +
           Entry(4, 2, std::string(texts::kUnableToParse) + "Header MD5 check failed") +
           Entry(14, 0, texts::kBeginningUpgrade) + Entry(14, 0, texts::kRunningCleanup) +
           Entry(14, cleanup, "FreeSpace: 209715200") +
           Entry(14, cleanup, "Release Name: 2.0.1.4") +
           Entry(14, cleanup + 1, texts::kRemountedUncompressed) +
           Entry(14, cleanup + 3, texts::kRemountedZlib) +
           Entry(14, cleanup + 6, texts::kSuccessfulUpgrade);
}

// The only router of release 2.0.1.3, whose validator failed on the 9th.
std::string const kOddOne =
    Entry(9, 0, texts::kBeginningUpgrade) + Entry(9, 1, "Release Name: 2.0.1.3") +
    Entry(9, 2, texts::kRemountedZlib) + Entry(9, 5, texts::kUnsuccessfulUpgrade);

// A log whose texts are markup.
std::string const kHostile =
    Entry(5, 0, texts::kBeginningUpgrade) + Entry(5, 1, "Release Name: <b>2.0.1.4</b>") +
    Entry(5, 2,
          std::string(texts::kUnableToParse) +
              "<script>document.title='run'</script><img src=x onerror=\"document.title='img'\">");

// Works the page and writes what it found into <pre id="probe">, one
// "name=value" a line. Chart.js handles a click in the next animation frame.
constexpr char kDriver[] = R"(<script>
(function () {
  const out = [];
  const put = (name, value) => out.push(name + '=' + String(value).replace(/\n/g, ' | '));
  const byId = (id) => document.getElementById(id);
  const routers = () => [...document.querySelectorAll('#routers tbody tr td:first-child')]
    .map((td) => td.textContent).join(',');
  const set = (id, value, type) => { byId(id).value = value; byId(id).dispatchEvent(new Event(type)); };
  function finish() {
    const probe = document.createElement('pre');
    probe.id = 'probe';
    probe.textContent = out.join('\n');
    document.body.append(probe);
  }
  try {
    put('all', routers());
    set('router-search', 'odd', 'input');
    put('search', routers());
    document.querySelector('#routers tbody tr').click();
    put('router', byId('router-name').textContent);
    put('runs', [...byId('router-runs').tBodies[0].rows].map((tr) => tr.cells[4].textContent).join(','));
    put('lines', byId('run-lines').textContent);

    set('router-search', 'hostile', 'input');
    document.querySelector('#routers tbody tr').click();
    put('hostile_lines', byId('run-lines').textContent);
    put('hostile_reason_cell', document.querySelector('#routers tbody tr td:nth-child(6)').textContent);
    put('hostile_release_cell', document.querySelector('#routers tbody tr td:nth-child(4)').textContent);
    put('elements_from_logs', document.querySelectorAll('#run-lines *, #routers tbody td *').length);
    put('title', document.title);
    set('router-search', '', 'input');

    set('release-filter', '2.0.1.3', 'change');
    put('by_release', routers());
    set('release-filter', '*', 'change');
    set('ending-filter', 'container-rejected', 'change');
    put('by_ending', routers());
    set('ending-filter', '*', 'change');
    set('date-from', '2026-12-05', 'change');
    set('date-to', '2026-12-09', 'change');
    put('by_date', routers());
    set('date-from', '', 'change');
    set('date-to', '', 'change');

    for (const [name, chart] of Object.entries(window.fleetCharts)) {
      put('bars_' + name, chart.data.datasets.map((d, i) => chart.getDatasetMeta(i).data
        .filter((bar) => Math.abs(bar.base - bar.y) > 1).length).join(','));
    }
    window.scrollTo(0, 0);
    const chart = window.fleetCharts.releases;
    const dataset = chart.data.datasets.findIndex((d) => d.label === 'validator-failed');
    const bar = chart.getDatasetMeta(dataset).data[chart.data.labels.indexOf('2.0.1.3')];
    const rect = chart.canvas.getBoundingClientRect();
    chart.canvas.dispatchEvent(new MouseEvent('click', { bubbles: true,
      clientX: rect.left + bar.x, clientY: rect.top + (bar.y + bar.base) / 2 }));
    requestAnimationFrame(() => setTimeout(() => {
      put('bar_note', byId('bar-note').textContent);
      put('bar_routers', routers());
      finish();
    }, 0));
  } catch (e) {
    put('error', e + ' ' + e.stack);
    finish();
  }
})();
</script>
)";

// Undoes the five entities the dumped DOM uses in text. Each position is decoded once and the
// result is never scanned again, so "&amp;lt;" becomes "&lt;", not "<".
std::string Unescape(std::string text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        static std::pair<char const*, char> const kEntities[] = {
            {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&amp;", '&'}};
        bool replaced = false;
        for (auto const& [entity, c] : kEntities) {
            if (text.compare(i, std::strlen(entity), entity) == 0) {
                plain += c;
                // Advances by one less than the entity's length, because the loop's ++i then moves
                // past its last character.
                i += std::strlen(entity) - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) plain += text[i];
    }
    return plain;
}

// The probe's lines from the DOM Chromium dumped.
std::map<std::string, std::string> Probe(std::string const& dom) {
    std::map<std::string, std::string> found;
    // 16 is the length of the opening tag searched for, so the text starts right after it.
    std::size_t const start = dom.find("<pre id=\"probe\">");
    if (start == std::string::npos) return found;
    // Without a closing tag, `end` is npos and substr takes the rest of the dump.
    std::size_t const end = dom.find("</pre>", start);
    std::istringstream lines(Unescape(dom.substr(start + 16, end - start - 16)));
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first '=', so a value may itself contain '='. Lines without one are
        // dropped.
        std::size_t const equals = line.find('=');
        if (equals != std::string::npos) found[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return found;
}

// Writes eight logs, has the tool write its page, and adds the driver script before the last
// </body>. Headless Chromium then runs the page, and the checks read only the probe the driver
// leaves in the dumped DOM.
TEST(UpgradeLogPage, HeadlessChromiumWorksThePage) {
    TempDir dir;
    for (int router = 0; router < 6; ++router) {
        // Six routers alike except for their cleanup time: 2 seconds for even numbers, 3 for odd
        // ones.
        zel::test::WriteFile(dir / ("fleet/r" + std::to_string(router)), RouterLog(2 + router % 2));
    }
    zel::test::WriteFile(dir / "fleet/odd-one", kOddOne);
    zel::test::WriteFile(dir / "fleet/hostile", kHostile);
    std::ostringstream out, err;
    ASSERT_EQ(RunUpgradeLogTool({"--html", dir / "page.html", dir / "fleet"}, out, err), kExitOk)
        << err.str();
    std::string page = zel::test::ReadFile(dir / "page.html");
    // The driver goes last in the body, after the page's own elements and scripts.
    std::size_t const body_end = page.rfind("</body>");
    ASSERT_NE(body_end, std::string::npos);
    page.insert(body_end, kDriver);
    zel::test::WriteFile(dir / "driven.html", page);

    // Offline, with a profile of its own; the virtual time lets the click's
    // animation frame run before the DOM is dumped.
    std::string const command =
        "timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic "
        "--no-first-run --disable-background-networking --disable-component-update "
        "--disable-sync --user-data-dir=" +
        dir / "profile" +
        " --proxy-server=127.0.0.1:9 --window-size=1280,900 --virtual-time-budget=10000"
        " --dump-dom file://" +
        dir / "driven.html" + " 2>/dev/null";
    // The timeout ends a Chromium that hangs. Standard error is dropped, so the output is the
    // dumped DOM alone.
    auto const run = zel::test::RunCommand(command);
    std::map<std::string, std::string> const probe = Probe(run.output);
    // Without a probe, the failure message shows the start of what Chromium printed.
    ASSERT_FALSE(probe.empty()) << run.output.substr(0, 2000);
    // An absent name reads as "(missing)", so a failed check names the lost probe instead of
    // failing on the lookup.
    auto const at = [&probe](char const* name) {
        auto const found = probe.find(name);
        return found == probe.end() ? std::string("(missing)") : found->second;
    };
    // The driver's catch writes "error"; its absence means every step ran.
    EXPECT_EQ(at("error"), "(missing)");

    // All eight routers, in name order.
    EXPECT_EQ(at("all"), "hostile,odd-one,r0,r1,r2,r3,r4,r5");
    EXPECT_EQ(at("search"), "odd-one");
    EXPECT_EQ(at("router"), "odd-one");
    // The fifth cell of each run row holds its ending; odd-one has a single run.
    EXPECT_EQ(at("runs"), "validator-failed");
    EXPECT_EQ(at("lines"),
              "2026-12-09T09:00:00 - Upg: V0.1.0: Beginning upgrade | "
              "2026-12-09T09:00:01 - Release Name: 2.0.1.3 | "
              "2026-12-09T09:00:02 - Remounted FS as zlib compression | "
              "2026-12-09T09:00:05 - Unsuccessful firmware upgrade |     ");

    // The log's markup is text everywhere the page shows it.
    std::string const markup =
        "<script>document.title='run'</script><img src=x onerror=\"document.title='img'\">";
    // The markup shows as characters after the parse error's text, not as elements.
    EXPECT_NE(at("hostile_lines").find("Unable to parse file: " + markup), std::string::npos)
        << at("hostile_lines");
    EXPECT_EQ(at("hostile_reason_cell"), markup);
    EXPECT_EQ(at("hostile_release_cell"), "<b>2.0.1.4</b>");
    // Zero elements under the run lines and the routers' cells: no log text became markup.
    EXPECT_EQ(at("elements_from_logs"), "0");
    // The title is the page's own: 8 routers and 14 runs (two for each of r0 to r5, one each for
    // odd-one and hostile). The log's script and onerror left it untouched.
    EXPECT_EQ(at("title"), "Upgrade logs: 8 routers, 14 runs");

    EXPECT_EQ(at("by_release"), "odd-one");
    // Only hostile, even though r0 to r5 each also have a rejected run, on day 4.
    EXPECT_EQ(at("by_ending"), "hostile");
    // From day 5 to day 9: hostile's run on day 5 and odd-one's on day 9. The other routers ran on
    // days 4 and 14.
    EXPECT_EQ(at("by_date"), "hostile,odd-one");

    // Every dataset has bars drawn: endings (success, validator-failed,
    // container-rejected) per release and per day, the three stages.
    EXPECT_EQ(at("bars_releases"), "1,1,2");
    // Per day: success on day 14, validator-failed on day 9, and rejections on days 4 and 5.
    EXPECT_EQ(at("bars_days"), "1,1,2");
    EXPECT_EQ(at("bars_stages"), "2,1,1");

    EXPECT_EQ(at("bar_note"), "Routers behind 2.0.1.3, validator-failed: 1 show all");
    EXPECT_EQ(at("bar_routers"), "odd-one");
}

}  // namespace
}  // namespace zel::upgrade_log
