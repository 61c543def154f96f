/*
 * Small POSIX file helpers: making a directory chain, writing and reading a whole file, copying a
 * regular file found on the device, and exiting with status 125 when the sandbox's own I/O fails.
 * MakeDirs and WriteText call Die on error instead of returning, while ReadText returns false and
 * CopyFileIfPresent does nothing; descriptors are held in UniqueFd so each return path closes
 * them.
 */
#include "devsim_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace zel::sim {

void Die(std::string const& what) {
    // errno is saved first because fprintf may change it.
    int err = errno;
    std::fprintf(stderr, "devsim: %s: %s\n", what.c_str(), std::strerror(err));
    // _Exit skips atexit handlers and stdio flushing; stderr is unbuffered, so the message still
    // appears.
    std::_Exit(125);
}

void MakeDirs(std::string const& path, mode_t mode) {
    // Each slash after the first character, and the end, marks a prefix: "/a/b" makes "/a" then
    // "/a/b"; starting at 1 skips the root, and a prefix that already exists is passed over.
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string prefix = path.substr(0, pos);
            if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) Die("mkdir " + prefix);
        }
    }
}

void WriteText(std::string const& path, std::string const& text, mode_t mode) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd.valid()) Die("create " + path);
    // A short write counts as failure; it is not retried.
    if (write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        Die("write " + path);
}

bool ReadText(std::string const& path, std::string& text) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return false;
    std::string bytes;
    // The size only reserves space; the loop reads until end of file, retrying on EINTR, so a file
    // that changes size meanwhile is still read whole.
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    text = std::move(bytes);
    return true;
}

void CopyFileIfPresent(std::string const& from, std::string const& to) {
    // What the device holds at the name may be anything an account left
    // there: only a regular file is copied, and a FIFO must not hold the
    // report up.
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // The name may change between lstat and open, so O_NOFOLLOW refuses a link, O_NONBLOCK keeps a
    // FIFO swapped in from blocking the open, and the opened descriptor is checked again.
    UniqueFd fd(open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::string text;
    // Reading through /proc/self/fd reopens the file already checked rather than looking the name
    // up again.
    if (ReadText("/proc/self/fd/" + std::to_string(fd.get()), text)) WriteText(to, text);
}

}  // namespace zel::sim
