// The upgrade history between the stored log and a run's working log: kept on
// flash until a whole new stored log replaces it, and found again after a run
// that was cut short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/mount.h>

#include <ctime>
#include <string>
#include <vector>

#include "log/history.h"
#include "log/upgrade_log.h"
#include "log/working_log.h"
#include "test_support.h"

namespace zel::upgrader {
namespace {

using zel::test::MakeDirs;
using zel::test::PathExists;
using zel::test::ReadFile;
using zel::test::RemoveTree;
using zel::test::WriteFile;

std::string const kStored = "/var/log/upgrade_log";
std::string const kKept = "/var/log/upgrade_log.kept";
std::string const kUnpublished = "/var/log/upgrade_log.unpublished";
std::string const kHistory = "2025061 09:14:02 - Upg: V0.1.0: Beginning upgrade\n";

// What the log moved aside, by path.
std::vector<std::string> SetAside() {
    std::vector<std::string> found;
    if (DIR* dir = opendir("/var/log")) {
        while (dirent const* entry = readdir(dir)) {
            if (std::string(entry->d_name).rfind(kSetAsidePrefix, 0) == 0) {
                found.push_back(std::string("/var/log/") + entry->d_name);
            }
        }
        closedir(dir);
    }
    return found;
}

// The lines a run logged, without their stamps.
std::string Texts(std::string const& log) {
    std::string texts;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t const end = log.find('\n', at);
        std::string const line = log.substr(at, end == std::string::npos ? end : end - at);
        std::size_t const dash = line.find(" - ");
        texts += (dash == std::string::npos ? line : line.substr(dash + 3)) + "\n";
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return texts;
}

std::string Lines(int from, int to) {
    std::string lines;
    for (int k = from; k < to; ++k) lines += "2025061 09:14:02 - line " + std::to_string(k) + "\n";
    return lines;
}

class LogHandoverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeDirs("/var/log");
        for (auto const& path : {kStored, kKept, kUnpublished, std::string("/var/log/upgrade_log.tmp"),
                                 std::string("/var/log/upgrade_log.unpublished.tmp"),
                                 std::string(utils::kWorkingUpgradeLog)}) {
            RemoveTree(path);
        }
        for (auto const& aside : SetAside()) RemoveTree(aside);
    }
    void TearDown() override { utils::CloseWorkingLog(); }
};

TEST_F(LogHandoverTest, HistoryStaysOnFlashUntilTheNewStoredLogIsWhole) {
    WriteFile(kStored, kHistory);
    struct timespec const old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, kStored.c_str(), old, 0), 0);
    std::time_t const start = std::time(nullptr);
    TakeOver const t = TakeOverUpgradeLog();
    // The kept copy carries this run's start, for the run after a cut.
    struct stat kept {};
    ASSERT_EQ(stat(kKept.c_str(), &kept), 0);
    EXPECT_GE(kept.st_mtime, start);
    ASSERT_TRUE(t.working_log);
    EXPECT_TRUE(t.usual_name);
    EXPECT_FALSE(t.interrupted);
    // Under way: the history is kept beside the stored log, and copied.
    EXPECT_FALSE(PathExists(kStored));
    EXPECT_EQ(ReadFile(kKept), kHistory);
    EXPECT_EQ(ReadFile(utils::kWorkingUpgradeLog), kHistory);

    utils::LogToUpgradeLog("this run");
    ASSERT_TRUE(PublishUpgradeLog(t));
    std::string const stored = ReadFile(kStored);
    EXPECT_EQ(stored.substr(0, kHistory.size()), kHistory);
    EXPECT_NE(stored.find(" - this run\n"), std::string::npos);
    EXPECT_FALSE(PathExists(kKept));
    EXPECT_FALSE(PathExists(utils::kWorkingUpgradeLog));
    EXPECT_FALSE(PathExists("/var/log/upgrade_log.tmp"));
}

