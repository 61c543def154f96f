// Flash access through the MTD stand-ins, on partitions stored as files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "log_capture.h"
#include "mtd_fixture.h"
#include "test_support.h"
#include "utils/flash.h"

namespace zel::upgrader::utils {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using Lines = std::vector<std::string>;

// Four blocks of 131072 bytes, 524288 bytes in all.
constexpr std::size_t kPartitionSize = 4 * 131072;

// Each test gets a fresh "mtd3" partition and a private temporary directory, and the fixture
// captures the upgrade log.
class FlashSandboxTest : public ::testing::Test {
  protected:
    // The partition is rebuilt from original_ and the trace and syslog records are cleared, so
    // every test starts from the same bytes and sees only its own runs.
    void SetUp() override {
        test::MakePartition("mtd3", original_);
        test::ClearRecords();
    }

    // Bytes as they are now on the partition, not as they were at the start.
    std::string Region(std::size_t offset, std::size_t length) const {
        return test::PartitionContent("mtd3").substr(offset, length);
    }

    /// The partition as it was, with `bytes` put at `offset`.
    std::string OriginalWith(std::size_t offset, std::string const& bytes) const {
        // For example, OriginalWith(65536, 65536 bytes of 0xff) keeps bytes 0 to 65535, puts the
        // block in bytes 65536 to 131071 and keeps the rest from 131072.
        return original_.substr(0, offset) + bytes + original_.substr(offset + bytes.size());
    }

