// The fixed tree removals of the cleanup lists (static and extra files,
// kernel modules, 1.8 residue), carried out in code. The lists keep them as
// "rm -rf PATH", as they are documented, but no shell tool ever walks these
// trees: busybox's rm walks a tree by path names, so an account's directory
// anywhere inside it could be swapped for a link mid-walk and steer root's
// removal elsewhere. Used by the removal lists, the platform cleanup's kernel
// table and the residue removal.
#pragma once

#include <string>

namespace zel::upgrader::cleanup {

/// What "rm -rf PATH" removes: the entry `name` of `directory`. PATH is one
/// absolute path without blanks; trailing slashes are dropped. "/" and a last
/// name of "." or ".." are refused, as rm refuses them. False, with nothing
/// written, for any other text.
bool ParseRemovalCommand(std::string const& command, std::string& directory, std::string& name);

/// Carries out a removal command of the lists: its entry is removed relative
/// to its directory, reached through OpenTrusted, with RemoveEntryAt (links
/// removed as links, never followed; no tree too deep). A command of another
/// form, or a directory that cannot be reached that way, is left alone.
void CarryOutRemoval(char const* command);

}  // namespace zel::upgrader::cleanup
