// Checks that a region of a NOR or NAND flash partition holds exactly the
// expected content, by copying it out through the flash access functions
// and comparing its SHA-1 digest. Part of the library's interface.
#pragma once

#include <string>

namespace zel::upgrader::utils::sha1 {

/// True exactly when the region was copied and its digest equals `expected`.
bool ValidateNORPart(std::string const& device, unsigned int offset, unsigned int size,
                     std::string const& expected);
/// As ValidateNORPart; the NAND copy comes in whole pages and is cut to `size`.
bool ValidateNANDPart(std::string const& device, unsigned int offset, unsigned int size,
                      std::string const& expected);

/// "head -c <size> <raw> > <cut>", paths shell-quoted where needed.
std::string NandCutCommand(std::string const& raw_copy, unsigned int size,
                           std::string const& cut_copy);

}  // namespace zel::upgrader::utils::sha1
