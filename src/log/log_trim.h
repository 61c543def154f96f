// Shortening a text log to its last lines in place, for the working upgrade
// log when it has grown too large.
#pragma once

#include <string>

namespace zel::upgrader::utils {

/// Replaces the regular file at `path` (a link there is refused) with its last
/// `lines` lines, as `tail -n` counts them: an unterminated last line counts.
/// The copy goes to a fresh, exclusively created file beside it that is then
/// renamed over `path`, so no name an outsider can pre-place is ever written
/// through. False, with `path` unchanged, when anything fails.
bool KeepLastLines(std::string const& path, unsigned int lines);

/// The same for the file open (for reading and writing, not appending) as
/// `fd`, in place: the kept lines are moved to its start and the rest cut
/// off, so whoever holds the file keeps writing to the same one. False
/// when a read or write fails.
bool KeepLastLinesInPlace(int fd, unsigned int lines);

}  // namespace zel::upgrader::utils
