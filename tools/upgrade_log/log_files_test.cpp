// Reading a fleet's files: lines of bounded length whatever the chunks, and
// a walk that reads each file once and ends on trees with directory links.
#include "upgrade_log/log_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace zel::upgrade_log {
namespace {

using zel::test::TempDir;
using zel::test::WriteFile;

// What a cutter hands on: each line, "#" for a junk line.
struct Collect {
    std::vector<std::string> lines;
    void Line(std::string_view line) { lines.emplace_back(line); }
    void HeldLine(std::string_view line) { lines.emplace_back(line); }
    void Junk() { lines.emplace_back("#"); }
};

// Feeds bytes to a cutter in chunks that end at each offset in cuts, which must ascend (two equal
// offsets feed an empty chunk), then feeds the rest and ends it. With cuts {3, 3} on "ab\ncd" the
// chunks are "ab\n", "" and "cd", giving the lines "ab" and "cd".
std::vector<std::string> Cut(std::string const& bytes, std::vector<std::size_t> const& cuts,
                             std::size_t max_line) {
    LineCutter cutter(max_line);
    Collect sink;
    std::size_t from = 0;
    for (std::size_t to : cuts) {
        cutter.Feed(std::string_view(bytes).substr(from, to - from), sink);
        from = to;
    }
    cutter.Feed(std::string_view(bytes).substr(from), sink);
    cutter.End(sink);
    return sink.lines;
}

// Every pair of cut points, empty chunks and both ends included, and a cut between every two bytes
// must give the lines the whole input gives. Fed byte by byte, "1234567890123\nok\n" takes the
// held part past 6 at the seventh byte, so junk is reported once there and the remaining digits
// are skipped up to the line feed.
TEST(LineCutter, SameLinesWhereverTheChunksEnd) {
    // Lines at the bound of 6 bytes, one past it, far past it, empty ones,
    // and a last line without its line feed, short or too long.
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } const cases[] = {
        {"abc\n123456\n1234567\n\nxyz", {"abc", "123456", "#", "", "xyz"}},
        {"1234567890123\nok\n", {"#", "ok"}},
        {"ok\n12345678901234567890", {"ok", "#"}},
        {"\n\n123456", {"", "", "123456"}},
        {"", {}},
    };
    for (Case const& c : cases) {
        // The bound is 6, so "123456" is kept and "1234567" becomes "#"; the empty input gives no
        // line at all, not one empty line.
        EXPECT_EQ(Cut(c.bytes, {}, 6), c.lines) << c.bytes;
        for (std::size_t a = 0; a <= c.bytes.size(); ++a) {
            for (std::size_t b = a; b <= c.bytes.size(); ++b) {
                EXPECT_EQ(Cut(c.bytes, {a, b}, 6), c.lines)
                    << c.bytes << " cut at " << a << ", " << b;
            }
        }
        std::vector<std::size_t> bytewise;
        for (std::size_t i = 1; i < c.bytes.size(); ++i) bytewise.push_back(i);
        EXPECT_EQ(Cut(c.bytes, bytewise, 6), c.lines) << c.bytes << " byte by byte";
    }
}

// One upgrade-log line whose day is a single unpadded digit, giving the seven-byte date form the
// stamp parser takes.
constexpr char kLog[] = "2026124 09:00:00 - Upg: V0.1.0: Beginning upgrade\n";

// Runs a LogTree over paths in order and returns each found log's path and router; problems are
// recorded only when a vector is given.
std::vector<std::pair<std::string, std::string>> Walk(
    std::vector<std::string> const& paths, std::vector<std::string>* problems = nullptr) {
    std::vector<std::pair<std::string, std::string>> found;
    LogTree tree([&](FoundLog& log) { found.emplace_back(log.path, log.router); },
                 [&](std::string const& path, std::string const& why) {
                     if (problems) problems->push_back(path + ": " + why);
                 });
    for (std::string const& path : paths) tree.Visit(path);
    return found;
}

