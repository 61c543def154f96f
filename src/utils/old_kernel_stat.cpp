#include "utils/old_kernel_stat.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

namespace zel::upgrader::utils {

int FstatatOnOldKernels(FstatatCall fstatat_call, int dirfd, char const* path, void* buf,
                        int flags) {
    int const result = fstatat_call(dirfd, path, buf, flags);
    bool const refused_empty_path = result != 0 && errno == EINVAL &&
                                    (flags & AT_EMPTY_PATH) != 0 && path != nullptr &&
                                    path[0] == '\0';
    if (!refused_empty_path) return result;
    if (dirfd == AT_FDCWD) return fstatat_call(AT_FDCWD, ".", buf, 0);
    if (fcntl(dirfd, F_GETFD) < 0) return -1;  // EBADF, as fstat reports it
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    // Followed, the link leads to the open file itself, even a deleted one.
    return fstatat_call(AT_FDCWD, link, buf, 0);
}

}  // namespace zel::upgrader::utils
