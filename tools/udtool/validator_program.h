// Whether the router can run inner file 3, the validator: what its kernel
// (Linux 2.6.35, EABI, on an ARM926 without a floating-point unit) and its
// shell make of the bytes. Used by `udtool check`; pure, no file access.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zel::udtool {

struct ValidatorProgram {
    /// The router's shell can start it as a program.
    bool runnable = false;
    /// What it is, or why it cannot run there.
    std::string description;
    /// Things that may still keep it from working on the router.
    std::vector<std::string> warnings;
};

/// `bytes`: the whole validator (a longer file may be cut; the parts that
/// lie beyond the cut are then reported as unknown).
ValidatorProgram InspectValidator(std::string_view bytes);

}  // namespace zel::udtool
