// upgrade-log's command line over a fleet on disk: plain and gzip logs in a
// directory tree, files that are no logs, the summary, JSON and CSV, and the
// exit statuses.
#include "upgrade_log/upgrade_log_tool.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "log/log_texts.h"
#include "log/upgrade_log.h"
#include "test_support.h"
#include "upgrade_log/report.h"

namespace zel::upgrade_log {
namespace {

namespace texts = zel::upgrader;
using zel::test::TempDir;
using zel::test::WriteFile;

// An entry on `day` December 2026, `clock` seconds after 09:00.
std::string Entry(int day, int clock, std::string const& text) {
    // Here the clock may pass an hour: clock 94 gives 09:01:34, and clock 3700 gives 10:01:40.
    std::tm when{};
    when.tm_year = 126;
    when.tm_mon = 11;
    when.tm_mday = day;
    when.tm_hour = 9 + clock / 3600;
    when.tm_min = clock / 60 % 60;
    when.tm_sec = clock % 60;
    return zel::upgrader::utils::FormatLogPrefix(when) + text + "\n";
}

// Writes both header lines at the same second: the upgrade name built around the release, then the
// release name. The tool reports these as the run's upgrade_name and release.
std::string Header(int day, int clock, char const* release) {
    return Entry(day, clock, std::string(texts::kUpgradeName) + "ZEL " + release + " upgrade") +
           Entry(day, clock, std::string(texts::kReleaseName) + release);
}

// Three routers' histories: upgraded at the second try; failing twice the
// same way; interrupted, then upgraded.
std::string const kUpgradedLater =
    Entry(4, 0, texts::kBeginningUpgrade) + Entry(4, 1, texts::kUnableToLocate) +
    Entry(14, 0, texts::kBeginningUpgrade) + Entry(14, 2, texts::kRunningCleanup) +
    Entry(14, 12, "FreeSpace: 209715200") + Header(14, 13, "2.0.1.4") +
    Entry(14, 14, texts::kRemountedUncompressed) + Entry(14, 34, texts::kRemountedZlib) +
    Entry(14, 94, texts::kSuccessfulUpgrade);
// Two runs rejected for the same reason, on days 4 and 5: the router whose last two runs failed
// the same way.
std::string const kFailingTwice =
    Entry(4, 0, texts::kBeginningUpgrade) + Header(4, 5, "2.0.1.4") +
    Entry(4, 6, std::string(texts::kUnableToParse) + "Header MD5 check failed") +
    Entry(5, 0, texts::kBeginningUpgrade) + Header(5, 5, "2.0.1.4") +
    Entry(5, 6, std::string(texts::kUnableToParse) + "Header MD5 check failed");
// The first run stops after its cleanup line and the next run begins on day 2, so the first ends
// interrupted at 09:00:03. The second run succeeds with no timed stages: it has no cleanup and no
// switch to uncompressed.
std::string const kInterruptedFirst =
    Entry(1, 0, texts::kBeginningUpgrade) + Entry(1, 3, texts::kRunningCleanup) +
    Entry(2, 0, texts::kBeginningUpgrade) + Header(2, 5, "2.0.1.3") +
    Entry(2, 9, texts::kRemountedZlib) + Entry(2, 60, texts::kSuccessfulUpgrade);

// An ASSERT in a void helper returns only from the helper; the calling test goes on.
void WriteGzip(std::string const& path, std::string const& content) {
    gzFile out = gzopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << path;
    ASSERT_EQ(gzwrite(out, content.data(), static_cast<unsigned>(content.size())),
              static_cast<int>(content.size()));
    ASSERT_EQ(gzclose(out), Z_OK);
}

struct Result {
    int status;
    std::string out, err;
};

// Runs the tool in process on string streams, keeping the status, standard output and standard
// error.
Result Tool(std::vector<std::string> const& args) {
    std::ostringstream out, err;
    int const status = RunUpgradeLogTool(args, out, err);
    return {status, out.str(), err.str()};
}

// A last line without a newline is kept too.
std::vector<std::string> Lines(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Contains(std::string const& text, std::string const& part) {
    return text.find(part) != std::string::npos;
}

// A fleet of `copies` sites, each with the three routers (one log gzipped)
// and the files that are no logs: an empty one, a binary one, a text file.
class Fleet : public ::testing::Test {
  protected:
    // Each site holds three logs: r1 plain, r2 gzipped, and r3 two directories down. The files
    // that are no logs sit only in site0, so `copies` sites give 3 × copies logs and routers.
    void Build(int copies) {
        for (int i = 0; i < copies; ++i) {
            std::string const site = dir_ / ("site" + std::to_string(i));
            WriteFile(site + "/r1/upgrade_log", kUpgradedLater);
            zel::test::MakeDirs(site + "/r2");
            WriteGzip(site + "/r2/upgrade_log.gz", kFailingTwice);
            WriteFile(site + "/deep/er/r3", kInterruptedFirst);
        }
        WriteFile(dir_ / "site0/empty", "");
        // The length is given because the bytes hold NULs, where a C string would end; the tool
        // must call this file binary data.
        WriteFile(dir_ / "site0/core", std::string("\x7f"
                                                   "ELF\0\0\0\x01 - 2026124 09:00:00",
                                                   24));
        WriteFile(dir_ / "site0/notes.txt", "collected on 2026-12-15\n");
    }

    TempDir dir_;
};

// One site: 3 logs of 2 runs each make 6 rows after the header.
TEST_F(Fleet, CsvHasEveryRunOfEveryLogPlainOrGzip) {
    Build(1);
    Result const r = Tool({"--csv", dir_.path()});
    EXPECT_EQ(r.status, kExitOk) << r.err;
    std::vector<std::string> const rows = Lines(r.out);
    ASSERT_EQ(rows.size(), 7u) << r.out;
    EXPECT_EQ(rows[0].substr(0, 30), "file,router,run,start,end,endi");
    // Name order: deep/er/r3, r1/upgrade_log, r2/upgrade_log.gz.
    std::string const site = dir_ / "site0";
    // Router names are paths below the directory given, without ".gz". Trace of r1's second run:
    // cleanup runs from its line at clock 2 to the free space at 12, so 10 s. Extraction runs from
    // the uncompressed remount at 14 to the zlib one at 34, so 20 s. The validator runs from 34 to
    // success at 94, so 60 s, and the run ends at 09:01:34.
    std::vector<std::string> const expected = {
        site +
            "/deep/er/r3,site0/deep/er/r3,0,2026-12-01T09:00:00,2026-12-01T09:00:03,"
            "interrupted,the next run began,,,,,no,no,,,",
        site +
            "/deep/er/r3,site0/deep/er/r3,1,2026-12-02T09:00:00,2026-12-02T09:01:00,"
            "success,,ZEL 2.0.1.3 upgrade,2.0.1.3,,,no,no,,,",
        site +
            "/r1/upgrade_log,site0/r1/upgrade_log,0,2026-12-04T09:00:00,2026-12-04T09:00:01,"
            "no-upload,,,,,,no,no,,,",
        site +
            "/r1/upgrade_log,site0/r1/upgrade_log,1,2026-12-14T09:00:00,2026-12-14T09:01:34,"
            "success,,ZEL 2.0.1.4 upgrade,2.0.1.4,,209715200,no,no,10,20,60",
        site +
            "/r2/upgrade_log.gz,site0/r2/upgrade_log,0,2026-12-04T09:00:00,"
            "2026-12-04T09:00:06,container-rejected,Header MD5 check failed,"
            "ZEL 2.0.1.4 upgrade,2.0.1.4,,,no,no,,,",
        site +
            "/r2/upgrade_log.gz,site0/r2/upgrade_log,1,2026-12-05T09:00:00,"
            "2026-12-05T09:00:06,container-rejected,Header MD5 check failed,"
            "ZEL 2.0.1.4 upgrade,2.0.1.4,,,no,no,,,",
    };
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 1, rows.end()), expected);

