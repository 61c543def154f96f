#include "utils/safe_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace zel::upgrader::utils {
namespace {

constexpr uid_t kRoot = 0;
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
// Another account can put an entry back between our removal and our create;
// after this many rounds the name is left to it.
constexpr int kPlaceAttempts = 3;
// As the kernel's limit on links followed in one lookup.
constexpr int kMaxLinks = 40;
// Directory levels of a tree being removed that hold a descriptor at once;
// below that, directories are moved up into the tree's top.
constexpr int kHeldLevels = 16;
// Steps (entries met) a single removal takes at most: a bound against an
// account that keeps adding to a tree while root empties it.
constexpr long kRemovalBudget = 1000000;
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool IsDot(char const* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Random name characters: /dev/urandom exists on every kernel the router may
// run; the time and process id only stand in should it be missing.
std::string RandomSuffix() {
    static char const kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[8] = {};
    UniqueFd random(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!random.valid() || read(random.get(), bytes, sizeof bytes) != sizeof bytes) {
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^
                             (static_cast<std::uint64_t>(getpid()) << 32) ^
                             static_cast<std::uint64_t>(now.tv_sec);
        for (unsigned char& b : bytes) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            b = static_cast<unsigned char>(seed >> 56);
        }
    }
    std::string suffix;
    for (unsigned char b : bytes) suffix += kAlphabet[b % (sizeof kAlphabet - 1)];
    return suffix;
}

// One tree being removed: its top stays open throughout, and directories
// found deeper than kHeldLevels are moved up into it to be emptied later.
struct TreeRemoval {
    int top = -1;
    std::vector<std::string> pending;
    RemovalBudget& budget;
};

bool Spend(RemovalBudget& budget) {
    if (budget.steps <= 0) {
        budget.ran_out = true;
        return false;
    }
    --budget.steps;
    return true;
}

void RemoveDirectoryAt(int parent, char const* name, int depth, TreeRemoval& tree);

// Every step is relative to an open descriptor of the directory being
// emptied, opened without following links: a directory swapped for a link
// meanwhile is removed as a link, never entered.
void EmptyDirectory(int dir, int depth, TreeRemoval& tree) {
    Dir listing = ListDirectory(UniqueFd(dup(dir)));
    if (!listing) return;
    while (dirent* entry = readdir(listing.get())) {
        if (IsDot(entry->d_name)) continue;
        if (!Spend(tree.budget)) return;
        struct stat info {};
        if (fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(info.st_mode)) {
            unlinkat(dir, entry->d_name, 0);
        } else if (depth + 1 < kHeldLevels) {
            RemoveDirectoryAt(dir, entry->d_name, depth + 1, tree);
        } else {
            // Too deep to hold another descriptor: up into the top it goes.
            for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
                std::string const up = ".removing." + RandomSuffix();
                if (renameat(dir, entry->d_name, tree.top, up.c_str()) == 0) {
                    tree.pending.push_back(up);
                    break;
                }
            }
        }
    }
}

void RemoveDirectoryAt(int parent, char const* name, int depth, TreeRemoval& tree) {
    {
        UniqueFd dir(openat(parent, name, kDirectoryFlags));
        if (dir.valid()) EmptyDirectory(dir.get(), depth, tree);
    }
    if (unlinkat(parent, name, AT_REMOVEDIR) != 0) unlinkat(parent, name, 0);
}

void RemoveTreeAt(int parent, char const* name, RemovalBudget& budget) {
    UniqueFd top(openat(parent, name, kDirectoryFlags));
    if (!top.valid()) {
        unlinkat(parent, name, 0);
        return;
    }
    TreeRemoval tree{top.get(), {}, budget};
    EmptyDirectory(top.get(), 0, tree);
    while (!tree.pending.empty() && !budget.ran_out) {
        std::string const next = std::move(tree.pending.back());
        tree.pending.pop_back();
        RemoveDirectoryAt(top.get(), next.c_str(), 1, tree);
    }
    top.Reset();
    unlinkat(parent, name, AT_REMOVEDIR);
}

