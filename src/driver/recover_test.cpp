#include "driver/recover.h"

#include <gtest/gtest.h>

namespace zel::upgrader {
namespace {

TEST(UpgradeWasInterrupted, ARunThatLeftSomethingAndNoLongerRuns) {
    struct Case {
        bool running, marker, disabled, kept, interrupted;
    } const cases[] = {
        {false, true, true, true, true},
        {false, true, true, false, true},
        {false, true, false, true, true},
        {false, true, false, false, false},  // a run that ended, not in success
        {false, false, false, true, true},   // cut before it made the marker
        {false, false, true, false, true},   // the programs alone: a late cut
        {true, true, true, true, false},     // an upgrade under way
    };
    for (auto const& c : cases) {
        RecoveryFindings found;
        found.upgrader_running = c.running;
        found.marker = c.marker;
        found.disabled_programs = c.disabled;
        found.history_kept = c.kept;
        EXPECT_EQ(UpgradeWasInterrupted(found), c.interrupted)
            << c.running << c.marker << c.disabled << c.kept;
    }
}

TEST(RunRecovery, TakesNoArguments) {
    char name[] = "upgrade-recover";
    char help[] = "--help";
    char other[] = "now";
    char* with_help[] = {name, help, nullptr};
    char* with_other[] = {name, other, nullptr};
    EXPECT_EQ(RunRecovery(2, with_help), 0);
    EXPECT_EQ(RunRecovery(2, with_other), 2);
}

}  // namespace
}  // namespace zel::upgrader