    // The files that are no logs are named on standard error and skipped.
    for (char const* skipped : {"/empty: empty file", "/core: binary data, not an upgrade log",
                                "/notes.txt: no upgrade-log line"}) {
        // Each file that is no log is named with its reason and skipped, and the status stays 0.
        EXPECT_TRUE(Contains(r.err, site + skipped + ", skipped")) << r.err;
    }
}

// Three sites give 9 logs, 9 routers and 18 runs. r1 and r3 end in success at each site, hence 6
// of 9, and r2's two rejections per site make 6.
TEST_F(Fleet, SummaryAnswersTheFleetsQuestions) {
    Build(3);
    Result const r = Tool({dir_.path()});
    EXPECT_EQ(r.status, kExitOk) << r.err;
    std::vector<std::string> const lines = Lines(r.out);
    auto const has = [&lines](std::string const& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("Logs: 9   Routers: 9   Runs: 18")) << r.out;
    EXPECT_TRUE(has("Routers whose last run succeeded: 6 of 9"));
    EXPECT_TRUE(has("  success                    6")) << r.out;
    EXPECT_TRUE(has("  container-rejected         6")) << r.out;
    EXPECT_TRUE(has("  interrupted                3")) << r.out;
    // Per router, the last run's ending and when it began.
    EXPECT_TRUE(Contains(r.out,
                         "site1/r2/upgrade_log      2  2026-12-05T09:00:00  "
                         "container-rejected: Header MD5 check failed\n"))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "site2/deep/er/r3          2  2026-12-02T09:00:00  success\n"));
    // Endings per release: the runs that found no container count apart.
    EXPECT_TRUE(has("RELEASE           success  container-rejected  no-upload  interrupted"));
    // Runs that found no container share one row: r1's no-upload run and r3's interrupted run, one
    // of each per site.
    EXPECT_TRUE(has("(no container)          0                   0          3            3"));
    EXPECT_TRUE(has("2.0.1.4                 3                   6          0            0"));
    // One reason covers all six rejections; its count is right-aligned in 8 columns.
    EXPECT_TRUE(has("       6  container-rejected: Header MD5 check failed"));
    EXPECT_TRUE(
        has("  site0/r2/upgrade_log: container-rejected: Header MD5 check failed, then "
            "container-rejected: Header MD5 check failed (the same way)"));
    // r1 failed and then succeeded, so it is not among the routers failing twice.
    EXPECT_FALSE(Contains(r.out, "  site0/r1/upgrade_log: "));  // failed, then succeeded
    // Each r3 had one interrupted run, run 0, and its reason is that the next run began.
    EXPECT_TRUE(has(
        "  site1/deep/er/r3: 1, the latest run 0 began 2026-12-01T09:00:00: the next run began"));
    // Only r1's second run is timed, once per site. The three values agree, so the median equals
    // the 90th percentile.
    EXPECT_TRUE(has("cleanup            3      10      10"));
    EXPECT_TRUE(has("extraction         3      20      20"));
    EXPECT_TRUE(has("validator          3      60      60"));
}

