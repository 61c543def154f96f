// udtool run in-process: the reader it drives logs through the upgrade log,
// so these run inside the device sandbox in case the tool's redirection fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "udtool/udtool.h"

namespace zel::udtool {
namespace {

using test::PathExists;
using test::ReadFile;
using test::RunCommand;
using test::TempDir;
using test::WriteFile;

// What one in-process run returned: the exit status and both streams as text.
struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the tool in this process, with string streams in place of standard output and error.
ToolRun Udtool(std::vector<std::string> const& args) {
    std::ostringstream out;
    std::ostringstream err;
    int status = RunUdtool(args, out, err);
    return {status, out.str(), err.str()};
}

// Runs a shell command and fails the test, naming the command, unless it exits with 0; returns its
// output.
std::string Shell(std::string const& command) {
    auto r = RunCommand(command);
    EXPECT_EQ(r.status, 0) << command;
    return r.output;
}

/// MD5 of a byte range of `path` as md5sum prints it, read with dd.
std::string RangeMd5(std::string const& path, std::size_t offset, std::size_t count) {
    // Reads with bs=1 so that skip and count are byte offsets; keeps only the 32 hex digits before
    // md5sum's file marker.
    std::string md5 = Shell("dd if='" + path + "' bs=1 skip=" + std::to_string(offset) +
                            " count=" + std::to_string(count) + " 2>/dev/null | md5sum");
    return md5.substr(0, 32);
}

/// Bytes of a range as lower-case hex, read with od.
std::string RangeHex(std::string const& path, std::size_t offset, std::size_t count) {
    // od prints the bytes with spaces and line breaks; tr strips them to one hex string.
    return Shell("od -An -v -tx1 -j" + std::to_string(offset) + " -N" + std::to_string(count) +
                 " '" + path + "' | tr -d ' \\n'");
}

class UdtoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Three inputs: a 17-byte script, an empty file and 5000 bytes. The empty one sits in the
        // middle, so the sizes reach the total of 5017 only at the last file and the reader lists
        // all three.
        inputs_ = {dir_ / "fs-validator", dir_ / "empty", dir_ / "filesystem.db"};
        WriteFile(inputs_[0], "#!/bin/sh\nexit 0\n", 0755);
        WriteFile(inputs_[1], "");
        test::WriteFileOfSize(inputs_[2], 5000);
    }

    // Packs the fixture inputs with every header option set; extra arguments go before the files.
    // --id uses the largest 32-bit value.
    std::string Pack(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {
            "pack",      "-o",     dir_ / "ud.bin", "--version", "258",  "--name",    "Upgrade 2.1",
            "--release", "R2.1.0", "--date",        "20240131",  "--id", "4294967295"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), inputs_.begin(), inputs_.end());
        ToolRun r = Udtool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return dir_ / "ud.bin";
    }

    TempDir dir_;
    std::vector<std::string> inputs_;
};

