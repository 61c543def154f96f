/*
 * Tests for UpgradeFile that build containers in memory, write them to a temporary directory, then
 * parse and extract them. A container is a 128-byte outer header followed by one block per inner
 * file: a 128-byte inner header holding an MD5 digest, then the file's data. The tests check the
 * log lines, verified counts, data offsets and exact error texts. They also cover containers
 * changed after the parse, destinations already occupied by links or open files, writes cut short,
 * and a sweep over every changed byte and every truncation. The fixture routes the log into g_log
 * for each test and detaches it afterwards.
 */
#include "container/upgrade_file.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/md5.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "log/upgrade_log.h"
#include "test_support.h"

namespace zel::upgradeFile {
namespace {

using test::PathExists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Holds every text the upgrade log sends while CaptureLog is the sink; SetUp empties it, and
// ParseOutcomes empties it again before each case.
std::vector<std::string> g_log;
bool CaptureLog(std::string const& text) {
    g_log.push_back(text);
    return true;
}

// One inner block, header then data. The digest covers the header bytes before kDigestOffset
// followed by the data, and is written into the header at kDigestOffset, so the stored digest does
// not cover itself.
std::string InnerBlock(std::string const& name, std::string const& data) {
    HeaderBytes header{};
    // EXPECT rather than ASSERT: gtest's ASSERT macros return from the enclosing function and can
    // only be used in functions returning void.
    EXPECT_TRUE(EncodeInnerHeader({7, 9, static_cast<std::uint32_t>(data.size()), name}, header));
    MD5_CTX context;
    MD5_Init(&context);
    MD5_Update(&context, header.data(), kDigestOffset);
    MD5_Update(&context, data.data(), data.size());
    MD5_Final(&header[kDigestOffset], &context);
    return std::string(header.begin(), header.end()) + data;
}

/// A container of the given inner data; the data-size field is their sum
/// unless `data_size` says otherwise.
std::string Container(std::vector<std::string> const& files,
                      std::optional<std::uint32_t> data_size = std::nullopt) {
    // The blocks are named file0, file1 and so on, in order; `sum` adds the data sizes only, not
    // the headers. For FiveFiles that is 3+0+1024+1025+2500 = 4552, which the parse logs as
    // "Upgrade file size 4552".
    std::string inner;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        inner += InnerBlock("file" + std::to_string(i), files[i]);
        sum += static_cast<std::uint32_t>(files[i].size());
    }
    OuterHeaderFields fields;
    fields.version = 3;
    fields.upgrade_name = "test upgrade";
    fields.release_name = "rel";
    fields.file_date = "20240101";
    fields.upgrade_id = 42;
    // An explicit `data_size` lets a case write a field that disagrees with the inner files that
    // follow.
    fields.data_size = data_size.value_or(sum);
    HeaderBytes header{};
    EXPECT_TRUE(EncodeOuterHeader(fields, header));
    return std::string(header.begin(), header.end()) + inner;
}

// Position-dependent bytes, wrapping modulo 256: Pattern(3, 'a') gives 'a' (97), 'h' (104), 'o'
// (111). The i/251 term makes byte 256 differ from byte 0 by one, so an offset slip of 256 bytes
// still changes the content.
std::string Pattern(std::size_t size, char seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 251);
    return s;
}

/// Sizes chosen around the 1024-byte chunk: empty, short, exact, one over, several.
std::vector<std::string> const& FiveFiles() {
    // 1024 equals UpgradeFile's read size, 1025 needs a second read of one byte, and 2500 takes
    // two full reads plus 452 bytes; static, so the patterns are built once.
    static std::vector<std::string> const files = {Pattern(3, 'a'), "", Pattern(1024, 'c'),
                                                   Pattern(1025, 'd'), Pattern(2500, 'e')};
    return files;
}

/// Changes one byte in place: rewriting the whole file each time is slow on disk file systems.
void PatchByte(std::string const& path, std::size_t offset, char value) {
    // pwrite at a fixed offset without truncation: the file keeps its length, and every other byte
    // stays as it was.
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, &value, 1, static_cast<off_t>(offset)), 1);
    close(fd);
}

