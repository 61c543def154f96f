/*
 * Converts between the 128-byte container headers and their decoded records. Integers are read and
 * written big-endian one byte at a time. Text fields are zero-padded on write and cut at the first
 * zero byte on read. Both the outer parser and the outer encoder hash bytes 0..111 with MD5 into
 * bytes 112..127. The inner parser only stores its digest, which is later compared against a hash
 * that also covers the inner file's data.
 */
#include "container/container_format.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <algorithm>
#include <cstring>

#include "log/upgrade_log.h"

namespace zel::upgradeFile {
namespace {

using zel::upgrader::utils::LogToUpgradeLog;

// One-shot MD5 through the OpenSSL context calls; callers pass length 112 so the digest's own
// bytes are never hashed.
Digest Md5Of(unsigned char const* bytes, std::size_t length) {
    Digest digest{};
    MD5_CTX context;
    MD5_Init(&context);
    MD5_Update(&context, bytes, length);
    MD5_Final(digest.data(), &context);
    return digest;
}

// Refuses only texts longer than the field. A text of exactly `width` bytes is stored with no
// terminating zero, which DecodeTextField still reads back whole. Zeroing first gives shorter
// texts zero padding.
bool EncodeTextField(std::string const& text, unsigned int width, unsigned char* field) {
    if (text.size() > width) return false;
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), text.size());
    return true;
}

}  // namespace