    // The written data in the tests comes from Pattern with other second arguments (2 to 8), so
    // changed bytes differ from this content.
    std::string const original_ = test::Pattern(kPartitionSize, 1);
    // dir_.path().substr(5) drops the leading "/tmp/". What is left is this directory's own entry
    // in /tmp, which the directory listings expect to find.
    test::TempDir dir_;
    test::LogCapture log_;
};

// The NOR read gives exactly the asked range. Its announcement comes before its report, both in
// the upgrade log and in syslog.
TEST_F(FlashSandboxTest, NorReadCopiesTheRegionAndReportsTheRun) {
    std::string const dest = dir_ / "part.bin";
    EXPECT_TRUE(ReadFromNORPart("/dev/mtd3", 131072, dest, 65536));

    EXPECT_EQ(test::ReadFile(dest), original_.substr(131072, 65536));
    // The destination has no characters the shell treats specially, so ShellQuote leaves it bare
    // in the command.
    std::string const command = "mtd_debug read /dev/mtd3 131072 65536 " + dest;
    EXPECT_THAT(test::TraceLines(), ElementsAre(command));
    EXPECT_THAT(log_.lines(), ElementsAre("Reading from NOR", "Ran " + command + " retval 0"));
    EXPECT_THAT(test::SyslogMessages(2),
                ElementsAre("info Reading from NOR", "debug Ran " + command + " retval 0"));
}

// The erase fills one 65536-byte block with 0xff. The write then changes only 1000 bytes inside
// that block.
TEST_F(FlashSandboxTest, NorEraseAndWriteChangeOnlyTheirRange) {
    std::string const data = test::Pattern(1000, 2);
    test::WriteFile(dir_ / "src.bin", data);

    // NOR flash is erased a whole block at a time before it is programmed.
    EXPECT_TRUE(EraseNORPart("/dev/mtd3", 65536, 65536));
    std::string block(65536, '\xff');
    EXPECT_EQ(test::PartitionContent("mtd3"), OriginalWith(65536, block));

    // 69632 is 65536 + 4096, so the data lands 4096 bytes into the erased block, which is why
    // block.replace starts at 4096.
    EXPECT_TRUE(WriteFileToNORPart("/dev/mtd3", 69632, dir_ / "src.bin", 1000));
    block.replace(4096, 1000, data);
    EXPECT_EQ(test::PartitionContent("mtd3"), OriginalWith(65536, block));

    // EraseNORPart announces nothing, so the log starts with the erase's report and has no
    // "Erasing" line.
    std::string const erase = "mtd_debug erase /dev/mtd3 65536 65536";
    std::string const write = "mtd_debug write /dev/mtd3 69632 1000 " + dir_ / "src.bin";
    EXPECT_THAT(log_.lines(), ElementsAre("Ran " + erase + " retval 0", "Writing to NOR",
                                          "Ran " + write + " retval 0"));
    EXPECT_THAT(test::SyslogMessages(3),
                ElementsAre("debug Ran " + erase + " retval 0", "info Writing to NOR",
                            "debug Ran " + write + " retval 0"));
}

// The first 65536 bytes are erased first, so the write at 8192 programs erased flash. The whole
// partition can then be compared.
TEST_F(FlashSandboxTest, NorBufferWriteGoesThroughAPrivateScratchFile) {
    std::string erased = OriginalWith(0, std::string(65536, '\xff'));
    test::MakePartition("mtd3", erased);
    std::string const data = test::Pattern(3000, 3);
    auto const* bytes = reinterpret_cast<unsigned char const*>(data.data());
    EXPECT_TRUE(WriteBufferToNORPart("/dev/mtd3", 8192, bytes, 3000));

    EXPECT_EQ(test::PartitionContent("mtd3"), erased.replace(8192, 3000, data));
    EXPECT_THAT(
        test::TraceLines(),
        ElementsAre(MatchesRegex(
            "mtd_debug write /dev/mtd3 8192 3000 /tmp/zelflash\\.[A-Za-z0-9]{6}/norBuffer")));
    // Neither the scratch file nor its directory stays behind.
    EXPECT_THAT(test::DirectoryEntries("/tmp"), ElementsAre(dir_.path().substr(5)));
}

// SetRootFreeSpace leaves 256 KiB, so the 1 MiB scratch file cannot be written. WriteScratchBuffer
// then unlinks what it wrote and returns false, so no tool runs and the partition is unchanged.
TEST_F(FlashSandboxTest, NorBufferThatCannotBeStagedRunsNoTool) {
    // Room for the records, not for the buffer.
    std::string const data = test::Pattern(1 << 20, 4);
    test::SetRootFreeSpace(256 << 10);
    EXPECT_FALSE(WriteBufferToNORPart("/dev/mtd3", 0,
                                      reinterpret_cast<unsigned char const*>(data.data()),
                                      static_cast<unsigned int>(data.size())));

    // An empty trace shows that mtd_debug was never started.
    EXPECT_THAT(test::TraceLines(), IsEmpty());
    // The six-character pattern also matches the literal "XXXXXX" that WriteScratchBuffer reports
    // when the directory itself could not be created. The message fits either way the staging
    // fails.
    std::string const message =
        "Unable to write temp file : /tmp/zelflash\\.[A-Za-z0-9]{6}/norBuffer";
    EXPECT_THAT(log_.lines(), ElementsAre(MatchesRegex(message)));
    EXPECT_THAT(test::SyslogMessages(2), ::testing::Contains(MatchesRegex("err " + message)));
    // The failed scratch file and its directory are both gone; only dir_ remains in /tmp.
    EXPECT_THAT(test::DirectoryEntries("/tmp"), ElementsAre(dir_.path().substr(5)));
    EXPECT_EQ(test::PartitionContent("mtd3"), original_);
}

// Asking for 1000 bytes yields one whole 2048-byte page starting at 131072.
TEST_F(FlashSandboxTest, NandReadComesInWholePages) {
    std::string const dest = dir_ / "part.bin";
    EXPECT_TRUE(ReadFromNANDPart("/dev/mtd3", 131072, dest, 1000));

    // The tool dumps the whole 2048-byte page; the region is its start.
    EXPECT_EQ(test::ReadFile(dest), original_.substr(131072, 2048));
    // The trace shows the tool's arguments with single blanks. The reports carry the built string
    // with its double blank before "-l".
    EXPECT_THAT(test::TraceLines(),
                ElementsAre("nanddump -f " + dest + " --omitoob -l 1000 -s 131072 /dev/mtd3"));
    std::string const command = "nanddump -f " + dest + " --omitoob  -l 1000 -s 131072 /dev/mtd3";
    EXPECT_THAT(log_.lines(), ElementsAre("Reading from NAND", "Ran " + command + " retval 0"));
    EXPECT_THAT(test::SyslogMessages(2),
                ElementsAre("info Reading from NAND", "debug Ran " + command + " retval 0"));
}

// A 1000-byte file is padded by "-p" to a 2048-byte page, so 1048 bytes of 0xff follow the data.
// The length 7 is never passed to the tool.
TEST_F(FlashSandboxTest, NandFileWritePadsThePageAndReportsTheUpdate) {
    std::string const data = test::Pattern(1000, 5);
    std::string const src = dir_ / "src.bin";
    test::WriteFile(src, data);

    // The length is not nandwrite's business: the whole file is written.
    EXPECT_TRUE(WriteFileToNANDPart("/dev/mtd3", 262144, src, 7));
    EXPECT_EQ(test::PartitionContent("mtd3"),
              OriginalWith(262144, data + std::string(1048, '\xff')));
    EXPECT_THAT(test::TraceLines(), ElementsAre("nandwrite -p -m -s 262144 /dev/mtd3 " + src));
    std::string const command = "nandwrite -p -m  -s 262144 /dev/mtd3 " + src;
    // "Updated filePath" is logged after the run report, and WriteFileToNANDPart logs it whatever
    // nandwrite returned.
    EXPECT_THAT(log_.lines(),
                ElementsAre("Writing to NAND", "Ran " + command + " retval 0", "Updated filePath"));
    EXPECT_THAT(test::SyslogMessages(3),
                ElementsAre("info Writing to NAND", "debug Ran " + command + " retval 0",
                            "info Updated filePath"));
}

// Repeated writes keep at most one copy of a buffer in RAM-backed /tmp, in a
// directory only root can enter; whatever someone else put under that name is
// neither written through nor removed.
TEST_F(FlashSandboxTest, NandBufferWritesKeepAtMostOneRootOnlyCopy) {
    // Six cases, each starting with the kept name removed. Each checks the partition and /tmp
    // after one write of `data`.
    std::string const kept_dir = "/tmp/zelflash";
    std::string const kept = kept_dir + "/nandBuffer";
    // The earlier buffer is 3000 bytes and data is 5000, so the kept file shows which write's copy
    // stayed.
    std::string const earlier = test::Pattern(3000, 8);
    std::string const data = test::Pattern(5000, 6);
    auto const write = [](std::string const& bytes) {
        return WriteBufferToNANDPart("/dev/mtd3", 0,
                                     reinterpret_cast<unsigned char const*>(bytes.data()),
                                     static_cast<unsigned int>(bytes.size()));
    };
    // Creates the kept name as a 0700 directory owned by uid 1000. IsOwnKeptDir rejects it because
    // the owner is not the effective user, so DropKeptNandBuffer leaves it alone.
    auto const foreign_dir = [&](bool with_file) {
        test::MakeDirs(kept_dir, 0700);
        if (with_file) test::WriteFile(kept, "theirs", 0600);
        ASSERT_EQ(lchown(kept_dir.c_str(), 1000, 1000), 0);
    };
    // What /tmp/zelflash holds after the write.
    enum class Kept { kNothing, kOurs, kTheirLink, kTheirDirectory };
    // "before" sets up the name; "fails" makes nandwrite exit 1.
    struct Case {
        char const* name;
        std::function<void()> before;
        bool fails;  // nandwrite fails
        Kept kept;   // what the name holds afterwards
    } const cases[] = {
        {"first write", [] {}, false, Kept::kOurs},
        {"after an earlier write", [&] { ASSERT_TRUE(write(earlier)); }, false, Kept::kOurs},
        {"failed write after an earlier one", [&] { ASSERT_TRUE(write(earlier)); }, true,
         Kept::kNothing},
        {"name held by a link to root's directory",
         [&] { ASSERT_EQ(symlink("/etc", kept_dir.c_str()), 0); }, false, Kept::kTheirLink},
        {"name held by another account's directory", [&] { foreign_dir(true); }, false,
         Kept::kTheirDirectory},
        {"name held by another account's empty directory", [&] { foreign_dir(false); }, false,
         Kept::kOurs},
    };
    // Each case removes the kept name and rebuilds the partition, so no case depends on the one
    // before it.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::RemoveTree(kept_dir);
        test::MakePartition("mtd3", original_);
        c.before();
        // This is captured after before() runs, so in the failed case it holds the earlier
        // buffer's bytes, not original_.
        std::string const unwritten = Region(0, 5000);
        // Exit status 1 makes WriteFileToNANDPart return false, so the staging directory is never
        // renamed into place.
        if (c.fails) test::FailTool("nandwrite", "1");
        EXPECT_EQ(write(data), !c.fails);
        // The tool is restored before the next case, whose before() may itself write.
        test::HealTool("nandwrite");

        EXPECT_TRUE(Region(0, 5000) == (c.fails ? unwritten : data));
        // Nothing else is left in /tmp: no staging directory, no second copy.
        Lines expected_tmp = {dir_.path().substr(5)};
        // In the link case the symlink itself stays under the name, so "zelflash" is still listed.
        if (c.kept != Kept::kNothing) expected_tmp.push_back("zelflash");
        EXPECT_THAT(test::DirectoryEntries("/tmp"),
                    ::testing::UnorderedElementsAreArray(expected_tmp));
        struct stat info {};
        // lstat, so a link under the name is reported as a link and not as its target.
        lstat(kept_dir.c_str(), &info);
        switch (c.kept) {
            case Kept::kNothing:
                break;
            // The copy is the latest data, alone in a directory owned by uid 0 with no group or
            // other bits. After an earlier write, this means DropKeptNandBuffer removed the old
            // copy.
            case Kept::kOurs:
                EXPECT_TRUE(S_ISDIR(info.st_mode));
                EXPECT_EQ(info.st_uid, 0u);
                EXPECT_EQ(info.st_mode & 077, 0u);
                EXPECT_THAT(test::DirectoryEntries(kept_dir), ElementsAre("nandBuffer"));
                EXPECT_EQ(test::ReadFile(kept), data);
                break;
            // A directory cannot be renamed over a symlink, so the link stays and the staging
            // directory goes. Nothing is created in /etc.
            case Kept::kTheirLink:
                EXPECT_TRUE(S_ISLNK(info.st_mode));
                EXPECT_FALSE(test::PathExists("/etc/nandBuffer"));
                break;
            // A rename onto a directory that is not empty fails, so the other account's directory
            // and file stay as they were. The empty one in the last case is replaced instead.
            case Kept::kTheirDirectory:
                EXPECT_EQ(info.st_uid, 1000u);
                EXPECT_EQ(test::ReadFile(kept), "theirs");
                break;
        }
    }
    // Removed after the last case, so no kept copy reaches later tests.
    test::RemoveTree(kept_dir);
}

