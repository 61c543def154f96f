/*
 * Reads and changes a file's inode attribute word through the FS_IOC_GETFLAGS and FS_IOC_SETFLAGS
 * requests, logs the compression state of the regular files in a tree, and copies or replaces
 * files. QueryFlag is the one reader behind both CheckForCompressionFlag overloads.
 * EnableCompressionFlag and CompressFile build on that reader, and ModifyCompressionFlag reads the
 * word before writing it back with one bit changed. The tree walk calls RunCompressCheck for each
 * entry, and that callback hands regular files to CompressFile. Every log line goes through
 * LogToUpgradeLog, with paths passed through QuoteName.
 */
#include "utils/compression.h"

#include <fcntl.h>
#include <ftw.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "log/upgrade_log.h"
#include "utils/file_utils.h"
#include "log/log_quote.h"
#include "utils/unique_fd.h"

namespace zel::upgrader::utils::filesystem {
namespace {

// The limit nftw puts on directories held open at once; a deeper tree is still walked, only with
// more reopening.
constexpr int kWalkDescriptors = 10;
constexpr std::size_t kCopyChunk = 32768;

// Lets a FILE* own its stream so every early return in DuplicateFile closes it; fclose's result is
// lost that way, which is why the success path releases and closes by hand.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Frees the malloc'd copy buffer on every return path.
struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};

// The kernel reads and writes an int through these requests, whatever the
// type named in their definitions.
bool GetFlags(int fd, int& word) { return ioctl(fd, FS_IOC_GETFLAGS, &word) == 0; }
bool SetFlags(int fd, int word) { return ioctl(fd, FS_IOC_SETFLAGS, &word) == 0; }

// Opens the path read-only and reads its attribute word; only an open failure is logged, as
// open_failure followed by the quoted path, and it also goes to syslog when also_syslog is set.
// compressed is written only on success, so callers keep their preset value otherwise.
bool QueryFlag(std::string const& path, char const* open_failure, bool also_syslog,
               bool& compressed) {
    UniqueFd fd(open(path.c_str(), O_RDONLY));
    if (!fd.valid()) {
        std::string message = open_failure + QuoteName(path);
        if (also_syslog) syslog(LOG_ERR, "%s\n", message.c_str());
        LogToUpgradeLog(message);
        return false;
    }
    int word = 0;
    // Unlike the open failure, this one is not logged: a device node or a file system without
    // inode flags ends here quietly.
    if (!GetFlags(fd.get(), word)) return false;
    // The word is tested as unsigned against the mask; for example 0x14 reads as compressed and
    // 0x10 as not.
    compressed = (static_cast<unsigned int>(word) & kCompressionFlag) != 0;
    return true;
}

// The nftw callback logs each entry's path and type code, then queries regular files only; it
// always returns 0, so one failing file never ends the walk.
int RunCompressCheck(char const* path, struct stat const* info, int type, FTW* /*position*/) {
    // Names found by the walk reach the log quoted (log_quote.h).
    LogToUpgradeLog("RunCompressCheck: " + QuoteName(path) + " - " + std::to_string(type));
    // FTW_F also covers FIFOs and device nodes; the mode test keeps those out of the query, which
    // would open them.
    if (type == FTW_F && S_ISREG(info->st_mode) && !CompressFile(path)) {
        LogToUpgradeLog("RunCompressCheck: Failed on " + QuoteName(path));
    }
    return 0;
}

// The source is opened without following a link and without waiting for a
// FIFO's writer, and must be a regular file: whatever someone leaves at its
// name, only that file's own content is ever copied.
File OpenRegularForReading(std::string const& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    // Once fdopen succeeds the stream owns the descriptor, so the UniqueFd lets go of it to avoid
    // a second close; if fdopen fails, the UniqueFd still closes it.
    File file(fdopen(fd.get(), "rb"));
    if (file) fd.Release();
    return file;
}

}  // namespace

bool CheckForCompressionFlag(std::string const& path, bool& compressed) {
    return QueryFlag(path, "Unable to open file path: ", false, compressed);
}

