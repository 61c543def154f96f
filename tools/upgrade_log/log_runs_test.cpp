// The run splitter on logs written with the upgrader's own line prefix and
// texts: stamps on both sides of the unpadded day, every ending, histories of
// mixed runs, interrupted runs, the cleanup's trim and texts with line feeds.
#include "upgrade_log/log_runs.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "log/log_texts.h"
#include "log/upgrade_log.h"

namespace zel::upgrade_log {
namespace {

namespace texts = zel::upgrader;
using Runs = std::vector<zel::upgrade_log::Run>;

std::tm When(int year, int month, int day, int hour, int minute, int second) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    return when;
}

// One entry as LogToUpgradeLog writes it, on 4 December 2026 at `clock` seconds.
std::string Entry(int clock, std::string const& text) {
    return zel::upgrader::utils::FormatLogPrefix(
               When(2026, 12, 4, 9 + clock / 3600, clock / 60 % 60, clock % 60)) +
           text + "\n";
}

Runs Split(std::string const& log) {
    RunSplitter splitter;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        splitter.AddLine(std::string_view(log).substr(start, end - start));
        start = end + 1;
    }
    return splitter.Finish();
}

std::string Begin(int clock) { return Entry(clock, texts::kBeginningUpgrade); }

// --- stamps ---

struct StampCase {
    int year, month, day, hour, minute, second;
    char const* logged;
};

TEST(ParseStamp, ReadsWhatTheUpgraderWritesOnBothSidesOfTheUnpaddedDay) {
    StampCase const cases[] = {
        {2026, 12, 4, 9, 5, 3, "2026124 09:05:03"},
        {2026, 12, 14, 9, 5, 3, "20261214 09:05:03"},
        {2026, 10, 1, 0, 0, 0, "2026101 00:00:00"},
        {2026, 10, 31, 23, 59, 59, "20261031 23:59:59"},
        {2027, 1, 9, 7, 8, 9, "2027019 07:08:09"},
        {2027, 3, 1, 0, 0, 0, "2027031 00:00:00"},
        {2028, 12, 31, 23, 59, 60, "20281231 23:59:60"},
    };
    for (StampCase const& c : cases) {
        std::string const line = zel::upgrader::utils::FormatLogPrefix(
                                     When(c.year, c.month, c.day, c.hour, c.minute, c.second)) +
                                 "text";
        std::size_t text_start = 0;
        std::optional<Stamp> const stamp = ParseStamp(line, text_start);
        ASSERT_TRUE(stamp) << line;
        EXPECT_EQ(line.substr(text_start), "text") << line;
        EXPECT_EQ((Stamp{c.year, c.month, c.day, c.hour, c.minute, c.second}), *stamp) << line;
        EXPECT_EQ(stamp->Logged(), c.logged);
    }
    // 4 and 14 December, 1 and 31 October: ordered by the calendar, not the text.
    std::size_t at = 0;
    auto const seconds = [&at](std::string const& line) { return ParseStamp(line, at)->Seconds(); };
    EXPECT_EQ(seconds("20261214 00:00:00 - x") - seconds("2026124 00:00:00 - x"), 10 * 86400);
    EXPECT_EQ(seconds("20261031 00:00:00 - x") - seconds("2026101 00:00:00 - x"), 30 * 86400);
    EXPECT_EQ(seconds("2027011 00:00:00 - x") - seconds("20261231 23:59:59 - x"), 1);
    EXPECT_EQ(ParseStamp("20261031 23:59:59 - x", at)->Iso(), "2026-10-31T23:59:59");
}

