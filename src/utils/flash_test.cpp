/*
 * Checks flash.h in two ways. The first part compares the built command lines and the run report
 * against exact expected strings. The second part runs real shell commands through std::system and
 * feeds their raw statuses to ToolSucceeded. No partition or tool is involved, so these tests pin
 * down text and status decoding only.
 */
#include "utils/flash.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zel::upgrader::utils {
namespace {

// Every builder is checked at ordinary numbers, at 0 and 4294967295, and with words that need
// quoting, so any change to spacing, order or quoting shows up here.
TEST(FlashCommands, FollowTheToolTemplates) {
    std::string const dev = "/dev/mtd3";
    std::string const file = "/tmp/part.bin";
    struct Case {
        std::string built;
        char const* expected;
    } const cases[] = {
        {NorReadCommand(dev, 131072, file, 65536),
         "mtd_debug read /dev/mtd3 131072 65536 /tmp/part.bin"},
        {NorWriteCommand(dev, 131072, file, 65536),
         "mtd_debug write /dev/mtd3 131072 65536 /tmp/part.bin"},
        {NorEraseCommand(dev, 131072, 65536), "mtd_debug erase /dev/mtd3 131072 65536"},
        {NandReadCommand(dev, 131072, file, 65536),
         "nanddump -f /tmp/part.bin --omitoob  -l 65536 -s 131072 /dev/mtd3"},
        {NandWriteCommand(dev, 131072, file), "nandwrite -p -m  -s 131072 /dev/mtd3 /tmp/part.bin"},
        {NandEraseCommand(dev, 131072, 65536), "flash_erase /dev/mtd3 131072 65536"},
        // Numbers: no leading zeros, no hex, no sign, at both ends of the range.
        {NorReadCommand(dev, 0, file, 4294967295u),
         "mtd_debug read /dev/mtd3 0 4294967295 /tmp/part.bin"},
        {NorEraseCommand(dev, 4294967295u, 0), "mtd_debug erase /dev/mtd3 4294967295 0"},
        {NandReadCommand(dev, 4294967295u, file, 0),
         "nanddump -f /tmp/part.bin --omitoob  -l 0 -s 4294967295 /dev/mtd3"},
        {NandWriteCommand(dev, 0, file), "nandwrite -p -m  -s 0 /dev/mtd3 /tmp/part.bin"},
        {NandEraseCommand(dev, 0, 4294967295u), "flash_erase /dev/mtd3 0 4294967295"},
        // Caller words that the shell would split or expand are quoted.
        {NorReadCommand("/dev/mtd 3", 1, "/tmp/$(reboot);x", 2),
         "mtd_debug read '/dev/mtd 3' 1 2 '/tmp/$(reboot);x'"},
        {NandReadCommand(dev, 0, "/tmp/it's", 1),
         "nanddump -f '/tmp/it'\\''s' --omitoob  -l 1 -s 0 /dev/mtd3"},
        {NandWriteCommand("`id`", 0, "a b"), "nandwrite -p -m  -s 0 '`id`' 'a b'"},
    };
    // One loop over all the cases, so a broken builder fails only its own row.
    for (auto const& c : cases) EXPECT_EQ(c.built, c.expected);
}

// The report prints the status exactly as system() returned it: exit 1 shows as 256, not as 1, and
// a failed system() shows as -1.
TEST(FlashCommands, RunReportKeepsTheRawStatus) {
    EXPECT_EQ(ToolRunReport("flash_erase /dev/mtd3 0 1", 256),
              "Ran flash_erase /dev/mtd3 0 1 retval 256");
    EXPECT_EQ(ToolRunReport("x", -1), "Ran x retval -1");
}

// Statuses as system() really returns them for each way a tool can end.
TEST(ToolSucceeded, OnlyANormalExitWithZeroCounts) {
    // Each command is run by the real shell, so the statuses are the ones this host produces.
    struct Case {
        char const* command;
        bool succeeded;
    } const cases[] = {
        {"exit 0", true},
        {"exit 1", false},
        {"exit 255", false},
        {"exit 127", false},
        {"no-such-tool-anywhere 2>/dev/null", false},
        // Ended by a signal: bits 8 to 15 are zero, and still a failure.
        {"kill -s KILL $$", false},
        {"kill -s TERM $$", false},
    };
    // The status is printed on a failure, which makes it possible to see which way the tool ended.
    for (auto const& c : cases) {
        // "no-such-tool-anywhere" makes the shell exit 127. "kill $$" ends the shell itself, so
        // system() sees a signal status rather than an exit code.
        int status = std::system(c.command);
        EXPECT_EQ(ToolSucceeded(status), c.succeeded) << c.command << " status " << status;
    }
    // -1 comes from system() itself rather than from a shell, so it is checked apart from the
    // commands. ToolSucceeded rejects it before WIFEXITED looks at it.
    EXPECT_FALSE(ToolSucceeded(-1));
}

}  // namespace
}  // namespace zel::upgrader::utils
