// scripts/rehearse.sh end to end, in the cross build, whose validator
// flash-validator is a static ARM program: the router binary as it ships
// upgrades the simulated router with a container whose validator writes a
// flash partition through the stand-in tools and changes a file, and with one
// whose validator fails on a program the simulated router lacks (on the
// 1.8.8.9 origin, with busybox as the router's shell and tools).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <ctime>
#include <string>

#include "test_support.h"

namespace zel::test {
namespace {

std::string const kRehearse = ZEL_SOURCE_DIR "/scripts/rehearse.sh";
std::string const kUdtool = ZEL_HOST_BINARY_DIR "/tools/udtool";
std::string const kValidator = ZEL_BINARY_DIR "/sim/scenarios/flash-validator";

std::string Quote(std::string const& text) { return "'" + text + "'"; }

struct Rehearsal {
    int status = -1;
    std::string printed;
    std::string out;  // the report directory

    std::string File(std::string const& name) const {
        return PathExists(out + "/" + name) ? ReadFile(out + "/" + name) : "";
    }
};

class Rehearse : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(PathExists(ZEL_ROUTER_BINARY_DIR "/upgrader"))
            << "build the router binary first: scripts/build.sh router";
        WriteFile(dir_ / "zImage", "zel kernel");
        WriteFile(dir_ / "u-boot.sb", "zel boot loader");
        ASSERT_EQ(0, RunCommand("cp " + kValidator + " " + Quote(dir_ / "fs-validator") +
                                " && truncate -s 22000000 " + Quote(dir_ / "rootfs.ubifs"))
                         .status);
    }

    /// A container whose database asks the validator to run `commands` and
    /// then write an image of 200000 zero bytes to mtd2, named as an upload
    /// of this moment.
    std::string Container(std::string const& commands) {
        WriteFile(dir_ / "filesystem.db", "zel-flash-db 1\nrelease 2.0.1.4\npartition mtd2\n" +
                                              commands + "image\n" + std::string(200000, '\0'));
        std::string const path = dir_ / ("ud" + std::to_string(std::time(nullptr)));
        auto const pack = RunCommand(
            kUdtool + " pack -o " + Quote(path) +
            " --name 'ZEL 2.0.1.4 upgrade' --release 2.0.1.4 " + Quote(dir_ / "zImage") + " " +
            Quote(dir_ / "u-boot.sb") + " " + Quote(dir_ / "rootfs.ubifs") + " " +
            Quote(dir_ / "fs-validator") + " " + Quote(dir_ / "filesystem.db") + " 2>&1");
        EXPECT_EQ(0, pack.status) << pack.output;
        return path;
    }

    Rehearsal Run(std::string const& container, std::string const& options) {
        Rehearsal r;
        r.out = dir_ / "report";
        auto const run = RunCommand(kRehearse + " " + Quote(container) + " " + options + " --out " +
                                    Quote(r.out) + " --host-build " + ZEL_HOST_BINARY_DIR +
                                    " --router-build " + ZEL_ROUTER_BINARY_DIR + " 2>&1");
        r.status = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
        r.printed = run.output;
        return r;
    }

    TempDir dir_{ZEL_BINARY_DIR};
};

bool Has(std::string const& text, std::string const& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(Rehearse, StaticArmValidatorWritesFlashAndAFile) {
    Rehearsal const r = Run(Container(""), "");
    ASSERT_EQ(0, r.status) << r.printed;
    EXPECT_EQ(0u, r.File("result").find("ending reset\n"));
    EXPECT_TRUE(Has(r.printed, "\n  the upgrade log ends with: Successful firmware upgrade\n"))
        << r.printed;
    EXPECT_TRUE(Has(r.printed, "\nrehearsal: the upgrade succeeded\n"));
    EXPECT_TRUE(Has(r.File("check"),
                    "ok    validator  an ARM EABI5 program for ARMv5TE, "
                    "statically linked\n"))
        << r.File("check");

    EXPECT_EQ("exit 0\n", r.File("watched/status"));
    EXPECT_EQ("flash_erase /dev/mtd2 0 2\nnandwrite -p /dev/mtd2 /home/tmp/flash-image\n",
              r.File("watched/trace"));
    EXPECT_TRUE(Has(r.File("watched/execs"),
                    "/home/tmp/fs-validator /home/tmp/filesystem.db\n"
                    "/usr/local/sbin/flash_erase /dev/mtd2 0 2\n"
                    "/usr/local/sbin/nandwrite -p /dev/mtd2 /home/tmp/flash-image\n"))
        << r.File("watched/execs");
    EXPECT_EQ("", r.File("watched/missing"));
    // The image and the erased rest of two erase blocks; old content was text.
    std::string const flash = "changed /dev/mtd2 bytes 0-262143 (0x0-0x3ffff, 262144 bytes)\n";
    EXPECT_EQ(flash, r.File("watched/flash"));
    EXPECT_EQ(flash, r.File("flash"));
    EXPECT_EQ("changed /etc/zel_version\n", r.File("watched/changes"));
    EXPECT_TRUE(Has(r.printed, "  -- flash it changed\n  " + flash)) << r.printed;
    EXPECT_FALSE(Has(r.File("upgrader_changes"), "/etc/zel_version"));
}

TEST_F(Rehearse, ValidatorThatFailsOnAMissingProgram) {
    Rehearsal const r =
        Run(Container("run fw_setenv upgrade_ok 1\n"), "--origin 1.8.8.9 --busybox");
    ASSERT_EQ(1, r.status) << r.printed;
    EXPECT_TRUE(Has(r.printed,
                    "\nrehearsal: the upgrade did not succeed (Unsuccessful firmware upgrade)\n"))
        << r.printed;
    EXPECT_EQ("exit 1\n", r.File("watched/status"));
    EXPECT_EQ("fw_setenv (sh: fw_setenv: not found)\n", r.File("watched/missing"));
    EXPECT_TRUE(
        Has(r.printed,
            "  MISSING on the simulated router:\n    fw_setenv (sh: fw_setenv: not found)\n"))
        << r.printed;
    EXPECT_TRUE(Has(r.File("watched/output"),
                    "flash-validator: 'fw_setenv upgrade_ok 1' failed (exit status 127)\n"));
    // Staged in /tmp on 1.8.8.9; nothing written before the failure.
    EXPECT_EQ(0u, r.File("watched/execs").find("/tmp/fs-validator /tmp/filesystem.db\n"));
    EXPECT_EQ("", r.File("watched/flash"));
    EXPECT_EQ("", r.File("watched/changes"));
    EXPECT_TRUE(Has(r.File("changes"), "created /etc/systemd/system/user@example.com\n"));
}

}  // namespace
}  // namespace zel::test
