#include "utils/root_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "utils/name_clearing.h"
#include "utils/trust_rules.h"
#include "utils/trusted_open.h"

namespace zel::upgrader::utils {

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
