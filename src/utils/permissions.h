// Checks of installed file system entries: a file's permission bits, whether
// a path is a symbolic link, and where a link points. With logging on, a
// negative answer is explained in the upgrade log; logging never changes it.
#pragma once

#include <string>

namespace zel::upgrader::utils {

/// Compares the low nine mode bits (links followed) with `expected` as whole
/// numbers, so an expected value with setuid, setgid or sticky bits never matches.
bool VerifyPermissions(std::string const& path, unsigned int expected, bool log);
/// True when the path itself is a symbolic link, dangling or not.
bool LinkExists(std::string const& path, bool log);
/// Exact byte comparison of the target with at most its first 128 bytes.
bool VerifyLink(std::string const& link, std::string const& expected_target, bool log);

}  // namespace zel::upgrader::utils
