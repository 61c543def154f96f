// Quoting of caller-supplied words for command lines run through the system
// shell. Used by every unit that builds a command from a path or a name.
#pragma once

#include <string>

namespace zel::upgrader::utils {

/// `word` as one shell word. Words made only of letters, digits and
/// _ . / : @ % + = , - come back unchanged, so ordinary command lines read as
/// they always did; anything else (and the empty word) is single-quoted, with
/// embedded single quotes written as '\''.
std::string ShellQuote(std::string const& word);

}  // namespace zel::upgrader::utils
