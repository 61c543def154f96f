// The running-kernel test of the platform cleanup: does the kernel's own
// version text contain a given release string?
#pragma once

#include <string>

namespace zel::upgrader::cleanup::utils {

/// Searches `text` (byte for byte, any position) in the first 128 bytes of
/// /proc/version, where the release always lies. True when the version text
/// could be read, and only then is `matches` written; a failure is logged.
bool MatchesKernelVersion(std::string const& text, bool& matches);

}  // namespace zel::upgrader::cleanup::utils