// Two paths: a directory and the directory above er/r3. Routers are named below each path:
// "upgrade_log" (".gz" dropped) and "er/r3". The first output line opens the array, the next four
// are runs, and the sixth begins the summary.
TEST_F(Fleet, JsonHasTheRunsThenTheSummary) {
    Build(1);
    Result const r = Tool({"--json", dir_ / "site0/r2", dir_ / "site0/deep"});
    EXPECT_EQ(r.status, kExitOk) << r.err;
    std::vector<std::string> const lines = Lines(r.out);
    ASSERT_GE(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0], "{\"runs\":[");
    EXPECT_TRUE(Contains(lines[1], "\"router\":\"upgrade_log\",\"run\":0,")) << lines[1];
    EXPECT_EQ(lines[4],
              "{\"file\":\"" + dir_ / "site0/deep/er/r3" +
                  "\",\"router\":\"er/r3\",\"run\":1,\"start\":\"2026-12-02T09:00:00\","
                  "\"end\":\"2026-12-02T09:01:00\",\"ending\":\"success\",\"reason\":\"\","
                  "\"upgrade_name\":\"ZEL 2.0.1.3 upgrade\",\"release\":\"2.0.1.3\","
                  "\"upgrade_id\":\"\",\"free_space\":null,\"final_copy_failed\":false,"
                  "\"begins_cut\":false,\"cleanup_s\":null,\"extraction_s\":null,"
                  "\"validator_s\":null}");
    // Only r3's success counts as upgraded; "endings" lists only the endings these four runs have.
    EXPECT_EQ(
        lines[5],
        "],\"summary\":{\"logs\":2,\"runs\":4,\"routers_upgraded\":1,\"endings\":{\"success\":1,"
        "\"container-rejected\":2,\"interrupted\":1},");
    EXPECT_TRUE(Contains(r.out, "\"failing_twice\":[{\"router\":\"upgrade_log\""));
    EXPECT_TRUE(Contains(
        r.out, "\"interrupted\":[{\"router\":\"er/r3\",\"runs\":1,\"latest\":{\"file\":\"" +
                   dir_ / "site0/deep/er/r3" +
                   "\",\"run\":0,\"start\":\"2026-12-01T09:00:00\","
                   "\"ending\":\"interrupted\",\"reason\":\"the next run began\"}}]"));
    // No run here has a cleanup time, so its count is 0 and both times are null.
    EXPECT_TRUE(
        Contains(r.out, "\"stages\":{\"cleanup\":{\"runs\":0,\"median_s\":null,\"p90_s\":null}"));
    // The summary closes with the junk line count, then its closing braces.
    EXPECT_EQ(r.out.substr(r.out.size() - 20), "}},\"junk_lines\":0}}\n");
}