TEST(ParseStamp, RefusesWhatTheUpgraderNeverWrites) {
    char const* const lines[] = {
        "20261204 09:05:03 - padded day",
        "0999124 09:05:03 - padded year",
        "2026134 09:05:03 - month 13",
        "2026004 09:05:03 - month 0",
        "2026120 09:05:03 - day 0",
        "20261232 09:05:03 - day 32",
        "2026124 24:05:03 - hour 24",
        "2026124 09:60:03 - minute 60",
        "2026124 9:05:03 - one-digit hour",
        "2026124 09:05:03 no separator",
        "202612 09:05:03 - short date",
        "202612144 09:05:03 - long date",
        "2026124 09:05:03 -",
        "",
        "Expected Target is /usr/bin/vyr",
    };
    for (char const* line : lines) {
        std::size_t at = 0;
        EXPECT_FALSE(ParseStamp(line, at)) << line;
    }
}

// --- endings ---

struct EndingCase {
    char const* text;
    Ending ending;
    char const* reason;
};

TEST(RunSplitter, TellsEveryEndingByItsLine) {
    std::string const misuse = std::string("/usr/bin/upgrader") + texts::kMissingCompanions;
    std::string const extraction =
        std::string(texts::kUnableToExtract) + "unsafe staging directory /home/tmp";
    std::string const parse = std::string(texts::kUnableToParse) + "Header MD5 check failed";
    EndingCase const cases[] = {
        {texts::kSuccessfulUpgrade, Ending::kSuccess, ""},
        {texts::kUnsuccessfulUpgrade, Ending::kValidatorFailed, ""},
        {extraction.c_str(), Ending::kExtractionFailed, "unsafe staging directory /home/tmp"},
        {parse.c_str(), Ending::kContainerRejected, "Header MD5 check failed"},
        {texts::kUnableToLocate, Ending::kNoUpload, ""},
        {texts::kNotEnoughSpace, Ending::kNotEnoughSpace, ""},
        {texts::kCleanupFailed, Ending::kCleanupFailed, ""},
        {texts::kRefusedBoard, Ending::kBoard, ""},
        {texts::kInvalidOrigin, Ending::kOriginVersion, ""},
        {misuse.c_str(), Ending::kMisuse, ""},
    };
    for (EndingCase const& c : cases) {
        // The ramdisk search's miss and a line after the ending change nothing.
        Runs const runs = Split(Begin(0) + Entry(1, texts::kUnableToLocateInRamdisk) +
                                Entry(2, c.text) + Entry(3, texts::kFinalCopyFailed));
        ASSERT_EQ(runs.size(), 1u) << c.text;
        EXPECT_EQ(EndingName(runs[0].ending), std::string(EndingName(c.ending))) << c.text;
        EXPECT_EQ(runs[0].reason, c.reason) << c.text;
        EXPECT_TRUE(runs[0].final_copy_failed);
        EXPECT_EQ(runs[0].end->Seconds() - runs[0].start->Seconds(), 3);
    }
}

TEST(RunSplitter, AVerdictWithoutItsLineFeedIsNoVerdict) {
    Runs const runs = Split(Begin(0) + Entry(1, "Successful firmware upgrade"));
    EXPECT_EQ(runs.at(0).ending, Ending::kInterrupted);
}

// --- histories ---