std::size_t TotalSize(std::vector<std::string> const& files) {
    std::size_t sum = 0;
    for (auto const& f : files) sum += f.size();
    return sum;
}

// SetUp installs CaptureLog, and TearDown detaches it so that nothing logged after a test reaches
// g_log.
class UpgradeFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_log.clear();
        upgrader::utils::SetLogSink(&CaptureLog);
    }
    void TearDown() override { upgrader::utils::SetLogSink(nullptr); }

    // Writes `content` under the test's directory and returns the path; reusing the default name
    // replaces the previous container.
    std::string Write(std::string const& content, std::string const& name = "ud.bin") {
        WriteFile(dir_ / name, content);
        return dir_ / name;
    }

    TempDir dir_;
};

TEST_F(UpgradeFileTest, ParsesAndExtractsEveryInnerFile) {
    auto const& files = FiveFiles();
    std::string path = Write(Container(files));
    UpgradeFile reader(path);
    ASSERT_TRUE(reader.ParseFile()) << reader.ErrorMessage();
    EXPECT_TRUE(reader.Valid());
    EXPECT_EQ(reader.ErrorMessage(), "");
    EXPECT_EQ(g_log, (std::vector<std::string>{
                         "Version 3", "Upgrade Name: test upgrade", "Release Name: rel",
                         "File Date: 20240101", "Upgrade ID: 42",
                         "Upgrade file size " + std::to_string(TotalSize(files))}));

    ASSERT_EQ(reader.InnerFileCount(), files.size());
    // The outer header is 128 bytes, and each inner file's data starts 128 bytes after its block
    // begins. The offsets are therefore 256, 387, 515, 1667 and 2820 (for example 259 + 128 = 387,
    // the empty file adding nothing).
    unsigned int expected_offset = 128;
    for (unsigned int k = 0; k < files.size(); ++k) {
        expected_offset += 128;
        EXPECT_EQ(reader.DataOffsets()[k], expected_offset) << k;
        EXPECT_EQ(reader.InnerFileAt(k)->FileSize(), files[k].size()) << k;
        expected_offset += static_cast<unsigned int>(files[k].size());

        std::string out = dir_ / ("out" + std::to_string(k));
        ASSERT_TRUE(reader.ExtractFile(k, out)) << reader.ErrorMessage();
        EXPECT_EQ(ReadFile(out), files[k]) << k;
        struct stat st {};
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        // umask can only be read by setting it, so it is set to 0 and restored at once; with umask
        // 022 the expected mode is 0755.
        mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(st.st_mode & 07777, 0755 & ~mask) << k;
    }
    // Index 5 is one past the five verified files.
    EXPECT_EQ(reader.InnerFileAt(5), nullptr);
}

// `verified` is how many inner files the reader lists after the parse, including on failure, where
// it counts those checked before the error.
struct ParseCase {
    char const* name;
    std::function<std::string()> content;
    bool ok;
    char const* error;
    std::size_t verified;  // inner files listed afterwards
};

