/*
 * Tests the compression-flag helpers, the tree audit, and the copy and replace helpers in
 * temporary directories, with the upgrade log sent to an in-memory list. Each CompressionTest
 * installs Capture as the log sink in SetUp and removes it in TearDown, so each expectation on
 * g_lines sees only that test's lines. The flag tests first probe the file system with
 * SupportsFlags and skip when it cannot keep the bits. DuplicateFileTest runs a table of size and
 * destination cases. Separate tests cover sources that are not plain files, a device that refuses
 * flushes, and the rule ReplaceFile uses to accept a move.
 */
#include "utils/compression.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log/upgrade_log.h"
#include "test_support.h"

namespace fs = zel::upgrader::utils::filesystem;
using zel::test::PathExists;
using zel::test::ReadFile;
using zel::test::TempDir;
using zel::test::WriteFile;

namespace {

// Texts handed to the log sink, in call order; SetUp clears the list.
std::vector<std::string> g_lines;
// A sink that records the unstamped text and reports success, so logging under test never reaches
// the working log file.
bool Capture(std::string const& text) {
    g_lines.push_back(text);
    return true;
}

class CompressionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_lines.clear();
        zel::upgrader::utils::SetLogSink(Capture);
    }
    void TearDown() override { zel::upgrader::utils::SetLogSink(nullptr); }
    TempDir dir_;
};

// Issues the attribute request directly, apart from the code under test, to set up and check
// words; the descriptor is closed whatever the outcome.
bool ReadWord(std::string const& path, int& word) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &word) == 0;
    close(fd);
    return ok;
}

bool WriteWord(std::string const& path, int word) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool ok = ioctl(fd, FS_IOC_SETFLAGS, &word) == 0;
    close(fd);
    return ok;
}

// The temp dir's file system must keep the compression bit and two others
// for the flag tests to mean anything.
constexpr int kOtherBits = FS_NODUMP_FL | FS_NOATIME_FL;
// Writes the word with the two extra bits and compression on, then restores the original; any
// refusal gives false, and the test then skips instead of failing.
bool SupportsFlags(std::string const& path) {
    int word = 0;
    return ReadWord(path, word) && WriteWord(path, word | kOtherBits | FS_COMPR_FL) &&
           WriteWord(path, word);
}

// Starts from the base word plus two unrelated bits, so each later comparison shows the
// compression bit moving while the other two stay.
TEST_F(CompressionTest, FlagChangesOnlyTheCompressionBit) {
    std::string file = dir_ / "f";
    WriteFile(file, "data");
    if (!SupportsFlags(file)) GTEST_SKIP() << "no inode flags on " << dir_.path();
    int base = 0;
    ASSERT_TRUE(ReadWord(file, base));
    ASSERT_TRUE(WriteWord(file, base | kOtherBits));

    // Preset to true, so a false result proves the query wrote it.
    bool compressed = true;
    ASSERT_TRUE(fs::CheckForCompressionFlag(file, compressed));
    EXPECT_FALSE(compressed);

    ASSERT_TRUE(fs::EnableCompressionFlag(file));
    int word = 0;
    ASSERT_TRUE(ReadWord(file, word));
    EXPECT_EQ(word, base | kOtherBits | FS_COMPR_FL);
    compressed = false;
    // The older overload reads the same word and agrees.
    ASSERT_TRUE(zel::upgrader::utils::CheckForCompressionFlag(file, compressed));
    EXPECT_TRUE(compressed);

    ASSERT_TRUE(fs::ModifyCompressionFlag(file, false));
    ASSERT_TRUE(ReadWord(file, word));
    EXPECT_EQ(word, base | kOtherBits);

    // A directory takes the flag the same way (the staging directory case).
    ASSERT_TRUE(fs::EnableCompressionFlag(dir_.path()));
    ASSERT_TRUE(fs::CheckForCompressionFlag(dir_.path(), compressed));
    EXPECT_TRUE(compressed);
    // Successful queries and writes log nothing.
    EXPECT_TRUE(g_lines.empty());
}

// Enable on a flagged file must skip the set request; the change time, which any attribute write
// updates, is the witness.
TEST_F(CompressionTest, EnableOnAFlaggedFileWritesNothing) {
    std::string file = dir_ / "f";
    WriteFile(file, "data");
    if (!SupportsFlags(file)) GTEST_SKIP() << "no inode flags on " << dir_.path();
    int base = 0;
    ASSERT_TRUE(ReadWord(file, base));
    ASSERT_TRUE(WriteWord(file, base | FS_COMPR_FL));
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    // The pause makes a stray attribute write show as a later change time than the one recorded.
    usleep(20000);

    EXPECT_TRUE(fs::EnableCompressionFlag(file));
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    // Every attribute write stamps the inode's change time.
    EXPECT_EQ(before.st_ctim.tv_sec, after.st_ctim.tv_sec);
    EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
}

