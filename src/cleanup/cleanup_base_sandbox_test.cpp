/*
 * Tests the free-space bookkeeping of CleanupBase through CleanupKMB640, the concrete strategy,
 * with the root file system's free space set by the sandbox.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

#include "cleanup/cleanup_base.h"
#include "cleanup/cleanup_kmb640.h"
#include "test_support.h"

namespace zel::upgrader::cleanup {
namespace {

static_assert(std::has_virtual_destructor_v<CleanupBase>,
              "strategies are destroyed through CleanupBase pointers");

constexpr unsigned int kMiB = 1048576;
constexpr unsigned int kMax = std::numeric_limits<unsigned int>::max();

// Though 200 MiB is free, FreeSpace stays 0 until measured, so EnoughFreeSpace holds only for a
// requirement of 0.
TEST(CleanupBase, NothingIsMeasuredBeforeCalculateFreespace) {
    zel::test::SetRootFreeSpace(200ull * kMiB);
    for (unsigned int required : {0u, 1u, 150u * kMiB}) {
        SCOPED_TRACE(required);
        // Held through a base pointer, which is why the static assertion above demands a virtual
        // destructor.
        std::unique_ptr<CleanupBase> cleanup = std::make_unique<CleanupKMB640>(required);
        EXPECT_EQ(cleanup->FreeSpace(), 0u);
        EXPECT_EQ(cleanup->FreeSpaceRequired(), required);
        EXPECT_EQ(cleanup->EnoughFreeSpace(), required == 0);
    }
}

// 3 GiB is 3221225472 and fits in 32 bits, so it stays below kMax. 5 GiB does not fit and is
// expected to read as kMax.
TEST(CleanupBase, MeasuresRootAndComparesAgainstTheRequirement) {
    struct Case {
        std::uint64_t free;
        unsigned int required;
        unsigned int measured;
        bool enough;
    } const cases[] = {
        {150ull * kMiB, 150u * kMiB, 150u * kMiB, true},  // equality is enough
        {150ull * kMiB - 4096, 150u * kMiB, 150u * kMiB - 4096, false},
        {150ull * kMiB + 4096, 150u * kMiB, 150u * kMiB + 4096, true},
        {4096, 0, 4096, true},
        {3ull * 1024 * kMiB, kMax, 3u * 1024 * kMiB, false},  // unsigned, no wrap
        {5ull * 1024 * kMiB, kMax, kMax, true},               // saturated above 32 bits
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.free << " free, " << c.required << " required");
        zel::test::SetRootFreeSpace(c.free);
        CleanupKMB640 cleanup(c.required);
        ASSERT_TRUE(cleanup.CalculateFreespace());
        EXPECT_EQ(cleanup.FreeSpace(), c.measured);
        EXPECT_EQ(cleanup.EnoughFreeSpace(), c.enough);

        // RequireCleanup measures afresh: the space changed since.
        zel::test::SetRootFreeSpace(c.free + 8192);
        // Adding 8192 to kMax would wrap to 8191, so the saturated case keeps kMax as the expected
        // fresh measurement.
        unsigned int const now = c.measured == kMax ? kMax : c.measured + 8192;
        bool needed = !(now < c.required);  // preset to the wrong answer
        ASSERT_TRUE(cleanup.RequireCleanup(needed));
        EXPECT_EQ(cleanup.FreeSpace(), now);
        EXPECT_EQ(needed, now < c.required);
    }
}

}  // namespace
}  // namespace zel::upgrader::cleanup
