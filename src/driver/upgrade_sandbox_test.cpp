// The auto-start programs live at fixed device paths: these run in the sandbox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>

#include "driver/upgrade.h"
#include "test_support.h"

using zel::test::PathExists;
using zel::test::ReadFile;
using zel::test::WriteFile;

namespace {

char const* const kPrograms[] = {"/sbin/zel_monitor", "/usr/sbin/zelsshd", "/sbin/nvlogger"};

// Where one program's file is: under its name, under its disabled name, both, or neither.
enum State { kProgram, kDisabled, kBoth, kNone };
using States = std::array<State, 3>;

// Gives each program the file layout its state asks for, first removing both of its names; unlink
// errors are ignored because a missing name is already what it should be.
void Arrange(States const& states) {
    for (std::size_t i = 0; i < 3; ++i) {
        std::string const path = kPrograms[i];
        std::string const disabled = path + ".disabled";
        unlink(path.c_str());
        unlink(disabled.c_str());
        if (states[i] == kProgram || states[i] == kBoth) WriteFile(path, "program " + path, 0755);
        // A disabled program keeps the program's own content, so after it is renamed back the
        // content check in Observe still passes.
        if (states[i] == kDisabled) WriteFile(disabled, "program " + path, 0755);
        // For kBoth, the copy at the disabled name holds different text, so if it were moved over
        // the program, Observe would catch the wrong content at the program's path.
        if (states[i] == kBoth) WriteFile(disabled, "old copy", 0755);
    }
}

// Reads each program's state back from which of its two names exist, and checks the content of
// whichever single name remains.
States Observe() {
    States states{};
    for (std::size_t i = 0; i < 3; ++i) {
        std::string const path = kPrograms[i];
        bool const program = PathExists(path);
        bool const disabled = PathExists(path + ".disabled");
        // Maps the two checks to a State, e.g. the program present and the disabled name missing
        // gives kProgram.
        states[i] = program ? (disabled ? kBoth : kProgram) : (disabled ? kDisabled : kNone);
        // A program under either name keeps its own content.
        if (program && !disabled) {
            EXPECT_EQ(ReadFile(path), "program " + path);
        }
        if (disabled && !program) {
            EXPECT_EQ(ReadFile(path + ".disabled"), "program " + path);
        }
    }
    return states;
}

// One table row: from the `before` layout, `operation` must return `result` and leave the `after`
// layout.
struct AutoStartCase {
    char const* label;
    bool (*operation)();
    States before;
    bool result;
    States after;
};

// Test names carry the label; this keeps ctest's listing readable too.
void PrintTo(AutoStartCase const& c, std::ostream* os) { *os << c.label; }

class AutoStartTest : public ::testing::TestWithParam<AutoStartCase> {};

// Arrange, then the operation, then Observe: the layout is read only after the operation has
// returned.
TEST_P(AutoStartTest, MovesProgramsInTableOrder) {
    AutoStartCase const& c = GetParam();
    Arrange(c.before);
    EXPECT_EQ(c.operation(), c.result);
    // std::array equality compares the three States position by position, so a program in the
    // wrong state fails the test.
    EXPECT_EQ(Observe(), c.after);
}

// The rows follow the table order of kPrograms, e.g. DisableKeepsEarlierRenames: the first program
// is renamed, the missing second gives false, and the third is not reached, so it stays in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoStartTest,
    ::testing::Values(AutoStartCase{"DisableAll",
                                    DisableAutoStartBinaries,
                                    {kProgram, kProgram, kProgram},
                                    true,
                                    {kDisabled, kDisabled, kDisabled}},
                      AutoStartCase{"DisableStopsAtFirstMissing",
                                    DisableAutoStartBinaries,
                                    {kNone, kProgram, kProgram},
                                    false,
                                    {kNone, kProgram, kProgram}},
                      AutoStartCase{"DisableKeepsEarlierRenames",
                                    DisableAutoStartBinaries,
                                    {kProgram, kNone, kProgram},
                                    false,
                                    {kDisabled, kNone, kProgram}},
                      AutoStartCase{"EnableAll",
                                    EnableAutoStartBinaries,
                                    {kDisabled, kDisabled, kDisabled},
                                    true,
                                    {kProgram, kProgram, kProgram}},
                      AutoStartCase{"EnableDropsCopiesBesidePrograms",
                                    EnableAutoStartBinaries,
                                    {kBoth, kDisabled, kBoth},
                                    true,
                                    {kProgram, kProgram, kProgram}},
                      // After one failed restore, missing programs stay missing but copies
                      // beside programs in place are still dropped.
                      AutoStartCase{"EnableAfterAFailedRestore",
                                    EnableAutoStartBinaries,
                                    {kNone, kDisabled, kBoth},
                                    false,
                                    {kNone, kDisabled, kProgram}},
                      AutoStartCase{"EnableWithNothingMoved",
                                    EnableAutoStartBinaries,
                                    {kProgram, kProgram, kProgram},
                                    true,
                                    {kProgram, kProgram, kProgram}}),
    [](auto const& info) { return std::string(info.param.label); });

}  // namespace
