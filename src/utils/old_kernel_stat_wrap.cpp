// Linked into the router binary only, together with the linker option
// --wrap=__fstatat64_time64: every fstatat of the 32-bit C library (fstat,
// stat, lstat, fstatat, and through fstat opendir and the time-zone reader)
// reaches the old-kernel fallback here.
#include "utils/old_kernel_stat.h"

extern "C" {

int __real___fstatat64_time64(int dirfd, char const* path, void* buf, int flags);

int __wrap___fstatat64_time64(int dirfd, char const* path, void* buf, int flags) {
    return zel::upgrader::utils::FstatatOnOldKernels(__real___fstatat64_time64, dirfd, path, buf,
                                                     flags);
}

}  // extern "C"
