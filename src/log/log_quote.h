// File-system names as they may appear in the upgrade log and in reports:
// a name can hold line feeds and other bytes that would forge or break
// lines, so it is shown as one unambiguous piece. Used by the upgrade
// sequence, the working log and devsim's report.
#pragma once

#include <string>

namespace zel::upgrader::utils {

/// A file name as one unambiguous piece of a line: as it is when it holds only
/// printable ASCII other than '"' and '\\'; otherwise in double quotes with C
/// escapes (\n, \t, \", \\, \ooo for other bytes), as ls --quoting-style=c
/// writes it.
std::string QuoteName(std::string const& name);

}  // namespace zel::upgrader::utils
