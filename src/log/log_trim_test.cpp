/*
 * Tests KeepLastLines against tail's way of counting. The tests cover a table of edge cases, a
 * 5000-line file compared with the system tail command, the replaced file's mode and new inode,
 * and the refusal of links and missing files. Each case runs in its own TempDir, and Entries
 * confirms that no temporary file remains.
 */
#include "log/log_trim.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace zel::upgrader::utils {
namespace {

using zel::test::PathExists;
using zel::test::ReadFile;
using zel::test::RunCommand;
using zel::test::TempDir;
using zel::test::WriteFile;

// Lists a directory's names other than . and ..; a directory that cannot be opened yields an empty
// list.
std::vector<std::string> Entries(std::string const& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
}

TEST(KeepLastLines, KeepsWhatTailWouldKeep) {
    // At 1500 bytes, each long line is longer than the 1024-byte read chunk, so it spans two
    // reads.
    std::string const long_line(1500, 'x');  // lines that straddle read chunks
    struct Case {
        char const* name;
        std::string content;
        std::string kept;  // last 3 lines
    } const cases[] = {
        {"more lines", "a\nb\nc\nd\ne\n", "c\nd\ne\n"},
        {"unterminated last line counts", "a\nb\nc\nd\ne", "c\nd\ne"},
        {"exactly three", "a\nb\nc\n", "a\nb\nc\n"},
        {"fewer", "only\n", "only\n"},
        {"empty", "", ""},
        {"empty lines", "\n\n\n\n\n", "\n\n\n"},
        {"long lines", "1" + long_line + "\n2" + long_line + "\n3" + long_line + "\n4\n",
         "2" + long_line + "\n3" + long_line + "\n4\n"},
        // The newline that opens the last line is the first byte of the last chunk read.
        {"newline at a chunk edge", "a\nb\n\n" + std::string(1023, 'z'),
         "b\n\n" + std::string(1023, 'z')},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string const log = dir / "upgrade_log";
        WriteFile(log, c.content);
        ASSERT_TRUE(KeepLastLines(log, 3));
        EXPECT_EQ(ReadFile(log), c.kept);
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"upgrade_log"})
            << "no temporary file may be left behind";
    }
}

TEST(KeepLastLines, AgreesWithTailOnAManyChunkLog) {
    TempDir dir;
    std::string content;
    // The numbers give lines of differing lengths, about 50 KB in all, so the 2000-line tail
    // starts many chunks back.
    for (int i = 0; i < 5000; ++i) content += "line " + std::to_string(i * 7919 % 100003) + "\n";
    WriteFile(dir / "log", content);
    // An identical copy is kept for tail, since KeepLastLines rewrites the log.
    WriteFile(dir / "copy", content);
    ASSERT_TRUE(KeepLastLines(dir / "log", 2000));
    auto tail = RunCommand("tail -n 2000 " + dir / "copy");
    ASSERT_EQ(tail.status, 0);
    EXPECT_EQ(ReadFile(dir / "log"), tail.output);
}

TEST(KeepLastLines, KeepsTheModeAndReplacesTheFile) {
    TempDir dir;
    std::string const log = dir / "log";
    // Mode 0640 differs from mkostemp's 0600, so the check shows that the mode was copied.
    WriteFile(log, "1\n2\n3\n", 0640);
    struct stat before {};
    ASSERT_EQ(stat(log.c_str(), &before), 0);
    ASSERT_TRUE(KeepLastLines(log, 1));
    struct stat after {};
    ASSERT_EQ(stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_NE(after.st_ino, before.st_ino) << "written to a new file, then renamed into place";
    EXPECT_EQ(ReadFile(log), "3\n");
}

TEST(KeepLastLines, LinksAreNeitherFollowedNorWrittenThrough) {
    TempDir dir;
    // A link at the old fixed temporary name must not receive the copy.
    WriteFile(dir / "victim", "precious\n");
    WriteFile(dir / "log", "1\n2\n3\n");
    // log.tmp is a name an outsider could place in advance; the copy must go to a randomly named
    // sibling instead.
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "log.tmp").c_str()), 0);
    ASSERT_TRUE(KeepLastLines(dir / "log", 2));
    EXPECT_EQ(ReadFile(dir / "log"), "2\n3\n");
    EXPECT_EQ(ReadFile(dir / "victim"), "precious\n");

    // A link in the log's place is refused, and its target stays as it was.
    ASSERT_EQ(unlink((dir / "log").c_str()), 0);
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "log").c_str()), 0);
    // False here comes from opening the link with O_NOFOLLOW, before any temporary file is made.
    EXPECT_FALSE(KeepLastLines(dir / "log", 0));
    EXPECT_EQ(ReadFile(dir / "victim"), "precious\n");
    char target[256] = {};
    // The link itself still stands, so nothing was renamed over it.
    EXPECT_GT(readlink((dir / "log").c_str(), target, sizeof target - 1), 0);

    // A missing log fails and is not created.
    EXPECT_FALSE(KeepLastLines(dir / "missing", 2));
    EXPECT_FALSE(PathExists(dir / "missing"));
}

}  // namespace
}  // namespace zel::upgrader::utils