// Each of the five calls fails at the open and logs the same line, and QuoteName leaves this plain
// path unquoted; the two presets show that compressed is untouched either way.
TEST_F(CompressionTest, MissingPathIsLoggedAndLeavesTheFlagAlone) {
    std::string missing = dir_ / "missing";
    bool compressed = true;
    EXPECT_FALSE(fs::CheckForCompressionFlag(missing, compressed));
    EXPECT_TRUE(compressed);
    compressed = false;
    EXPECT_FALSE(fs::CheckForCompressionFlag(missing, compressed));
    EXPECT_FALSE(compressed);
    EXPECT_FALSE(fs::ModifyCompressionFlag(missing, true));
    EXPECT_FALSE(fs::EnableCompressionFlag(missing));
    EXPECT_FALSE(fs::CompressFile(missing));
    std::string const line = "Unable to open file path: " + missing;
    EXPECT_EQ(g_lines, std::vector<std::string>(5, line));
}

// A device node answers neither attribute request: the queries report false,
// write no out-parameter and never set a word they could not read.
TEST_F(CompressionTest, PathWithoutAttributeWordIsRefused) {
    // A character device has no attribute word; the test skips where nodes cannot be made.
    std::string node = dir_ / "null";
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    int word = 0;
    // Confirms the premise with a direct request before testing the helpers.
    ASSERT_FALSE(ReadWord(node, word));

    // Both presets survive, so a failed read never writes compressed.
    for (bool preset : {false, true}) {
        bool compressed = preset;
        EXPECT_FALSE(fs::CheckForCompressionFlag(node, compressed));
        EXPECT_EQ(compressed, preset);
    }
    EXPECT_FALSE(fs::ModifyCompressionFlag(node, true));
    EXPECT_FALSE(fs::EnableCompressionFlag(node));
    EXPECT_FALSE(fs::CompressFile(node));
    // Opening the node works and the failed attribute read is not logged, so no line appears.
    EXPECT_TRUE(g_lines.empty());
}

