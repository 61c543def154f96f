#include "upgrade_log/log_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace zel::upgrade_log {

namespace {

std::string WithoutGz(std::string name) {
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0)
        name.resize(name.size() - 3);
    return name;
}

std::string BaseName(std::string const& path) {
    std::size_t const slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Walk(std::string const& dir, std::string const& below,
          std::function<void(std::string const&, std::string const&)> const& found,
          std::function<void(std::string const&, std::string const&)> const& problem) {
    std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(dir.c_str()), closedir);
    if (!handle) {
        problem(dir, std::strerror(errno));
        return;
    }
    std::vector<std::string> names;
    while (dirent const* entry = readdir(handle.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    handle.reset();
    std::sort(names.begin(), names.end());
    for (std::string const& name : names) {
        std::string const path = dir + "/" + name;
        std::string const relative = below.empty() ? name : below + "/" + name;
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) {
            problem(path, std::strerror(errno));
        } else if (S_ISDIR(info.st_mode)) {
            Walk(path, relative, found, problem);
        } else if (S_ISREG(info.st_mode)) {
            found(path, WithoutGz(relative));
        }
    }
}

// Reads a plain file, or a gzip stream when it starts with gzip's magic.
class Source {
  public:
    explicit Source(int fd) : fd_(fd) {}
    ~Source() {
        if (gz_ != nullptr)
            gzclose(gz_);  // closes fd_ too
        else if (fd_ >= 0)
            close(fd_);
    }
    Source(Source const&) = delete;
    Source& operator=(Source const&) = delete;

    bool Open(std::string& error) {
        unsigned char magic[2];
        ssize_t const got = pread(fd_, magic, 2, 0);
        if (got == 2 && magic[0] == 0x1f && magic[1] == 0x8b) {
            gz_ = gzdopen(fd_, "rb");
            if (gz_ == nullptr) {
                error = "cannot read gzip data";
                return false;
            }
            gzbuffer(gz_, 1 << 17);
        }
        return true;
    }

    /// Bytes read, 0 at the end, -1 on an error (in `error`).
    long Read(char* buffer, std::size_t size, std::string& error) {
        if (gz_ == nullptr) {
            ssize_t got;
            do got = read(fd_, buffer, size);
            while (got < 0 && errno == EINTR);
            if (got < 0) error = std::strerror(errno);
            return got;
        }
        int const got = gzread(gz_, buffer, static_cast<unsigned>(size));
        if (got < 0) {
            int code = 0;
            error = std::string("gzip data: ") + gzerror(gz_, &code);
        }
        return got;
    }

  private:
    int fd_;
    gzFile gz_ = nullptr;
};

}  // namespace

void ForEachLogFile(std::string const& path,
                    std::function<void(std::string const&, std::string const&)> const& found,
                    std::function<void(std::string const&, std::string const&)> const& problem) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        problem(path, std::strerror(errno));
    } else if (S_ISDIR(info.st_mode)) {
        std::string dir = path;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        Walk(dir, "", found, problem);
    } else {
        found(path, WithoutGz(BaseName(path)));
    }
}

bool ReadLog(std::string const& path, RunSplitter& splitter, std::string& error) {
    int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    Source source(fd);
    if (!source.Open(error)) return false;

    // One buffer for every file: the tool's memory does not grow with them.
    static std::vector<char> buffer(1 << 17);
    std::size_t kept = 0;  // the start of a line that continues in the next chunk
    std::size_t total = 0;
    for (;;) {
        if (kept == buffer.size()) buffer.resize(buffer.size() * 2);
        long const got = source.Read(buffer.data() + kept, buffer.size() - kept, error);
        if (got < 0) return false;
        if (got == 0) break;
        char* const fresh = buffer.data() + kept;
        if (std::memchr(fresh, '\0', static_cast<std::size_t>(got)) != nullptr) {
            error = "binary data, not an upgrade log";
            return false;
        }
        total += static_cast<std::size_t>(got);
        char const* line = buffer.data();
        char const* const end = fresh + got;
        // Lines already held were searched; start looking in the new bytes.
        char const* search = fresh;
        while (char const* feed =
                   static_cast<char const*>(std::memchr(search, '\n', end - search))) {
            splitter.AddLine(std::string_view(line, static_cast<std::size_t>(feed - line)));
            line = feed + 1;
            search = line;
        }
        kept = static_cast<std::size_t>(end - line);
        std::memmove(buffer.data(), line, kept);
    }
    if (kept > 0) splitter.AddLine(std::string_view(buffer.data(), kept));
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
