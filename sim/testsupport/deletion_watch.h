// Test helper: records, in order, which entries of a set of directories are
// deleted, through inotify. Lets the cleanup tests check the order of removals
// that leave no other trace. Paths are reported with their directory's real
// path, so /bin and /usr/bin agree on a merged-usr system.
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace zel::test {

/// The path with its parent directory resolved (the entry itself may be gone).
inline std::string CanonicalEntry(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    char resolved[PATH_MAX];
    if (realpath(parent.c_str(), resolved) == nullptr) return path;
    std::string dir = resolved;
    return (dir == "/" ? "" : dir) + path.substr(slash);
}

class DeletionWatch {
  public:
    /// Watches the parent directory of every path given.
    explicit DeletionWatch(std::vector<std::string> const& paths)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        for (auto const& path : paths) {
            std::string entry = CanonicalEntry(path);
            std::string dir = entry.substr(0, entry.rfind('/'));
            if (dir.empty()) dir = "/";
            int wd = inotify_add_watch(fd_, dir.c_str(), IN_DELETE);
            if (wd >= 0) dirs_[wd] = dir == "/" ? "" : dir;
        }
    }
    ~DeletionWatch() {
        if (fd_ >= 0) close(fd_);
    }
    DeletionWatch(DeletionWatch const&) = delete;
    DeletionWatch& operator=(DeletionWatch const&) = delete;

    /// Everything deleted since the last call, in the order it happened.
    std::vector<std::string> Deleted() {
        std::vector<std::string> deleted;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                auto const* event = reinterpret_cast<inotify_event const*>(buffer + at);
                EXPECT_EQ(event->mask & IN_Q_OVERFLOW, 0u) << "inotify queue overflowed";
                if ((event->mask & IN_DELETE) != 0 && event->len > 0)
                    deleted.push_back(dirs_[event->wd] + "/" + event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return deleted;
    }

  private:
    int fd_;
    std::map<int, std::string> dirs_;
};

}  // namespace zel::test