TEST(RunSplitter, SplitsAHistoryOfMixedRuns) {
    std::string const header = Entry(11, "Version 2") + Entry(11, "Upgrade Name: ZEL 2.0.1.4") +
                               Entry(11, "Release Name: 2.0.1.4") + Entry(11, "Upgrade ID: 20104");
    std::string const log =
        // 0: success, with its empty line
        Begin(0) + Entry(3, texts::kRunningCleanup) + Entry(3, "FreeSpace: 104857600") +
        Entry(10, "FreeSpace: 209715200") + Entry(10, "Required: 157286400") + header +
        Entry(20, texts::kRemountedUncompressed) + Entry(50, texts::kRemountedZlib) +
        Entry(90, texts::kSuccessfulUpgrade) +
        // 1: no upload
        Begin(100) + Entry(101, texts::kUnableToLocate) +
        // 2: no ending, then the next run began
        Begin(200) + Entry(201, texts::kRunningCleanup) +
        // 3: no ending, then a recovery program's line names it
        Begin(300) + Entry(400, std::string(texts::kInterruptedRunLine) + "2026124 09:05:00") +
        // 4: an origin refusal
        Begin(500) + Entry(500, texts::kInvalidOrigin) +
        // 5: the log ends inside it
        Begin(600) + Entry(601, texts::kRunningCleanup);
    Runs const runs = Split(log);
    ASSERT_EQ(runs.size(), 6u);
    std::vector<std::string> endings;
    for (auto const& run : runs) endings.push_back(EndingName(run.ending));
    EXPECT_EQ(endings, (std::vector<std::string>{"success", "no-upload", "interrupted",
                                                 "interrupted", "origin-version", "interrupted"}));
    EXPECT_EQ(runs[2].reason, "the next run began");
    EXPECT_EQ(runs[3].reason, "a later run recorded it");
    EXPECT_EQ(runs[5].reason, "the log ends");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(runs[i].index, i);

    auto const& first = runs[0];
    EXPECT_EQ(first.upgrade_name, "ZEL 2.0.1.4");
    EXPECT_EQ(first.release, "2.0.1.4");
    EXPECT_EQ(first.upgrade_id, "20104");
    EXPECT_EQ(first.free_space, 209715200u);
    EXPECT_EQ(first.start->Iso(), "2026-12-04T09:00:00");
    EXPECT_EQ(first.end->Iso(), "2026-12-04T09:01:30");
    EXPECT_EQ(first.cleanup_s, 7);
    EXPECT_EQ(first.extraction_s, 30);
    EXPECT_EQ(first.validator_s, 40);
    // The interruption line is no line of the run it names.
    EXPECT_EQ(runs[3].end->Iso(), "2026-12-04T09:05:00");
    EXPECT_EQ(runs[1].release, "");
}

TEST(RunSplitter, StageTimesOnlyWhereTheLogShowsBothEnds) {
    // With compression left on, nothing separates the extraction from the validator.
    Runs runs = Split(Begin(0) + Entry(1, texts::kRunningCleanup) + Entry(5, "FreeSpace: 1") +
                      Entry(9, texts::kRemountedZlib) + Entry(60, texts::kUnsuccessfulUpgrade));
    EXPECT_EQ(runs.at(0).cleanup_s, 4);
    EXPECT_FALSE(runs[0].extraction_s);
    EXPECT_FALSE(runs[0].validator_s);

    runs = Split(Begin(0) + Entry(1, texts::kRunningCleanup) + Entry(2, "FreeSpace: 1") +
                 Entry(3, texts::kRemountedUncompressed) +
                 Entry(15, std::string(texts::kUnableToExtract) + "error"));
    EXPECT_EQ(runs.at(0).cleanup_s, 1);
    EXPECT_EQ(runs[0].extraction_s, 12);
    EXPECT_FALSE(runs[0].validator_s);

    runs = Split(Begin(0) + Entry(1, texts::kRunningCleanup) + Entry(30, texts::kCleanupFailed));
    EXPECT_EQ(runs.at(0).cleanup_s, 29);

    // The cleanup's last measurement may be what it requires, not what is free.
    runs = Split(Begin(0) + Entry(1, texts::kRunningCleanup) + Entry(3, "FreeSpace: 1") +
                 Entry(8, std::string(texts::kRequired) + "2") + Entry(9, texts::kUnableToLocate));
    EXPECT_EQ(runs.at(0).cleanup_s, 7);
    EXPECT_EQ(runs[0].free_space, 1u);
}

