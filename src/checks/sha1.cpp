/*
 * Computes SHA-1 with OpenSSL's SHA1_* calls, with their deprecation warnings suppressed, feeding
 * data in 1024-byte pieces and rendering the 20-byte result as 40 lower-case hex characters. The
 * file variant writes its output only on success. VerifyFileHash builds on the file variant and
 * compares text exactly, so an upper-case or padded expected digest is a mismatch.
 */
#include "checks/sha1.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cerrno>

#include "log/upgrade_log.h"
#include "utils/unique_fd.h"

namespace zel::upgrader::utils::sha1 {
namespace {

constexpr std::size_t kChunk = 1024;

// High nibble first: the byte 0xa5 becomes "a5".
std::string ToHex(unsigned char const (&digest)[SHA_DIGEST_LENGTH]) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * SHA_DIGEST_LENGTH);
    for (unsigned char byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

}  // namespace

bool GenerateSHA1HashFromFile(std::string const& path, std::string& digest) {
    UniqueFd fd(open(path.c_str(), O_RDONLY));
    if (!fd.valid()) {
        // The saved errno is logged as a raw number, so a missing file logs "Error 2".
        int err = errno;
        LogToUpgradeLog("Unable to open \"" + path + "\": Error " + std::to_string(err));
        return false;
    }
    SHA_CTX context;
    SHA1_Init(&context);
    unsigned char buffer[kChunk];
    for (;;) {
        ssize_t n = read(fd.get(), buffer, sizeof buffer);
        // A read of 0 ends the loop, so an empty file gives the digest of no data.
        if (n == 0) break;
        // A digest of part of the file would identify nothing: give up.
        if (n < 0) return false;
        SHA1_Update(&context, buffer, static_cast<std::size_t>(n));
    }
    unsigned char result[SHA_DIGEST_LENGTH];
    SHA1_Final(result, &context);
    // The caller's string is assigned only here, so every failure leaves it untouched.
    digest = ToHex(result);
    return true;
}

bool GenerateSHA1HashFromBuffer(unsigned char const* buffer, unsigned int length,
                                std::string& digest) {
    SHA_CTX context;
    SHA1_Init(&context);
    for (unsigned int offset = 0; offset < length;) {
        // Each piece is the smaller of the remaining bytes and 1024: a length of 2500 feeds 1024,
        // 1024, then 452. A length of 0 skips the loop, and this variant always returns true.
        unsigned int piece = length - offset < kChunk ? length - offset : kChunk;
        SHA1_Update(&context, buffer + offset, piece);
        offset += piece;
    }
    unsigned char result[SHA_DIGEST_LENGTH];
    SHA1_Final(result, &context);
    digest = ToHex(result);
    return true;
}

bool VerifyFileHash(std::string const& path, std::string const& expected, bool log_failures) {
    std::string computed;
    if (!GenerateSHA1HashFromFile(path, computed)) {
        // An open failure has already been logged by GenerateSHA1HashFromFile whatever
        // log_failures says; this adds a second line.
        if (log_failures) LogToUpgradeLog("Unable to generate hash for " + path);
        return false;
    }
    if (computed == expected) return true;
    if (log_failures) {
        LogToUpgradeLog("Hash mismatch for " + path);
        LogToUpgradeLog("  Expected: " + expected);
        LogToUpgradeLog("  Local: " + computed);
    }
    return false;
}

}  // namespace zel::upgrader::utils::sha1