// The packed container read with dd, od and md5sum alone: layout, big-endian
// fields and both kinds of digest, independently of the system's reader.
TEST_F(UdtoolTest, PackedContainerReadsRightWithStandardTools) {
    // The expected layout is a 128-byte outer header, then for each inner file a 128-byte header
    // and its data: 128 + 3 * 128 + 5017 = 5529 bytes.
    std::string path = Pack();
    std::size_t const sizes[] = {17, 0, 5000};
    EXPECT_EQ(Shell("stat -c %s '" + path + "'"), std::to_string(128 + 3 * 128 + 5017) + "\n");

    // The last two bytes read here are version 258, big-endian 0x0102.
    EXPECT_EQ(RangeHex(path, 0, 8), "55deadbeef550102");
    EXPECT_EQ(Shell("dd if='" + path + "' bs=1 skip=8 count=11 2>/dev/null"), "Upgrade 2.1");
    // The 11-byte name is zero-padded within its field.
    EXPECT_EQ(RangeHex(path, 19, 1), "00");
    EXPECT_EQ(RangeHex(path, 64, 4), "ffffffff");
    EXPECT_EQ(RangeHex(path, 88, 4), "00001399");  // 5017
    // The outer digest covers the first 112 bytes and is stored at 112.
    EXPECT_EQ(RangeMd5(path, 0, 112), RangeHex(path, 112, 16));

    std::size_t header = 128;
    // Walks the inner files from their headers. The first header is at 128 with data at 256; 17
    // bytes put the second at 273, and its empty data puts the third at 401 with data at 529.
    for (std::size_t k = 0; k < 3; ++k) {
        std::size_t data = header + 128;
        SCOPED_TRACE("inner file " + std::to_string(k));
        EXPECT_EQ(RangeHex(path, header, 4), "f1e2d3c4");
        char size_hex[9];
        std::snprintf(size_hex, sizeof size_hex, "%08zx", sizes[k]);
        EXPECT_EQ(RangeHex(path, header + 12, 4), size_hex);
        std::string name = inputs_[k].substr(inputs_[k].rfind('/') + 1);
        // The name field holds 32 bytes; tr drops the zero padding so it compares equal to the
        // file name.
        EXPECT_EQ(Shell("dd if='" + path + "' bs=1 skip=" + std::to_string(header + 16) +
                        " count=32 2>/dev/null | tr -d '\\000'"),
                  name);
        // An inner digest covers the header's first 112 bytes followed by the data, hashed as one
        // stream.
        std::string digest =
            Shell("{ dd if='" + path + "' bs=1 skip=" + std::to_string(header) + " count=112;" +
                  " dd if='" + path + "' bs=1 skip=" + std::to_string(data) +
                  " count=" + std::to_string(sizes[k]) + "; } 2>/dev/null | md5sum");
        EXPECT_EQ(digest.substr(0, 32), RangeHex(path, header + 112, 16));
        EXPECT_EQ(RangeMd5(path, data, sizes[k]),
                  Shell("md5sum < '" + inputs_[k] + "'").substr(0, 32));
        // The next header follows this file's data directly.
        header = data + sizes[k];
    }
}

TEST_F(UdtoolTest, PackedContainerVerifiesAndExtracts) {
    std::string path = Pack();
    ToolRun verify = Udtool({"verify", path});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out, path + ": valid, 3 inner files\n");
    EXPECT_EQ(verify.err, "");

    // Each inner file, the empty one included, extracts byte for byte equal to its input.
    for (unsigned k = 0; k < 3; ++k) {
        std::string out = dir_ / ("out" + std::to_string(k));
        ToolRun r = Udtool({"extract", path, std::to_string(k), out});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFile(out), ReadFile(inputs_[k])) << k;
    }
    // The same through the executable: exit status and a program that runs.
    std::string tool = test::TargetCommand(test::SandboxPath(ZEL_BINARY_DIR "/tools/udtool"));
    // The extracted script is run directly, so extract must leave it executable.
    auto r = RunCommand(tool + " extract '" + path + "' 0 '" + dir_.path() + "/run' && '" +
                        dir_.path() + "/run'");
    EXPECT_EQ(r.status, 0);
    // A script is not a container, so verify must exit with 1.
    EXPECT_EQ(WEXITSTATUS(RunCommand(tool + " verify '" + inputs_[0] + "' 2>/dev/null").status), 1);
}

