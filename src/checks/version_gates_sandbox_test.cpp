/*
 * Runs both gates against a sandboxed file system with no executable present, so each digest
 * fallback sees a missing file and reports it through the upgrade log. The fixture captures that
 * log through SetLogSink. The tests compare captured standard output exactly, to show which lines
 * the 1.9 gate read and whether it reached the digest.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "checks/version_gates.h"
#include "log/upgrade_log.h"
#include "test_support.h"

namespace zel::upgrader::utils::sha1 {
namespace {

using zel::test::MakeDirs;
using zel::test::RemoveTree;
using zel::test::WriteFile;

// Filled by the sink installed in SetUp and cleared before each call under test, so a case sees
// only its own lines.
std::vector<std::string> g_logged;

class VersionGatesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RemoveTree(kVersionFilePath);
        RemoveTree(kVyrPath);
        g_logged.clear();
        SetLogSink([](std::string const& text) {
            g_logged.push_back(text);
            return true;
        });
    }
    // Undoes the capture installed in SetUp.
    void TearDown() override { SetLogSink(nullptr); }
};

// The single log line expected each time a digest is taken of the absent executable; a case that
// logs nothing never hashed it.
std::string const kMissingVyr = "Unable to open \"/usr/bin/vyr\": Error 2";

TEST_F(VersionGatesTest, VersionFileLinesDecideBeforeTheDigest) {
    struct Case {
        std::string content;
        bool accepted;
        std::string output;
    } const cases[] = {
        {"1.9.5.0\n", true, "Found version file\nLine: 1.9.5.0\n"},
        {"V1.9.7.3", true, "Found version file\nLine: V1.9.7.3\n"},
        {"1.9.6.0.2\n", true, "Found version file\nLine: 1.9.6.0.2\n"},
        {"1.9.5.0-rc1\n", true, "Found version file\nLine: 1.9.5.0-rc1\n"},
        {"1.8.0.0\r\n1.9.5.1\r\nnot read\n", true,
         "Found version file\nLine: 1.8.0.0\nLine: 1.9.5.1\n"},
        {"1.9.4.9\n1.10.0.0\n2.0.0.0\n1.9\n 1.9.5.0\n", false,
         "Found version file\nLine: 1.9.4.9\nLine: 1.10.0.0\nLine: 2.0.0.0\nLine: 1.9\n"
         "Line:  1.9.5.0\nChecking Hash Files\n"},
        {"\n1.9.5.0\n", false, "Found version file\nChecking Hash Files\n"},
        {"1.8.0.0\n\n1.9.5.0\n", false, "Found version file\nLine: 1.8.0.0\nChecking Hash Files\n"},
        {"", false, "Found version file\nChecking Hash Files\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.content));
        WriteFile(kVersionFilePath, c.content);
        g_logged.clear();
        // Preset to the opposite answer, so a pass proves the gate wrote the flag.
        bool flag = !c.accepted;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(ValidateVYRV19xxVersion(flag));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(flag, c.accepted);
        // Only the fallback looks at the (missing) executable.
        EXPECT_EQ(g_logged,
                  c.accepted ? std::vector<std::string>{} : std::vector<std::string>{kMissingVyr});
    }
}

TEST_F(VersionGatesTest, WithoutEvidenceBothFlagsAreCleared) {
    struct Case {
        char const* what;
        bool version_dir;  // a directory where the version file belongs
        bool vyr;          // an executable that is in neither table
    } const cases[] = {
        {"nothing installed", false, false},
        {"version file is a directory", true, false},
        {"unknown executable", false, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(kVersionFilePath);
        RemoveTree(kVyrPath);
        // Puts a directory at the version file's path; the expected output then has no "Found
        // version file" line, only the digest fallback.
        if (c.version_dir) MakeDirs(std::string(kVersionFilePath) + "/1.9.5.0");
        // The test expects this fixture's digest in neither of the tables used here. Because the
        // file exists, no log line is expected.
        if (c.vyr) WriteFile(kVyrPath, "vyr 1.8.8.9 fixture\n", 0755);
        std::vector<std::string> log_lines;
        if (!c.vyr) log_lines = {kMissingVyr};

        g_logged.clear();
        bool is_v1889 = true;
        EXPECT_TRUE(ValidateVYRV1889Version(is_v1889));
        EXPECT_FALSE(is_v1889);
        EXPECT_EQ(g_logged, log_lines);

        g_logged.clear();
        bool is_v19xx = true;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(ValidateVYRV19xxVersion(is_v19xx));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Checking Hash Files\n");
        EXPECT_FALSE(is_v19xx);
        EXPECT_EQ(g_logged, log_lines);
    }
}

}  // namespace
}  // namespace zel::upgrader::utils::sha1
