// Root's files at fixed names where others can write: touched as touch(1)
// would, emptied as the shell's "> path" would, without following a link,
// opening a FIFO or writing through another account's second name.
#pragma once

#include <string>

#include "utils/unique_fd.h"

namespace zel::upgrader::utils {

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