TEST_F(UdtoolTest, InfoShowsTheVerifiedContents) {
    std::string path = Pack();
    ToolRun json = Udtool({"info", "--json", path});
    ASSERT_EQ(json.status, 0) << json.err;
    // The first inner file's digest, read from its header at 128 + 112.
    std::string md5_0 = RangeHex(path, 128 + 112, 16);
    EXPECT_NE(json.out.find("\"version\":258,\"upgrade_name\":\"Upgrade 2.1\","
                            "\"release_name\":\"R2.1.0\",\"file_date\":\"20240131\","
                            "\"upgrade_id\":4294967295,"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"data_size\":5017,\"header_md5\":\"" + RangeHex(path, 112, 16)),
              std::string::npos);
    // Offset 256 is where the first file's data starts, after the outer header and the first inner
    // header.
    EXPECT_NE(json.out.find("{\"index\":0,\"offset\":256,\"size\":17,\"name\":\"fs-validator\","
                            "\"attribute_word1\":0,\"attribute_word2\":0,\"md5\":\"" +
                            md5_0 + "\"}"),
              std::string::npos);
    // 529 is the third file's data, after the 17-byte and empty files and their headers.
    EXPECT_NE(json.out.find("{\"index\":2,\"offset\":529,\"size\":5000,\"name\":\"filesystem.db\""),
              std::string::npos);

    ToolRun text = Udtool({"info", path});
    ASSERT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("Upgrade name:     Upgrade 2.1\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Inner files:      3\n"), std::string::npos);
    EXPECT_NE(text.out.find("\n2      529         5000        0x00000000   0x00000000   "),
              std::string::npos);
}

TEST_F(UdtoolTest, InnerNamesComeFromFileNamesCutTo32Bytes) {
    // A single 40-byte file name: the inner name keeps its first 32 bytes.
    inputs_ = {dir_ / std::string(40, 'n')};
    WriteFile(inputs_[0], "x");
    ToolRun json = Udtool({"info", "--json", Pack()});
    EXPECT_NE(json.out.find("\"name\":\"" + std::string(32, 'n') + "\""), std::string::npos)
        << json.out;
}

