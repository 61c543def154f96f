// udtool's pure helpers, and the executable run inside the device sandbox.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "test_support.h"
#include "udtool/describe.h"
#include "udtool/pack.h"

namespace zel::udtool {
namespace {

using test::PathExists;
using test::ReadFile;
using test::RunCommand;
using test::TempDir;
using test::WriteFile;

// On the device the reader logs to the working upgrade log; the tool must
// not, even when run as root on a machine that has such a path.
TEST(UdtoolProgramTest, WritesNoUpgradeLog) {
    TempDir dir(ZEL_BINARY_DIR);  // visible inside the sandbox, unlike /tmp
    WriteFile(dir / "payload", "payload");
    std::string const udtool =
        test::TargetCommand(test::SandboxPath(ZEL_BINARY_DIR "/tools/udtool"));
    WriteFile(dir / "run.sh", "set -e\n" + udtool + " pack -o /tmp/ud.bin --name 'No log' " +
                                  test::SandboxPath(dir / "payload") + "\n" + udtool +
                                  " verify -v /tmp/ud.bin\n" + udtool +
                                  " info /tmp/ud.bin >/dev/null\n" + udtool +
                                  " extract /tmp/ud.bin 0 /tmp/out\n");
    auto r = RunCommand(std::string(ZEL_BINARY_DIR) + "/sim/devsim --quiet --out " + dir.path() +
                        "/report -- /bin/sh " + (dir / "run.sh") + " 2>&1");
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.output;
    EXPECT_NE(r.output.find("Upgrade Name: No log\n"), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(dir / "report/result").find("ending exit\nstatus 0\n"), 0u);
    EXPECT_FALSE(PathExists(dir / "report/upgrade_log"));
    EXPECT_EQ(ReadFile(dir / "report/changes"), "created /tmp/out\ncreated /tmp/ud.bin\n");
}

TEST(UdtoolDescribeTest, EscapesBytesFromTheContainer) {
    struct Case {
        std::string bytes;
        std::string printable;
        std::string json;
    };
    Case const cases[] = {
        {"plain name", "plain name", "\"plain name\""},
        {"a\"b\\c", "a\"b\\\\c", "\"a\\\"b\\\\c\""},
        {"\x1b[2J\n", "\\x1b[2J\\x0a", "\"\\u001b[2J\\u000a\""},
        {"caf\xc3\xa9", "caf\\xc3\\xa9", "\"caf\\u00c3\\u00a9\""},
        {std::string("\x7f", 1), "\\x7f", "\"\\u007f\""},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Printable(c.bytes), c.printable);
        EXPECT_EQ(JsonString(c.bytes), c.json);
    }
    EXPECT_EQ(TrimmedInnerName(std::string("abc\0\0\0", 6)), "abc");
    EXPECT_EQ(TrimmedInnerName(std::string(32, 'z')), std::string(32, 'z'));
}

TEST(UdtoolPackTest, InnerNamesComeFromTheLastPathComponentCutTo32Bytes) {
    EXPECT_EQ(InnerNameFor("/a/b/" + std::string(40, 'n')), std::string(32, 'n'));
    EXPECT_EQ(InnerNameFor("dir/fs-validator"), "fs-validator");
    EXPECT_EQ(InnerNameFor("plain"), "plain");
}

// The reader stops where the sizes add up to the data size: inputs after
// that point are never listed, and pack refuses them.
TEST(UdtoolPackTest, InnerFilesTheReaderLists) {
    struct Case {
        std::vector<std::uint32_t> sizes;
        std::size_t listed;
    };
    Case const cases[] = {
        {{5}, 1},
        {{0}, 1},
        {{0, 0, 0}, 1},
        {{3, 0, 5}, 3},
        {{3, 5, 0}, 2},
        {{3, 5, 0, 0}, 2},
        {{0, 0, 7}, 3},
        {{1, 2, 3, 4, 5}, 5},
        {{1, 2, 3, 4, 0}, 4},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(InnerFilesListed(c.sizes), c.listed) << ::testing::PrintToString(c.sizes);
    }
}

TEST(UdtoolPackTest, ControlCharactersInHeaderTexts) {
    EXPECT_EQ(FirstControlCharacter("ZEL 2.0.1.4 upgrade"), std::string::npos);
    EXPECT_EQ(FirstControlCharacter("caf\xc3\xa9 ~"), std::string::npos);
    EXPECT_EQ(FirstControlCharacter("a\nb"), 1u);
    EXPECT_EQ(FirstControlCharacter("\tab"), 0u);
    EXPECT_EQ(FirstControlCharacter("ab\x7f"), 2u);
    EXPECT_EQ(FirstControlCharacter(std::string("a\0b", 3)), 1u);
    EXPECT_EQ(FirstControlCharacter("ab\x1f"), 2u);
}

}  // namespace
}  // namespace zel::udtool