TEST(LogTree, ReadsEachFileOnceWhateverLinksLeadToIt) {
    TempDir dir;
    WriteFile(dir / "fleet/a/r1", kLog);
    WriteFile(dir / "fleet/b/r2.gz", kLog);
    ASSERT_EQ(symlink("..", (dir / "fleet/a/loop").c_str()), 0);    // back up the tree
    ASSERT_EQ(symlink("../b", (dir / "fleet/a/sib").c_str()), 0);   // to a sibling, before it
    ASSERT_EQ(symlink("../a", (dir / "fleet/b/back").c_str()), 0);  // and back: a cycle of two
    ASSERT_EQ(symlink("r1", (dir / "fleet/a/r1-link").c_str()), 0);
    ASSERT_EQ(link((dir / "fleet/a/r1").c_str(), (dir / "fleet/b/r1-hard").c_str()), 0);
    ASSERT_EQ(symlink("missing", (dir / "fleet/b/dangling").c_str()), 0);

    std::vector<std::string> problems;
    // The directory is given twice, the second time with a trailing slash, and one of its files
    // once alone. None of these yields a second log, and only the dangling link is reported.
    auto const found = Walk({dir / "fleet", dir / "fleet/a/r1", dir / "fleet/"}, &problems);
    // The sibling is reached first through its link, and named after it.
    std::vector<std::pair<std::string, std::string>> const expected = {
        {dir / "fleet/a/r1", "a/r1"},
        {dir / "fleet/a/sib/r2.gz", "a/sib/r2"},
    };
    // Name order puts a before b, so r2.gz is first met through a/sib and keeps that name, without
    // ".gz". The loop link, r1-link, b itself, back and r1-hard all lead to a directory or inode
    // already seen.
    EXPECT_EQ(found, expected);
    ASSERT_EQ(problems.size(), 1u);
    // The dangling link is met inside b as reached through sib, so the message carries that path
    // and the system's text for a missing file.
    EXPECT_EQ(problems[0], dir / "fleet/a/sib/dangling: No such file or directory");
}

TEST(LogTree, NamesAFileGivenAloneByItsName) {
    TempDir dir;
    WriteFile(dir / "r7.gz", kLog);
    // The missing path goes to the problem callback, which this call does not record; the file's
    // router is its bare name without ".gz".
    auto const found = Walk({dir / "r7.gz", dir / "missing"});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].second, "r7");
}

TEST(ReadLog, AFileWithoutLineFeedsIsJunkNotABuffer) {
    TempDir dir;
    // A log, then far more bytes without a line feed than a line may hold.
    WriteFile(dir / "log", std::string(kLog) + std::string(3 * kMaxLineBytes + 5, 'x') + "\n" +
                               "2026124 09:00:09 - Successful firmware upgrade\n\n");
    // 40 << 20 is 40 MiB with no line feed; the cutter holds no more than one line's bound of it
    // and reports a single junk line.
    WriteFile(dir / "flat", std::string(40 << 20, 'y'));
    WriteFile(dir / "nul", std::string(kLog) + std::string(1, '\0'));
    RunSplitter splitter;
    std::string error;
    ASSERT_TRUE(ReadLog(dir / "log", splitter, error)) << error;
    // The 3 * kMaxLineBytes + 5 bytes of x count as one junk line, and the beginning and success
    // lines around them still make one run.
    EXPECT_EQ(splitter.JunkLines(), 1);
    std::vector<zel::upgrade_log::Run> const runs = splitter.Finish();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].ending, Ending::kSuccess);

    EXPECT_FALSE(ReadLog(dir / "flat", splitter, error));
    EXPECT_EQ(error, "no upgrade-log line");
    EXPECT_EQ(splitter.JunkLines(), 1);
    // A failed read leaves what it fed in the splitter; Finish empties it, junk count included,
    // before the next file.
    splitter.Finish();

    EXPECT_FALSE(ReadLog(dir / "nul", splitter, error));
    EXPECT_EQ(error, "binary data, not an upgrade log");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A FIFO is refused by its type, with a reason of its own.
    EXPECT_FALSE(ReadLog(dir / "fifo", splitter, error));
    EXPECT_EQ(error, "not a regular file");
}

