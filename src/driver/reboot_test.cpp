// Runs the reset step in the device sandbox (it resets the board, so it runs
// in a process of its own) and reads devsim's report.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using zel::test::PathExists;
using zel::test::ReadFile;
using zel::test::RunCommand;
using zel::test::TempDir;

constexpr char kDevsim[] = ZEL_BINARY_DIR "/sim/devsim";
constexpr char kProbe[] = ZEL_BINARY_DIR "/sim/driver_probe";

struct SandboxRun {
    int exit_status = -1;
    std::string output;
    std::map<std::string, std::string> result;  // "ending" -> "reset", ...
    std::string syslog;
};

// Runs `script` with /bin/sh inside a fresh sandbox.
SandboxRun RunInSandbox(std::string const& options, std::string const& script) {
    TempDir out;
    TempDir scripts(ZEL_BINARY_DIR);  // the sandbox hides the machine's /tmp
    zel::test::WriteFile(scripts / "run.sh", script);
    SandboxRun run;
    auto done = RunCommand(std::string(kDevsim) + " --quiet --out " + out.path() + " " + options +
                           " -- /bin/sh " + scripts / "run.sh" + " 2>&1");
    run.exit_status = WIFEXITED(done.status) ? WEXITSTATUS(done.status) : -1;
    run.output = done.output;
    std::istringstream result(ReadFile(out / "result"));
    for (std::string key, value; result >> key >> value;) run.result[key] = value;
    if (PathExists(out / "syslog")) run.syslog = ReadFile(out / "syslog");
    return run;
}

std::string ProbeReboot(std::string const& watchdog, std::string const& led, int status) {
    return zel::test::TargetCommand(zel::test::SandboxPath(kProbe)) + " sync-and-reboot '" +
           watchdog + "' '" + led + "' " + std::to_string(status) + "\n";
}

TEST(Reboot, SetsTheCountTo5000AndTheBoardResets) {
    struct Case {
        char const* initial;
    } const cases[] = {{nullptr}, {"12345"}, {"0"}, {"4294967295"}};
    for (auto const& c : cases) {
        std::string options = c.initial ? std::string("--wdog-count ") + c.initial : "";
        SandboxRun run = RunInSandbox(options, ProbeReboot("", "", 7));
        SCOPED_TRACE(run.output);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.result["ending"], "reset");
        EXPECT_EQ(run.result["reset_count"], "5000");
        EXPECT_EQ(run.result["register"], "5000");
        std::string read = c.initial ? c.initial : "30000";
        // The message carries its own line feed, which the record keeps.
        EXPECT_EQ(run.syslog, "info Tickling watchdog. Time remaining was " + read + "\n\n");
        // Empty companion commands are refused, once each, before the register is touched.
        EXPECT_EQ(run.output, "Util: no command specified\nUtil: no command specified\n");
    }
}

TEST(Reboot, WithoutDevMemReturnsAtOnce) {
    SandboxRun run = RunInSandbox("--mem absent", ProbeReboot("", "", 7));
    EXPECT_EQ(run.exit_status, 7);
    EXPECT_EQ(run.result["ending"], "exit");
    EXPECT_EQ(run.result["status"], "7");
    EXPECT_EQ(run.syslog, "");
    EXPECT_EQ(run.output,
              "Util: no command specified\nUtil: no command specified\n"
              "Unable to open mem: No such file or directory\nreturned 7\n");
}

// Takes 15 seconds: the watchdog is not armed, so the wait runs out.
TEST(Reboot, StopsCompanionsAndReturnsWhenTheBoardKeepsRunning) {
    std::string const watchdog = "sleep 1001";
    std::string const led = "sleep 1002";
    // Companions start as the upgrader starts them, in the background of a
    // shell that ends, so that init reaps them. Once the probe has returned,
    // the script counts the companions left.
    SandboxRun run = RunInSandbox(
        "--watchdog unarmed", "(" + watchdog + " &); (" + led + " &); sleep 1\n" +
                                  ProbeReboot(watchdog, led, 3) +
                                  "status=$?\n"
                                  "for f in /proc/[0-9]*/cmdline; do tr '\\0' ' ' <$f; echo; done |"
                                  " grep -c -e '^" +
                                  watchdog + "' -e '^" + led +
                                  "'\n"
                                  "exit $status\n");
    EXPECT_EQ(run.exit_status, 3);
    EXPECT_EQ(run.result["ending"], "exit");
    EXPECT_EQ(run.result["status"], "3");
    EXPECT_EQ(run.result["register"], "5000");
    EXPECT_EQ(run.syslog, "info Tickling watchdog. Time remaining was 30000\n\n");
    EXPECT_EQ(run.output, "returned 3\n0\n");
}

}  // namespace
