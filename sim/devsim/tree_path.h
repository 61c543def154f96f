// Where the project tree appears inside the device sandbox. devsim mounts the
// checkout at a place of its own rather than at its host path, so the device's
// directories (/tmp, /home, /var/log) look the same wherever the checkout lives;
// devsim and the tests use this to name tree paths inside.
#pragma once

#include <string>

namespace zel::sim {

inline constexpr char kSandboxTree[] = "/devsim/tree";

/// `text` with every path at or under `tree` moved under kSandboxTree. Only
/// whole path names count: `tree` must start the text or follow a character
/// that cannot be part of a path name (a blank, '=', ':', a quote...), and end
/// it or be followed by '/' or such a character. An empty tree or "/" maps
/// nothing.
std::string ToSandboxTree(std::string const& text, std::string const& tree);

}  // namespace zel::sim
