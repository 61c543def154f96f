// Shortening a text log to its last lines in place, for the working upgrade
// log when it has grown too large.
#pragma once

#include <string>

namespace zel::upgrader::cleanup::utils {

/// Replaces the regular file at `path` (a link there is refused) with its last
/// `lines` lines, as `tail -n` counts them: an unterminated last line counts.
/// The copy goes to a fresh, exclusively created file beside it that is then
/// renamed over `path`, so no name an outsider can pre-place is ever written
/// through. False, with `path` unchanged, when anything fails.
bool KeepLastLines(std::string const& path, unsigned int lines);

}  // namespace zel::upgrader::cleanup::utils