// Reads the word first so that only the compression bit changes; for example 0x10 with enable
// becomes 0x14, and 0x14 with disable becomes 0x10.
bool ModifyCompressionFlag(std::string const& path, bool enable) {
    UniqueFd fd(open(path.c_str(), O_RDONLY));
    if (!fd.valid()) {
        LogToUpgradeLog("Unable to open file path: " + QuoteName(path));
        return false;
    }
    int word = 0;
    if (!GetFlags(fd.get(), word)) return false;
    unsigned int changed = WithCompressionFlag(static_cast<unsigned int>(word), enable);
    return SetFlags(fd.get(), static_cast<int>(changed));
}

// Writes only when the bit is clear, so an already-flagged file gets no attribute write and keeps
// its change time.
bool EnableCompressionFlag(std::string const& path) {
    bool compressed = false;
    if (!CheckForCompressionFlag(path, compressed)) return false;
    if (compressed) return true;
    return ModifyCompressionFlag(path, true);
}

// A failed query returns false with no state line; by then only an open failure has been logged.
bool CompressFile(std::string const& path) {
    bool compressed = false;
    if (!CheckForCompressionFlag(path, compressed)) return false;
    LogToUpgradeLog((compressed ? "Compressed: " : "UnCompressed: ") + QuoteName(path));
    return true;
}

// FTW_PHYS leaves links unfollowed and FTW_MOUNT keeps the walk on the root's file system; since
// RunCompressCheck always returns 0, -1 comes only from the walk itself.
bool CompressDirectory(std::string const& path) {
    return nftw(path.c_str(), RunCompressCheck, kWalkDescriptors, FTW_PHYS | FTW_MOUNT) != -1;
}

// Measures the source once by seeking to its end and copies exactly that many bytes.
bool DuplicateFile(std::string const& source, std::string const& destination) {
    File in(OpenRegularForReading(source));
    if (!in) return false;
    long start = std::ftell(in.get());
    if (std::fseek(in.get(), 0, SEEK_END) != 0) {
        std::fseek(in.get(), start, SEEK_SET);
        return false;
    }
    long size = std::ftell(in.get());
    if (size < 0 || std::fseek(in.get(), start, SEEK_SET) != 0) return false;

    // The destination is opened only after the source has proven to be a measurable regular file,
    // so a refused source creates nothing; "wb" truncates a longer existing destination.
    File out(std::fopen(destination.c_str(), "wb"));
    if (!out) return false;
    std::unique_ptr<void, FreeDeleter> buffer(std::malloc(kCopyChunk));
    if (!buffer) return false;

    for (long copied = 0; copied < size;) {
        std::size_t want = static_cast<std::size_t>(size - copied);
        if (want > kCopyChunk) want = kCopyChunk;
        std::size_t got = std::fread(buffer.get(), 1, want, in.get());
        // Fewer bytes than asked means the source shrank or a read failed; either way the copy
        // fails.
        if (got < want) return false;
        if (std::fwrite(buffer.get(), 1, got, out.get()) < got) return false;
        copied += static_cast<long>(got);
    }
    // Buffered bytes that cannot be flushed are a failed copy too.
    return std::fclose(out.release()) == 0;
}

// True says only that new_file passed FileExists; if the rename fails, for example when the
// target's directory is missing, new_file stays at its own name.
bool ReplaceFile(std::string const& new_file, std::string const& replaced) {
    if (!FileExists(new_file)) return false;
    unlink(replaced.c_str());
    rename(new_file.c_str(), replaced.c_str());
    return true;
}

}  // namespace zel::upgrader::utils::filesystem

namespace zel::upgrader::utils {

// Shares QueryFlag with the filesystem overload, so it too writes compressed only on success.
bool CheckForCompressionFlag(std::string const& path, bool& compressed) {
    return filesystem::QueryFlag(path, "Unable to open file path : ", true, compressed);
}

}  // namespace zel::upgrader::utils
