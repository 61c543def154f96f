// SHA-1 digests of files and buffers as 40 lower-case hex characters, and
// the check of a file against an expected digest.
#pragma once

#include <string>

namespace zel::upgrader::utils::sha1 {

bool GenerateSHA1HashFromFile(std::string const& path, std::string& digest);
bool GenerateSHA1HashFromBuffer(unsigned char const* buffer, unsigned int length,
                                std::string& digest);
bool VerifyFileHash(std::string const& path, std::string const& expected, bool log_failures);

}  // namespace zel::upgrader::utils::sha1
