/*
 * Runs the file utilities under conditions a plain unit test cannot arrange, using sandbox helpers
 * from test_support. It counts this process's write calls in /proc/self/io, caps file size with
 * RLIMIT_FSIZE, runs a probe program whose close is made to fail, dates entries beyond 32-bit
 * time, and sets the free space on "/". Cases that check syslog call ClearRecords first, so
 * SyslogLines returns only what that case logged.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"
#include "utils/file_utils.h"
#include "utils/permissions.h"

namespace zel::upgrader::utils {
namespace {

using zel::test::ClearRecords;
using zel::test::ReadFile;
using zel::test::SyslogLines;

// Byte i is (i * 13 + 5) & 0xff, so byte 0 is 5 and byte 20 is 265 & 0xff = 9.
std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 13 + 5) & 0xff);
    return data;
}

bool Write(std::string const& path, std::string const& data) {
    return WriteBufferToFile(path, reinterpret_cast<unsigned char const*>(data.data()),
                             static_cast<unsigned int>(data.size()));
}

// Both fields are totals for the whole process, so a test reads them before and after the write
// and compares the difference.
struct IoCounters {
    std::uint64_t write_calls = 0;
    std::uint64_t bytes_written = 0;
};

// The kernel's own count of this process's write calls.
IoCounters ReadIoCounters() {
    IoCounters counters;
    // The file holds "key: value" pairs, so reading alternates between a key and its number. Only
    // syscw: (write calls) and wchar: (bytes passed to them) are kept.
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        std::uint64_t value = 0;
        io >> value;
        if (key == "syscw:") counters.write_calls = value;
        if (key == "wchar:") counters.bytes_written = value;
    }
    return counters;
}

// Each expected call count is the length divided by 1024, rounded up. For 2500 that is 1024 + 1024
// + 452, so 3 calls. An empty buffer makes no write call at all.
TEST(WriteBufferToFileSandbox, WritesAtMost1024BytesPerCall) {
    struct Case {
        std::size_t length;
        std::uint64_t calls;
    } const cases[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {2500, 3}, {10240, 10}};
    for (auto const& c : cases) {
        std::string data = Pattern(c.length);
        IoCounters before = ReadIoCounters();
        bool ok = Write("/tmp/chunked", data);
        IoCounters after = ReadIoCounters();
        EXPECT_TRUE(ok) << c.length;
        // Open and close are not write calls, so the difference counts only the chunked writes.
        EXPECT_EQ(after.write_calls - before.write_calls, c.calls) << c.length;
        EXPECT_EQ(after.bytes_written - before.bytes_written, c.length) << c.length;
        EXPECT_EQ(ReadFile("/tmp/chunked"), data) << c.length;
    }
    EXPECT_TRUE(SyslogLines().empty());
}

TEST(WriteBufferToFileSandbox, OpenFailureGoesToSyslog) {
    // Cleared first so that only this call's line is compared.
    ClearRecords();
    EXPECT_FALSE(Write("/tmp/no-such-dir/file", "x"));
    EXPECT_EQ(SyslogLines(),
              std::vector<std::string>{"err Unable to open temp file : /tmp/no-such-dir/file"});
}

// A file-size limit makes the kernel cut writes short and then refuse them.
TEST(WriteBufferToFileSandbox, ShortAndFailedWritesGoToSyslog) {
    // Ignoring SIGXFSZ keeps the process alive past the limit, so write returns an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    struct Case {
        rlim_t limit;
        std::string message;
    } const cases[] = {
        // 1024 written, 476 of the next chunk, then nothing more fits.
        {1500, "err Error writing to file \"/tmp/limited\": Error 27"},
        // The last chunk of 452 bytes is cut to 252.
        {2300, "err Did not write enough data to the temp file - 2300/2500 bytes"},
    };
    std::string data = Pattern(2500);
    for (auto const& c : cases) {
        ClearRecords();
        struct rlimit old {};
        // The old limit is saved so it can be put back straight after the write, before later
        // cases or tests need to write freely.
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit limited = old;
        limited.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        bool ok = Write("/tmp/limited", data);
        setrlimit(RLIMIT_FSIZE, &old);

        EXPECT_FALSE(ok) << c.limit;
        // The bytes written before the failure remain in the file.
        EXPECT_EQ(ReadFile("/tmp/limited"), data.substr(0, c.limit)) << "partial file stays";
        EXPECT_EQ(SyslogLines(), std::vector<std::string>{c.message});
    }
}

// Some file systems store written data only at close and report there that
// they could not; the write has failed then. closefail makes the close of the
// probe's file fail that way; without it the same write succeeds.
TEST(WriteBufferToFileSandbox, FailedCloseIsAFailedWrite) {
    // The probe writes 2500 bytes to /tmp/closed and prints "returned N" with N as its exit
    // status, as the expectations below require.
    std::string const probe =
        zel::test::TargetCommand(zel::test::SandboxPath(ZEL_BINARY_DIR "/sim/file_probe")) +
        " write-buffer /tmp/closed 2500 20";
    // This must match the content the probe writes, so the file check can prove that every byte
    // arrived.
    std::string data(2500, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
    struct Case {
        char const* name;
        std::string command;
        int status;
        std::vector<std::string> logged;
    } const cases[] = {
        {"close fails",
         zel::test::SandboxPath(ZEL_BINARY_DIR "/sim/closefail") + " 20 " + probe,
         1,
         {"err Error writing to file \"/tmp/closed\": Error 5"}},
        {"close succeeds", probe, 0, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRecords();
        // Removed so that a file left by the previous case cannot pass the content check.
        unlink("/tmp/closed");
        auto const result = zel::test::RunCommand(c.command);
        ASSERT_TRUE(WIFEXITED(result.status)) << result.output;
        EXPECT_EQ(WEXITSTATUS(result.status), c.status) << result.output;
        EXPECT_EQ(result.output, "returned " + std::to_string(c.status) + "\n");
        // The data is complete even when close fails, so the failure in that case comes from close
        // alone.
        EXPECT_EQ(ReadFile("/tmp/closed"), data) << "every byte was written";
        EXPECT_EQ(SyslogLines(), c.logged);
    }
}

// Dates a 32-bit time_t cannot hold: every question still sees the entry,
// and where long has 32 bits the time arrives as the nearest long.
TEST(FileQuestionsSandbox, EntriesDatedBeyond32BitsAreSeen) {
    // The expected value of each case depends on this. With a 32-bit long, a time outside its
    // range must arrive as the nearest long.
    constexpr bool kWideLong = sizeof(long) >= 8;
    constexpr long kLatest = std::numeric_limits<long>::max();
    constexpr long kEarliest = std::numeric_limits<long>::min();
    struct Case {
        char const* name;
        std::time_t modified;
        long reported;
    } const cases[] = {
        {"last 32-bit second, January 2038", 2147483647, 2147483647},
        {"one second later", 2147483648, kWideLong ? 2147483648 : kLatest},
        {"2100", 4102444800, kWideLong ? 4102444800 : kLatest},
        {"1900", -2208988800, kWideLong ? -2208988800 : kEarliest},
    };
    zel::test::TempDir dir;
    std::string const file = dir / "file";
    std::string const subdir = dir / "dir";
    std::string const link = dir / "link";
    zel::test::WriteFile(file, "12345", 0640);
    zel::test::MakeDirs(subdir, 0750);
    ASSERT_EQ(symlink("file", link.c_str()), 0);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the access time and the modification time get the date. AT_SYMLINK_NOFOLLOW dates
        // the link itself, not its target.
        timespec const times[2] = {{c.modified, 0}, {c.modified, 0}};
        for (auto const& path : {file, subdir, link})
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;

        // A failed stat would give 0 here, so matching the case value shows stat succeeded.
        EXPECT_EQ(FileModificationTime(file), c.reported);
        EXPECT_EQ(FileModificationTime(subdir), c.reported);
        EXPECT_TRUE(FileExists(file));
        EXPECT_TRUE(DirectoryExists(subdir));
        unsigned int size = 0;
        EXPECT_TRUE(FileSize(file, size));
        EXPECT_EQ(size, 5u);
        // These permission and link questions are asked too, so other stat-based questions also
        // see the far-dated entries.
        EXPECT_TRUE(VerifyPermissions(file, 0640, false));
        EXPECT_TRUE(VerifyPermissions(subdir, 0750, false));
        EXPECT_TRUE(LinkExists(link, false));
        EXPECT_TRUE(VerifyLink(link, "file", false));
    }
}

TEST(MountFreeSpaceSandbox, ReportsAvailableBytesAndSaturates) {
    // 1 << 20 is 1048576. 4095 MiB is 4293918720, which fits in 32 bits. 4100 MiB is 4299161600,
    // past 4294967295, so it must saturate.
    constexpr std::uint64_t kMiB = 1 << 20;
    struct Case {
        std::uint64_t free;
        std::uint64_t low;
        std::uint64_t high;
    } const cases[] = {
        {100 * kMiB, 99 * kMiB, 100 * kMiB},
        {4095 * kMiB, 4094 * kMiB, 4095 * kMiB},
        {4100 * kMiB, 4294967295u, 4294967295u},
        {6144 * kMiB, 4294967295u, 4294967295u},
    };
    for (auto const& c : cases) {
        zel::test::SetRootFreeSpace(c.free);
        unsigned int free_bytes = 0;
        ASSERT_TRUE(MountFreeSpace("/", free_bytes));
        // A result up to 1 MiB below the set figure is accepted.
        EXPECT_GE(free_bytes, c.low) << c.free;
        EXPECT_LE(free_bytes, c.high) << c.free;
    }
}

}  // namespace
}  // namespace zel::upgrader::utils
