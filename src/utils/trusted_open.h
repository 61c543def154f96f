// Opening by absolute path the way root may rely on in a file system others
// can write: one name at a time from "/", every entry on the way checked by
// the trust rules, a link followed only where they allow. Also the listing
// of an open directory.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "utils/unique_fd.h"

namespace zel::upgrader::utils {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

/// A listing of the directory open as `fd`, which it takes over; null (and
/// `fd` closed) when that fails.
Dir ListDirectory(UniqueFd fd);

/// Opens the absolute `path` one name at a time from "/": every entry on the
/// way must be stable (IsStableEntry), and a link is followed only where
/// MayFollowLink allows. `flags` apply to the last name, which is opened
/// without following a link; with O_CREAT a missing last name is created
/// exclusively (mode 0666 less the umask). `dir`, when given, receives the
/// status of the directory that holds the last name. False, with nothing
/// opened, when any step fails or is refused.
bool OpenTrusted(std::string const& path, int flags, UniqueFd& fd, struct stat* dir = nullptr);

/// Opens `path` as a directory through OpenTrusted (trailing slashes are
/// ignored); true, with `fd`, when it is one of root's (IsRootsDirectory).
bool OpenRootsDirectory(std::string const& path, UniqueFd& fd);

/// How a directory is opened to be worked in: never through a link, never
/// waiting, never inherited.
inline constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

}  // namespace zel::upgrader::utils
