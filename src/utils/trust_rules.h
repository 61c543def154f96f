// Who could have placed or changed an entry, from its status and its
// directory's: the rules root keeps in code where the router's kernel has no
// protected_symlinks or protected_hardlinks. Pure: the callers do the looking.
#pragma once

#include <sys/stat.h>

namespace zel::upgrader::utils {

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

}  // namespace zel::upgrader::utils
