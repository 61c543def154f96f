// The test-support calls that only work inside the sandbox, run there.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <fstream>
#include <string>

#include "guard.h"
#include "test_support.h"

namespace zel::test {
namespace {

// Each directory must be empty. ls -A lists hidden entries but not . and .., so any leftover entry
// makes the output non-empty, and the message names the directory.
TEST(SandboxSupportTest, StartsAsAnEmptyDevice) {
    EXPECT_TRUE(sim::InsideSandbox());
    for (char const* dir : {"/tmp", "/var/log", "/home", "/sys"}) {
        auto r = RunCommand(std::string("ls -A ") + dir);
        EXPECT_EQ("", r.output) << dir;
    }
}

// Each target, 50 MiB and then 5 GiB, must come back exactly as f_bavail times f_bsize, even with
// a 3 MiB file already on the root filesystem.
TEST(SandboxSupportTest, SetRootFreeSpace) {
    WriteFileOfSize("/var/log/filler", 3 << 20);
    for (std::uint64_t wanted : {std::uint64_t{50} << 20, std::uint64_t{5} << 30}) {
        SetRootFreeSpace(wanted);
        struct statvfs v {};
        ASSERT_EQ(0, statvfs("/", &v));
        EXPECT_EQ(wanted, static_cast<std::uint64_t>(v.f_bavail) * v.f_bsize);
    }
}

TEST(SandboxSupportTest, SetProcVersionTwice) {
    // Setting the text twice checks that the second text replaces the first instead of being
    // appended or ignored.
    for (std::string text : {"Linux version 2.6.35.3 (a)\n", "Linux version 3.0.0\n"}) {
        SetProcVersion(text);
        EXPECT_EQ(text, ReadFile("/proc/version"));
    }
}

// Clearing first keeps earlier tests' records out. The umount call is traced as it was typed,
// while logger's message appears only in the syslog, as its level followed by its text.
TEST(SandboxSupportTest, RecordsOfStandInsAndSyslog) {
    ClearRecords();
    RunCommand("umount /tmp/ramdisk; logger -p user.debug 'R /dev/mtd0'");
    EXPECT_EQ(std::vector<std::string>{"umount /tmp/ramdisk"}, TraceLines());
    EXPECT_EQ(std::vector<std::string>{"debug R /dev/mtd0"}, SyslogLines());
}

}  // namespace
}  // namespace zel::test
