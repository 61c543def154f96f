// Root's files at fixed names in directories that other local accounts can
// write (/tmp, the RAM disk): what root may keep using there, and how it
// creates, empties and removes entries without following a link or opening a
// FIFO that someone else left in its way. The router's kernel has no
// protected_symlinks or protected_hardlinks, so none of this may rely on them.
// Used by the upgrade sequence, the stale-upload sweep and the cleanup.
#pragma once

#include <dirent.h>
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

/// A regular file of root's with no other name: the only kind of entry root
/// keeps using at a fixed name in a shared directory.
bool IsRootsPlainFile(struct stat const& info);

/// A directory of root's whose entries no other account can remove or
/// replace: others may write it only when it carries the sticky bit.
bool IsRootsDirectory(struct stat const& info);

/// A directory of root's that no other account can write at all.
bool IsRootsPrivateDirectory(struct stat const& info);

/// Opens `path` as a directory without following a link at its last name
/// (trailing slashes are ignored); true, with `fd`, when it is one of root's
/// (IsRootsDirectory).
bool OpenRootsDirectory(std::string const& path, UniqueFd& fd);

/// Removes the entry `name` of the directory open as `parent`: a file, a FIFO,
/// a link (never followed) or a whole directory tree, which is entered only
/// through descriptors opened without following links. Failures are ignored.
void RemoveEntryAt(int parent, char const* name);

/// As RemoveEntryAt, but only when the entry is not root's.
void RemoveOthersEntryAt(int parent, char const* name);

/// touch(1) without following links: root's plain file at `name` keeps its
/// content and gets the current time; anything else there is removed (a tree
/// too deep to remove is renamed aside) and replaced by a new empty file
/// (mode 0666 less the umask). True when root's plain file is in place.
bool TouchRootsFileAt(int parent, char const* name);

/// TouchRootsFileAt for an absolute path whose directory must be root's
/// (OpenRootsDirectory); false, with nothing done, when it is not.
bool TouchRootsFile(std::string const& path);

/// The shell's "> path" without following links: creates the file when
/// missing (mode 0666 less the umask) and empties it when it is a regular
/// file with one name. A link, a FIFO or any other entry is left as it is.
/// True when the file at `path` is empty now.
bool TruncateWithoutFollowing(std::string const& path);

}  // namespace zel::upgrader::utils