// A refused or failed pack leaves OUT as it was and no temporary file beside it.
TEST_F(UdtoolTest, PackRefusals) {
    std::string const out = dir_ / "ud.bin";
    test::MakeDirs(dir_ / "a-dir");
    // Sparse: sizes beyond 32 bits without using the space.
    ASSERT_EQ(
        Shell("truncate -s 4294967040 '" + dir_.path() + "/huge' && truncate -s 2147483520 '" +
              dir_.path() + "/half1' && cp --sparse=always '" + dir_.path() + "/half1' '" +
              dir_.path() + "/half2' && echo ok"),
        "ok\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    std::string const file = inputs_[0];
    // Each case gives the expected status, 2 for usage and 1 for failure, and a piece of standard
    // error. "--version -1" takes -1 as the value and refuses it as a number. The huge file and
    // the two halves pass 4294967295 once headers count: 128 + 128 + 4294967040 is one over, and
    // the halves bring 128 + 2 * (128 + 2147483520) = 4294967424.
    Case const cases[] = {
        {{"--name", std::string(33, 'n'), file},
         2,
         "--name is 33 bytes long; the field holds at most 32"},
        {{"--release", std::string(17, 'r'), file}, 2, "--release is 17 bytes long"},
        {{"--date", "2024-01-31", file}, 2, "--date is 10 bytes long; the field holds at most 8"},
        {{"--version", "65536", file}, 2, "--version 65536: not a number from 0 to 65535"},
        {{"--version", "-1", file}, 2, "--version -1: not a number"},
        {{"--id", "4294967296", file}, 2, "--id 4294967296: not a number from 0 to 4294967295"},
        {{"--id", "12x", file}, 2, "--id 12x: not a number"},
        {{"--id"}, 2, "--id needs a value"},
        {{"--bogus", file}, 2, "unknown option --bogus"},
        {{}, 2, "no input files"},
        {{file, dir_ / "missing"}, 1, "cannot read " + (dir_ / "missing") + ": No such file"},
        {{file, dir_ / "a-dir"}, 1, dir_ / "a-dir is not a regular file"},
        {{dir_ / "huge"}, 1, "the container would exceed 4294967295 bytes at " + (dir_ / "huge")},
        {{dir_ / "half1", dir_ / "half2"},
         1,
         "would exceed 4294967295 bytes at " + (dir_ / "half2")},
        // What the router could not use as packed: a forged log line, and
        // inner files its reader never lists.
        {{"--name", "ZEL 2.0\nSuccessful upgrade", file},
         1,
         "the upgrade name holds a control character (\\x0a at byte 8): the router writes it "
         "into its upgrade log as it is"},
        {{"--release", "2.0\r", file}, 1, "the release name holds a control character (\\x0d"},
        {{"--date", "2024\x7f", file}, 1, "the file date holds a control character (\\x7f"},
        {{file, inputs_[2], inputs_[1]},
         1,
         "inner file 2 (" + inputs_[1] +
             ") is empty and no data follows it: the router's reader stops after inner file 1, "
             "where the data sizes add up, so it could never extract it (\"Invalid offset\")"},
        {{file, inputs_[1], inputs_[1]},
         1,
         "inner files 1 to 2 (" + inputs_[1] + ", " + inputs_[1] +
             ") are empty and no data follows them: the router's reader stops after inner file 0"},
    };
    for (auto const& c : cases) {
        // OUT is rewritten before each case, so unchanged contents prove that case left it alone.
        WriteFile(out, "previous container");
        std::vector<std::string> args = {"pack", "-o", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun r = Udtool(args);
        std::string what = c.args.empty() ? "no files" : c.args[0];
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(ReadFile(out), "previous container") << what;
        // Only ud.bin itself may match: a leftover ud.bin.XXXXXX temporary would raise the count.
        // grep -c exits with 1 on a count of 0, hence || true.
        EXPECT_EQ(Shell("ls '" + dir_.path() + "' | grep -c '^ud.bin' || true"), "1\n") << what;
    }
    ToolRun no_output = Udtool({"pack", file});
    EXPECT_EQ(no_output.status, 2);
    EXPECT_NE(no_output.err.find("no output: give -o OUT"), std::string::npos);
    // mkstemp fails in a directory that does not exist, before any file is written.
    ToolRun missing_dir = Udtool({"pack", "-o", dir_ / "no/such/dir/ud.bin", file});
    EXPECT_EQ(missing_dir.status, 1);
    EXPECT_NE(missing_dir.err.find("cannot create a temporary file beside"), std::string::npos);
}

TEST_F(UdtoolTest, TextFieldsThatFillTheirWidthAreAccepted) {
    // Each text exactly fills its field, and the =VALUE form carries the extremes of both numbers.
    ToolRun r = Udtool({"pack", "-o", dir_ / "full.bin", "--name", std::string(32, 'N'),
                        "--release", std::string(16, 'R'), "--date", "20240131", "--version=65535",
                        "--id=0", inputs_[0]});
    ASSERT_EQ(r.status, 0) << r.err;
    ToolRun json = Udtool({"info", "--json", dir_ / "full.bin"});
    EXPECT_NE(json.out.find("\"version\":65535,\"upgrade_name\":\"" + std::string(32, 'N') +
                            "\",\"release_name\":\"" + std::string(16, 'R') + "\""),
              std::string::npos)
        << json.out;
}

TEST_F(UdtoolTest, ReadingCommandsReportTheReadersVerdict) {
    std::string const good = Pack();
    std::string const bad = dir_ / "bad.bin";
    // Overwrites byte 300, which falls inside inner file 1's header (bytes 273 to 400), so the
    // reader's inner-header digest check fails.
    Shell("cp '" + good + "' '" + bad + "' && printf X | dd of='" + bad +
          "' bs=1 seek=300 conv=notrunc 2>/dev/null");
    std::string const missing = dir_ / "missing";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Each err string must appear at the very start of standard error, and failures must print
    // nothing on standard output.
    Case const cases[] = {
        {{"verify", bad}, 1, "udtool verify: " + bad + ": Inner header MD5 check failed\n"},
        {{"verify", missing},
         1,
         "udtool verify: " + missing + ": Couldn't open file " + missing +
             ": error: No such file or directory\n"},
        {{"info", bad}, 1, "udtool info: " + bad + ": Inner header MD5 check failed\n"},
        {{"extract", bad, "0", dir_ / "o"},
         1,
         "udtool extract: " + bad + ": Inner header MD5 check failed\n"},
        {{"extract", good, "3", dir_ / "o"},
         1,
         "udtool extract: Invalid offset: the container holds inner files 0 to 2\n"},
        {{"extract", good, "0", dir_ / "no/dir"},
         1,
         "udtool extract: Couldn't open extraction file " + (dir_ / "no/dir") +
             ": error: No such file or directory\n"},
        {{"verify"},
         2,
         "udtool verify: expected one container file\nTry 'udtool verify --help'.\n"},
        {{"verify", good, good}, 2, "udtool verify: expected one container file\n"},
        {{"info", "--jsn", good}, 2, "udtool info: unknown option --jsn\n"},
        {{"extract", good, "-1", dir_ / "o"}, 2, "udtool extract: unknown option -1\n"},
        {{"extract", good, "one", dir_ / "o"},
         2,
         "udtool extract: INDEX one: not an inner file number\n"},
        {{"extract", good, "4294967296", dir_ / "o"},
         2,
         "udtool extract: INDEX 4294967296: not an inner file number"},
        {{"extract", good, "0"}, 2, "udtool extract: expected FILE INDEX OUT\n"},
        {{}, 2, "usage: udtool COMMAND"},
        {{"frobnicate"}, 2, "udtool: unknown command 'frobnicate'\n"},
    };
    for (auto const& c : cases) {
        ToolRun r = Udtool(c.args);
        std::string what =
            c.args.empty() ? "(none)" : c.args[0] + " " + std::to_string(c.args.size());
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        // Comparing find with 0 checks for a prefix, not just a substring.
        EXPECT_EQ(r.err.find(c.err), 0u) << what << ": " << r.err;
        if (c.status != 0) {
            EXPECT_EQ(r.out, "") << what;
        }
    }
    // No failing extract may leave its output behind.
    EXPECT_FALSE(PathExists(dir_ / "o"));
}

TEST_F(UdtoolTest, HelpForTheToolAndEachCommand) {
    struct Case {
        std::vector<std::string> args;
        std::string usage;
    };
    Case const cases[] = {
        {{"--help"}, "usage: udtool COMMAND"},
        {{"pack", "--help"}, "usage: udtool pack -o OUT"},
        {{"info", "-h"}, "usage: udtool info [-v] [--json] FILE"},
        {{"verify", "--help"}, "usage: udtool verify [-v] FILE"},
        {{"extract", "--help"}, "usage: udtool extract [-v] FILE INDEX OUT"},
    };
    for (auto const& c : cases) {
        ToolRun r = Udtool(c.args);
        EXPECT_EQ(r.status, 0) << c.usage;
        // Help goes to standard output, starting with the usage line, and nothing goes to standard
        // error.
        EXPECT_EQ(r.out.find(c.usage), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(UdtoolTest, VerboseShowsTheReadersLogLinesOnStandardError) {
    std::string path = Pack();
    // The reader's log lines for this container; they appear only with -v or --verbose, which may
    // also follow the operands.
    std::string const lines =
        "Version 258\nUpgrade Name: Upgrade 2.1\nRelease Name: R2.1.0\nFile Date: 20240131\n"
        "Upgrade ID: 4294967295\nUpgrade file size 5017\n";
    EXPECT_EQ(Udtool({"verify", "-v", path}).err, lines);
    EXPECT_EQ(Udtool({"info", "--verbose", path}).err, lines);
    EXPECT_EQ(Udtool({"extract", path, "1", dir_ / "o", "-v"}).err, lines);
    // Without -v the same commands write nothing to standard error.
    EXPECT_EQ(Udtool({"verify", path}).err, "");
    EXPECT_EQ(Udtool({"extract", path, "1", dir_ / "o"}).err, "");
}

}  // namespace
}  // namespace zel::udtool
