/*
 * Provides the fixtures the test suites share: file and directory helpers that abort the test
 * binary on any setup error, a scratch directory removed with its contents, a SHA-1 hex digest
 * from OpenSSL's EVP interface, and shell command capture. The device sandbox helpers work through
 * fixed paths under /devsim. They remount its upper file system to set free space, bind a file
 * over /proc/version, and read the trace and syslog files the sandbox records to. SyslogLines
 * waits on a sync file before reading the log, and ClearRecords truncates both record files so
 * that a test sees only its own lines.
 */
#include "test_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <openssl/evp.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "tree_path.h"

namespace zel::test {
namespace {

// Prints the failing step with errno's text and aborts, so a broken fixture stops the whole binary
// instead of letting a test run on a half-built setup. Callers reach it right after the failing
// call, while errno still holds that call's error.
[[noreturn]] void Fail(std::string const& what) {
    std::fprintf(stderr, "test support: %s: %s\n", what.c_str(), std::strerror(errno));
    std::abort();
}

// A path that cannot be opened gives an empty vector, because the stream simply fails. A trailing
// newline adds no empty last element.
std::vector<std::string> ReadLines(std::string const& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Scripts that tests start (scenario runners) find the emulator for target
// programs here; empty on the host.
[[gnu::constructor]] void ExportTargetEmulator() {
    // Runs before main because of the constructor attribute. The overwrite flag 1 replaces any
    // value inherited from the parent's environment.
    setenv("ZEL_TARGET_EMULATOR", ZEL_TARGET_EMULATOR, 1);
}

}  // namespace

// mkdtemp rewrites the six X's in place, so the pattern is copied into a writable, NUL-terminated
// buffer; with base "/tmp" the result looks like "/tmp/zeltest." followed by six generated
// characters.
TempDir::TempDir(std::string const& base) {
    std::string pattern = base + "/zeltest.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) Fail("mkdtemp " + pattern);
    path_ = buffer.data();
}

// RemoveTree never calls Fail, so destruction never aborts the binary.
TempDir::~TempDir() { RemoveTree(path_); }

// Tries mkdir on each prefix that ends before a slash, then on the full path: "/a/b/c" tries "/a",
// "/a/b" and "/a/b/c". Starting at 1 skips the leading slash of an absolute path, and EEXIST is
// accepted so existing levels pass.
void MakeDirs(std::string const& path, mode_t mode) {
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string prefix = path.substr(0, pos);
            if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) Fail("mkdir " + prefix);
        }
    }
}

void WriteFile(std::string const& path, std::string const& content, mode_t mode) {
    auto slash = path.rfind('/');
    // The check slash > 0 skips a file directly under "/", which has no parent to create.
    if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) Fail("open " + path);
    // Empty content skips the write and leaves a zero-length file. A single write must take every
    // byte, or the fixture aborts.
    if (!content.empty() &&
        write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        Fail("write " + path);
    // The explicit fchmod sets the exact mode, because open's mode is masked by umask and ignored
    // when the file already exists.
    fchmod(fd, mode);
    close(fd);
}

void WriteFileOfSize(std::string const& path, std::uint64_t size) {
    auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) Fail("open " + path);
    // Builds a 64 KiB chunk of repeating a..z, so every block written holds real data.
    std::string chunk(1 << 16, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
    // The last write is trimmed: a size of 70000 writes 65536 bytes, then 4464. A size of 0 writes
    // nothing and leaves an empty file.
    for (std::uint64_t done = 0; done < size;) {
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done));
        if (write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) Fail("write " + path);
        done += n;
    }
    close(fd);
}

