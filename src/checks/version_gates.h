// The installed-version gates: is the installed software a release from
// which this upgrade may start? Asked once by the upgrade entry.
#pragma once

#include <string>

namespace zel::upgrader::utils {

/// "1.2.3.4", optionally led by one "v" or "V"; anything after the fourth
/// number is ignored. Parts read before a failure stay written.
bool Parse4PartVersion(std::string const& text, int* parts);

/// The flag tells whether `version` is in `reference`'s major.minor branch
/// and not older than it; false (flag untouched) when either does not parse.
bool IsUpgradeInMajorBranch(std::string const& version, std::string const& reference,
                            bool& in_branch);

}  // namespace zel::upgrader::utils

namespace zel::upgrader::utils::sha1 {

inline constexpr char kVyrPath[] = "/usr/bin/vyr";
inline constexpr char kVersionFilePath[] = "/etc/zel_version";
inline constexpr char kV19ReferenceVersion[] = "1.9.5.0";

/// Both always return true: the answer is the flag, which is always written.
bool ValidateVYRV1889Version(bool& is_v1889);
bool ValidateVYRV19xxVersion(bool& is_v19xx);

}  // namespace zel::upgrader::utils::sha1
