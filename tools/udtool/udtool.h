// udtool: the release engineers' container tool (pack, info, verify,
// extract, check). Reads containers through the upgrader's own reader; its log
// lines go to standard error with -v and never to the device's upgrade log.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zel::udtool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

/// Runs one command line (without the program name); returns the exit status.
int RunUdtool(std::vector<std::string> const& args, std::ostream& out, std::ostream& err);

}  // namespace zel::udtool
