// Writing containers: the inner files in the order given, every digest
// computed while the data streams through, published by rename only when
// complete.
#pragma once

#include <string>
#include <vector>

#include "container/container_format.h"

namespace zel::udtool {

struct PackRequest {
    std::string output;
    /// Everything but the data size, which comes from the inputs.
    zel::upgradeFile::OuterHeaderFields header;
    std::vector<std::string> inputs;
};

/// The inner name for an input path: its last component, cut to 32 bytes.
std::string InnerNameFor(std::string const& path);

/// False with a message in `error` when the request cannot be packed; the
/// output path is then left as it was.
bool PackContainer(PackRequest const& request, std::string& error);

}  // namespace zel::udtool
