// The upgrade history between the stored log and a run's working log: kept on
// flash until a whole new stored log replaces it, and found again after a run
// that was cut short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "driver/log_handover.h"
#include "driver/upgrade_log.h"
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
std::string const kHistory = "2025061 09:14:02 - Upg: V0.1.0: Beginning upgrade\n";

class LogHandoverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeDirs("/var/log");
        for (auto const& path : {kStored, kKept, std::string("/var/log/upgrade_log.tmp"),
                                 std::string(utils::kWorkingUpgradeLog)}) {
            RemoveTree(path);
        }
    }
    void TearDown() override { utils::CloseWorkingLog(); }
};

TEST_F(LogHandoverTest, HistoryStaysOnFlashUntilTheNewStoredLogIsWhole) {
    WriteFile(kStored, kHistory);
    TakeOver const t = TakeOverUpgradeLog();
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

TEST_F(LogHandoverTest, FailedPublishKeepsTheEarlierStoredLog) {
    WriteFile(kStored, kHistory);
    TakeOver const t = TakeOverUpgradeLog();
    utils::LogToUpgradeLog("this run");
    MakeDirs("/var/log/upgrade_log.tmp/in-the-way");
    EXPECT_FALSE(PublishUpgradeLog(t));
    EXPECT_EQ(ReadFile(kStored), kHistory);
    EXPECT_FALSE(PathExists(kKept));
    EXPECT_NE(ReadFile(utils::kWorkingUpgradeLog).find(" - this run\n"), std::string::npos);
    RemoveTree("/var/log/upgrade_log.tmp");
}

// Whatever blocks the kept name, the history still reaches the new stored log.
TEST_F(LogHandoverTest, BlockedKeptNameStillCarriesTheHistory) {
    WriteFile(kStored, kHistory);
    MakeDirs(kKept + "/in-the-way");
    TakeOver const t = TakeOverUpgradeLog();
    EXPECT_FALSE(t.history_kept);
    utils::LogToUpgradeLog("this run");
    ASSERT_TRUE(PublishUpgradeLog(t));
    std::string const stored = ReadFile(kStored);
    EXPECT_EQ(stored.substr(0, kHistory.size()), kHistory);
    EXPECT_NE(stored.find(" - this run\n"), std::string::npos);
    RemoveTree(kKept);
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
