/*
 * Cuts a file down to its last lines. FindTailStart scans backwards in 1024-byte chunks for the
 * offset where the kept lines begin. KeepLastLines copies from there into an exclusively created
 * sibling and renames it over the path, and PendingFile unlinks that sibling on any early return.
 * KeepLastLinesInPlace instead shifts the tail to offset zero in the same descriptor and
 * truncates.
 */
#include "log/log_trim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "utils/unique_fd.h"

namespace zel::upgrader::utils {
namespace {

using upgrader::utils::UniqueFd;

constexpr std::size_t kChunk = 1024;

/// Offset where the last `lines` lines of the file start, scanning back from
/// the end chunk by chunk. A newline that ends the file closes the last line
/// rather than opening an empty one.
bool FindTailStart(int fd, off_t size, unsigned int lines, off_t& start) {
    if (size == 0 || lines == 0) {
        start = size;
        return true;
    }
    off_t end = size;
    char last = 0;
    if (pread(fd, &last, 1, size - 1) != 1) return false;
    if (last == '\n') --end;
    unsigned int seen = 0;
    char buffer[kChunk];
    while (end > 0) {
        off_t const from = end > static_cast<off_t>(kChunk) ? end - static_cast<off_t>(kChunk) : 0;
        std::size_t const want = static_cast<std::size_t>(end - from);
        if (pread(fd, buffer, want, from) != static_cast<ssize_t>(want)) return false;
        for (std::size_t i = want; i-- > 0;) {
            // The lines-th line feed from the end is the byte just before the kept lines.
            if (buffer[i] == '\n' && ++seen == lines) {
                start = from + static_cast<off_t>(i) + 1;
                return true;
            }
        }
        end = from;
    }
    // Fewer line feeds than lines were found, so the whole file is kept.
    start = 0;
    return true;
}

bool CopyRange(int from_fd, off_t offset, int to_fd) {
    char buffer[kChunk];
    for (;;) {
        ssize_t got = pread(from_fd, buffer, sizeof buffer, offset);
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(to_fd, buffer + done, static_cast<std::size_t>(got - done));
            // A write that returns zero counts as a failure, so the loop cannot spin.
            if (put <= 0) return false;
            done += put;
        }
        offset += got;
    }
}

/// Removes the temporary file unless it has been renamed into place.
class PendingFile {
  public:
    explicit PendingFile(std::string path) : path_(std::move(path)) {}
    ~PendingFile() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    PendingFile(PendingFile const&) = delete;
    PendingFile& operator=(PendingFile const&) = delete;
    void Commit() { path_.clear(); }

  private:
    std::string path_;
};

}  // namespace

bool KeepLastLines(std::string const& path, unsigned int lines) {
    UniqueFd source(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.valid()) return false;
    struct stat st {};
    if (fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    off_t start = 0;
    if (!FindTailStart(source.get(), st.st_size, lines, start)) return false;

    // mkstemp creates with O_EXCL under a name nobody could predict.
    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    UniqueFd target(mkostemp(name.data(), O_CLOEXEC));
    if (!target.valid()) return false;
    PendingFile pending(name.data());
    // The copy takes the original's permission bits, since mkostemp creates it with mode 0600.
    if (fchmod(target.get(), st.st_mode & 07777) != 0) return false;
    if (!CopyRange(source.get(), start, target.get())) return false;
    // Close is checked before the rename, so a write error reported at close leaves the original
    // in place.
    if (close(target.Release()) != 0) return false;
    if (rename(name.data(), path.c_str()) != 0) return false;
    pending.Commit();
    return true;
}

bool KeepLastLinesInPlace(int fd, unsigned int lines) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    off_t start = 0;
    if (!FindTailStart(fd, st.st_size, lines, start)) return false;
    // A start of 0 means every byte is kept and nothing moves.
    if (start == 0) return true;
    // Moving down never overwrites what is still to be read.
    char buffer[kChunk];
    for (off_t from = start; from < st.st_size;) {
        ssize_t const got = pread(fd, buffer, sizeof buffer, from);
        if (got <= 0) return false;
        for (ssize_t done = 0; done < got;) {
            ssize_t const put = pwrite(fd, buffer + done, static_cast<std::size_t>(got - done),
                                       from - start + done);
            if (put <= 0) return false;
            done += put;
        }
        from += got;
    }
    // Cutting to st.st_size - start drops the leftover bytes that the shift already copied down.
    return ftruncate(fd, st.st_size - start) == 0;
}

}  // namespace zel::upgrader::utils