// Two sites and six logs; the filters change the runs and routers counted but never the number of
// logs.
TEST_F(Fleet, SinceAndReleaseChooseTheRunsCounted) {
    Build(2);
    struct Case {
        std::vector<std::string> options;
        char const* totals;
        char const* upgraded;
    } const cases[] = {
        {{}, "Logs: 6   Routers: 6   Runs: 12", "Routers whose last run succeeded: 4 of 6"},
        {{"--since", "2026-12-05"},
         "Logs: 6   Routers: 4   Runs: 4",
         "Routers whose last run succeeded: 2 of 4"},
        {{"--since", "2026-12-05T09:00:01"},
         "Logs: 6   Routers: 2   Runs: 2",
         "Routers whose last run succeeded: 2 of 2"},
        {{"--release", "2.0.1.4"},
         "Logs: 6   Routers: 4   Runs: 6",
         "Routers whose last run succeeded: 2 of 4"},
        {{"--release", "2.0.1.4", "--release", "2.0.1.3"},
         "Logs: 6   Routers: 6   Runs: 8",
         "Routers whose last run succeeded: 4 of 6"},
        {{"--release", "2.0.1.3", "--since", "2026-12-03"},
         "Logs: 6   Routers: 0   Runs: 0",
         "Routers whose last run succeeded: 0 of 0"},
    };
    for (Case const& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back(dir_.path());
        Result const r = Tool(args);
        EXPECT_EQ(r.status, kExitOk) << r.err;
        EXPECT_TRUE(Contains(r.out, std::string(c.totals) + "\n" + c.upgraded + "\n"))
            << ::testing::PrintToString(c.options) << "\n"
            << r.out;
        // JSON and CSV hold the same runs.
        args.insert(args.begin(), "--csv");
        // The run count is the last word of the totals line; the CSV holds one row per run plus
        // its header.
        std::string const runs = std::string(c.totals).substr(std::string(c.totals).rfind(' ') + 1);
        EXPECT_EQ(Lines(Tool(args).out).size(), 1 + std::stoul(runs));
    }
}

// Four sites, a 30000-run log, a dangling link and a missing path. For each format, runs on 2, 3
// and 8 threads must match one thread byte for byte in standard output, standard error and the
// page.
TEST_F(Fleet, TheOutputIsTheSameWhateverTheThreads) {
    Build(4);
    // A log long enough to be handed on in many batches, a link to nowhere
    // and a missing path: the walk's problems keep their places too.
    std::string log;
    // Runs are spread over 28 days, 1440 to a day and a minute apart; every odd-numbered run also
    // logs kUnableToLocate.
    for (int run = 0; run < 30000; ++run) {
        log += Entry(1 + run / 1440 % 28, run % 1440 * 60, texts::kBeginningUpgrade);
        if (run % 2) log += Entry(1 + run / 1440 % 28, run % 1440 * 60, texts::kUnableToLocate);
    }
    WriteFile(dir_ / "site1/long", log);
    // The link's target is relative and does not exist.
    ASSERT_EQ(symlink("nowhere", (dir_ / "site2/dangling").c_str()), 0);
    TempDir pages;
    for (std::vector<std::string> format : {std::vector<std::string>{"--csv"}, {"--json"}, {}}) {
        std::vector<std::string> args = format;
        args.insert(args.end(), {"--html", pages / "one.html", dir_.path(), dir_ / "missing"});
        Result const one = Tool(args);
        ASSERT_EQ(one.status, kExitOk) << one.err;
        // The dangling link is reported, then the missing path given after the directory: problems
        // follow the order of the paths.
        EXPECT_TRUE(Contains(one.err,
                             "/site2/dangling: No such file or directory, skipped\n"
                             "upgrade-log: " +
                                 dir_ / "missing"))
            << one.err;
        std::string const page = zel::test::ReadFile(pages / "one.html");
        for (char const* jobs : {"2", "3", "8"}) {
            args = format;
            args.insert(args.end(), {"--jobs", jobs, "--html", pages / "many.html", dir_.path(),
                                     dir_ / "missing"});
            Result const many = Tool(args);
            EXPECT_EQ(many.status, kExitOk);
            EXPECT_EQ(many.out, one.out) << jobs;
            EXPECT_EQ(many.err, one.err) << jobs;
            EXPECT_EQ(zel::test::ReadFile(pages / "many.html"), page) << jobs;
        }
    }
}

