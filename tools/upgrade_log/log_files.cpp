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

std::string WithoutGz(std::string name) {
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0)
        name.resize(name.size() - 3);
    return name;
}

std::string BaseName(std::string const& path) {
    std::size_t const slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The names in a directory, sorted; false with errno's text.
bool SortedNames(std::string const& dir, std::vector<std::string>& names, std::string& error) {
    std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(dir.c_str()), closedir);
    if (!handle) {
        error = std::strerror(errno);
        return false;
    }
    errno = 0;
    while (dirent const* entry = readdir(handle.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    if (errno != 0) {
        error = std::strerror(errno);
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

// The lines of a log, with what the reader must know of the bytes.
class SplitterSink {
  public:
    explicit SplitterSink(RunSplitter& splitter) : splitter_(splitter) {}
    void Line(std::string_view line) { splitter_.AddLine(line); }
    void Junk() { splitter_.AddJunkLine(); }

  private:
    RunSplitter& splitter_;
};

struct GzClose {
    void operator()(gzFile file) const { gzclose(file); }
};
using GzFile = std::unique_ptr<std::remove_pointer_t<gzFile>, GzClose>;

// Bytes of one log, plain or gzip, in chunks; -1 and `error` on a failure.
class Source {
  public:
    explicit Source(UniqueFd fd) : fd_(std::move(fd)) {}

    bool Open(std::string& error) {
        unsigned char magic[2];
        if (pread(fd_.get(), magic, 2, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b) {
            gz_.reset(gzdopen(fd_.get(), "rb"));
            if (!gz_) {
                error = "cannot read gzip data";
                return false;
            }
            fd_.Release();  // gzclose closes it
            gzbuffer(gz_.get(), 1 << 17);
        }
        return true;
    }

    long Read(char* buffer, std::size_t size, std::string& error) {
        if (!gz_) {
            ssize_t got;
            do got = read(fd_.get(), buffer, size);
            while (got < 0 && errno == EINTR);
            if (got < 0) error = std::strerror(errno);
            return got;
        }
        int const got = gzread(gz_.get(), buffer, static_cast<unsigned>(size));
        if (got < 0) {
            int code = 0;
            error = std::string("gzip data: ") + gzerror(gz_.get(), &code);
        }
        return got;
    }

  private:
    UniqueFd fd_;
    GzFile gz_;
};

}  // namespace

void LogTree::Visit(std::string const& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        problem_(path, std::strerror(errno));
    } else if (S_ISDIR(info.st_mode)) {
        if (!directories_.insert({info.st_dev, info.st_ino}).second) return;
        std::string dir = path;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        Walk(dir, "");
    } else if (files_.insert({info.st_dev, info.st_ino}).second) {
        found_(path, WithoutGz(BaseName(path)));
    }
}

void LogTree::Walk(std::string const& dir, std::string const& below) {
    std::vector<std::string> names;
    std::string error;
    if (!SortedNames(dir, names, error)) {
        problem_(dir, error);
        return;
    }
    for (std::string const& name : names) {
        std::string const path = dir + "/" + name;
        std::string const relative = below.empty() ? name : below + "/" + name;
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) {
            problem_(path, std::strerror(errno));
        } else if (S_ISDIR(info.st_mode)) {
            if (directories_.insert({info.st_dev, info.st_ino}).second) Walk(path, relative);
        } else if (S_ISREG(info.st_mode)) {
            if (files_.insert({info.st_dev, info.st_ino}).second) {
                found_(path, WithoutGz(relative));
            }
        }
    }
}

bool ReadLog(std::string const& path, RunSplitter& splitter, std::string& error,
             RunSink const& settled) {
    // Non-blocking: a FIFO named on the command line must not hang the tool.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return false;
    }
    Source source(std::move(fd));
    if (!source.Open(error)) return false;

    // One buffer for every file: the tool's memory does not grow with them.
    static std::vector<char> buffer(1 << 18);
    LineCutter cutter;
    SplitterSink sink(splitter);
    std::size_t total = 0;
    for (;;) {
        long const got = source.Read(buffer.data(), buffer.size(), error);
        if (got < 0) return false;
        if (got == 0) break;
        std::string_view const chunk(buffer.data(), static_cast<std::size_t>(got));
        if (chunk.find('\0') != std::string_view::npos) {
            error = "binary data, not an upgrade log";
            return false;
        }
        total += chunk.size();
        cutter.Feed(chunk, sink);
        if (settled) {
            std::vector<Run> runs = splitter.TakeSettled();
            if (!runs.empty()) settled(std::move(runs));
        }
    }
    cutter.End(sink);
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