// A failed publish leaves the earlier stored log, and this run's lines on
// flash: the next run's publish places them after the history, before its own.
TEST_F(LogHandoverTest, FailedPublishKeepsTheEarlierStoredLogAndTheRunsLines) {
    WriteFile(kStored, kHistory);
    TakeOver const first = TakeOverUpgradeLog();
    utils::LogToUpgradeLog("first run");
    MakeDirs("/var/log/upgrade_log.tmp/in-the-way");
    EXPECT_FALSE(PublishUpgradeLog(first, kFinalCopyFailed));
    EXPECT_EQ(ReadFile(kStored), kHistory);
    EXPECT_FALSE(PathExists(kKept));
    EXPECT_EQ(Texts(ReadFile(kUnpublished)), std::string("first run\n") + kFinalCopyFailed + "\n");
    EXPECT_NE(ReadFile(utils::kWorkingUpgradeLog).find(" - first run\n"), std::string::npos);

    // Blocked again: the waiting lines grow, in order.
    utils::CloseWorkingLog();
    TakeOver const second = TakeOverUpgradeLog();
    utils::LogToUpgradeLog("second run");
    EXPECT_FALSE(PublishUpgradeLog(second));
    EXPECT_EQ(Texts(ReadFile(kUnpublished)),
              std::string("first run\n") + kFinalCopyFailed + "\nsecond run\n");
    RemoveTree("/var/log/upgrade_log.tmp");

    utils::CloseWorkingLog();
    TakeOver const third = TakeOverUpgradeLog();
    EXPECT_EQ(Texts(ReadFile(utils::kWorkingUpgradeLog)),
              Texts(kHistory) + "first run\n" + kFinalCopyFailed + "\nsecond run\n");
    utils::LogToUpgradeLog("third run");
    ASSERT_TRUE(PublishUpgradeLog(third));
    EXPECT_EQ(Texts(ReadFile(kStored)),
              Texts(kHistory) + "first run\n" + kFinalCopyFailed + "\nsecond run\nthird run\n");
    EXPECT_FALSE(PathExists(kUnpublished));
    EXPECT_FALSE(PathExists(kKept));
}

// The new stored log is built from flash: a working log that could not take
// the history's copy, or a line, costs nothing.
TEST_F(LogHandoverTest, HistoryComesFromFlashWhenTmpIsFull) {
    std::string const history = Lines(0, 400);
    WriteFile(kStored, history);
    ASSERT_EQ(mount("tmpfs", "/tmp", "tmpfs", 0, "size=4k"), 0);
    TakeOver const t = TakeOverUpgradeLog();
    ASSERT_TRUE(t.working_log);
    EXPECT_LT(ReadFile(utils::kWorkingUpgradeLog).size(), history.size()) << "a short copy";
    // /tmp full: the lines wait, and go with the publish.
    EXPECT_FALSE(utils::LogToUpgradeLog("this run"));
    EXPECT_FALSE(utils::LogToUpgradeLog("and its ending"));
    ASSERT_TRUE(PublishUpgradeLog(t));
    ASSERT_EQ(umount("/tmp"), 0);
    EXPECT_EQ(Texts(ReadFile(kStored)), Texts(history) + "this run\nand its ending\n");
}

// Trimmed, the working log keeps its last lines; the stored log keeps as
// many of the history's, with all of the run's.
TEST_F(LogHandoverTest, TrimKeepsTheSameLastLinesOfTheHistory) {
    WriteFile(kStored, Lines(0, 30));
    TakeOver const t = TakeOverUpgradeLog();
    utils::LogToUpgradeLog("before the trim");
    utils::LogToUpgradeLog("the trim");
    ASSERT_TRUE(utils::TrimUpgradeLog(10));
    EXPECT_EQ(Texts(ReadFile(utils::kWorkingUpgradeLog)),
              Texts(Lines(22, 30)) + "before the trim\nthe trim\n");
    utils::LogToUpgradeLog("after the trim");
    ASSERT_TRUE(PublishUpgradeLog(t));
    EXPECT_EQ(Texts(ReadFile(kStored)),
              Texts(Lines(22, 30)) + "before the trim\nthe trim\nafter the trim\n");
}

