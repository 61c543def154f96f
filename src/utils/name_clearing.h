// Names root needs in a directory others can write: a fixed name freed of
// whatever another account left there, and new names no one could have
// taken beforehand.
#pragma once

#include <string>

#include "utils/unique_fd.h"

namespace zel::upgrader::utils {

/// Another account can put an entry back between root's removal and root's
/// create; after this many rounds the name is left to it.
inline constexpr int kPlaceAttempts = 3;

/// Eight random name characters (letters and digits), from /dev/urandom, or
/// from the clock and the process id should it be missing.
std::string RandomSuffix();

/// Frees the name `name` of `parent`: the entry is removed, or, when that
/// cannot be done, moved into a new directory of root's (mode 0700) made
/// under a random name beside it. True when the name is free.
bool ClearNameAt(int parent, char const* name);

/// Makes a new directory of root's, mode 0700, named `prefix` followed by
/// random characters, in the directory open as `parent`; mkdir never
/// reuses an existing entry. True with its name and an open descriptor.
bool MakePrivateDirectoryAt(int parent, std::string const& prefix, std::string& name, UniqueFd& fd);

}  // namespace zel::upgrader::utils