// A count of 2 blocks from 131072 erases 262144 bytes. Report::kCommandOnly puts only the bare
// command in the upgrade log; syslog still gets the full report.
TEST_F(FlashSandboxTest, NandEraseFillsWholeBlocksAndLogsOnlyTheCommand) {
    EXPECT_TRUE(EraseNANDPart("/dev/mtd3", 131072, 2));

    EXPECT_EQ(test::PartitionContent("mtd3"), OriginalWith(131072, std::string(262144, '\xff')));
    EXPECT_THAT(log_.lines(), ElementsAre("flash_erase /dev/mtd3 131072 2"));
    EXPECT_THAT(test::SyslogMessages(1),
                ElementsAre("debug Ran flash_erase /dev/mtd3 131072 2 retval 0"));
}

// 4294967295 is UINT_MAX, printed through std::to_string with no sign and no hex.
TEST_F(FlashSandboxTest, NumbersReachTheToolsInFullDecimal) {
    std::string const dest = dir_ / "all.bin";
    // Length 0: nanddump dumps to the end of the device.
    EXPECT_TRUE(ReadFromNANDPart("/dev/mtd3", 0, dest, 0));
    EXPECT_EQ(test::ReadFile(dest), original_);
    // Past the end of the device: the tool refuses.
    EXPECT_FALSE(EraseNORPart("/dev/mtd3", 0, 4294967295u));
    EXPECT_FALSE(EraseNANDPart("/dev/mtd3", 4294967295u, 0));

    EXPECT_THAT(test::TraceLines(),
                ElementsAre("nanddump -f " + dest + " --omitoob -l 0 -s 0 /dev/mtd3",
                            "mtd_debug erase /dev/mtd3 0 4294967295",
                            "flash_erase /dev/mtd3 4294967295 0"));
    // Neither erase that the tool refused changed any byte.
    EXPECT_EQ(test::PartitionContent("mtd3"), original_);
}

