// The digests of /usr/bin/vyr that identify an installed release from which
// an upgrade may start, one table per version gate.
#pragma once

#include <cstddef>

namespace zel::upgrader::utils::sha1 {

struct DigestTable {
    char const* const* first;
    std::size_t size;
    char const* const* begin() const { return first; }
    char const* const* end() const { return first + size; }
};

/// Releases of the 1.8.8.9 line.
extern DigestTable const kVyrV1889Digests;
/// Releases of the 1.9 line without a usable version file.
extern DigestTable const kVyrV19xxDigests;

}  // namespace zel::upgrader::utils::sha1
