/*
 * Finds upgrade logs and reads them line by line into a RunSplitter. LogTree::Visit takes a path
 * the user named: a directory is walked in name order, descending through subdirectories and links
 * to them, and each regular file reached is opened without blocking and passed to found_ once per
 * device and inode; every failure goes to problem_ instead of stopping the walk. A file's router
 * name is its path below the walked directory, or its base name when named directly, without a
 * ".gz" suffix. ReadLog pulls chunks through Source, which turns to zlib when the first bytes are
 * gzip's, cuts them into lines, and hands settled runs to the caller after each chunk.
 */
#include "upgrade_log/log_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "utils/unique_fd.h"

namespace zel::upgrade_log {

namespace {

using zel::upgrader::utils::UniqueFd;

// The suffix is removed only from a longer name, so a file called just ".gz" keeps its name.
std::string WithoutGz(std::string name) {
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0)
        name.resize(name.size() - 3);
    return name;
}

std::string BaseName(std::string const& path) {
    std::size_t const slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a/b", built at its size: the walk makes two for every file.
std::string Joined(std::string const& dir, std::string const& name) {
    std::string joined;
    joined.reserve(dir.size() + 1 + name.size());
    joined.append(dir).append(1, '/').append(name);
    return joined;
}

struct Entry {
    std::string name;
    unsigned char type;  // DT_REG, DT_DIR, ... or DT_UNKNOWN
    bool operator<(Entry const& other) const { return name < other.name; }
};

// The entries of an open directory, sorted by name; false with errno's text.
bool SortedEntries(DIR* handle, std::vector<Entry>& entries, std::string& error) {
    // readdir returns null both at the end and on an error; only errno, reset beforehand, tells
    // the two apart.
    errno = 0;
    while (dirent const* entry = readdir(handle)) {
        std::string name = entry->d_name;
        // d_type may be DT_UNKNOWN on some filesystems; Walk then decides from fstatat.
        if (name != "." && name != "..") entries.push_back({std::move(name), entry->d_type});
    }
    if (errno != 0) {
        error = std::strerror(errno);
        return false;
    }
    // Sorting makes the walk's order independent of the order the filesystem lists entries in.
    std::sort(entries.begin(), entries.end());
    return true;
}

// The lines of a log, with what the reader must know of the bytes.
class SplitterSink {
  public:
    explicit SplitterSink(RunSplitter& splitter) : splitter_(splitter) {}
    // Lines cut straight from the read buffer are passed as borrowed; ReadLog calls Detach before
    // that buffer is read into again.
    void Line(std::string_view line) { splitter_.AddBorrowedLine(line); }
    void HeldLine(std::string_view line) { splitter_.AddLine(line); }
    void Junk() { splitter_.AddJunkLine(); }

  private:
    RunSplitter& splitter_;
};

struct GzClose {
    void operator()(gzFile file) const { gzclose(file); }
};
using GzFile = std::unique_ptr<std::remove_pointer_t<gzFile>, GzClose>;

// Bytes of one log, plain or gzip (told by its first bytes, read anyway),
// in chunks; -1 and `error` on a failure.
class Source {
  public:
    Source(UniqueFd fd, std::int64_t size) : fd_(std::move(fd)), size_(size) {}

    long Read(char* buffer, std::size_t size, std::string& error) {
        if (gz_) return GzRead(buffer, size, error);
        long const got = PlainRead(buffer, size, error);
        // Only the first chunk is checked; a first read of fewer than two bytes leaves the file
        // read as plain text.
        if (first_ && got >= 2 && static_cast<unsigned char>(buffer[0]) == 0x1f &&
            static_cast<unsigned char>(buffer[1]) == 0x8b) {
            first_ = false;
            // The plain read has already consumed the header bytes that zlib must see, so the file
            // goes back to its start.
            if (lseek(fd_.get(), 0, SEEK_SET) != 0) {
                error = std::strerror(errno);
                return -1;
            }
            gz_.reset(gzdopen(fd_.get(), "rb"));
            if (!gz_) {
                error = "cannot read gzip data";
                return -1;
            }
            fd_.Release();  // gzclose closes it
            // A 131072-byte (1 << 17) zlib input buffer.
            gzbuffer(gz_.get(), 1 << 17);
            return GzRead(buffer, size, error);
        }
        first_ = false;
        return got;
    }

  private:
    long PlainRead(char* buffer, std::size_t size, std::string& error) {
        // The size fstat gave is the end: a file that grows meanwhile is read
        // as it was then, and the read that would answer 0 is saved.
        if (size_ >= 0 && offset_ >= size_) return 0;
        ssize_t got;
        // Retried when a signal interrupts the read before any byte arrives.
        do got = read(fd_.get(), buffer, size);
        while (got < 0 && errno == EINTR);
        if (got < 0) error = std::strerror(errno);
        if (got > 0) offset_ += got;
        return got;
    }

    long GzRead(char* buffer, std::size_t size, std::string& error) {
        // gzread returns -1 on an error, and gzerror then supplies the message.
        int const got = gzread(gz_.get(), buffer, static_cast<unsigned>(size));
        if (got < 0) {
            int code = 0;
            error = std::string("gzip data: ") + gzerror(gz_.get(), &code);
        }
        return got;
    }

    UniqueFd fd_;
    std::int64_t size_;  // -1: unknown
    std::int64_t offset_ = 0;
    GzFile gz_;
    bool first_ = true;
};

}  // namespace

void LogTree::Visit(std::string const& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        problem_(path, std::strerror(errno));
    } else if (S_ISDIR(info.st_mode)) {
        // A directory reached twice, through a link or by being named twice, is walked only once.
        if (!directories_.insert({info.st_dev, info.st_ino}).second) return;
        std::string dir = path;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        // An empty `below` makes each top-level entry's router name its bare name.
        Walk(dir, "");
    } else {
        // A file named directly takes its base name as router; named_by_user makes a non-regular
        // file a reported problem.
        Open(AT_FDCWD, path, path, WithoutGz(BaseName(path)), true);
    }
}

