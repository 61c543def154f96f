/*
 * Checks the SHA-1 helpers against the sha1sum tool on generated data, and checks exactly which
 * upgrade-log lines each path writes. SetLogSink routes the log into a vector for each test, and
 * TearDown detaches it. Each test gets a fresh TempDir.
 */
#include "checks/sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/upgrade_log.h"
#include "test_support.h"

namespace zel::upgrader::utils::sha1 {
namespace {

using zel::test::RunCommand;
using zel::test::TempDir;
using zel::test::WriteFile;

// The sink lambda captures nothing, so what it receives lands in this global, which SetUp clears.
std::vector<std::string> g_logged;

class Sha1Test : public ::testing::Test {
  protected:
    void SetUp() override {
        g_logged.clear();
        SetLogSink([](std::string const& text) {
            g_logged.push_back(text);
            return true;
        });
    }
    void TearDown() override { SetLogSink(nullptr); }

    TempDir dir_;
};

// Byte i is (i*31 + i/997) & 0xff. The i/997 term shifts the pattern after every 997 bytes: i =
// 997 gives 188.
std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + i / 997) & 0xff);
    return data;
}

std::string Sha1sum(std::string const& path) {
    // Keeps the first 40 characters of the sha1sum output, which hold the digest.
    auto result = RunCommand("sha1sum '" + path + "'");
    EXPECT_EQ(result.status, 0);
    return result.output.substr(0, 40);
}

TEST_F(Sha1Test, FileAndBufferDigestsMatchSha1sum) {
    // The sizes sit around the 1024-byte chunk: one under, exact, one over, and two chunks, plus
    // empty input and a large uneven size.
    for (std::size_t size : {0u, 1u, 1023u, 1024u, 1025u, 2048u, 100001u}) {
        SCOPED_TRACE(size);
        std::string path = dir_ / "data";
        std::string data = Pattern(size);
        WriteFile(path, data);
        std::string expected = Sha1sum(path);
        ASSERT_EQ(expected.size(), 40u);

        // Starting from "stale" shows that the output is overwritten.
        std::string from_file = "stale";
        EXPECT_TRUE(GenerateSHA1HashFromFile(path, from_file));
        EXPECT_EQ(from_file, expected);

        std::string from_buffer = "stale";
        EXPECT_TRUE(GenerateSHA1HashFromBuffer(reinterpret_cast<unsigned char const*>(data.data()),
                                               static_cast<unsigned int>(size), from_buffer));
        EXPECT_EQ(from_buffer, expected);
    }
    EXPECT_TRUE(g_logged.empty());
}

TEST_F(Sha1Test, UnreadableFilesLeaveTheDigestAlone) {
    std::string digest = "untouched";
    std::string missing = dir_ / "missing";
    EXPECT_FALSE(GenerateSHA1HashFromFile(missing, digest));
    EXPECT_EQ(digest, "untouched");
    // Error 2 is the errno from opening a missing file.
    EXPECT_EQ(g_logged, std::vector<std::string>{"Unable to open \"" + missing + "\": Error 2"});

    // A directory opens but every read fails: no digest of what was not read.
    g_logged.clear();
    // A directory opens read-only but its reads fail, and read failures are not logged.
    EXPECT_FALSE(GenerateSHA1HashFromFile(dir_.path(), digest));
    EXPECT_EQ(digest, "untouched");
    EXPECT_TRUE(g_logged.empty());
}

TEST_F(Sha1Test, VerifyFileHashComparesExactText) {
    std::string path = dir_ / "vyr";
    WriteFile(path, Pattern(3000));
    std::string right = Sha1sum(path);
    std::string upper = right;
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    // Upper-casing changes the digest only if it holds a letter.
    ASSERT_NE(upper, right) << "the fixture's digest must hold a letter";
    std::string wrong = right;
    // Switches the last character between '0' and '1' so the digest surely differs.
    wrong[39] = wrong[39] == '0' ? '1' : '0';

    struct Case {
        std::string expected;
        bool match;
    } const cases[] = {
        {right, true},        {upper, false}, {right + "\n", false},
        {right + " ", false}, {wrong, false}, {"", false},
    };
    for (auto const& c : cases) {
        for (bool log_failures : {true, false}) {
            SCOPED_TRACE(testing::PrintToString(c.expected) + (log_failures ? " logged" : ""));
            g_logged.clear();
            EXPECT_EQ(VerifyFileHash(path, c.expected, log_failures), c.match);
            std::vector<std::string> lines;
            // Only a mismatch with logging on writes the three detail lines; a match logs nothing
            // either way.
            if (!c.match && log_failures) {
                lines = {"Hash mismatch for " + path, "  Expected: " + c.expected,
                         "  Local: " + right};
            }
            EXPECT_EQ(g_logged, lines);
        }
    }
}

TEST_F(Sha1Test, VerifyFileHashOnAMissingFile) {
    std::string missing = dir_ / "missing";
    std::string open_line = "Unable to open \"" + missing + "\": Error 2";
    // The open line appears even with logging off, because GenerateSHA1HashFromFile writes it
    // itself.
    EXPECT_FALSE(VerifyFileHash(missing, "", false));
    EXPECT_EQ(g_logged, std::vector<std::string>{open_line});

    g_logged.clear();
    EXPECT_FALSE(VerifyFileHash(missing, "", true));
    EXPECT_EQ(g_logged,
              (std::vector<std::string>{open_line, "Unable to generate hash for " + missing}));
}

}  // namespace
}  // namespace zel::upgrader::utils::sha1
