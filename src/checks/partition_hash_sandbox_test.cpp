// Partition checks against partitions stored as files, through the MTD stand-ins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "checks/partition_hash.h"
#include "log_capture.h"
#include "mtd_fixture.h"
#include "test_support.h"

namespace zel::upgrader::utils::sha1 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// The digest these tests expect from an empty cut.
constexpr char kEmptyDigest[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
// Matches the private scratch directory whatever six characters it is given.
constexpr char kScratch[] = "/tmp/zelpart\\.[A-Za-z0-9]{6}/";

class PartitionHashSandboxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // ClearRecords makes the later syslog lookups see only this test's messages.
        test::MakePartition("mtd3", partition_);
        test::ClearRecords();
    }
    void TearDown() override {
        // Every ending removes its copies, and the private directory with them.
        EXPECT_THAT(test::DirectoryEntries("/tmp"), IsEmpty());
    }

    // Four blocks of 131072 bytes, 524288 bytes in all.
    std::string const partition_ = test::Pattern(4 * 131072, 11);
    test::LogCapture log_;
};

TEST_F(PartitionHashSandboxTest, NorRegionThatMatches) {
    // Offset 131072 with length 65536 is the first half of the second block, and the expected
    // digest comes from the same slice.
    EXPECT_TRUE(ValidateNORPart("/dev/mtd3", 131072, 65536,
                                zel::test::Sha1Hex(partition_.substr(131072, 65536))));
    EXPECT_THAT(log_.lines(),
                ElementsAre("Reading from NOR",
                            MatchesRegex(std::string("Ran mtd_debug read /dev/mtd3 131072 65536 ") +
                                         kScratch + "tmpNORFile retval 0")));
}

TEST_F(PartitionHashSandboxTest, NorRegionThatDiffers) {
    // The slice is shifted by one byte, so its digest differs from the local one the code
    // computes.
    std::string const expected = zel::test::Sha1Hex(partition_.substr(131073, 65536));
    std::string const local = zel::test::Sha1Hex(partition_.substr(131072, 65536));
    EXPECT_FALSE(ValidateNORPart("/dev/mtd3", 131072, 65536, expected));

    auto const& lines = log_.lines();
    // Six lines: the read, its Ran line, then the three mismatch lines from VerifyFileHash, then
    // this check's own failure line.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_THAT(lines[2],
                MatchesRegex(std::string("Hash mismatch for ") + kScratch + "tmpNORFile"));
    EXPECT_EQ(lines[3], "  Expected: " + expected);
    EXPECT_EQ(lines[4], "  Local: " + local);
    EXPECT_EQ(lines[5], "Failed verifying hash of NOR partition");
}

TEST_F(PartitionHashSandboxTest, NorCopyThatFails) {
    test::FailTool("mtd_debug", "1");
    EXPECT_FALSE(
        ValidateNORPart("/dev/mtd3", 0, 4096, zel::test::Sha1Hex(partition_.substr(0, 4096))));
    EXPECT_THAT(log_.lines(), ElementsAre("Reading from NOR", MatchesRegex(".* retval 256"),
                                          "Failed reading from NOR partition"));
}