void LogTree::Walk(std::string const& dir, std::string const& below) {
    // The directory closes on every return path.
    std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(dir.c_str()), closedir);
    std::vector<Entry> entries;
    std::string error;
    if (!handle) {
        problem_(dir, std::strerror(errno));
        return;
    }
    if (!SortedEntries(handle.get(), entries, error)) {
        problem_(dir, error);
        return;
    }
    // Files are opened and stat-ed relative to this descriptor, so the directory's path is not
    // resolved again for each entry.
    int const dir_fd = dirfd(handle.get());
    for (Entry const& entry : entries) {
        std::string path = Joined(dir, entry.name);
        std::string relative = below.empty() ? entry.name : Joined(below, entry.name);
        if (entry.type == DT_REG) {
            Open(dir_fd, entry.name, std::move(path), WithoutGz(std::move(relative)), false);
            continue;
        }
        // FIFOs, devices and sockets are skipped; links and entries of unknown type are resolved
        // by fstatat, which follows links since no flag is given.
        if (entry.type != DT_DIR && entry.type != DT_LNK && entry.type != DT_UNKNOWN) continue;
        struct stat info {};
        if (fstatat(dir_fd, entry.name.c_str(), &info, 0) != 0) {
            problem_(path, std::strerror(errno));
        } else if (S_ISDIR(info.st_mode)) {
            if (directories_.insert({info.st_dev, info.st_ino}).second) Walk(path, relative);
        } else if (S_ISREG(info.st_mode)) {
            Open(dir_fd, entry.name, std::move(path), WithoutGz(std::move(relative)), false);
        }
    }
}

void LogTree::Open(int dir_fd, std::string const& name, std::string path, std::string router,
                   bool named_by_user) {
    // Non-blocking: a FIFO put in the file's place must not hang the walk.
    FoundLog log{
        UniqueFd(openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)),
        std::move(path), std::move(router)};
    struct stat info {};
    if (!log.fd.valid() || fstat(log.fd.get(), &info) != 0) {
        problem_(log.path, std::strerror(errno));
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        // Changed since the directory was read, or named so by the user.
        if (named_by_user) problem_(log.path, "not a regular file");
        return;
    }
    // A file reached through two paths, by a link or a hard link, is reported only once.
    if (!files_.insert({info.st_dev, info.st_ino}).second) return;
    // Source stops reading at this size.
    log.size = info.st_size;
    found_(log);
}

bool ReadLog(std::string const& path, RunSplitter& splitter, std::string& error,
             RunSink const& settled) {
    // A file named directly is its own router name.
    FoundLog log{UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)), path,
                 path};
    struct stat info {};
    if (!log.fd.valid() || fstat(log.fd.get(), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return false;
    }
    log.size = info.st_size;
    return ReadLog(log, splitter, error, settled);
}

bool ReadLog(FoundLog& log, RunSplitter& splitter, std::string& error, RunSink const& settled) {
    Source source(std::move(log.fd), log.size);

    // One buffer per thread for every file: memory does not grow with the files.
    thread_local std::vector<char> buffer(1 << 18);
    LineCutter cutter;
    SplitterSink sink(splitter);
    std::size_t total = 0;
    for (;;) {
        long const got = source.Read(buffer.data(), buffer.size(), error);
        if (got < 0) return false;
        if (got == 0) break;
        std::string_view const chunk(buffer.data(), static_cast<std::size_t>(got));
        // Checked on the bytes after decompression, so a gzip log is judged by its content.
        if (chunk.find('\0') != std::string_view::npos) {
            error = "binary data, not an upgrade log";
            return false;
        }
        total += chunk.size();
        cutter.Feed(chunk, sink);
        splitter.Detach();  // the buffer is read into again
        // Runs go to the caller as soon as the splitter settles them, so a long log need not be
        // held whole.
        if (settled) {
            std::vector<Run> runs = splitter.TakeSettled();
            if (!runs.empty()) settled(std::move(runs));
        }
    }
    // End passes on a last line that has no line feed.
    cutter.End(sink);
    // Counted in bytes after decompression, so a gzip file holding nothing is empty too.
    if (total == 0) {
        error = "empty file";
        return false;
    }
    if (!splitter.SawStampedLine()) {
        error = "no upgrade-log line";
        return false;
    }
    return true;
}

}  // namespace zel::upgrade_log