TEST(ReadLog, ALongLogHandsOverItsRunsAsItIsRead) {
    // 20,000 runs, several chunks' worth: every third is cut short and named
    // by the next run's interruption line, the others end in turn.
    char const* const endings[] = {"", "Unable to locate upgrade file", "Failed during OS cleanup"};
    std::string log;
    for (int run = 0; run < 20000; ++run) {
        // Runs are a minute apart, 1440 to a day, so 20,000 runs span days 1 to 14. Days 1 to 9
        // give the seven-byte date form and days 10 to 14 the eight-byte one; run 1441, for
        // example, is stamped 2026122 00:01:00.
        int const day = 1 + run / 1440 % 28, minute = run % 1440;
        char stamp[32], previous[32];
        std::snprintf(stamp, sizeof stamp, "202612%d %02d:%02d:00", day, minute / 60, minute % 60);
        log += std::string(stamp) + " - Upg: V0.1.0: Beginning upgrade\n";
        // Runs 1, 4, 7 and so on name the start of the run before them, which has no ending line
        // of its own, then end with the second text; runs 2, 5, 8 and so on end with the third.
        if (run % 3 == 1) {
            int const before = run - 1, before_day = 1 + before / 1440 % 28;
            std::snprintf(previous, sizeof previous, "202612%d %02d:%02d:00", before_day,
                          before % 1440 / 60, before % 60);
            log += std::string(stamp) + " - Upg: earlier upgrade interrupted; it began " +
                   previous + "\n";
        }
        if (run % 3 != 0) log += std::string(stamp) + " - " + endings[run % 3] + "\n";
    }
    TempDir dir;
    WriteFile(dir / "log", log);

    // Each run keeps its first and last line, as the page asks.
    RunSplitter whole;
    whole.KeepLines(1, 1);
    // The reference splitter gets every line through AddLine, with no chunking and no runs taken
    // in between.
    for (std::size_t start = 0, end; start < log.size(); start = end + 1) {
        end = log.find('\n', start);
        whole.AddLine(std::string_view(log).substr(start, end - start));
    }
    std::vector<zel::upgrade_log::Run> const expected = whole.Finish();
    ASSERT_EQ(expected.size(), 20000u);

    RunSplitter splitter;
    splitter.KeepLines(1, 1);
    std::vector<zel::upgrade_log::Run> got;
    std::size_t batches = 0;
    std::string error;
    // Runs settled during the read arrive in batches; more than three batches shows they came
    // while the file was read, not only at the end.
    ASSERT_TRUE(ReadLog(dir / "log", splitter, error, [&](std::vector<zel::upgrade_log::Run> runs) {
        ++batches;
        for (auto& run : runs) got.push_back(std::move(run));
    })) << error;
    EXPECT_GT(batches, 3u);
    // Runs not yet settled stay in the splitter after ReadLog and come out of Finish, after those
    // already taken.
    for (auto& run : splitter.Finish()) got.push_back(std::move(run));
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Indexes run on across batches, so the taken runs and the finished ones together number 0
        // to 19,999.
        ASSERT_EQ(got[i].index, static_cast<int>(i));
        ASSERT_EQ(got[i].ending, expected[i].ending) << i;
        ASSERT_EQ(got[i].reason, expected[i].reason) << i;
        ASSERT_EQ(got[i].start, expected[i].start) << i;
        ASSERT_EQ(got[i].lines.size(), expected[i].lines.size()) << i;
        ASSERT_EQ(got[i].lines.back().text, expected[i].lines.back().text) << i;
        ASSERT_EQ(got[i].lines_left_out, expected[i].lines_left_out) << i;
    }
    // Run 0 has no ending line and is named by run 1's interruption line; run 19,998 is named the
    // same way by 19,999, which then ends in its own failure.
    EXPECT_EQ(got[0].ending, Ending::kInterrupted);
    EXPECT_EQ(got[0].reason, "a later run recorded it");
    EXPECT_EQ(got[19997].ending, Ending::kCleanupFailed);
    EXPECT_EQ(got[19998].ending, Ending::kInterrupted);
    EXPECT_EQ(got[19999].ending, Ending::kNoUpload);
}

}  // namespace
}  // namespace zel::upgrade_log