// Memory file systems read the word but refuse the compression bit.
TEST_F(CompressionTest, RefusedAttributeWriteIsAFailure) {
    // Needs a file system that reads the word but rejects the compression bit; the test skips
    // where /dev/shm keeps it.
    if (!zel::test::PathExists("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    TempDir shm("/dev/shm");
    std::string file = shm / "f";
    WriteFile(file, "data");
    int word = 0;
    if (!ReadWord(file, word) || WriteWord(file, word | FS_COMPR_FL))
        GTEST_SKIP() << "memory file system keeps the compression bit";
    bool compressed = true;
    EXPECT_TRUE(fs::CheckForCompressionFlag(file, compressed));
    EXPECT_FALSE(compressed);
    // The set request is refused, so enable reports false even though the read worked.
    EXPECT_FALSE(fs::EnableCompressionFlag(file));
    // CompressFile only reads, so it succeeds and logs the uncompressed state.
    EXPECT_TRUE(fs::CompressFile(file));
    EXPECT_EQ(g_lines, std::vector<std::string>{"UnCompressed: " + file});
}

// Walks the tree three times, with a plain file, then a link, then a name holding a line feed; the
// number after " - " is the nftw type code as logged.
TEST_F(CompressionTest, DirectoryWalkLogsEntriesAndFileStates) {
    std::string root = dir_ / "tree";
    std::string file = root + "/file";
    WriteFile(file, "x");
    // Target of the later links; it never appears in the log because links are not followed.
    std::string outside = dir_ / "outside";
    WriteFile(outside, "y");
    if (!SupportsFlags(file)) GTEST_SKIP() << "no inode flags on " << dir_.path();
    int word = 0;
    ASSERT_TRUE(ReadWord(file, word));
    ASSERT_TRUE(WriteWord(file, word | FS_COMPR_FL));

    // The root is logged before its contents, and only the regular file gets a state line.
    ASSERT_TRUE(fs::CompressDirectory(root));
    EXPECT_EQ(g_lines, (std::vector<std::string>{"RunCompressCheck: " + root + " - 1",
                                                 "RunCompressCheck: " + file + " - 0",
                                                 "Compressed: " + file}));

    // A link is reported as a link: neither followed nor queried.
    std::string link = root + "/link";
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
    g_lines.clear();
    ASSERT_TRUE(fs::CompressDirectory(root));
    EXPECT_EQ(g_lines, (std::vector<std::string>{"RunCompressCheck: " + root + " - 1",
                                                 "RunCompressCheck: " + link + " - 4"}));

    // A name that holds a line feed reaches the log quoted, on one line.
    ASSERT_EQ(unlink(link.c_str()), 0);
    // The expected line shows the name quoted, with its line feed written as backslash-n.
    ASSERT_EQ(symlink(outside.c_str(), (root + "/a\nb").c_str()), 0);
    g_lines.clear();
    ASSERT_TRUE(fs::CompressDirectory(root));
    EXPECT_EQ(g_lines, (std::vector<std::string>{"RunCompressCheck: " + root + " - 1",
                                                 "RunCompressCheck: \"" + root + "/a\\nb\" - 4"}));

    g_lines.clear();
    // A missing root fails inside nftw before any callback runs, so nothing is logged.
    EXPECT_FALSE(fs::CompressDirectory(dir_ / "missing"));
    EXPECT_TRUE(g_lines.empty());
}

// One row of the copy table, covering the source length, an existing longer destination, whether
// the destination's directory exists, and the expected result.
struct CopyCase {
    char const* name;
    std::size_t source_size;  // SIZE_MAX: no source file
    bool old_destination;     // a longer file already at the destination
    bool destination_dir_exists;
    bool expect_ok;
};

// Test names carry the label; this keeps ctest's listing readable too.
void PrintTo(CopyCase const& c, std::ostream* os) { *os << c.name; }

class DuplicateFileTest : public ::testing::TestWithParam<CopyCase> {};

// Bytes derived from the index alone, so the same size always gives the same content to compare
// against.
std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return data;
}

// On success both files must hold the data, so the source is left whole and no old destination
// bytes remain; on failure with no earlier destination, nothing may be created.
TEST_P(DuplicateFileTest, CopiesTheWholeContent) {
    CopyCase const& c = GetParam();
    TempDir dir;
    std::string source = dir / "source";
    std::string destination =
        c.destination_dir_exists ? dir / "destination" : dir / "no-dir/destination";
    std::string data = c.source_size == SIZE_MAX ? "" : Pattern(c.source_size);
    if (c.source_size != SIZE_MAX) WriteFile(source, data, 0600);
    if (c.old_destination) WriteFile(destination, std::string(100000, 'o'));

    EXPECT_EQ(fs::DuplicateFile(source, destination), c.expect_ok);
    if (c.expect_ok) {
        EXPECT_EQ(ReadFile(destination), data);
        EXPECT_EQ(ReadFile(source), data);
    } else if (!c.old_destination) {
        EXPECT_FALSE(PathExists(destination));
    }
}

// The sizes exercise the chunk loop: no rounds, exactly one full chunk, and two full chunks plus
// 4464 bytes (70000 - 2 × 32768); the truncation row copies 4464 bytes over 100000.
INSTANTIATE_TEST_SUITE_P(
    Cases, DuplicateFileTest,
    ::testing::Values(CopyCase{"Empty", 0, false, true, true},
                      CopyCase{"ExactlyOneChunk", 32768, false, true, true},
                      CopyCase{"TwoChunksAndARest", 70000, false, true, true},
                      CopyCase{"TruncatesALongerDestination", 4464, true, true, true},
                      CopyCase{"MissingSource", SIZE_MAX, false, true, false},
                      CopyCase{"MissingSourceLeavesDestination", SIZE_MAX, true, true, false},
                      CopyCase{"DestinationDirectoryMissing", 10, false, false, false}),
    [](auto const& info) { return std::string(info.param.name); });

// The upgrade log is copied out of /tmp, where anyone could put something at
// its name: a link is not followed, a FIFO not waited on (the copy would
// hang), and a directory not read. Nothing is created then.
TEST(DuplicateFileSource, OnlyARegularFileReachedDirectly) {
    TempDir dir;
    WriteFile(dir / "secret", "root only", 0600);
    ASSERT_EQ(symlink((dir / "secret").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
    zel::test::MakeDirs(dir / "directory");
    // Each source is refused before fopen, so no .copy file appears.
    for (char const* source : {"link", "fifo", "directory"}) {
        std::string const destination = dir / (std::string(source) + ".copy");
        EXPECT_FALSE(fs::DuplicateFile(dir / source, destination)) << source;
        EXPECT_FALSE(PathExists(destination)) << source;
    }
}

TEST(DuplicateFileFullDisk, ReportsBytesTheDiskRefused) {
    // The full device takes every write and fails every flush: the copy must not
    // count buffered bytes as copied.
    TempDir dir;
    std::string full = dir / "full";
    if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    // 10 bytes can sit in the stream buffer until fclose, so only fclose's result can report them;
    // 70000 bytes span several chunks.
    for (std::size_t size : {std::size_t{10}, std::size_t{70000}}) {
        WriteFile(dir / "source", Pattern(size));
        EXPECT_FALSE(fs::DuplicateFile(dir / "source", full)) << size;
    }
}

// A directory and a missing path are both refused and the old file is kept; a regular file then
// moves over it and leaves its own name.
TEST(ReplaceFileTest, MovesOnlyARegularFile) {
    TempDir dir;
    std::string old_path = dir / "old";
    WriteFile(old_path, "old");

    zel::test::MakeDirs(dir / "a-dir");
    EXPECT_FALSE(fs::ReplaceFile(dir / "a-dir", old_path));
    EXPECT_FALSE(fs::ReplaceFile(dir / "missing", old_path));
    EXPECT_EQ(ReadFile(old_path), "old");

    WriteFile(dir / "new", "new");
    EXPECT_TRUE(fs::ReplaceFile(dir / "new", old_path));
    EXPECT_EQ(ReadFile(old_path), "new");
    EXPECT_FALSE(PathExists(dir / "new"));

    // The move's own failure is not reported: the new file just stays.
    WriteFile(dir / "new", "again");
    EXPECT_TRUE(fs::ReplaceFile(dir / "new", dir / "no-dir/target"));
    EXPECT_EQ(ReadFile(dir / "new"), "again");
}

}  // namespace