std::deque<std::string> SplitPath(std::string const& path) {
    std::deque<std::string> names;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t const slash = path.find('/', at);
        std::size_t const end = slash == std::string::npos ? path.size() : slash;
        if (end > at) names.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

bool OpenRoot(UniqueFd& dir, struct stat& info) {
    dir = UniqueFd(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.valid() && fstat(dir.get(), &info) == 0;
}

// The path named "/" itself (or a link to it): opened with the caller's flags.
bool OpenRootAs(int flags, struct stat const& root, UniqueFd& fd, struct stat* dir_out) {
    UniqueFd opened(open("/", flags | O_CLOEXEC));
    if (!opened.valid()) return false;
    if (dir_out != nullptr) *dir_out = root;
    fd = std::move(opened);
    return true;
}

}  // namespace

Dir ListDirectory(UniqueFd fd) {
    if (!fd.valid()) return nullptr;
    Dir dir(fdopendir(fd.get()));
    if (dir) fd.Release();
    return dir;
}

bool OthersCanWrite(struct stat const& dir) {
    return dir.st_uid != kRoot || (dir.st_mode & kOthersWrite) != 0;
}

bool IsStableEntry(struct stat const& dir, struct stat const& entry) {
    if (dir.st_uid != kRoot) return false;
    return (dir.st_mode & kOthersWrite) == 0 ||
           ((dir.st_mode & S_ISVTX) != 0 && entry.st_uid == kRoot);
}

bool MayFollowLink(struct stat const& dir) { return !OthersCanWrite(dir); }

bool IsRootsFileIn(struct stat const& dir, struct stat const& file) {
    return S_ISREG(file.st_mode) && file.st_uid == kRoot &&
           (file.st_nlink == 1 || !OthersCanWrite(dir));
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

bool OpenTrusted(std::string const& path, int flags, UniqueFd& fd, struct stat* dir_out) {
    if (path.empty() || path[0] != '/') return false;
    UniqueFd dir;
    struct stat dir_info {};
    if (!OpenRoot(dir, dir_info)) return false;
    std::deque<std::string> names = SplitPath(path);
    if (names.empty()) return OpenRootAs(flags, dir_info, fd, dir_out);
    int links = 0;
    while (!names.empty()) {
        std::string const name = std::move(names.front());
        names.pop_front();
        if (name == ".") continue;
        bool const last = names.empty();
        struct stat info {};
        if (fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!last || (flags & O_CREAT) == 0 || name == "..") return false;
            // Created here, so nobody else's: an entry that appears
            // meanwhile makes the exclusive create fail.
            UniqueFd created(
                openat(dir.get(), name.c_str(), flags | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (!created.valid()) return false;
            if (dir_out != nullptr) *dir_out = dir_info;
            fd = std::move(created);
            return true;
        }
        if (name != ".." && !IsStableEntry(dir_info, info)) return false;
        if (S_ISLNK(info.st_mode)) {
            if (!MayFollowLink(dir_info) || ++links > kMaxLinks) return false;
            std::vector<char> target(static_cast<std::size_t>(info.st_size) + 2);
            ssize_t const length =
                readlinkat(dir.get(), name.c_str(), target.data(), target.size());
            if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return false;
            std::string const text(target.data(), static_cast<std::size_t>(length));
            std::deque<std::string> resolved = SplitPath(text);
            names.insert(names.begin(), resolved.begin(), resolved.end());
            if (text[0] == '/' && !OpenRoot(dir, dir_info)) return false;
            if (names.empty()) return OpenRootAs(flags, dir_info, fd, dir_out);
            continue;
        }
        if (last) {
            UniqueFd opened(openat(dir.get(), name.c_str(),
                                   (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_CLOEXEC));
            struct stat now {};
            if (!opened.valid() || fstat(opened.get(), &now) != 0 || now.st_dev != info.st_dev ||
                now.st_ino != info.st_ino) {
                return false;
            }
            if (dir_out != nullptr) *dir_out = dir_info;
            fd = std::move(opened);
            return true;
        }
        UniqueFd next(
            openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid() || fstat(next.get(), &dir_info) != 0) return false;
        dir = std::move(next);
    }
    return false;
}

bool OpenRootsDirectory(std::string const& path, UniqueFd& fd) {
    UniqueFd opened;
    struct stat info {};
    if (!OpenTrusted(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK, opened) ||
        fstat(opened.get(), &info) != 0 || !IsRootsDirectory(info)) {
        return false;
    }
    fd = std::move(opened);
    return true;
}

void RemoveEntryAt(int parent, char const* name) {
    RemovalBudget budget{kRemovalBudget};
    RemoveEntryAt(parent, name, budget);
}

void RemoveEntryAt(int parent, char const* name, RemovalBudget& budget) {
    struct stat info {};
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !Spend(budget)) return;
    if (S_ISDIR(info.st_mode)) {
        RemoveTreeAt(parent, name, budget);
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

bool MakePrivateDirectoryAt(int parent, std::string const& prefix, std::string& name,
                            UniqueFd& fd) {
    for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
        std::string const candidate = prefix + RandomSuffix();
        if (mkdirat(parent, candidate.c_str(), 0700) != 0) continue;
        UniqueFd opened(openat(parent, candidate.c_str(), kDirectoryFlags));
        struct stat info {};
        if (!opened.valid() || fstat(opened.get(), &info) != 0 || !IsRootsPrivateDirectory(info)) {
            continue;
        }
        name = candidate;
        fd = std::move(opened);
        return true;
    }
    return false;
}

bool ClearNameAt(int parent, char const* name) {
    struct stat info {};
    RemoveEntryAt(parent, name);
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return true;
    // What cannot be removed where it is goes aside whole, into a directory
    // of our own under a name no one could have taken beforehand.
    std::string aside;
    UniqueFd aside_dir;
    if (MakePrivateDirectoryAt(parent, std::string(name) + ".aside.", aside, aside_dir)) {
        renameat(parent, name, aside_dir.get(), name);
    }
    return fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0;
}

bool TouchRootsFileAt(int parent, char const* name) {
    // Whatever is not root's plain file goes before anything is opened; the
    // open still checks, as the entry can change in between. No O_TRUNC, and
    // O_NONBLOCK in case a FIFO appears there meanwhile.
    int const flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    struct stat dir {};
    if (fstat(parent, &dir) != 0) return false;
    for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
        struct stat info {};
        if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && !IsRootsFileIn(dir, info)) {
            ClearNameAt(parent, name);
        }
        UniqueFd fd(openat(parent, name, flags, 0666));
        if (fd.valid() && fstat(fd.get(), &info) == 0 && IsRootsFileIn(dir, info)) {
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

UniqueFd OpenForEmptying(std::string const& path, bool create) {
    int const flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | (create ? O_CREAT : 0);
    UniqueFd fd;
    struct stat dir {};
    struct stat info {};
    if (!OpenTrusted(path, flags, fd, &dir) || fstat(fd.get(), &info) != 0 ||
        !S_ISREG(info.st_mode)) {
        return UniqueFd();
    }
    // Where others can write, only root's file of one name is root's to
    // empty (protected_regular, protected_hardlinks).
    if (OthersCanWrite(dir) && !IsRootsFileIn(dir, info)) return UniqueFd();
    return fd;
}

bool TruncateWithoutFollowing(std::string const& path) {
    UniqueFd fd = OpenForEmptying(path, true);
    return fd.valid() && ftruncate(fd.get(), 0) == 0;
}

}  // namespace zel::upgrader::utils