// Whatever stands at the stored log's name and is not root's plain file is
// neither read into the new log nor removed: it is moved aside, and a line
// says so.
TEST_F(LogHandoverTest, ForeignStoredLogIsSetAsideUnread) {
    WriteFile("/srv/secret", "root's secret\n", 0600);
    struct Case {
        char const* label;
        void (*plant)();
    } const cases[] = {
        {"a second name of root's file", [] { ASSERT_EQ(link("/srv/secret", kStored.c_str()), 0); }},
        {"a link to it", [] { ASSERT_EQ(symlink("/srv/secret", kStored.c_str()), 0); }},
        {"another account's file",
         [] {
             WriteFile(kStored, "forged history\n");
             ASSERT_EQ(chown(kStored.c_str(), 1000, 1000), 0);
         }},
        {"a FIFO", [] { ASSERT_EQ(mkfifo(kStored.c_str(), 0666), 0); }},
        {"a directory", [] { MakeDirs(kStored + "/inside"); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        c.plant();
        struct stat planted {};
        ASSERT_EQ(lstat(kStored.c_str(), &planted), 0);
        TakeOver const t = TakeOverUpgradeLog();
        utils::LogToUpgradeLog("this run");
        for (auto const& note : t.notes) utils::LogToUpgradeLog(note);
        ASSERT_TRUE(PublishUpgradeLog(t));
        std::string const stored = ReadFile(kStored);
        EXPECT_EQ(stored.find("secret"), std::string::npos);
        EXPECT_EQ(stored.find("forged"), std::string::npos);
        EXPECT_NE(stored.find(std::string(kLogSetAside) + "upgrade_log" + kLogSetAsideAs),
                  std::string::npos);
        std::vector<std::string> const aside = SetAside();
        ASSERT_EQ(aside.size(), 1u);
        struct stat there {};
        ASSERT_EQ(lstat(aside[0].c_str(), &there), 0);
        EXPECT_EQ(there.st_ino, planted.st_ino) << "moved, not removed";
        EXPECT_EQ(ReadFile("/srv/secret"), "root's secret\n");
        utils::CloseWorkingLog();
        for (auto const& path : aside) RemoveTree(path);
    }
}

// A /var/log that a group may write (root:adm 0775) is an ordinary place to
// keep and publish the history.
TEST_F(LogHandoverTest, GroupWritableLogDirectoryIsUsed) {
    struct stat dir {};
    ASSERT_EQ(stat("/var/log", &dir), 0);
    ASSERT_EQ(chown("/var/log", 0, 4), 0);
    ASSERT_EQ(chmod("/var/log", 0775), 0);
    WriteFile(kStored, kHistory);
    TakeOver const t = TakeOverUpgradeLog();
    EXPECT_TRUE(t.history_kept);
    utils::LogToUpgradeLog("this run");
    bool const published = PublishUpgradeLog(t);
    ASSERT_EQ(chown("/var/log", dir.st_uid, dir.st_gid), 0);
    ASSERT_EQ(chmod("/var/log", dir.st_mode & 07777), 0);
    ASSERT_TRUE(published);
    EXPECT_EQ(Texts(ReadFile(kStored)), Texts(kHistory) + "this run\n");
}

// A cut run's history that cannot be published at the take-over stays kept
// with the cut run's start; the interruption is for this run to log.
TEST_F(LogHandoverTest, UnrestoredInterruptionIsLeftToTheRun) {
    WriteFile(kKept, kHistory);
    struct timespec const start[2] = {{1764839103, 0}, {1764839103, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, kKept.c_str(), start, 0), 0);
    MakeDirs("/var/log/upgrade_log.tmp/in-the-way");
    TakeOver const t = TakeOverUpgradeLog();
    RemoveTree("/var/log/upgrade_log.tmp");
    EXPECT_TRUE(t.interrupted);
    EXPECT_TRUE(t.interruption_unrecorded);
    EXPECT_TRUE(t.history_kept);
    struct stat kept {};
    ASSERT_EQ(stat(kKept.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mtime, 1764839103) << "the cut run's start";
    utils::LogToUpgradeLog(InterruptionText(t.interrupted_start));
    ASSERT_TRUE(PublishUpgradeLog(t));
    EXPECT_EQ(Texts(ReadFile(kStored)), Texts(kHistory) + InterruptionText(1764839103) + "\n");
}

// Whatever blocks the kept name goes aside; the history is kept all the same.
TEST_F(LogHandoverTest, BlockedKeptNameIsSetAside) {
    WriteFile(kStored, kHistory);
    MakeDirs(kKept + "/in-the-way");
    TakeOver const t = TakeOverUpgradeLog();
    EXPECT_TRUE(t.history_kept);
    EXPECT_EQ(SetAside().size(), 1u);
    utils::LogToUpgradeLog("this run");
    ASSERT_TRUE(PublishUpgradeLog(t));
    EXPECT_EQ(Texts(ReadFile(kStored)),
              Texts(kHistory) + "this run\n");
}

// A run cut short leaves its kept history, stamped with its start: the next
// run takes it up and says so.
TEST_F(LogHandoverTest, KeptHistoryOfACutRunIsTakenUp) {
    WriteFile(kKept, kHistory);
    struct timespec const start[2] = {{1764839103, 0}, {1764839103, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, kKept.c_str(), start, 0), 0);
    TakeOver const t = TakeOverUpgradeLog();
    EXPECT_TRUE(t.interrupted);
    EXPECT_EQ(t.interrupted_start, 1764839103);
    std::tm local{};
    std::time_t const when = 1764839103;
    localtime_r(&when, &local);
    std::string const line = std::string(kInterruptedRunLine) + utils::FormatLogStamp(local) + "\n";
    // Recorded on flash at once: the stored log before this run is the
    // history and the line, kept aside again for this run.
    std::string const recorded = ReadFile(kKept);
    EXPECT_EQ(recorded.substr(0, kHistory.size()), kHistory);
    EXPECT_EQ(recorded.substr(recorded.size() - line.size()), line);
    EXPECT_EQ(ReadFile(utils::kWorkingUpgradeLog), recorded);
    ASSERT_TRUE(PublishUpgradeLog(t));
    EXPECT_EQ(ReadFile(kStored), recorded);
    EXPECT_FALSE(PathExists(kKept));

    // The next run is cut too (after its take-over kept the stored log
    // aside): the run after it finds the record of both cuts.
    utils::CloseWorkingLog();
    ASSERT_EQ(rename(kStored.c_str(), kKept.c_str()), 0);
    TakeOver const again = TakeOverUpgradeLog();
    EXPECT_TRUE(again.interrupted);
    std::string const twice = ReadFile(utils::kWorkingUpgradeLog);
    EXPECT_EQ(twice.substr(0, recorded.size()), recorded);
    EXPECT_NE(twice.find(kInterruptedRunLine, recorded.size()), std::string::npos);
    utils::CloseWorkingLog();
    RemoveTree(kKept);
    RemoveTree(kStored);

    // Cut after the new stored log was in place: the stored log is whole.
    WriteFile(kStored, kHistory + "newer\n");
    WriteFile(kKept, kHistory);
    TakeOver const after = TakeOverUpgradeLog();
    EXPECT_FALSE(after.interrupted);
    EXPECT_EQ(ReadFile(utils::kWorkingUpgradeLog), kHistory + "newer\n");
}

}  // namespace
}  // namespace zel::upgrader