TEST_F(UpgradeFileTest, ParseOutcomes) {
    auto files = FiveFiles();
    std::string const good = Container(files);
    auto const sum = static_cast<std::uint32_t>(TotalSize(files));
    auto six = files;
    six.push_back(Pattern(10, 'f'));
    // Offsets used below: the second inner header starts at 259 (128 + 128 + 3), so cutting at 359
    // leaves 100 bytes of it. A data size of sum + 1 makes the walk look for a sixth header after
    // the five files.
    ParseCase const cases[] = {
        {"exact length", [&] { return good; }, true, "", 5},
        {"extra bytes after the end are not read",
         [&] { return good + InnerBlock("junk", "x").substr(0, 7) + "garbage"; }, true, "", 5},
        {"data size larger than the inner files, file ends",
         [&] { return Container(files, sum + 1); }, false, "Unable to read inner file header", 5},
        {"data size larger, followed by bytes that are no inner header",
         [&] { return Container(files, sum + 1) + std::string(200, 'z'); }, false,
         "Unable to parse inner header", 5},
        {"data size covers the first three inner files only",
         [&] {
             // A data size of 1027 (3 + 0 + 1024) ends the walk after the third file, and the
             // parse succeeds with three.
             return Container(files, static_cast<std::uint32_t>(files[0].size() + files[1].size() +
                                                                files[2].size()));
         },
         true, "", 3},
        {"the walk stops at the first inner file that ends on the data size",
         [&] { return Container(files, static_cast<std::uint32_t>(files[0].size())); }, true, "",
         1},
        {"outer header only, data size 0", [&] { return good.substr(0, 128); }, false,
         "Unable to read inner file header", 0},
        {"empty file", [] { return std::string(); }, false, "Unable to read header bytes", 0},
        {"outer header cut short", [&] { return good.substr(0, 127); }, false,
         "Unable to read header bytes", 0},
        {"outer identity wrong",
         [&] {
             // The case expects this byte of the outer header to fail the header parse, before any
             // inner file is read.
             std::string s = good;
             s[5] = 'V';
             return s;
         },
         false, "Unable to parse header", 0},
        {"second inner header cut short", [&] { return good.substr(0, 256 + 3 + 100); }, false,
         "Unable to read inner file header", 1},
        {"inner file cut inside its data", [&] { return good.substr(0, good.size() - 1); }, false,
         "Unable to read bytes", 4},
        {"inner data altered",
         [&] {
             // Flips one bit of the last data byte of inner file 4: files 0 to 3 still verify, so
             // four are listed.
             std::string s = good;
             s[s.size() - 1] ^= 0x20;
             return s;
         },
         false, "Inner header MD5 check failed", 4},
        {"inner identity wrong",
         [&] {
             // Byte 259 is the first byte of the second inner header; zeroing it stops the walk
             // after one verified file.
             std::string s = good;
             s[256 + 3] = 0;
             return s;
         },
         false, "Unable to parse inner header", 1},
        {"failure at inner file 5",
         [&] { return Container(six).substr(0, Container(six).size() - 1); }, false,
         "Unable to read bytes", 5},
    };
    // Each case uses a fresh reader and rewrites the same path, so no state carries over from an
    // earlier case.
    for (auto const& c : cases) {
        g_log.clear();
        UpgradeFile reader;
        bool ok = reader.ParseFile(Write(c.content()));
        EXPECT_EQ(ok, c.ok) << c.name << ": " << reader.ErrorMessage();
        EXPECT_EQ(reader.Valid(), c.ok) << c.name;
        EXPECT_EQ(reader.ErrorMessage(), c.error) << c.name;
        ASSERT_EQ(reader.InnerFileCount(), c.verified) << c.name;
        ASSERT_EQ(reader.DataOffsets().size(), c.verified) << c.name;
        // Every inner file the walk verified can be extracted, even after a failure further on.
        for (unsigned int k = 0; k < c.verified; ++k) {
            // The same destination serves every k, so each extraction must replace the previous
            // output. six[k] is reached only in the last case, for k = 5.
            std::string out = dir_ / "extracted";
            EXPECT_TRUE(reader.ExtractFile(k, out)) << c.name << " " << k << reader.ErrorMessage();
            EXPECT_EQ(ReadFile(out), k < files.size() ? files[k] : six[k]) << c.name << " " << k;
        }
        // The index one past the verified files must be refused, whatever the parse result.
        EXPECT_FALSE(reader.ExtractFile(static_cast<unsigned int>(c.verified), dir_ / "x"));
        EXPECT_EQ(reader.ErrorMessage(), "Invalid offset") << c.name;
    }
}