// A path that cannot be opened reads as an empty string rather than an error.
std::string ReadFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool PathExists(std::string const& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

void RemoveTree(std::string const& path) {
    // FTW_DEPTH visits the entries in a directory before the directory itself, so each directory
    // is already empty when it is removed. FTW_PHYS removes symlinks without following them. At
    // most 16 descriptors stay open. The callback returns 0 either way, so the walk continues past
    // entries it could not remove, and a missing path does nothing.
    nftw(
        path.c_str(),
        [](char const* p, struct stat const*, int, struct FTW*) { return remove(p) == 0 ? 0 : 0; },
        16, FTW_DEPTH | FTW_PHYS);
}

std::string Sha1Hex(std::string const& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-1 gives 20 bytes, so the loop emits 40 hex digits. Each 3-byte pair holds two digits and
    // the NUL.
    EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha1(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", md[i]);
        hex += pair;
    }
    return hex;
}

CommandResult RunCommand(std::string const& command) {
    CommandResult result;
    // The pclose deleter closes the pipe on an early return. The pipe is released before the
    // explicit pclose so that the status is kept and pclose runs only once.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    // When popen fails, status stays -1 and output stays empty.
    if (!pipe) return result;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        result.output.append(buffer, n);
    // This is the raw wait status, not the exit code: a command that exits with 1 reads as 256.
    result.status = pclose(pipe.release());
    return result;
}

std::string SandboxPath(std::string const& path) { return sim::ToSandboxTree(path, ZEL_TREE_DIR); }

std::string TargetCommand(std::string const& program) {
    // The emulator and the program are joined by one space, unquoted, so the shell splits them
    // into words.
    return UnderEmulation() ? std::string(ZEL_TARGET_EMULATOR) + " " + program : program;
}

// An empty build-time string marks a host build.
bool UnderEmulation() { return ZEL_TARGET_EMULATOR[0] != '\0'; }

void SetRootFreeSpace(std::uint64_t bytes) {
    // The sandbox binds the file system behind "/" at /devsim/upperfs; its
    // size limit is used + wanted free space.
    struct statvfs vfs {};
    if (statvfs("/devsim/upperfs", &vfs) != 0) Fail("statvfs /devsim/upperfs");
    std::uint64_t used = static_cast<std::uint64_t>(vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize;
    std::uint64_t page = 4096;
    // Free space is rounded down to whole 4096-byte pages before it is added to the used bytes: a
    // request of 10000 adds 8192.
    std::uint64_t size = used + (bytes / page) * page;
    std::string options = "size=" + std::to_string(size);
    if (mount(nullptr, "/devsim/upperfs", nullptr, MS_REMOUNT, options.c_str()) != 0)
        Fail("remount /devsim/upperfs " + options);
}

void SetProcVersion(std::string const& text) {
    WriteFile("/devsim/proc_version", text);
    // Detaches an earlier bind so that binds do not stack. The result is ignored because nothing
    // may be mounted there yet.
    umount2("/proc/version", MNT_DETACH);  // an earlier replacement, if any
    if (mount("/devsim/proc_version", "/proc/version", nullptr, MS_BIND, nullptr) != 0)
        Fail("bind /proc/version");
}

std::vector<std::string> TraceLines() { return ReadLines("/devsim/trace"); }
std::vector<std::string> SyslogLines() {
    // Messages reach the sandbox's listener asynchronously; a marker sent
    // after them comes back once they are all recorded.
    static int serial = 0;
    // The marker is unique per process and per call, for example "devsim-sync 1234-1". The part
    // after the space is what the sync file must come to hold.
    std::string marker = "devsim-sync " + std::to_string(getpid()) + "-" + std::to_string(++serial);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail("socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    if (sendto(fd, marker.data(), marker.size(), 0, reinterpret_cast<sockaddr*>(&addr),
               sizeof addr) < 0)
        Fail("send to /dev/log");
    close(fd);
    std::string expected = marker.substr(marker.find(' ') + 1);
    // Polls up to 500 times at 10 ms, about five seconds, then reads the log whether or not the
    // marker came back.
    for (int i = 0; i < 500 && ReadFile("/devsim/syslog-sync") != expected; ++i) usleep(10000);
    return ReadLines("/devsim/syslog");
}

void ClearRecords() {
    // Truncates both record files to zero length through WriteFile rather than removing them.
    WriteFile("/devsim/trace", "");
    WriteFile("/devsim/syslog", "");
}

}  // namespace zel::test
