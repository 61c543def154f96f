// upgrade-log: the field engineers' view of a fleet's upgrade logs. Splits
// each log into runs and tells how each ended, then summarises the fleet as a
// table, JSON, CSV or a self-contained HTML page.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zel::upgrade_log {

inline constexpr int kExitOk = 0;
inline constexpr int kExitNothingRead = 1;
inline constexpr int kExitUsage = 2;
/// The page or standard output could not be written: the report is incomplete.
inline constexpr int kExitCannotWrite = 3;

/// Runs one command line (without the program name); returns the exit status.
int RunUpgradeLogTool(std::vector<std::string> const& args, std::ostream& out, std::ostream& err);

}  // namespace zel::upgrade_log
