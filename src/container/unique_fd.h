// Owns one file descriptor and closes it when it goes out of scope, so every
// early return of the container reader and of udtool closes what it opened.
#pragma once

#include <unistd.h>

namespace zel::upgradeFile {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Close(); }
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    /// For descriptors that were written: a failed close can mean lost data.
    bool Close() {
        if (fd_ < 0) return true;
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_ = -1;
};

}  // namespace zel::upgradeFile