// nanddump copies whole pages: only the cut decides the digest.
TEST_F(PartitionHashSandboxTest, NandCopyIsCutToTheRegion) {
    // A 1000-byte region is not a whole page, so the result depends on the cut.
    EXPECT_TRUE(ValidateNANDPart("/dev/mtd3", 131072, 1000,
                                 zel::test::Sha1Hex(partition_.substr(131072, 1000))));
    auto const& lines = log_.lines();
    ASSERT_EQ(lines.size(), 3u);
    // "head -c 1000 RAW > RAW.concat", both in the same private directory.
    std::string const prefix = "head -c 1000 ";
    // rfind with position 0 checks that the line starts with the prefix.
    ASSERT_EQ(lines[2].rfind(prefix, 0), 0u) << lines[2];
    // The raw path is the word after the prefix, up to the next space; scratch paths hold no
    // spaces.
    std::string const raw =
        lines[2].substr(prefix.size(), lines[2].find(' ', prefix.size()) - prefix.size());
    EXPECT_THAT(raw, MatchesRegex(std::string(kScratch) + "tmpNANDFile"));
    EXPECT_EQ(lines[2], prefix + raw + " > " + raw + ".concat");
    EXPECT_THAT(test::SyslogMessages(3),
                ::testing::Contains("debug Ran " + lines[2] + " retval 0"));

    log_.Clear();
    // The expected digest covers 2048 bytes, but the copy is cut to 1000, so it cannot match.
    EXPECT_FALSE(ValidateNANDPart("/dev/mtd3", 131072, 1000,
                                  zel::test::Sha1Hex(partition_.substr(131072, 2048))));
    EXPECT_EQ(log_.lines().back(), "Failed verifying hash of NAND partition");
}

TEST_F(PartitionHashSandboxTest, NandRegionOfSizeZeroMatchesOnlyEmptyInput) {
    // Length 0 makes nanddump copy the whole device; the cut leaves nothing.
    EXPECT_TRUE(ValidateNANDPart("/dev/mtd3", 0, 0, kEmptyDigest));
    // The whole partition's digest fails because the cut leaves nothing.
    EXPECT_FALSE(ValidateNANDPart("/dev/mtd3", 0, 0, zel::test::Sha1Hex(partition_)));
}

TEST_F(PartitionHashSandboxTest, NandDigestInUpperCaseNeverMatches) {
    std::string const local = zel::test::Sha1Hex(partition_.substr(0, 4096));
    std::string upper = local;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(ValidateNANDPart("/dev/mtd3", 0, 4096, upper));

    auto const& lines = log_.lines();
    // Seven lines, because NAND adds the head command line before the mismatch lines.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_THAT(lines[3], MatchesRegex(std::string("Hash mismatch for ") + kScratch +
                                       "tmpNANDFile\\.concat"));
    EXPECT_EQ(lines[4], "  Expected: " + upper);
    EXPECT_EQ(lines[5], "  Local: " + local);
    EXPECT_EQ(lines[6], "Failed verifying hash of NAND partition");
}

TEST_F(PartitionHashSandboxTest, NandCopyThatIsKilled) {
    // When nanddump is killed, no cut and no hash follow, which leaves only three log lines.
    test::FailTool("nanddump", "KILL");
    EXPECT_FALSE(
        ValidateNANDPart("/dev/mtd3", 0, 4096, zel::test::Sha1Hex(partition_.substr(0, 4096))));
    EXPECT_EQ(log_.lines().back(), "Failed reading from NAND partition");
    EXPECT_EQ(log_.lines().size(), 3u);
}

// A failed cut is not an error by itself: the digest of whatever the cut
// file holds decides.
TEST_F(PartitionHashSandboxTest, NandCutThatFailsLeavesTheDecisionToTheDigest) {
    // A head that fails on the copy only; the stand-ins use it too.
    test::WriteFile(
        "/usr/local/sbin/head",
        "#!/bin/sh\ncase \"$*\" in *tmpNANDFile*) exit 1 ;; esac\nexec /usr/bin/head \"$@\"\n",
        0755);
    // head fails on the copy, but the shell redirection has already created an empty cut file, so
    // the empty digest matches even though 4096 bytes were asked for.
    EXPECT_TRUE(ValidateNANDPart("/dev/mtd3", 0, 4096, kEmptyDigest));
    EXPECT_THAT(test::SyslogMessages(4),
                ::testing::Contains("debug Unable to truncate the temp file"));
    EXPECT_THAT(test::SyslogMessages(4),
                ::testing::Contains(MatchesRegex("debug Ran head .* retval 256")));
}

}  // namespace
}  // namespace zel::upgrader::utils::sha1