TEST_F(UpgradeFileTest, PathRules) {
    std::string const good = Write(Container(FiveFiles()));
    {
        // With an empty stored path and none given, the parse fails before anything is logged.
        UpgradeFile reader;
        EXPECT_FALSE(reader.ParseFile());
        EXPECT_EQ(reader.ErrorMessage(), "No file specified");
        EXPECT_TRUE(g_log.empty());
    }
    {
        std::string missing = dir_ / "missing";
        UpgradeFile reader;
        EXPECT_FALSE(reader.ParseFile(missing));
        EXPECT_EQ(reader.ErrorMessage(),
                  "Couldn't open file " + missing + ": error: No such file or directory");
        // The failed path is stored: a later call without one uses it again.
        EXPECT_FALSE(reader.ParseFile());
        EXPECT_EQ(reader.ErrorMessage(),
                  "Couldn't open file " + missing + ": error: No such file or directory");
        // A new path replaces it; the old error text stays after success.
        EXPECT_TRUE(reader.ParseFile(good));
        EXPECT_EQ(reader.Path(), good);
        EXPECT_EQ(reader.ErrorMessage(),
                  "Couldn't open file " + missing + ": error: No such file or directory");
    }
}

TEST_F(UpgradeFileTest, EachParseStartsAfresh) {
    auto files = FiveFiles();
    std::string five = Write(Container(files), "five");
    std::string two = Write(Container({"second-0", "second-1"}), "two");
    // 300 bytes hold the outer header and block 0 (259 bytes) plus 41 bytes of the second inner
    // header, so exactly one file verifies.
    std::string broken = Write(Container(files).substr(0, 300), "broken");

    UpgradeFile reader(five);
    ASSERT_TRUE(reader.ParseFile());
    ASSERT_TRUE(reader.ParseFile(two));
    ASSERT_EQ(reader.InnerFileCount(), 2u);
    ASSERT_TRUE(reader.ExtractFile(1, dir_ / "out"));
    EXPECT_EQ(ReadFile(dir_ / "out"), "second-1");
    // Index 2 existed in "five" but not in "two": the count follows the latest parse.
    EXPECT_FALSE(reader.ExtractFile(2, dir_ / "out"));

    EXPECT_FALSE(reader.ParseFile(broken));
    EXPECT_FALSE(reader.Valid());
    EXPECT_EQ(reader.InnerFileCount(), 1u);
    // After the failed parse the outer header read from "broken" is kept, and its inner file 0 can
    // still be extracted.
    EXPECT_EQ(reader.Header().UpgradeName(), "test upgrade");
    ASSERT_TRUE(reader.ExtractFile(0, dir_ / "out"));
    EXPECT_EQ(ReadFile(dir_ / "out"), files[0]);  // from "broken", not from "two"
}

TEST_F(UpgradeFileTest, ExtractionFailures) {
    auto files = FiveFiles();
    std::string const container = Container(files);
    struct Case {
        char const* name;
        std::function<std::string(std::string const& path)> prepare;  // returns the destination
        std::function<std::string(std::string const& path, std::string const& dest)> error;
    };
    Case const cases[] = {
        {"destination in a missing directory",
         [&](std::string const&) { return dir_ / "no/such/dir/out"; },
         [](std::string const&, std::string const& dest) {
             return "Couldn't open extraction file " + dest + ": error: No such file or directory";
         }},
        {"destination is a directory",
         [&](std::string const&) {
             // The expected text is EEXIST, so a directory at the destination is left in place
             // rather than replaced.
             test::MakeDirs(dir_ / "a-dir");
             return dir_ / "a-dir";
         },
         [](std::string const&, std::string const& dest) {
             return "Couldn't open extraction file " + dest + ": error: File exists";
         }},
        {"container removed after the parse",
         [&](std::string const& path) {
             // Extraction opens the container again by path, so removing it after the parse fails
             // with the upgrade file's name in the error.
             unlink(path.c_str());
             return dir_ / "out";
         },
         [](std::string const& path, std::string const&) {
             return "Couldn't open upgrade file " + path + ": error: No such file or directory";
         }},
        {"container cut inside the inner file after the parse",
         [&](std::string const& path) {
             // 2792 bytes: the outer header, the blocks of files 0 to 3 (ending at 2692), and 100
             // further bytes.
             EXPECT_EQ(truncate(path.c_str(), 128 + 4 * 128 + 3 + 1024 + 1025 + 100), 0);
             return dir_ / "out";
         },
         [](std::string const&, std::string const&) {
             return std::string("Error reading internal file to extract");
         }},
        {"container cut before the inner header after the parse",
         [&](std::string const& path) {
             EXPECT_EQ(truncate(path.c_str(), 300), 0);
             return dir_ / "out";
         },
         [](std::string const&, std::string const&) {
             return std::string("Error reading internal file to extract");
         }},
    };
    for (auto const& c : cases) {
        std::string path = Write(container);
        UpgradeFile reader(path);
        ASSERT_TRUE(reader.ParseFile()) << c.name;
        std::string dest = c.prepare(path);
        EXPECT_FALSE(reader.ExtractFile(4, dest)) << c.name;
        EXPECT_EQ(reader.ErrorMessage(), c.error(path, dest)) << c.name;
        // Clears any output so the next case starts without a destination.
        test::RemoveTree(dir_ / "out");
    }
}

