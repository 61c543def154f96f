/*
 * Checks ChooseArchiveToDelete over three sightings, one per log family. Among the sighted
 * entries, the earliest non-zero time is chosen, a tie goes to the lowest index, and a negative
 * time counts as earlier. Zero times are passed over unless no other sighted time exists, in which
 * case the first sighted family is chosen. With no sighting at all it returns false and leaves the
 * output as it was.
 */
#include "cleanup/log_pruning.h"

#include <gtest/gtest.h>

namespace zel::upgrader::cleanup::utils {
namespace {

constexpr ArchiveSighting kNone{};
// A sighting that has a time; kNone is the default with no sighting.
ArchiveSighting At(long time) { return {true, time}; }

TEST(ChooseArchiveToDelete, EarliestNonZeroTimeTiesToTheEarlierFamily) {
    // Indexes: 0 home logs, 1 messages, 2 system log.
    struct Case {
        char const* name;
        std::array<ArchiveSighting, 3> sightings;
        std::size_t chosen;
    } const cases[] = {
        {"earliest wins", {At(300), At(100), At(200)}, 1},
        {"earliest last", {At(300), At(200), At(100)}, 2},
        {"only one family", {kNone, kNone, At(7)}, 2},
        {"tie of all three", {At(5), At(5), At(5)}, 0},
        {"tie without home logs", {kNone, At(5), At(5)}, 1},
        {"tie below a later family", {At(9), At(5), At(5)}, 1},
        {"zero takes no part", {At(0), At(50), At(40)}, 2},
        {"zero takes no part, single other", {At(0), At(0), At(40)}, 2},
        {"all zero: first that found one", {kNone, At(0), At(0)}, 1},
        {"only zero", {kNone, kNone, At(0)}, 2},
        {"times before the epoch still count", {At(-20), At(10), At(0)}, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // 99 lies outside 0..2, so an output the call never wrote would fail the comparison.
        std::size_t chosen = 99;
        ASSERT_TRUE(ChooseArchiveToDelete(c.sightings, chosen));
        EXPECT_EQ(chosen, c.chosen);
    }
}

TEST(ChooseArchiveToDelete, NothingFoundChoosesNothing) {
    std::size_t chosen = 99;
    // Times without a sighting are leftovers and must not count.
    EXPECT_FALSE(ChooseArchiveToDelete({ArchiveSighting{false, 5}, kNone, kNone}, chosen));
    EXPECT_EQ(chosen, 99u);
}

}  // namespace
}  // namespace zel::upgrader::cleanup::utils
