// Root's files at fixed names in directories that other local accounts can
// write (/tmp, the RAM disk): what root may keep using there, and how it
// creates, empties and removes entries without following a link or opening a
// FIFO that someone else left in its way. The router's kernel has no
// protected_symlinks or protected_hardlinks, so the same rules are kept here
// in code: an entry is trusted by who could have placed it. Used by the
// upgrade sequence, the working log, the stale-upload sweep and the cleanup.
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

/// Another account can add, remove or rename entries of this directory: it
/// is not root's, or its group or others may write it.
bool OthersCanWrite(struct stat const& dir);

/// No other account can remove, rename or replace `entry` of `dir`: the
/// directory is root's and others may not write it, or its sticky bit
/// keeps them off an entry of root's.
bool IsStableEntry(struct stat const& dir, struct stat const& entry);

/// A link is followed only where no other account can write its directory.
/// Stricter than the kernel's protected_symlinks, which trusts root's own
/// links anywhere: without protected_hardlinks, another account can give
/// root's link a second name of its choosing in a directory it can write
/// (such as root's /var/run -> /run at /tmp/ramdisk), so there even root's
/// ownership of a link proves nothing.
bool MayFollowLink(struct stat const& dir);

/// A regular file of root's whose other names, if any, no other account can
/// have made: in a directory others can write, a second name could be theirs
/// (protected_hardlinks), so there the file must have one name.
bool IsRootsFileIn(struct stat const& dir, struct stat const& file);

/// A regular file of root's with no other name: the only kind of entry root
/// keeps using at a fixed name in a shared directory.
bool IsRootsPlainFile(struct stat const& info);

/// A directory of root's whose entries no other account can remove or
/// replace: others may write it only when it carries the sticky bit.
bool IsRootsDirectory(struct stat const& info);

/// A directory of root's that no other account can write at all.
bool IsRootsPrivateDirectory(struct stat const& info);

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

/// Removes the entry `name` of the directory open as `parent`: a file, a FIFO,
/// a link (never followed) or a whole directory tree, which is entered only
/// through descriptors opened without following links. However deep the
/// tree, no more than a few descriptors are held: deeper directories are
/// moved up into the tree's top and emptied from there. Failures are ignored.
/// The removal has a budget of its own against an account that keeps adding
/// to the tree.
void RemoveEntryAt(int parent, char const* name);

/// What removals may still do, shared by as many as are given it: the entry
/// to remove and every entry met inside a tree cost one step each.
struct RemovalBudget {
    long steps;
    bool ran_out = false;  ///< a removal stopped for want of a step
};

/// RemoveEntryAt spending from `budget`: where no step is left it stops,
/// leaving what it has not reached, and marks the budget as run out.
void RemoveEntryAt(int parent, char const* name, RemovalBudget& budget);

/// As RemoveEntryAt, but only when the entry is not root's.
void RemoveOthersEntryAt(int parent, char const* name);

/// Frees the name `name` of `parent`: the entry is removed, or, when that
/// cannot be done, moved into a new directory of root's (mode 0700) made
/// under a random name beside it. True when the name is free.
bool ClearNameAt(int parent, char const* name);

/// Makes a new directory of root's, mode 0700, named `prefix` followed by
/// random characters, in the directory open as `parent`; mkdir never
/// reuses an existing entry. True with its name and an open descriptor.
bool MakePrivateDirectoryAt(int parent, std::string const& prefix, std::string& name, UniqueFd& fd);

/// touch(1) without following links: root's plain file at `name` keeps its
/// content and gets the current time; anything else there is cleared
/// (ClearNameAt) and replaced by a new empty file (mode 0666 less the
/// umask). True when root's plain file is in place.
bool TouchRootsFileAt(int parent, char const* name);

/// TouchRootsFileAt for an absolute path whose directory must be root's
/// (OpenRootsDirectory); false, with nothing done, when it is not.
bool TouchRootsFile(std::string const& path);

/// Opens the file at `path` for emptying, as the shell's "> path" would, but
/// through OpenTrusted and only when the file is regular and a second name
/// cannot be another account's (IsRootsFileIn for another owner's file
/// too, where others can write the directory). With `create`, a missing
/// file is created. Invalid when it may not be emptied.
UniqueFd OpenForEmptying(std::string const& path, bool create);

/// OpenForEmptying with create, then the emptying. True when the file at
/// `path` is empty now.
bool TruncateWithoutFollowing(std::string const& path);

}  // namespace zel::upgrader::utils
