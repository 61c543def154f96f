/*
 * Tests the per-family archive lookup and deletion on real files under /var/log and /home/logs.
 * They cover which index counts as oldest, what counts as an archive, how repeated passes walk a
 * family, and what an undeletable archive does. Each test resets both directories and dates files
 * with utimes, so a reported time shows which file was chosen.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "cleanup/log_pruning.h"
#include "test_support.h"

namespace zel::upgrader::cleanup::utils {
namespace {

using zel::test::MakeDirs;
using zel::test::PathExists;
using zel::test::RemoveTree;
using zel::test::WriteFile;

// Binds a family's find and unlink wrappers so one table can drive all three families.
struct FamilyCalls {
    char const* name;
    bool (*find)(long&);
    bool (*unlink)();
};
FamilyCalls const kSyslog{"sys.log", FindEarliestVarLogSyslogTime, UnlinkEarliestVarLogSyslogTime};
FamilyCalls const kMessages{"messages", FindEarliestVarLogMessageTime, UnlinkEarliestVarLogMessage};
FamilyCalls const kHome{"home logs", FindEarliestHomeLogTime, UnlinkEarliestHomeLogFile};

// Empties and recreates both log directories so each case sees only its own files.
void ResetLogDirectories() {
    RemoveTree("/var/log");
    RemoveTree("/home/logs");
    MakeDirs("/var/log");
    MakeDirs("/home/logs");
}

// Sets access and modification time together; a failed utimes ends only this helper.
void SetTime(std::string const& path, long seconds) {
    timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// Each case lays out files and directories and names the archive the family should treat as
// oldest, or none. The find must report that file's own time, and the unlink must remove only that
// file.
TEST(LogPruning, EachFamilyDesignatesItsOldestArchiveByIndex) {
    struct Case {
        char const* name;
        FamilyCalls family;
        std::vector<std::string> files;  // given times 1000, 1001, ... in this order
        std::vector<std::string> dirs;
        std::string oldest;  // empty: the family has no archive
    } const cases[] = {
        {"highest rotation",
         kSyslog,
         {"/var/log/sys.log.7.gz", "/var/log/sys.log.3.gz"},
         {},
         "/var/log/sys.log.7.gz"},
        // Times do not decide: the numbering convention does.
        {"index beats time",
         kMessages,
         {"/var/log/messages.2.gz", "/var/log/messages.50.gz"},
         {},
         "/var/log/messages.50.gz"},
        {"rotation 1", kSyslog, {"/var/log/sys.log.1.gz"}, {}, "/var/log/sys.log.1.gz"},
        {"rotation 0 is never looked at", kMessages, {"/var/log/messages.0.gz"}, {}, ""},
        {"rotation 51 is never looked at", kMessages, {"/var/log/messages.51.gz"}, {}, ""},
        {"directory passed over",
         kSyslog,
         {"/var/log/sys.log.4.gz"},
         {"/var/log/sys.log.5.gz"},
         "/var/log/sys.log.4.gz"},
        {"other family's archives ignored", kSyslog, {"/var/log/messages.9.gz"}, {}, ""},
        {"lowest home index",
         kHome,
         {"/home/logs/log-00010.txt.gz", "/home/logs/log-00004.txt.gz"},
         {},
         "/home/logs/log-00004.txt.gz"},
        {"home index 0", kHome, {"/home/logs/log-00000.txt.gz"}, {}, "/home/logs/log-00000.txt.gz"},
        {"home index 9999",
         kHome,
         {"/home/logs/log-09999.txt.gz"},
         {},
         "/home/logs/log-09999.txt.gz"},
        {"home index 10000 is never looked at", kHome, {"/home/logs/log-10000.txt.gz"}, {}, ""},
        {"home name without leading zeros", kHome, {"/home/logs/log-4.txt.gz"}, {}, ""},
        {"home directory passed over",
         kHome,
         {"/home/logs/log-00002.txt.gz"},
         {"/home/logs/log-00001.txt.gz"},
         "/home/logs/log-00002.txt.gz"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLogDirectories();
        // Files get times 1000, 1001, ... in list order, so a reported time identifies the picked
        // file independently of its index.
        long time = 1000;
        long oldest_time = -1;
        for (auto const& file : c.files) {
            WriteFile(file, "archive");
            if (file == c.oldest) oldest_time = time;
            SetTime(file, time++);
        }
        for (auto const& dir : c.dirs) MakeDirs(dir);

        // A value no file has, showing that a failed find leaves the output unwritten.
        long found = -7;
        if (c.oldest.empty()) {
            EXPECT_FALSE(c.family.find(found));
            EXPECT_EQ(found, -7) << "untouched without an archive";
            // With no archive, the unlink reports false and every file stays.
            EXPECT_FALSE(c.family.unlink());
            for (auto const& file : c.files) EXPECT_TRUE(PathExists(file)) << file;
            continue;
        }
        ASSERT_TRUE(c.family.find(found));
        EXPECT_EQ(found, oldest_time);
        ASSERT_TRUE(c.family.unlink());
        EXPECT_FALSE(PathExists(c.oldest));
        for (auto const& file : c.files) {
            if (file != c.oldest) {
                EXPECT_TRUE(PathExists(file)) << file;
            }
        }
        // Directories with archive names are skipped, never removed.
        for (auto const& dir : c.dirs) EXPECT_TRUE(PathExists(dir)) << dir;
    }
}

// Two syslog rotations, 3 and 7. The first pass reports 7 (7777) and removes it, the second
// reports 3 (3333), and the third finds none.
TEST(LogPruning, SuccessivePassesWalkTheFamilyAndThenReportNone) {
    ResetLogDirectories();
    WriteFile("/var/log/sys.log.3.gz", "a");
    WriteFile("/var/log/sys.log.7.gz", "b");
    SetTime("/var/log/sys.log.3.gz", 3333);
    SetTime("/var/log/sys.log.7.gz", 7777);
    long time = 0;
    ASSERT_TRUE(FindEarliestVarLogSyslogTime(time));
    EXPECT_EQ(time, 7777);
    ASSERT_TRUE(UnlinkEarliestVarLogSyslogTime());
    ASSERT_TRUE(FindEarliestVarLogSyslogTime(time));
    EXPECT_EQ(time, 3333);
    ASSERT_TRUE(UnlinkEarliestVarLogSyslogTime());
    EXPECT_FALSE(FindEarliestVarLogSyslogTime(time));
    EXPECT_FALSE(UnlinkEarliestVarLogSyslogTime());
}

TEST(LogPruning, LinksToArchivesCountAndOnlyTheLinkGoes) {
    ResetLogDirectories();
    WriteFile("/var/log/kept.gz", "target");
    SetTime("/var/log/kept.gz", 4242);
    // A link to an existing file counts as an archive and reports the target's time, 4242.
    ASSERT_EQ(symlink("/var/log/kept.gz", "/var/log/messages.6.gz"), 0);
    ASSERT_EQ(symlink("/var/log/nothing.gz", "/var/log/messages.9.gz"), 0);  // dangling: absent
    long time = 0;
    ASSERT_TRUE(FindEarliestVarLogMessageTime(time));
    EXPECT_EQ(time, 4242);
    // Rotation 9 is probed first but is absent because its link dangles, so 6 is the oldest.
    // Unlinking removes the link, not its target.
    ASSERT_TRUE(UnlinkEarliestVarLogMessage());
    EXPECT_FALSE(PathExists("/var/log/messages.6.gz"));
    EXPECT_TRUE(PathExists("/var/log/kept.gz"));
    // The dangling link is never chosen, so it is still there.
    EXPECT_TRUE(PathExists("/var/log/messages.9.gz"));
}

// A bind-mounted archive cannot be unlinked, yet the call reports success and names it. The next
// search designates it again with time 3, and the newer index 8 is left untouched.
TEST(LogPruning, AnUndeletableArchiveIsReportedAsDeletedAndDesignatedAgain) {
    ResetLogDirectories();
    WriteFile("/home/logs/log-00003.txt.gz", "pinned");
    WriteFile("/home/logs/log-00008.txt.gz", "newer");
    SetTime("/home/logs/log-00003.txt.gz", 3);
    // A mount point cannot be unlinked (EBUSY): an honest undeletable file.
    WriteFile("/home/pin", "pin");
    ASSERT_EQ(mount("/home/pin", "/home/logs/log-00003.txt.gz", nullptr, MS_BIND, nullptr), 0);
    // Dated again after mounting, because the earlier time went to the file now hidden under the
    // mount.
    SetTime("/home/logs/log-00003.txt.gz", 3);
    std::string path;
    ASSERT_TRUE(UnlinkEarliestArchive(ArchiveFamily::kHomeLogs, path));
    EXPECT_EQ(path, "/home/logs/log-00003.txt.gz");
    EXPECT_TRUE(PathExists(path));
    // The wrapper also returns true although nothing is removed.
    EXPECT_TRUE(UnlinkEarliestHomeLogFile());
    long time = 0;
    ASSERT_TRUE(FindEarliestHomeLogTime(time));
    EXPECT_EQ(time, 3);
    EXPECT_TRUE(PathExists("/home/logs/log-00008.txt.gz"));
    // Lazily unmounted so later tests can remove /home/logs.
    umount2("/home/logs/log-00003.txt.gz", MNT_DETACH);
}

}  // namespace
}  // namespace zel::upgrader::cleanup::utils
