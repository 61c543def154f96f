#include "utils/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>

#include "utils/unique_fd.h"

// With a 32-bit time_t, stat fails with EOVERFLOW for a file dated after
// January 2038: it would look missing to every question below.
static_assert(sizeof(time_t) >= 8, "build with _TIME_BITS=64 on 32-bit targets");

namespace zel::upgrader::utils {
namespace {

constexpr unsigned int kWriteChunk = 1024;
constexpr std::uint64_t kMaxCount = std::numeric_limits<unsigned int>::max();

unsigned int Saturate(std::uint64_t value) {
    return static_cast<unsigned int>(value > kMaxCount ? kMaxCount : value);
}

/// Where long is narrower than time_t, a time beyond its range arrives as the
/// nearest value it can hold rather than wrapped into a different date.
long TimeAsLong(time_t seconds) {
    constexpr time_t kLatest = std::numeric_limits<long>::max();
    constexpr time_t kEarliest = std::numeric_limits<long>::min();
    return static_cast<long>(std::clamp(seconds, kEarliest, kLatest));
}

bool StatType(std::string const& path, mode_t type) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

}  // namespace

bool read_line(std::istream& in, std::string& line) {
    using Traits = std::istream::traits_type;
    line.clear();
    while (in.peek() == 0) in.get();  // NULs before a line, never inside it
    if (!in.good()) return false;

    // Kept to hand an unterminated last line back to the next reader.
    std::istream::pos_type start = in.tellg();
    for (;;) {
        Traits::int_type c = in.get();
        if (Traits::eq_int_type(c, Traits::eof())) break;
        if (c == '\n' || c == '\r') {
            Traits::int_type pair = c == '\n' ? '\r' : '\n';
            if (Traits::eq_int_type(in.peek(), pair)) in.get();
            return true;
        }
        line += Traits::to_char_type(c);
    }
    line.clear();
    in.clear();
    if (start != std::istream::pos_type(-1)) in.seekg(start);
    return false;
}

bool read_line_until_eof(std::istream& in, std::string& line) {
    if (read_line(in, line)) return true;
    if (!in.good()) return false;
    std::string rest{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.setstate(std::ios::eofbit);
    if (rest.empty()) return false;
    line = std::move(rest);
    return true;
}

bool WriteBufferToFile(std::string const& path, unsigned char const* buffer, unsigned int length) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0700));
    if (!fd.valid()) {
        syslog(LOG_ERR, "Unable to open temp file : %s", path.c_str());
        return false;
    }
    unsigned int total = 0;
    // The offset advances by a whole chunk whatever write returned: a short
    // write is not retried, it shows up as a shortfall at the end.
    for (std::uint64_t offset = 0; offset < length; offset += kWriteChunk) {
        std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, kWriteChunk));
        ssize_t written = write(fd.get(), buffer + offset, chunk);
        if (written < 0) {
            int err = errno;
            syslog(LOG_ERR, "Error writing to file \"%s\": Error %d", path.c_str(), err);
            return false;
        }
        total += static_cast<unsigned int>(written);
    }
    // A close that fails is a failed write: the data may not have been stored.
    if (!fd.Close()) {
        int err = errno;
        syslog(LOG_ERR, "Error writing to file \"%s\": Error %d", path.c_str(), err);
        return false;
    }
    if (total < length) {
        syslog(LOG_ERR, "Did not write enough data to the temp file - %u/%u bytes", total, length);
        return false;
    }
    return true;
}

bool MountFreeSpace(std::string path, unsigned int& free_bytes) {
    sync();
    struct statvfs vfs {};
    if (statvfs(path.c_str(), &vfs) != 0) return false;
    // Blocks for unprivileged users times f_bsize; a figure beyond 32 bits is
    // reported as the largest one rather than wrapped to a small number.
    std::uint64_t blocks = vfs.f_bavail;
    std::uint64_t block_size = vfs.f_bsize;
    if (block_size != 0 && blocks > kMaxCount / block_size) {
        free_bytes = static_cast<unsigned int>(kMaxCount);
    } else {
        free_bytes = Saturate(blocks * block_size);
    }
    return true;
}

bool SetPermissions(std::string const& path, unsigned int mode) {
    return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

long FileModificationTime(std::string const& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return TimeAsLong(st.st_mtime);
}

bool FileSize(std::string const& path, unsigned int& size) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = Saturate(static_cast<std::uint64_t>(st.st_size));
    return true;
}

bool FileExists(std::string const& path) { return StatType(path, S_IFREG); }

bool DirectoryExists(std::string const& path) { return StatType(path, S_IFDIR); }

}  // namespace zel::upgrader::utils
