// Small file helpers of devsim's units: directories, whole-file reads and
// writes, an owned descriptor, and the sandbox's fatal error.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace zel::sim {

/// Ends devsim with status 125 (the sandbox itself failed), naming `what` and errno.
[[noreturn]] void Die(std::string const& what);

void MakeDirs(std::string const& path, mode_t mode = 0755);
/// Creates or replaces `path`; dies on failure.
void WriteText(std::string const& path, std::string const& text, mode_t mode = 0644);
bool ReadText(std::string const& path, std::string& text);
/// Copies `from` to `to` when `from` is a regular file; a link is not
/// followed and a FIFO not opened.
void CopyFileIfPresent(std::string const& from, std::string const& to);

/// A descriptor closed with its owner.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) close(fd_);
    }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) close(fd_);
            fd_ = other.release();
        }
        return *this;
    }
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

}  // namespace zel::sim