// Every operation, with its tool exiting 1 and killed by a signal.
TEST_F(FlashSandboxTest, AToolThatFailsOrIsKilledFailsTheOperation) {
    // The test covers six operations and two ways of ending, twelve runs in all, all on the same
    // partition.
    std::string const src = dir_ / "src.bin";
    std::string const dest = dir_ / "dest.bin";
    test::WriteFile(src, test::Pattern(2048, 7));
    struct Operation {
        char const* tool;
        std::function<bool()> run;
        std::string command;
    } const operations[] = {
        {"mtd_debug", [&] { return ReadFromNORPart("/dev/mtd3", 0, dest, 16); },
         "mtd_debug read /dev/mtd3 0 16 " + dest},
        {"mtd_debug", [&] { return WriteFileToNORPart("/dev/mtd3", 0, src, 16); },
         "mtd_debug write /dev/mtd3 0 16 " + src},
        {"mtd_debug", [&] { return EraseNORPart("/dev/mtd3", 0, 65536); },
         "mtd_debug erase /dev/mtd3 0 65536"},
        {"nanddump", [&] { return ReadFromNANDPart("/dev/mtd3", 0, dest, 16); },
         "nanddump -f " + dest + " --omitoob  -l 16 -s 0 /dev/mtd3"},
        {"nandwrite", [&] { return WriteFileToNANDPart("/dev/mtd3", 0, src, 16); },
         "nandwrite -p -m  -s 0 /dev/mtd3 " + src},
        {"flash_erase", [&] { return EraseNANDPart("/dev/mtd3", 0, 1); },
         "flash_erase /dev/mtd3 0 1"},
    };
    // "statuses" lists every raw status that may be reported. Exit 1 is 1 << 8 = 256. The shell's
    // 128 + 9 = 137 becomes 137 << 8 = 35072.
    struct Failure {
        char const* how;
        std::vector<char const*> statuses;
    };
    // A killed tool reaches system() as the signal itself, or, when the shell
    // outlives it, as the shell's exit status 128 + 9.
    Failure const failures[] = {{"1", {"256"}}, {"KILL", {"9", "35072"}}};

    for (auto const& failure : failures) {
        for (auto const& op : operations) {
            SCOPED_TRACE(op.command + " failing with " + failure.how);
            // Records are cleared per run, so SyslogMessages(1) holds only this run's report.
            test::ClearRecords();
            test::FailTool(op.tool, failure.how);
            EXPECT_FALSE(op.run());
            test::HealTool(op.tool);
            Lines reports, syslog_reports;
            for (char const* status : failure.statuses) {
                reports.push_back("Ran " + op.command + " retval " + status);
                syslog_reports.push_back("debug " + reports.back());
            }
            EXPECT_THAT(test::SyslogMessages(1),
                        ::testing::Contains(::testing::AnyOfArray(syslog_reports)));
            // flash_erase runs with Report::kCommandOnly, so its status never reaches the upgrade
            // log and only syslog is checked.
            if (std::string(op.tool) != "flash_erase") {
                EXPECT_THAT(log_.lines(), ::testing::Contains(::testing::AnyOfArray(reports)));
            }
            // The log is cleared per run, so a Contains match cannot come from an earlier
            // operation.
            log_.Clear();
        }
    }
    // None of the failed runs changed the partition.
    EXPECT_EQ(test::PartitionContent("mtd3"), original_);
}

