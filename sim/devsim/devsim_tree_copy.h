// Copies a directory tree with everything an overlay's upper layer holds:
// modes, owners, times, extended attributes (the overlay's opaque marks),
// whiteouts (0/0 character devices), symbolic links and other special
// files. Used to keep a device state across runs and to note what the
// crash model restores.
#pragma once

#include <functional>
#include <string>

namespace zel::sim {

/// Copies `from` to `to` (created; its parents must exist). `skip_content`
/// gets each directory's path below `from` ("" for `from` itself, then
/// "/etc", ...): a directory it names is copied empty. A second name of a
/// file is copied as a file of its own. Dies on failure.
void CopyTree(std::string const& from, std::string const& to,
              std::function<bool(std::string const&)> const& skip_content);

/// Removes `path` and everything under it; nothing when it is not there.
void RemoveTree(std::string const& path);

/// Copies one file's bytes over `to` (created or truncated), keeping `to`'s inode.
bool CopyFileContent(std::string const& from, std::string const& to);

}  // namespace zel::sim