TEST(RunSplitter, TheInterruptionLineMarksTheRunItNames) {
    std::string const line = std::string(texts::kInterruptedRunLine) + "2026124 09:00:00";
    // Written by the next run after its own first line: the earlier run is
    // marked, the run writing it is not.
    Runs runs = Split(Begin(0) + Entry(5, texts::kRunningCleanup) + Begin(100) + Entry(100, line) +
                      Entry(101, texts::kRefusedBoard));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].ending, Ending::kInterrupted);
    EXPECT_EQ(runs[0].reason, "a later run recorded it");
    EXPECT_EQ(runs[1].ending, Ending::kBoard);

    // Directly after a run without an ending whose first line the trim cut:
    // the run before the line is the interrupted one.
    runs = Split(Entry(5, texts::kRunningCleanup) + Entry(200, line) + Begin(300) +
                 Entry(301, texts::kSuccessfulUpgrade));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[0].begins_cut);
    EXPECT_EQ(runs[0].ending, Ending::kInterrupted);
    EXPECT_EQ(runs[1].ending, Ending::kSuccess);

    // A stamp no run here began at, read inside a run that began later: the
    // interrupted run is not in this log, and the current one is left alone.
    runs = Split(Begin(300) + Entry(300, line) + Entry(301, texts::kSuccessfulUpgrade));
    EXPECT_EQ(runs.at(0).ending, Ending::kSuccess);

    // After a power cut the cut run's lines were only in RAM: the line, before
    // the next run's first line (or at the end, from the start-up recovery),
    // is all that is left of it, and it still counts as a run.
    std::string const lost = std::string(texts::kInterruptedRunLine) + "2026124 09:05:00";
    runs = Split(Begin(0) + Entry(5, texts::kSuccessfulUpgrade) + Entry(400, lost) + Begin(400) +
                 Entry(401, texts::kRefusedBoard));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].ending, Ending::kSuccess);
    EXPECT_EQ(runs[1].ending, Ending::kInterrupted);
    EXPECT_EQ(runs[1].start->Iso(), "2026-12-04T09:05:00");
    EXPECT_EQ(runs[2].ending, Ending::kBoard);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(runs[i].index, i);
}

// --- the cleanup's trim and texts with line feeds ---

TEST(RunSplitter, ALogCutByTheTrimStartsInsideARun) {
    // The trim kept the last lines: the cut run's entry texts continue at the
    // top without a stamp, its first line is gone.
    std::string const cut = "Expected Target is /usr/bin/vyr\n" + Entry(7, "FreeSpace: 5") +
                            Entry(8, texts::kNotEnoughSpace) + Begin(100) +
                            Entry(101, std::string(texts::kUpgradeLogTrimmed) + "500100") +
                            Entry(102, texts::kSuccessfulUpgrade);
    Runs runs = Split(cut);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[0].begins_cut);
    EXPECT_FALSE(runs[0].start);
    EXPECT_EQ(runs[0].ending, Ending::kNotEnoughSpace);
    EXPECT_EQ(runs[0].free_space, 5u);
    EXPECT_FALSE(runs[1].begins_cut);
    EXPECT_EQ(runs[1].ending, Ending::kSuccess);

    // Cut inside a run that then has no ending: what became of it is unknown.
    runs = Split(Entry(7, "Clearing logs files") + Begin(100) + Entry(101, texts::kRefusedBoard));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].ending, Ending::kUnknown);
    EXPECT_EQ(runs[1].ending, Ending::kBoard);
}

TEST(RunSplitter, TextsWithLineFeedsStayWhole) {
    std::string const log = Begin(0) + Entry(1, "Upgrade Name: ZEL\n2.0.1.4\nupgrade") +
                            Entry(2, "Release Name: 2.0.1.4") +
                            Entry(3, std::string(texts::kUnableToParse) + "first\nsecond line") +
                            Begin(10) + Entry(11, texts::kSuccessfulUpgrade);
    Runs const runs = Split(log);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].upgrade_name, "ZEL\n2.0.1.4\nupgrade");
    EXPECT_EQ(runs[0].release, "2.0.1.4");
    EXPECT_EQ(runs[0].ending, Ending::kContainerRejected);
    EXPECT_EQ(runs[0].reason, "first\nsecond line");
    // The verdict's empty line is the last line of the file here.
    EXPECT_EQ(runs[1].ending, Ending::kSuccess);
}