// The router's shell runs the tool in its own place, so a killed tool shows
// as the bare signal status, whose bits 8 to 15 are zero.
TEST_F(FlashSandboxTest, ToolKilledUnderTheRoutersShellFails) {
    // /bin/sh is replaced by busybox, so system() runs the tool under that shell. A KILL then
    // shows as status 9, whose bits 8 to 15 are zero.
    ASSERT_TRUE(test::PathExists("/bin/busybox"));
    ASSERT_EQ(unlink("/bin/sh"), 0);
    ASSERT_EQ(symlink("/bin/busybox", "/bin/sh"), 0);
    test::WriteFile(dir_ / "src.bin", "x");
    test::FailTool("nandwrite", "KILL");

    // ToolSucceeded rejects 9 because WIFEXITED is false. "Updated filePath" is still logged after
    // the failure.
    EXPECT_FALSE(WriteFileToNANDPart("/dev/mtd3", 0, dir_ / "src.bin", 1));
    EXPECT_THAT(log_.lines(),
                ElementsAre("Writing to NAND",
                            "Ran nandwrite -p -m  -s 0 /dev/mtd3 " + dir_ / "src.bin" + " retval 9",
                            "Updated filePath"));
}

TEST_F(FlashSandboxTest, HostileWordsStaySingleArguments) {
    // A quote, blanks, a command substitution and a semicolon in one destination word.
    std::string const dest = dir_ / "it's a $(touch pwned);x.bin";
    // The working directory becomes dir_, so an unquoted "touch pwned" would create the file that
    // the later check looks for.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);

    EXPECT_TRUE(ReadFromNORPart("/dev/mtd3", 0, dest, 16));
    EXPECT_EQ(test::ReadFile(dest), original_.substr(0, 16));
    // A device word with a command in it reaches the tool whole, which refuses it.
    EXPECT_FALSE(EraseNANDPart("/dev/mtd3;touch pwned", 0, 1));

    EXPECT_FALSE(test::PathExists(dir_ / "pwned"));
    // ShellQuote wraps the word in single quotes and writes each quote inside it as '\''. The
    // device word is quoted whole, semicolon included.
    EXPECT_THAT(test::TraceLines(), ElementsAre("mtd_debug read /dev/mtd3 0 16 '" + dir_.path() +
                                                    "/it'\\''s a $(touch pwned);x.bin'",
                                                "flash_erase '/dev/mtd3;touch pwned' 0 1"));
    EXPECT_EQ(test::PartitionContent("mtd3"), original_);
}

}  // namespace
}  // namespace zel::upgrader::utils
