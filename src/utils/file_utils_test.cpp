/*
 * Checks the file utilities against real files in a temporary directory. It covers line
 * terminators and NUL handling in both line readers, and the content, mode and truncation
 * behaviour of WriteBufferToFile. It also covers how the existence and size questions treat links,
 * fifos and devices, saturation of sizes past 32 bits, mtime reporting, and failure paths that
 * must leave outputs untouched.
 */
#include "utils/file_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace zel::upgrader::utils {
namespace {

using zel::test::ReadFile;
using zel::test::TempDir;
using zel::test::WriteFile;

using namespace std::string_literals;

// Calls reader until it fails. Each line starts as "stale", so a failed read that did not clear
// the line shows up.
std::vector<std::string> ReadAll(std::istream& in, bool (*reader)(std::istream&, std::string&)) {
    std::vector<std::string> lines;
    for (;;) {
        std::string line = "stale";
        if (!reader(in, line)) {
            EXPECT_EQ(line, "") << "a failed read must empty the line";
            return lines;
        }
        lines.push_back(line);
    }
}

TEST(ReadLine, TerminatorsNulsAndUnterminatedLines) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;      // read_line until it fails
        std::string left_unread;             // what read_line leaves in the stream
        std::vector<std::string> eof_lines;  // read_line_until_eof until it fails
    } const cases[] = {
        {"abc\r\ndef\n", {"abc", "def"}, "", {"abc", "def"}},
        {"abc\n\rdef", {"abc"}, "def", {"abc", "def"}},
        {"\0\0abc\n"s, {"abc"}, "", {"abc"}},
        {"a\0b\n"s, {"a\0b"s}, "", {"a\0b"s}},
        {"\n\n", {"", ""}, "", {"", ""}},
        {"", {}, "", {}},
        {"\0\0"s, {}, "", {}},
        {"\0\0def"s, {}, "def", {"def"}},
        {"a\r\rb\n\r\nc\r", {"a", "", "b", "", "c"}, "", {"a", "", "b", "", "c"}},
        {"x\n\0y\r\n\0"s, {"x", "y"}, "", {"x", "y"}},
        {"tail \r\n\ttail", {"tail "}, "\ttail", {"tail ", "\ttail"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        std::istringstream in(c.input);
        // After read_line fails, the rest of the stream is drained to see what it left unread.
        EXPECT_EQ(ReadAll(in, read_line), c.lines);
        std::string rest{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(rest, c.left_unread);

        std::istringstream again(c.input);
        EXPECT_EQ(ReadAll(again, read_line_until_eof), c.eof_lines);
    }
}

// read_line keeps failing on the unterminated tail, because it seeks back each time.
// read_line_until_eof then returns the tail once, and after that it fails because eof is set.
TEST(ReadLine, UnreadTailIsTakenByTheNextReader) {
    std::istringstream in("1.9.5.0\n1.8.0.0");
    std::string line;
    ASSERT_TRUE(read_line(in, line));
    EXPECT_FALSE(read_line(in, line));
    EXPECT_FALSE(read_line(in, line)) << "the tail stays unread however often it is asked";
    ASSERT_TRUE(read_line_until_eof(in, line));
    EXPECT_EQ(line, "1.8.0.0");
    EXPECT_FALSE(read_line_until_eof(in, line));
}

// The i / 251 term keeps bytes 1024 apart from matching, so a chunk written at the wrong offset
// would show. Byte 0 is 0, while byte 1024 is (7168 + 4) & 0xff = 4.
std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return data;
}

bool Write(std::string const& path, std::string const& data) {
    return WriteBufferToFile(path, reinterpret_cast<unsigned char const*>(data.data()),
                             static_cast<unsigned int>(data.size()));
}

mode_t ModeOf(std::string const& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(WriteBufferToFile, CreatesWithOwnerOnlyModeAndExactContent) {
    TempDir dir;
    // With umask 022, the 0700 requested by open survives whole, so the file's mode must come out
    // as exactly 0700.
    mode_t old = umask(022);
    for (std::size_t size : {0u, 1u, 1024u, 1025u, 2500u, 70000u}) {
        std::string path = dir / ("f" + std::to_string(size));
        std::string data = Pattern(size);
        EXPECT_TRUE(Write(path, data)) << size;
        EXPECT_EQ(ReadFile(path), data) << size;
        EXPECT_EQ(ModeOf(path), 0700u) << size;
    }
    umask(old);
}

// The mode given to open applies only on creation, so an existing 0640 file keeps 0640. O_TRUNC
// must drop the old 5000-byte tail.
TEST(WriteBufferToFile, TruncatesAnExistingFileAndKeepsItsMode) {
    TempDir dir;
    std::string path = dir / "existing";
    for (std::size_t size : {0u, 452u}) {
        WriteFile(path, Pattern(5000), 0640);
        EXPECT_TRUE(Write(path, Pattern(size)));
        EXPECT_EQ(ReadFile(path), Pattern(size));
        EXPECT_EQ(ModeOf(path), 0640u);
    }
}

TEST(FileQuestions, TypesFollowLinks) {
    TempDir dir;
    WriteFile(dir / "file", "12345");
    zel::test::MakeDirs(dir / "dir");
    // A fifo is neither a regular file nor a directory, so it checks the S_IFMT comparison.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("file", (dir / "link-file").c_str()), 0);
    ASSERT_EQ(symlink("dir", (dir / "link-dir").c_str()), 0);
    // A dangling link fails stat. "file/below" fails because its parent is a file, not a
    // directory.
    ASSERT_EQ(symlink("gone", (dir / "dangling").c_str()), 0);
    struct Case {
        char const* name;
        bool file;
        bool directory;
    } const cases[] = {
        {"file", true, false},      {"dir", false, true},         {"fifo", false, false},
        {"link-file", true, false}, {"link-dir", false, true},    {"dangling", false, false},
        {"missing", false, false},  {"file/below", false, false},
    };
    for (auto const& c : cases) {
        std::string path = dir / c.name;
        EXPECT_EQ(FileExists(path), c.file) << c.name;
        EXPECT_EQ(DirectoryExists(path), c.directory) << c.name;
        // Preset to 77 to show that FileSize leaves the output untouched when it fails.
        unsigned int size = 77;
        EXPECT_EQ(FileSize(path, size), c.file) << c.name;
        EXPECT_EQ(size, c.file ? 5u : 77u) << c.name << ": written only on success";
    }
    struct stat null_node {};
    ASSERT_EQ(stat("/dev/null", &null_node), 0);
    // Confirms /dev/null is a character device, so its expected falses test the type check rather
    // than existence.
    ASSERT_TRUE(S_ISCHR(null_node.st_mode));
    EXPECT_FALSE(FileExists("/dev/null"));
    EXPECT_FALSE(DirectoryExists("/dev/null"));
}

TEST(FileSize, SaturatesBeyond32Bits) {
    TempDir dir;
    struct Case {
        std::uint64_t size;
        unsigned int expected;
    } const cases[] = {
        {4294967295ull, 4294967295u},       {4294967296ull, 4294967295u}, {5ull << 30, 4294967295u},
        {(1ull << 32) + 4096, 4294967295u}, {2147483648ull, 2147483648u},
    };
    for (auto const& c : cases) {
        std::string path = dir / "sparse";
        WriteFile(path, "");
        // truncate makes a sparse file of the wanted size without using the space. 2147483648 must
        // come back whole, while 4294967296 saturates to 4294967295.
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
        unsigned int size = 0;
        EXPECT_TRUE(FileSize(path, size));
        EXPECT_EQ(size, c.expected) << c.size;
    }
}

TEST(FileModificationTime, ReportsMtimeOrZero) {
    TempDir dir;
    std::string path = dir / "stamped";
    WriteFile(path, "x");
    // The access and modification times differ, so the result shows that mtime is the one read.
    struct timeval times[2] = {{1700000000, 0}, {1234567890, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
    EXPECT_EQ(FileModificationTime(path), 1234567890);
    EXPECT_EQ(FileModificationTime(dir / "missing"), 0);
}

TEST(SetPermissions, ChangesModeOrFails) {
    TempDir dir;
    std::string path = dir / "file";
    WriteFile(path, "x", 0600);
    // The setuid bit in 04755 must survive, since the whole value goes to chmod.
    EXPECT_TRUE(SetPermissions(path, 04755));
    EXPECT_EQ(ModeOf(path), 04755u);
    EXPECT_FALSE(SetPermissions(dir / "missing", 0644));
}

TEST(MountFreeSpace, MissingPathLeavesTheOutputAlone) {
    TempDir dir;
    unsigned int free_bytes = 123;
    // statvfs fails before free_bytes is assigned, so 123 remains.
    EXPECT_FALSE(MountFreeSpace(dir / "missing", free_bytes));
    EXPECT_EQ(free_bytes, 123u);
}

}  // namespace
}  // namespace zel::upgrader::utils
