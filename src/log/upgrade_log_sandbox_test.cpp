#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "log/upgrade_log.h"
#include "log/working_log.h"
#include "test_support.h"

namespace zel::upgrader::utils {
namespace {

using zel::test::PathExists;
using zel::test::ReadFile;
using zel::test::WriteFile;

std::string PrefixAt(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return FormatLogPrefix(local);
}

// Logs `text` and returns the stamp valid for the moment of the call, taken
// from whichever side of a second boundary the file shows.
std::string LogAndExpectLine(std::string const& text, std::string const& before_content) {
    std::time_t before = std::time(nullptr);
    EXPECT_TRUE(LogToUpgradeLog(text));
    std::time_t after = std::time(nullptr);
    std::string content = ReadFile(kWorkingUpgradeLog);
    std::string added = content.substr(std::min(before_content.size(), content.size()));
    for (std::time_t t = before; t <= after; ++t) {
        if (added == PrefixAt(t) + text + "\n") return added;
    }
    ADD_FAILURE() << "unexpected line for \"" << text << "\": \"" << added << "\"";
    return added;
}

class UpgradeLogTest : public ::testing::Test {
  protected:
    void SetUp() override { unlink(kWorkingUpgradeLog); }
    void TearDown() override {
        SetLogSink(nullptr);
        CloseWorkingLog();
    }
};

TEST_F(UpgradeLogTest, LinesAreStampedAndAppendedInCallOrder) {
    ASSERT_FALSE(PathExists(kWorkingUpgradeLog));
    LogAndExpectLine("Upg: V0.1.0: Beginning upgrade", "");
    std::string first = ReadFile(kWorkingUpgradeLog);
    LogAndExpectLine("", first);  // prefix alone
    std::string second = ReadFile(kWorkingUpgradeLog);
    // A trailing line feed leaves an empty line; embedded ones are not prefixed.
    LogAndExpectLine("Successful firmware upgrade\n", second);
    LogAndExpectLine("one\ntwo", ReadFile(kWorkingUpgradeLog));
}

TEST_F(UpgradeLogTest, CreatedWithMode0666LessUmask) {
    for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
        unlink(kWorkingUpgradeLog);
        mode_t old = umask(mask);
        bool ok = LogToUpgradeLog("x");
        umask(old);
        ASSERT_TRUE(ok);
        struct stat st {};
        ASSERT_EQ(stat(kWorkingUpgradeLog, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "umask " << std::oct << mask;
    }
}

TEST_F(UpgradeLogTest, RefusesALinkAtTheWorkingLog) {
    WriteFile("/tmp/victim", "keep\n", 0644);
    struct Case {
        char const* target;
        bool target_exists;
    } const cases[] = {{"/tmp/victim", true}, {"/tmp/not-yet-there", false}};
    for (auto const& c : cases) {
        unlink(kWorkingUpgradeLog);
        ASSERT_EQ(symlink(c.target, kWorkingUpgradeLog), 0);
        EXPECT_FALSE(LogToUpgradeLog("redirected?")) << c.target;
        if (c.target_exists) {
            EXPECT_EQ(ReadFile(c.target), "keep\n");
        } else {
            EXPECT_FALSE(PathExists(c.target)) << "a dangling link must not create its target";
        }
    }
}

// Opened for reading too, a FIFO would take lines until its buffer is full
// and then hold the run for good.
TEST_F(UpgradeLogTest, RefusesAFifoAtTheWorkingLog) {
    ASSERT_EQ(mkfifo(kWorkingUpgradeLog, 0666), 0);
    for (int line = 0; line < 1000; ++line) {
        ASSERT_FALSE(LogToUpgradeLog(std::string(100, 'x'))) << line;
    }
    unlink(kWorkingUpgradeLog);
}

TEST_F(UpgradeLogTest, SinkTakesTheUnstampedTextInsteadOfTheFile) {
    static std::string captured;
    static bool sink_result = false;
    SetLogSink([](std::string const& text) {
        captured = text;
        return sink_result;
    });
    EXPECT_FALSE(LogToUpgradeLog("to the sink"));
    EXPECT_EQ(captured, "to the sink");
    sink_result = true;
    EXPECT_TRUE(LogToUpgradeLog("again"));
    EXPECT_EQ(captured, "again");
    EXPECT_FALSE(PathExists(kWorkingUpgradeLog));

    SetLogSink(nullptr);
    LogAndExpectLine("back to the file", "");
}

// A run's working log is a file root made for the run: nothing that was at
// the name before is kept, and nothing put at the name afterwards (a second
// name of another file, a link) receives a line.
TEST_F(UpgradeLogTest, RunsWorkingLogIsItsOwnFileWhateverHappensToTheName) {
    WriteFile(kWorkingUpgradeLog, "root's old secret\n", 0600);
    WriteFile("/srv/victims/passwd", "root:x:0:0::/root:/bin/sh\n", 0644);
    bool usual = false;
    ASSERT_TRUE(OpenWorkingLog(usual));
    EXPECT_TRUE(usual);
    EXPECT_EQ(WorkingLogPath(), kWorkingUpgradeLog);
    EXPECT_EQ(ReadFile(kWorkingUpgradeLog), "") << "content it did not write";
    struct stat info {};
    ASSERT_EQ(stat(kWorkingUpgradeLog, &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_nlink, 1u);

    std::string const first = LogAndExpectLine("first", "");
    // The name now leads somewhere else, as a hard link another account
    // made could on the router.
    ASSERT_EQ(rename(kWorkingUpgradeLog, "/tmp/ours"), 0);
    ASSERT_EQ(link("/srv/victims/passwd", kWorkingUpgradeLog), 0);
    EXPECT_TRUE(LogToUpgradeLog("evil::0:0:::"));
    EXPECT_EQ(ReadFile("/srv/victims/passwd"), "root:x:0:0::/root:/bin/sh\n");
    std::string const ours = ReadFile("/tmp/ours");
    EXPECT_EQ(ours.substr(0, first.size()), first);
    EXPECT_NE(ours.find(" - evil::0:0:::\n"), std::string::npos);

    // Removal takes only the name that still holds this run's file.
    RemoveWorkingLog();
    EXPECT_TRUE(PathExists(kWorkingUpgradeLog));
    EXPECT_EQ(WorkingLogDescriptor(), -1);
    unlink(kWorkingUpgradeLog);
    unlink("/tmp/ours");
}

// A name that cannot be cleared (here: a file mounted over it) is left
// alone: the run's lines go to a file of its own in a new private directory.
TEST_F(UpgradeLogTest, TakenNameLeavesTheLinesInAPrivateDirectory) {
    WriteFile("/tmp/someones", "someone's\n", 0644);
    WriteFile(kWorkingUpgradeLog, "", 0644);
    ASSERT_EQ(mount("/tmp/someones", kWorkingUpgradeLog, nullptr, MS_BIND, nullptr), 0);
    bool usual = true;
    ASSERT_TRUE(OpenWorkingLog(usual));
    EXPECT_FALSE(usual);
    std::string const path = WorkingLogPath();
    EXPECT_EQ(path.rfind("/tmp/upgrade_log.", 0), 0u) << path;
    EXPECT_TRUE(LogToUpgradeLog("kept apart"));
    EXPECT_EQ(ReadFile("/tmp/someones"), "someone's\n");
    EXPECT_NE(ReadFile(path).find(" - kept apart\n"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(path.substr(0, path.rfind('/')).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, 0u);

    RemoveWorkingLog();
    EXPECT_FALSE(PathExists(path));
    EXPECT_FALSE(PathExists(path.substr(0, path.rfind('/'))));
    ASSERT_EQ(umount(kWorkingUpgradeLog), 0);
    unlink(kWorkingUpgradeLog);
    unlink("/tmp/someones");
}

// Before the validator, which may append to the working log by name: the
// name must lead to root's file. A log kept apart gets a second name there
// once the name can be had; while another account keeps it, nothing may run.
TEST_F(UpgradeLogTest, UsualNameIsSecuredBeforeTheValidator) {
    WriteFile("/tmp/someones", "someone's\n", 0644);
    WriteFile("/tmp/victim", "victim\n", 0600);
    WriteFile(kWorkingUpgradeLog, "", 0644);
    ASSERT_EQ(mount("/tmp/someones", kWorkingUpgradeLog, nullptr, MS_BIND, nullptr), 0);
    bool usual = true;
    ASSERT_TRUE(OpenWorkingLog(usual));
    ASSERT_FALSE(usual);
    std::string const path = WorkingLogPath();
    EXPECT_FALSE(SecureWorkingLogName()) << "the name is held";
    ASSERT_EQ(umount(kWorkingUpgradeLog), 0);
    // The account lets the mount go and leaves a link to a victim instead.
    unlink(kWorkingUpgradeLog);
    ASSERT_EQ(symlink("/tmp/victim", kWorkingUpgradeLog), 0);
    ASSERT_EQ(lchown(kWorkingUpgradeLog, 1000, 1000), 0);
    ASSERT_TRUE(SecureWorkingLogName());
    EXPECT_TRUE(LogToUpgradeLog("the run's"));
    {
        // What the validator does: append by name.
        int fd = open(kWorkingUpgradeLog, O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "validator's\n", 12), 12);
        close(fd);
    }
    std::string const log = ReadFile(path);
    EXPECT_NE(log.find(" - the run's\nvalidator's\n"), std::string::npos) << log;
    EXPECT_EQ(ReadFile("/tmp/victim"), "victim\n");
    EXPECT_TRUE(SecureWorkingLogName()) << "a second call finds it in place";

    RemoveWorkingLog();
    EXPECT_FALSE(PathExists(kWorkingUpgradeLog));
    EXPECT_FALSE(PathExists(path));
    unlink("/tmp/someones");
    unlink("/tmp/victim");
}

}  // namespace
}  // namespace zel::upgrader::utils
