#include "utils/name_clearing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>

#include "utils/tree_removal.h"
#include "utils/trust_rules.h"
#include "utils/trusted_open.h"

namespace zel::upgrader::utils {

// /dev/urandom exists on every kernel the router may run; the time and
// process id only stand in should it be missing.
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

}  // namespace zel::upgrader::utils
