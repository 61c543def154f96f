/*
 * Tests check_process and kill_process against real background processes: a copy of cat installed
 * as /usr/bin/wd blocks on FIFOs in /tmp/args, so its command line stays fixed until it is
 * signalled. Each process is started through the shell and polled for until check_process sees it.
 * Only root's processes match, so the tests find their own children only when run as root.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "driver/process_utils.h"
#include "test_support.h"

namespace zel::upgrader::utils {
namespace {

using zel::test::ReadFile;

// Starts `command` in the background through the shell, as the upgrader
// starts its companions, and waits until a process shows `expected` at the
// start of its command line.
int StartInBackground(std::string const& command, std::string const& expected) {
    // With the trailing "&", system returns once the shell has put the command in the background,
    // so the loop below waits for the process to appear.
    std::string line = command + " >/dev/null 2>&1 &";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    // This polls for up to about 5 seconds (500 tries, 10 ms apart), capturing stdout so that
    // check_process messages are not printed.
    for (int i = 0; i < 500; ++i) {
        testing::internal::CaptureStdout();
        int pid = check_process(expected.c_str());
        testing::internal::GetCapturedStdout();
        if (pid != 0) return pid;
        usleep(10000);
    }
    ADD_FAILURE() << "never started: " << command;
    return 0;
}

std::string Comm(int pid) { return ReadFile("/proc/" + std::to_string(pid) + "/comm"); }

bool Gone(int pid) {
    // This waits up to about 3 seconds (300 tries, 10 ms apart) for the id to stop being
    // signalable.
    for (int i = 0; i < 300; ++i) {
        if (kill(pid, 0) != 0) return true;
        usleep(10000);
    }
    return false;
}

// With "/usr/bin/wd " in front, the command is 112 bytes, above check_process's 64-byte minimum,
// so its buffer must grow. Adding one more "a" gives 113 bytes, matching wd's 113-byte command
// line with its final NUL, so the last compared byte is NUL against 'a' and nothing matches.
std::string const kLongArg(100, 'a');

// /usr/bin/wd is cat here: "wd -t 5" opens the FIFO "5" and waits for a
// writer that never comes, so the process stays with exactly the command
// line it was started with, and SIGTERM ends it.
class ProcessUtilsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(std::system("cp /bin/cat /usr/bin/wd"), 0);
        zel::test::MakeDirs("/tmp/args");
        // Each argument wd is given names a FIFO here, so wd opens it and blocks.
        for (std::string name : {std::string("5"), kLongArg}) {
            ASSERT_EQ(mkfifo(("/tmp/args/" + name).c_str(), 0600), 0);
        }
        // The FIFO names are relative, so the processes must start in this directory.
        ASSERT_EQ(chdir("/tmp/args"), 0);
    }
};

TEST_F(ProcessUtilsTest, CheckProcessMatchesTheStartOfTheJoinedCommandLine) {
    // A shell that stays the parent of the program it starts.
    StartInBackground("sh -c '/usr/bin/wd -t 5; true'", "/usr/bin/wd -t 5");
    int const wd = check_process("/usr/bin/wd -t 5");
    // The "; true" keeps the shell running as wd's parent, so two processes with different command
    // lines exist.
    int const shell = check_process("sh -c /usr/bin/wd");
    int const long_wd = StartInBackground("/usr/bin/wd " + kLongArg, "/usr/bin/wd a");
    ASSERT_NE(wd, 0);
    ASSERT_NE(shell, 0);
    ASSERT_NE(wd, shell);
    EXPECT_EQ(Comm(wd), "wd\n");
    EXPECT_EQ(Comm(shell), "sh\n");

    struct Case {
        std::string command;
        int expected;
    } const cases[] = {
        {"/usr/bin/wd -t 5", wd},
        {"/usr/bin/wd -t 5   ", wd},
        {"/usr/bin/wd -t 5\n", wd},
        {"/usr/bin/wd -t 5 \t\r\n", wd},
        {"/usr/bin/w", wd},  // no word boundary
        {"/usr/bin/wd " + kLongArg, long_wd},
        {"/usr/bin/wd " + kLongArg + "a", 0},
        {"/usr/bin/wd  -t 5", 0},
        {" /usr/bin/wd -t 5", 0},
        {"/usr/bin/wd -t 50", 0},  // the command line is shorter
        {"/usr/bin/wd -t 5 -x", 0},
        {"'/usr/bin/wd' -t 5", 0},
        {"/usr/bin/wd -t 5 >/dev/null", 0},
        {"sh -c /usr/bin/wd -t 5; true", shell},
        {"no-such-program", 0},
    };
    for (auto const& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(check_process(c.command.c_str()), c.expected) << '"' << c.command << '"';
        // A non-blank command prints nothing, whether it matches or not.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << '"' << c.command << '"';
    }
}

TEST_F(ProcessUtilsTest, BlankCommandsAreRefused) {
    StartInBackground("/usr/bin/wd -t 5", "/usr/bin/wd");
    for (char const* command : {"", " ", " \t\n"}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(check_process(command), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Util: no command specified\n");

        testing::internal::CaptureStdout();
        // The message keeps the "Util" prefix because it comes from check_process, and nothing is
        // signalled.
        kill_process(command, true, "Test", true);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Util: no command specified\n");
    }
}

TEST_F(ProcessUtilsTest, NoMatchSignalsNothingAndSaysNothing) {
    int wd = StartInBackground("/usr/bin/wd -t 5", "/usr/bin/wd");
    testing::internal::CaptureStdout();
    // "-t 6" matches no process, so even verbose mode prints nothing and wd stays alive.
    kill_process("/usr/bin/wd -t 6", true, nullptr, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(kill(wd, 0), 0);
}

TEST_F(ProcessUtilsTest, ProcessEndingOnSigtermIsNotKilled) {
    int wd = StartInBackground("/usr/bin/wd -t 5", "/usr/bin/wd");
    testing::internal::CaptureStdout();
    kill_process("/usr/bin/wd -t 5", true, "Test", true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Test: sending SIGTERM to /usr/bin/wd -t 5\n");
    EXPECT_TRUE(Gone(wd));
}

TEST_F(ProcessUtilsTest, WithoutWaitOnlySigtermIsSent) {
    // The ignored SIGTERM carries over the exec, so wd ignores SIGTERM while its command line
    // starts with /usr/bin/wd.
    int wd = StartInBackground("sh -c \"trap '' TERM; exec /usr/bin/wd -t 5\"", "/usr/bin/wd");
    testing::internal::CaptureStdout();
    kill_process("/usr/bin/wd", false, nullptr, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Util: sending SIGTERM to /usr/bin/wd\n");
    // A SIGKILL, had one been sent, would have 200 ms to take effect.
    usleep(200000);
    EXPECT_EQ(kill(wd, 0), 0) << "SIGTERM is ignored and nothing else was sent";
}

// Takes about 11 seconds: the probes run out before SIGKILL.
TEST_F(ProcessUtilsTest, ProcessIgnoringSigtermGetsSigkill) {
    int wd = StartInBackground("sh -c \"trap '' TERM; exec /usr/bin/wd -t 5\"", "/usr/bin/wd");
    testing::internal::CaptureStdout();
    kill_process("/usr/bin/wd -t 5", true, nullptr, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Util: sending SIGTERM to /usr/bin/wd -t 5\n"
              "Util: sending SIGKILL to /usr/bin/wd -t 5\n");
    EXPECT_TRUE(Gone(wd));
}

}  // namespace
}  // namespace zel::upgrader::utils