std::uint16_t DecodeBigEndian16(unsigned char const* bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Each byte is widened before shifting, so a top byte of 0xFF gives 0xFF000000 instead of shifting
// into an int's sign bit.
std::uint32_t DecodeBigEndian32(unsigned char const* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

void EncodeBigEndian16(std::uint16_t value, unsigned char* bytes) {
    bytes[0] = static_cast<unsigned char>(value >> 8);
    bytes[1] = static_cast<unsigned char>(value);
}

void EncodeBigEndian32(std::uint32_t value, unsigned char* bytes) {
    bytes[0] = static_cast<unsigned char>(value >> 24);
    bytes[1] = static_cast<unsigned char>(value >> 16);
    bytes[2] = static_cast<unsigned char>(value >> 8);
    bytes[3] = static_cast<unsigned char>(value);
}

// std::find stops at the first zero or at `width`. Bytes are copied unchanged, with no
// character-set conversion.
std::string DecodeTextField(unsigned char const* field, unsigned int width) {
    auto const* end = std::find(field, field + width, 0);
    return std::string(reinterpret_cast<char const*>(field), static_cast<std::size_t>(end - field));
}

// The length test guards every later read, and identity is checked before any field is touched.
// Fields are decoded and logged before the digest check. A digest refusal therefore leaves the
// new, unverified values in fields_, while the earlier refusals leave the previous ones.
bool UpgradeFileInformation::ParseHeader(unsigned char const* buffer, unsigned int length) {
    if (length < kHeaderSize) {
        error_ = "Buffer is smaller than header size";
        return false;
    }
    if (!std::equal(std::begin(kOuterIdentity), std::end(kOuterIdentity), buffer)) {
        error_ = "Header identity failed";
        return false;
    }
    fields_.version = DecodeBigEndian16(buffer + kOuterVersionOffset);
    fields_.upgrade_name = DecodeTextField(buffer + kUpgradeNameOffset, kUpgradeNameWidth);
    fields_.release_name = DecodeTextField(buffer + kReleaseNameOffset, kReleaseNameWidth);
    fields_.file_date = DecodeTextField(buffer + kFileDateOffset, kFileDateWidth);
    fields_.upgrade_id = DecodeBigEndian32(buffer + kUpgradeIdOffset);
    fields_.auxiliary_text1 = DecodeTextField(buffer + kAuxiliaryText1Offset, kAuxiliaryTextWidth);
    fields_.auxiliary_text2 = DecodeTextField(buffer + kAuxiliaryText2Offset, kAuxiliaryTextWidth);

    LogToUpgradeLog("Version " + std::to_string(fields_.version));
    LogToUpgradeLog("Upgrade Name: " + fields_.upgrade_name);
    LogToUpgradeLog("Release Name: " + fields_.release_name);
    LogToUpgradeLog("File Date: " + fields_.file_date);
    LogToUpgradeLog("Upgrade ID: " + std::to_string(fields_.upgrade_id));

    fields_.auxiliary_word = DecodeBigEndian32(buffer + kAuxiliaryWordOffset);
    fields_.data_size = DecodeBigEndian32(buffer + kDataSizeOffset);
    std::copy_n(buffer + kDigestOffset, kDigestSize, header_digest_.begin());

    // The digest also covers the reserved bytes 92..111, so a change to any byte before 112
    // refuses the header.
    if (Md5Of(buffer, kDigestOffset) != header_digest_) {
        error_ = "Header MD5 check failed";
        return false;
    }
    valid_ = true;
    return true;
}

// Neither logs nor checks the digest: the stored digest also covers the data that follows, so
// verification is left to ValidateMD5Hash.
bool InnerFileInformation::ParseHeader(unsigned char const* buffer, unsigned int length) {
    if (length < kHeaderSize) {
        error_ = "Buffer is smaller than header size";
        return false;
    }
    if (!std::equal(std::begin(kInnerIdentity), std::end(kInnerIdentity), buffer)) {
        error_ = "Internal file header identity failed";
        return false;
    }
    attribute_word1_ = DecodeBigEndian32(buffer + kAttributeWord1Offset);
    attribute_word2_ = DecodeBigEndian32(buffer + kAttributeWord2Offset);
    size_ = DecodeBigEndian32(buffer + kInnerSizeOffset);
    // Keeps all 32 bytes, zero padding included, unlike the outer text fields.
    name_.assign(reinterpret_cast<char const*>(buffer + kInnerNameOffset), kInnerNameWidth);
    std::copy_n(buffer + kDigestOffset, kDigestSize, inner_digest_.begin());
    return true;
}

// Bytes past the first 16 are ignored; a shorter buffer fails before it is read.
bool InnerFileInformation::ValidateMD5Hash(unsigned char const* digest, unsigned int length) const {
    return length >= kDigestSize && std::equal(inner_digest_.begin(), inner_digest_.end(), digest);
}

// Builds into a local array and copies to `header` only on success, so a refused text leaves the
// caller's bytes untouched. The digest is computed after every field is written, so it covers the
// final bytes 0..111.
bool EncodeOuterHeader(OuterHeaderFields const& fields, HeaderBytes& header) {
    HeaderBytes bytes{};
    std::copy(std::begin(kOuterIdentity), std::end(kOuterIdentity), bytes.begin());
    EncodeBigEndian16(fields.version, &bytes[kOuterVersionOffset]);
    if (!EncodeTextField(fields.upgrade_name, kUpgradeNameWidth, &bytes[kUpgradeNameOffset]) ||
        !EncodeTextField(fields.release_name, kReleaseNameWidth, &bytes[kReleaseNameOffset]) ||
        !EncodeTextField(fields.file_date, kFileDateWidth, &bytes[kFileDateOffset]) ||
        !EncodeTextField(fields.auxiliary_text1, kAuxiliaryTextWidth,
                         &bytes[kAuxiliaryText1Offset]) ||
        !EncodeTextField(fields.auxiliary_text2, kAuxiliaryTextWidth,
                         &bytes[kAuxiliaryText2Offset])) {
        return false;
    }
    EncodeBigEndian32(fields.upgrade_id, &bytes[kUpgradeIdOffset]);
    EncodeBigEndian32(fields.auxiliary_word, &bytes[kAuxiliaryWordOffset]);
    EncodeBigEndian32(fields.data_size, &bytes[kDataSizeOffset]);
    Digest digest = Md5Of(bytes.data(), kDigestOffset);
    std::copy(digest.begin(), digest.end(), bytes.begin() + kDigestOffset);
    header = bytes;
    return true;
}

// Bytes 48..127 stay zero, digest included; only the name can cause a refusal.
bool EncodeInnerHeader(InnerHeaderFields const& fields, HeaderBytes& header) {
    HeaderBytes bytes{};
    std::copy(std::begin(kInnerIdentity), std::end(kInnerIdentity), bytes.begin());
    EncodeBigEndian32(fields.attribute_word1, &bytes[kAttributeWord1Offset]);
    EncodeBigEndian32(fields.attribute_word2, &bytes[kAttributeWord2Offset]);
    EncodeBigEndian32(fields.size, &bytes[kInnerSizeOffset]);
    if (!EncodeTextField(fields.name, kInnerNameWidth, &bytes[kInnerNameOffset])) return false;
    header = bytes;
    return true;
}

}  // namespace zel::upgradeFile