// Inner file 1 is empty: extraction still yields a file, of length zero, in place of the old
// content.
TEST_F(UpgradeFileTest, EmptyInnerFileReplacesTheDestinationWithAnEmptyFile) {
    UpgradeFile reader(Write(Container(FiveFiles())));
    ASSERT_TRUE(reader.ParseFile());
    WriteFile(dir_ / "out", "old content that must go");
    ASSERT_TRUE(reader.ExtractFile(1, dir_ / "out")) << reader.ErrorMessage();
    EXPECT_EQ(ReadFile(dir_ / "out"), "");
}

// The destination lies in a shared directory and is run as root afterwards:
// nothing another user placed there beforehand may steer or alter the result.
TEST_F(UpgradeFileTest, ExtractionMakesANewFileWhateverWasThere) {
    auto files = FiveFiles();
    UpgradeFile reader(Write(Container(files)));
    ASSERT_TRUE(reader.ParseFile());
    std::string const dest = dir_ / "fs-validator";

    // A link to a file elsewhere: the link goes, its target stays untouched.
    WriteFile(dir_ / "victim", "victim");
    // A symlink at the destination: the extraction must replace the link itself rather than write
    // through it to "victim".
    ASSERT_EQ(symlink((dir_ / "victim").c_str(), dest.c_str()), 0);
    ASSERT_TRUE(reader.ExtractFile(3, dest)) << reader.ErrorMessage();
    EXPECT_EQ(ReadFile(dir_ / "victim"), "victim");
    struct stat st {};
    ASSERT_EQ(lstat(dest.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(dest), files[3]);

    // A dangling link is not followed to create its target.
    ASSERT_EQ(unlink(dest.c_str()), 0);
    ASSERT_EQ(symlink((dir_ / "created-through-link").c_str(), dest.c_str()), 0);
    ASSERT_TRUE(reader.ExtractFile(3, dest)) << reader.ErrorMessage();
    EXPECT_FALSE(PathExists(dir_ / "created-through-link"));

    // A file someone keeps open for writing: their descriptor no longer reaches it.
    WriteFile(dest, "planted", 0666);
    int planted = open(dest.c_str(), O_WRONLY);
    ASSERT_GE(planted, 0);
    ASSERT_TRUE(reader.ExtractFile(3, dest)) << reader.ErrorMessage();
    ASSERT_EQ(write(planted, "evil", 4), 4);
    close(planted);
    EXPECT_EQ(ReadFile(dest), files[3]);
    ASSERT_EQ(stat(dest.c_str(), &st), 0);
    // The new file grants no write access to group or others, whatever the planted file had.
    EXPECT_EQ(st.st_mode & 0022, 0u);
}

// Bytes changed between the parse and the extraction never reach the
// destination as a finished file: every byte the inner digest covers counts.
TEST_F(UpgradeFileTest, ExtractionRefusesAContainerChangedSinceTheParse) {
    auto files = FiveFiles();
    std::string const good = Container(files);
    std::string const path = Write(good);
    std::string const dest = dir_ / "fs-validator";
    UpgradeFile reader(path);
    ASSERT_TRUE(reader.ParseFile());
    // Inner file 3's header starts 128 bytes before its data: bytes 1539 to 2691 span its header
    // and data.
    std::size_t const header = reader.DataOffsets()[3] - 128;
    std::size_t const end = reader.DataOffsets()[3] + files[3].size();
    // Each byte is changed alone, extraction is tried, and the byte is restored. The digest bytes
    // are skipped, since only the stored digest is compared against a fresh one.
    for (std::size_t i = header; i < end; ++i) {
        if (i >= header + 112 && i < header + 128) continue;  // the stored digest is not re-read
        PatchByte(path, i, static_cast<char>(good[i] ^ 0x01));
        EXPECT_FALSE(reader.ExtractFile(3, dest)) << "byte " << i;
        EXPECT_EQ(reader.ErrorMessage(), "Inner header MD5 check failed") << "byte " << i;
        // A failed check must leave no file at the destination, not even a partial one.
        EXPECT_FALSE(PathExists(dest)) << "byte " << i;
        PatchByte(path, i, good[i]);
    }
    // With every byte restored, the same reader extracts successfully, so the failures came from
    // the changes alone.
    EXPECT_TRUE(reader.ExtractFile(3, dest)) << reader.ErrorMessage();
}

// A write that stops part-way (here at a file-size limit) is a failure, not
// a short file reported as extracted.
TEST_F(UpgradeFileTest, ExtractionReportsAFailedWrite) {
    auto files = FiveFiles();
    UpgradeFile reader(Write(Container(files)));
    ASSERT_TRUE(reader.ParseFile());
    std::string const dest = dir_ / "out";

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the test
    // process.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 1500;  // the second 1024-byte write is cut short, the retry refused
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    bool ok = reader.ExtractFile(4, dest);
    // The limit and the handler are restored before any assertion, so a failure below cannot leave
    // them in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(ok);
    EXPECT_EQ(reader.ErrorMessage(),
              "Couldn't write extraction file " + dest + ": error: File too large");
    // The bytes written before the failure stay at the destination; only the result and the
    // message report the failure.
    EXPECT_EQ(ReadFile(dest), files[4].substr(0, 1500));
}

// The reference container, truncated at every length and with every byte
// changed: no case yields extractable data that differs from the original,
// and none that is accepted still offers the validator and its database.
TEST_F(UpgradeFileTest, CorruptionSweep) {
    // Small files keep the sweep short: 128 + 5 × 128 + 85 = 853 bytes, each changed three ways.
    std::vector<std::string> const files = {Pattern(5, 'p'), "", Pattern(17, 'q'), Pattern(40, 'r'),
                                            Pattern(23, 's')};
    std::string const reference = Container(files);
    std::string const path = dir_ / "ud.bin";
    std::string const out = dir_ / "out";

    // An accepted parse must not list inner files 3 and 4. Any extraction that succeeds must give
    // the original bytes of that file.
    auto check = [&](std::string const& what) {
        UpgradeFile reader;
        bool ok = reader.ParseFile(path);
        if (ok) {
            EXPECT_LT(reader.InnerFileCount(), 4u) << what << ": accepted with inner files 3 and 4";
        }
        for (unsigned int k = 0; k < reader.InnerFileCount(); ++k) {
            if (reader.ExtractFile(k, out)) {
                EXPECT_EQ(ReadFile(out), files[k]) << what << ": inner file " << k;
            }
        }
    };

    WriteFile(path, reference);
    for (std::size_t i = 0; i < reference.size(); ++i) {
        // Low bit, high bit, and all bits of the byte.
        for (unsigned char mask : {0x01, 0x80, 0xFF}) {
            PatchByte(path, i, static_cast<char>(reference[i] ^ mask));
            check("byte " + std::to_string(i) + " ^ " + std::to_string(mask));
        }
        PatchByte(path, i, reference[i]);
    }
    ASSERT_EQ(ReadFile(path), reference);
    {
        UpgradeFile baseline;
        ASSERT_TRUE(baseline.ParseFile(path)) << baseline.ErrorMessage();
        ASSERT_EQ(baseline.InnerFileCount(), 5u);
    }
    // Lengths from 852 down to 0; each truncate shortens the file left by the previous one.
    for (std::size_t length = reference.size(); length-- > 0;) {
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(length)), 0);
        check("cut at " + std::to_string(length));
    }
}

}  // namespace
}  // namespace zel::upgradeFile