TEST(JsonString, EscapesWhatJsonAndAPageCannotHoldAsIs) {
    struct Case {
        std::string text, json;
    } const cases[] = {
        {"plain", "\"plain\""},
        {"a \"quoted\" back\\slash", "\"a \\\"quoted\\\" back\\\\slash\""},
        {"two\nlines\ttab", "\"two\\nlines\\u0009tab\""},
        {"</script>", "\"\\u003c/script>\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"bad \xff byte \xc3", "\"bad \\ufffd byte \\ufffd\""},
    };
    for (Case const& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

// Each case gives the arguments, the expected status and a piece of standard error. Argument
// errors come before any reading, nothing read gives 1 even with --html, and a page that cannot be
// written gives 3.
TEST(UpgradeLogTool, ExitStatuses) {
    TempDir dir;
    WriteFile(dir / "empty", "");
    WriteFile(dir / "log", kUpgradedLater);
    struct Case {
        std::vector<std::string> args;
        int status;
        char const* err;  // part of standard error
    } const cases[] = {
        {{}, kExitUsage, "no log given"},
        {{"--json", "--csv", dir / "log"}, kExitUsage, "exclude each other"},
        {{"--verbose", dir / "log"}, kExitUsage, "unknown option --verbose"},
        {{dir / "log", "--html"}, kExitUsage, "--html needs a file name"},
        {{dir / "log", "--since"}, kExitUsage, "--since needs a date"},
        {{"--since", "2026-12-32", dir / "log"}, kExitUsage, "not a date: 2026-12-32"},
        {{dir / "log", "--release"}, kExitUsage, "--release needs a release"},
        {{dir / "log", "--jobs"}, kExitUsage, "--jobs needs a number"},
        {{"--jobs", "0", dir / "log"}, kExitUsage, "not a number from 1 to 64: 0"},
        {{"--jobs", "65", dir / "log"}, kExitUsage, "not a number from 1 to 64: 65"},
        {{"--jobs", "2x", dir / "log"}, kExitUsage, "not a number from 1 to 64: 2x"},
        {{dir / "empty", dir / "missing"}, kExitNothingRead, "no upgrade log could be read"},
        {{dir / "empty", dir / "log"}, kExitOk, "empty: empty file, skipped"},
        {{"--html", dir / "no-such-dir/page.html", dir / "log"}, kExitCannotWrite, "cannot write"},
        {{"--html", dir / "page.html", dir / "empty"}, kExitNothingRead, "no upgrade log"},
        {{"--html", dir / "a-directory", dir / "log"}, kExitCannotWrite, "cannot write"},
    };
    // Made before the cases run, so --html onto it fails at the rename.
    zel::test::MakeDirs(dir / "a-directory");
    for (Case const& c : cases) {
        Result const r = Tool(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
    }
    // Nothing is left behind: no page when nothing was read, and no partial file after a failed
    // rename.
    EXPECT_FALSE(zel::test::PathExists(dir / "page.html"));
    EXPECT_FALSE(zel::test::PathExists(dir / "a-directory.partial"));
    // Standard output that fails (a full disk, a closed pipe).
    std::ostream broken(nullptr);
    std::ostringstream err;
    for (auto const& args : {std::vector<std::string>{dir / "log"}, {"--csv", dir / "log"}}) {
        EXPECT_EQ(RunUpgradeLogTool(args, broken, err), kExitCannotWrite);
    }
    EXPECT_TRUE(Contains(err.str(), "cannot write the standard output")) << err.str();
    Result const help = Tool({"--help"});
    EXPECT_EQ(help.status, kExitOk);
    // rfind from position 0 matches only at the start: the help text begins with the usage line.
    EXPECT_EQ(help.out.rfind("usage: upgrade-log", 0), 0u);
}

// Two 20 KiB lines, over the 16 KiB limit: one before the log, and one at its end without a
// newline. Both count as junk, and the log's two runs are still read.
TEST(UpgradeLogTool, CountsTheLinesTooLongForALogAsJunk) {
    TempDir dir;
    std::string const junk(20 * 1024, 'x');
    WriteFile(dir / "log", junk + "\n" + kUpgradedLater + junk);
    Result const r = Tool({dir / "log"});
    EXPECT_EQ(r.status, kExitOk) << r.err;
    EXPECT_TRUE(Contains(r.out, "Runs: 2\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\nJunk lines (too long for an upgrade log, dropped): 2\n"))
        << r.out;
}

}  // namespace
}  // namespace zel::upgrade_log
