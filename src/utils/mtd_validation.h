// Checks that an MTD device is the partition a caller expects, from the
// name, size and type attributes the kernel publishes under /sys/class/mtd/.
#pragma once

#include <string>

namespace zel::upgrader::utils {

/// One read of at most 128 bytes, cut at the first NUL and the first newline.
/// True when at least one byte was read; `value` is written only then.
bool ReadStringFromSysFSHandle(std::string const& path, std::string& value);

/// Name, then size, then type of /sys/class/mtd/<device>/, stopping at the
/// first mismatch. The size must equal `size` when `exact_size` is set and be
/// at least `size` otherwise.
bool ValidateMTD(std::string const& device, std::string const& name, unsigned int size,
                 bool exact_size, std::string const& type);

}  // namespace zel::upgrader::utils
