// Writing containers: the inner files in the order given, every digest
// computed while the data streams through, published by rename only when
// complete.
#pragma once

#include <cstddef>
#include <cstdint>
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

/// How many inner files of these sizes the router's reader lists: it stops
/// after the first one at which the sizes so far add up to the data size, so
/// empty inner files after the last one that holds data are never read.
std::size_t InnerFilesListed(std::vector<std::uint32_t> const& sizes);

/// Where `text` first holds a byte that the upgrade log cannot keep as text
/// (a control character or DEL), or npos. The router logs header texts as
/// they are: a line feed would start a forged log line.
std::size_t FirstControlCharacter(std::string const& text);

/// False with a message in `error` when the request cannot be packed, or
/// packed only into a container the router cannot use as it is (a header
/// text with a control character, an inner file its reader never lists); the
/// output path is then left as it was.
bool PackContainer(PackRequest const& request, std::string& error);

}  // namespace zel::udtool
