// What `udtool info` shows about a verified container, as text for people
// and as JSON for scripts.
#pragma once

#include <string>

#include "container/upgrade_file.h"

namespace zel::udtool {

/// Bytes as shown on a terminal: printable ASCII as is, others as \xNN.
std::string Printable(std::string const& bytes);
/// A JSON string literal; bytes 0x80..0xFF are taken as U+0080..U+00FF.
std::string JsonString(std::string const& bytes);
/// An inner name up to its first zero byte.
std::string TrimmedInnerName(std::string const& name);

std::string DescribeText(zel::upgradeFile::UpgradeFile const& reader);
std::string DescribeJson(zel::upgradeFile::UpgradeFile const& reader);

}  // namespace zel::udtool
