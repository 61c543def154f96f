// fstat on the router's kernel. The C library turns fstat (and opendir,
// fdopendir and the time-zone reader, which call it) into an fstatat of the
// empty path with AT_EMPTY_PATH, and on a kernel without statx retries
// exactly that with fstatat64. Linux added AT_EMPTY_PATH in 2.6.39; the
// router's 2.6.35 refuses it with EINVAL, so every fstat and opendir would
// fail there. The router binary routes the library's fstatat through
// FstatatOnOldKernels (linker option --wrap, old_kernel_stat_wrap.cpp).
#pragma once

namespace zel::upgrader::utils {

/// An fstatat of the C library; buf is its stat buffer, passed through.
using FstatatCall = int (*)(int dirfd, char const* path, void* buf, int flags);

/// fstatat_call(dirfd, path, buf, flags), and where a kernel before 2.6.39
/// refuses an empty path with AT_EMPTY_PATH (EINVAL), the same question as a
/// stat of /proc/self/fd/DIRFD, the link to the open file itself (or of "."
/// for AT_FDCWD). Returns and sets errno as fstatat; a closed descriptor
/// gives EBADF.
int FstatatOnOldKernels(FstatatCall fstatat_call, int dirfd, char const* path, void* buf,
                        int flags);

}  // namespace zel::upgrader::utils
