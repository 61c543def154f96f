/*
 * Opens an absolute path by walking it one name at a time from an open descriptor of "/", checking
 * each entry's status against its directory with the trust rules before using it. Links are
 * resolved here, not by the kernel: a target's names go to the front of the queue still to walk,
 * and an absolute target restarts from "/". Every directory on the way is opened without following
 * links and becomes the new base; only the last name gets the caller's flags.
 */
#include "utils/trusted_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "utils/trust_rules.h"

namespace zel::upgrader::utils {
namespace {

// As the kernel's limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

std::deque<std::string> SplitPath(std::string const& path) {
    std::deque<std::string> names;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t const slash = path.find('/', at);
        std::size_t const end = slash == std::string::npos ? path.size() : slash;
        // Empty names from repeated or trailing slashes are dropped, so "/a//b/" yields a and b.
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
    // The DIR takes the descriptor only on success; otherwise fd still closes it on leaving scope.
    if (dir) fd.Release();
    return dir;
}

bool OpenTrusted(std::string const& path, int flags, UniqueFd& fd, struct stat* dir_out) {
    if (path.empty() || path[0] != '/') return false;
    UniqueFd dir;
    struct stat dir_info {};
    if (!OpenRoot(dir, dir_info)) return false;
    std::deque<std::string> names = SplitPath(path);
    // A path of only slashes, such as "/" or "//", has no names and opens the root itself.
    if (names.empty()) return OpenRootAs(flags, dir_info, fd, dir_out);
    int links = 0;
    while (!names.empty()) {
        std::string const name = std::move(names.front());
        names.pop_front();
        if (name == ".") continue;
        bool const last = names.empty();
        struct stat info {};
        if (fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // A missing entry is accepted only as the last name with O_CREAT, and ".." is never
            // created.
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
        // ".." is exempt from the stability check; the parent it opens still becomes dir_info,
        // against which the names after it are checked.
        if (name != ".." && !IsStableEntry(dir_info, info)) return false;
        if (S_ISLNK(info.st_mode)) {
            if (!MayFollowLink(dir_info) || ++links > kMaxLinks) return false;
            // A result that fills the whole buffer could be a truncated target, so it is refused
            // below, as is an empty one; the spare bytes leave room for a target slightly longer
            // than fstatat reported.
            std::vector<char> target(static_cast<std::size_t>(info.st_size) + 2);
            ssize_t const length =
                readlinkat(dir.get(), name.c_str(), target.data(), target.size());
            if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return false;
            std::string const text(target.data(), static_cast<std::size_t>(length));
            std::deque<std::string> resolved = SplitPath(text);
            // Example: walking "/a/l/b" with l -> "x/y" goes on with x, y, b from a's directory.
            names.insert(names.begin(), resolved.begin(), resolved.end());
            // An absolute target restarts from a freshly opened "/"; a relative one continues in
            // the link's directory.
            if (text[0] == '/' && !OpenRoot(dir, dir_info)) return false;
            if (names.empty()) return OpenRootAs(flags, dir_info, fd, dir_out);
            continue;
        }
        if (last) {
            UniqueFd opened(openat(dir.get(), name.c_str(),
                                   (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_CLOEXEC));
            struct stat now {};
            // The opened file must have the device and inode that were checked, or the entry was
            // replaced between fstatat and openat.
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
    // Reached when the path's last name is ".", which is skipped, so nothing is opened.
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

}  // namespace zel::upgrader::utils