TEST(RunSplitter, AnEntryStopsGrowingAtItsBound) {
    // Continuation lines past the bound are dropped as junk; the next stamp
    // starts afresh.
    std::string const piece(1000, 'z');
    std::string reason = std::string(texts::kUnableToParse) + "x";
    for (int i = 0; i < 100; ++i) reason += "\n" + piece;
    RunSplitter splitter;
    std::string const log =
        Begin(0) + Entry(1, reason) + Begin(5) + Entry(6, texts::kBeginningUpgrade);
    for (std::size_t start = 0, end; start < log.size(); start = end + 1) {
        end = log.find('\n', start);
        splitter.AddLine(std::string_view(log).substr(start, end - start));
    }
    std::size_t const kept = (kMaxEntryBytes - reason.find('\n')) / (piece.size() + 1);
    EXPECT_EQ(splitter.JunkLines(), static_cast<long>(100 - kept));
    Runs const runs = splitter.Finish();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].ending, Ending::kContainerRejected);
    EXPECT_EQ(runs[0].reason.size(), 1 + kept * (piece.size() + 1));
}

TEST(RunSplitter, KeepsEachRunsFirstAndLastLines) {
    // Runs of 1 to 9 lines, one with a text of three lines, lines above the
    // first stamp and a run known only from a later interruption line.
    std::string log = "left over from a cut entry\n" + Entry(0, texts::kRunningCleanup);
    for (int run = 0; run < 5; ++run) {
        log += Begin(100 * run + 1);
        for (int line = 0; line < 2 * run; ++line) log += Entry(100 * run + 2 + line, "step");
    }
    log += Entry(600, "Upgrade Name: ZEL\n2.0.1.4\nupgrade") + Entry(601, texts::kNotEnoughSpace) +
           Entry(700, std::string(texts::kInterruptedRunLine) + "2026124 08:00:00") + Begin(800) +
           Entry(801, texts::kSuccessfulUpgrade);
    auto const split = [&log](std::size_t head, std::size_t tail) {
        RunSplitter splitter;
        splitter.KeepLines(head, tail);
        for (std::size_t start = 0, end; start < log.size(); start = end + 1) {
            end = log.find('\n', start);
            splitter.AddLine(std::string_view(log).substr(start, end - start));
        }
        return splitter.Finish();
    };
    Runs const whole = split(1000, 0);
    ASSERT_EQ(whole.size(), 8u);
    std::size_t lines = 0;
    for (auto const& run : whole) lines += run.lines.size();
    EXPECT_EQ(lines, 34u);  // every line but the one above the first stamp
    EXPECT_EQ(whole[0].lines.at(0).text, texts::kRunningCleanup);
    EXPECT_EQ(whole[5].lines.at(10).text, "2.0.1.4");
    EXPECT_FALSE(whole[5].lines.at(10).seconds);
    for (std::size_t head = 0; head < 5; ++head) {
        for (std::size_t tail = head == 0 ? 1 : 0; tail < 5; ++tail) {
            Runs const kept = split(head, tail);
            ASSERT_EQ(kept.size(), whole.size());
            for (std::size_t r = 0; r < whole.size(); ++r) {
                auto const& all = whole[r].lines;
                std::vector<std::string> expected;
                long left_out = 0;
                for (std::size_t i = 0; i < all.size(); ++i) {
                    if (i < head || i + tail >= all.size()) {
                        expected.push_back(all[i].text);
                    } else {
                        ++left_out;
                    }
                }
                std::vector<std::string> got;
                for (auto const& line : kept[r].lines) got.push_back(line.text);
                EXPECT_EQ(got, expected) << "head " << head << " tail " << tail << " run " << r;
                EXPECT_EQ(kept[r].lines_left_out, left_out);
            }
        }
    }
}

TEST(RunSplitter, NoStampNoLog) {
    RunSplitter splitter;
    splitter.AddLine("just some text");
    splitter.AddLine("");
    EXPECT_FALSE(splitter.SawStampedLine());
    EXPECT_TRUE(splitter.Finish().empty());
}

}  // namespace
}  // namespace zel::upgrade_log
