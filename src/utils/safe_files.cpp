#include "utils/safe_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace zel::upgrader::utils {
namespace {

constexpr uid_t kRoot = 0;
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
// Another account can put an entry back between our removal and our create;
// after this many rounds the name is left to it.
constexpr int kPlaceAttempts = 3;
// Names tried for a tree that cannot be removed where it is.
constexpr int kAsideAttempts = 8;

// A second name would make emptying this file empty another one too.
bool IsFileOfOneName(struct stat const& info) {
    return S_ISREG(info.st_mode) && info.st_nlink == 1;
}

bool IsDot(char const* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Every step is relative to an open descriptor of the directory being
// emptied, opened without following links: a directory swapped for a link
// meanwhile is removed as a link, never entered.
void RemoveTreeAt(int parent, char const* name) {
    int const flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (Dir dir = ListDirectory(UniqueFd(openat(parent, name, flags)))) {
        while (dirent* entry = readdir(dir.get())) {
            if (!IsDot(entry->d_name)) RemoveEntryAt(dirfd(dir.get()), entry->d_name);
        }
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

// Frees the name: the entry is removed, or, when it is a tree too deep to
// empty (every level holds a descriptor), moved aside under a name of its
// own in the same directory, which root may do in a sticky one too.
void ClearNameAt(int parent, char const* name) {
    RemoveEntryAt(parent, name);
    struct stat info {};
    for (int n = 0; n < kAsideAttempts && fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
         ++n) {
        std::string const aside =
            std::string(name) + ".aside." + std::to_string(getpid()) + "." + std::to_string(n);
        renameat(parent, name, parent, aside.c_str());
    }
}

}  // namespace

Dir ListDirectory(UniqueFd fd) {
    if (!fd.valid()) return nullptr;
    Dir dir(fdopendir(fd.get()));
    if (dir) fd.Release();
    return dir;
}

bool IsRootsPlainFile(struct stat const& info) {
    return S_ISREG(info.st_mode) && info.st_uid == kRoot && info.st_nlink == 1;
}

bool IsRootsDirectory(struct stat const& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == kRoot &&
           ((info.st_mode & kOthersWrite) == 0 || (info.st_mode & S_ISVTX) != 0);
}

bool IsRootsPrivateDirectory(struct stat const& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == kRoot && (info.st_mode & kOthersWrite) == 0;
}

bool OpenRootsDirectory(std::string const& path, UniqueFd& fd) {
    // With a trailing slash the last name would be resolved, link or not.
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    UniqueFd opened(open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!opened.valid() || fstat(opened.get(), &info) != 0 || !IsRootsDirectory(info)) {
        return false;
    }
    fd = std::move(opened);
    return true;
}

void RemoveEntryAt(int parent, char const* name) {
    struct stat info {};
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        RemoveTreeAt(parent, name);
    } else {
        unlinkat(parent, name, 0);
    }
}

void RemoveOthersEntryAt(int parent, char const* name) {
    struct stat info {};
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_uid != kRoot) {
        RemoveEntryAt(parent, name);
    }
}

bool TouchRootsFileAt(int parent, char const* name) {
    // Whatever is not root's plain file goes before anything is opened; the
    // open still checks, as the entry can change in between. No O_TRUNC, and
    // O_NONBLOCK in case a FIFO appears there meanwhile.
    int const flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
        struct stat info {};
        if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && !IsRootsPlainFile(info)) {
            ClearNameAt(parent, name);
        }
        UniqueFd fd(openat(parent, name, flags, 0666));
        if (fd.valid() && fstat(fd.get(), &info) == 0 && IsRootsPlainFile(info)) {
            return futimens(fd.get(), nullptr) == 0;
        }
    }
    return false;
}

bool TouchRootsFile(std::string const& path) {
    std::size_t const slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    UniqueFd dir;
    return OpenRootsDirectory(slash == 0 ? "/" : path.substr(0, slash), dir) &&
           TouchRootsFileAt(dir.get(), path.c_str() + slash + 1);
}

bool TruncateWithoutFollowing(std::string const& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && !IsFileOfOneName(info)) return false;
    int const flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(open(path.c_str(), flags, 0666));
    return fd.valid() && fstat(fd.get(), &info) == 0 && IsFileOfOneName(info) &&
           ftruncate(fd.get(), 0) == 0;
}

}  // namespace zel::upgrader::utils
