/*
 * Tests MatchesKernelVersion against installed version texts: matches anywhere in the first 128
 * bytes, an empty version file, an unopenable one, and the log line each failure leaves, captured
 * through a sink.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <string>
#include <vector>

#include "cleanup/kernel_version.h"
#include "log/upgrade_log.h"
#include "test_support.h"

namespace zel::upgrader::cleanup::utils {
namespace {

using namespace std::string_literals;

std::vector<std::string> g_logged;
bool Capture(std::string const& text) {
    g_logged.push_back(text);
    return true;
}

class KernelVersionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_logged.clear();
        upgrader::utils::SetLogSink(Capture);
    }
    void TearDown() override { upgrader::utils::SetLogSink(nullptr); }
};

std::string const kPlain =
    "Linux version 2.6.35.3 (builder@buildhost) (gcc version 4.4.4 (GCC) ) #1 PREEMPT Tue Mar 3 "
    "10:00:00 CET 2020\n";
std::string const kSuffixed =
    "Linux version 2.6.35.3-00108-g29117d2 (builder@buildhost) (gcc version 4.4.4 (GCC) ) #1 "
    "PREEMPT Tue Mar 3 10:00:00 CET 2020\n";

// Each case installs a version text and searches for a string. Position, letter case, the 128-byte
// limit and an embedded NUL all decide the result.
TEST_F(KernelVersionTest, SearchesTheFirst128BytesOfTheVersionText) {
    // 14 bytes of prefix plus 113 x's put Q at byte 128, the last byte read. So xQ matches, QT
    // straddles the limit, and TAIL-MARK lies beyond it.
    std::string const padded = "Linux version " + std::string(113, 'x') + "Q" + "TAIL-MARK";
    struct Case {
        char const* name;
        std::string version;
        std::string searched;
        bool matches;
    } const cases[] = {
        {"plain release", kPlain, "2.6.35.3 (", true},
        {"plain is not a suffixed build", kPlain, "2.6.35.3-00108-g29117d2", false},
        {"suffixed build", kSuffixed, "2.6.35.3-00108-g29117d2", true},
        {"suffixed is not the plain release", kSuffixed, "2.6.35.3 (", false},
        {"case-sensitive", kPlain, "LINUX", false},
        {"anywhere", kPlain, "builder@", true},
        {"empty text always occurs", kPlain, "", true},
        {"ends at byte 128", padded, "xQ", true},
        {"crosses byte 128", padded, "QT", false},
        {"beyond the 128 bytes", padded, "TAIL-MARK", false},
        {"stops at a NUL", "Linux version 2.6.35.3\0 (hidden)\n"s, "hidden", false},
        {"before the NUL", "Linux version 2.6.35.3\0 (hidden)\n"s, "2.6.35.3", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        zel::test::SetProcVersion(c.version);
        // Starting from both values proves that matches is overwritten on success rather than left
        // as it was.
        for (bool preset : {false, true}) {
            bool matches = preset;
            ASSERT_TRUE(MatchesKernelVersion(c.searched, matches));
            EXPECT_EQ(matches, c.matches);
        }
    }
    EXPECT_TRUE(g_logged.empty());
}

TEST_F(KernelVersionTest, AnEmptyVersionFileIsAnUnsuccessfulRead) {
    // An empty file gives a zero-byte read, which counts as a failed read and is logged on each
    // call, twice here.
    zel::test::SetProcVersion("");
    for (bool preset : {false, true}) {
        bool matches = preset;
        EXPECT_FALSE(MatchesKernelVersion("2.6.35.3 (", matches));
        EXPECT_EQ(matches, preset);
    }
    EXPECT_EQ(g_logged, std::vector<std::string>(2, "Unsuccessful read from /proc/version"));
}

TEST_F(KernelVersionTest, AMissingVersionFileCannotBeOpened) {
    // An empty file system over /proc: there is no version file to open.
    ASSERT_EQ(mount("none", "/proc", "tmpfs", 0, nullptr), 0);
    bool matches = true;
    bool const read = MatchesKernelVersion("", matches);
    // Uncovers /proc as soon as the call returns, so later tests find it as before.
    umount2("/proc", MNT_DETACH);
    EXPECT_FALSE(read);
    EXPECT_TRUE(matches);
    EXPECT_EQ(g_logged, std::vector<std::string>{"Unable to open /proc/version"});
}

}  // namespace
}  // namespace zel::upgrader::cleanup::utils
