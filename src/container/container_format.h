// The upgrade container format: the byte layout of the outer and inner
// headers, the records that hold a decoded header (UpgradeFileInformation,
// InnerFileInformation, InnerFile) and the header encoders that udtool uses
// to write containers. UpgradeFile (upgrade_file.h) walks containers on disk.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zel::upgradeFile {

/// The outer header and every inner header are this long.
inline constexpr unsigned int kHeaderSize = 128;
/// Both headers end with an MD5 digest that covers the bytes before it.
inline constexpr unsigned int kDigestOffset = 112;
inline constexpr unsigned int kDigestSize = 16;
using Digest = std::array<unsigned char, kDigestSize>;
using HeaderBytes = std::array<unsigned char, kHeaderSize>;

inline constexpr unsigned char kOuterIdentity[] = {0x55, 0xDE, 0xAD, 0xBE, 0xEF, 0x55};
inline constexpr unsigned char kInnerIdentity[] = {0xF1, 0xE2, 0xD3, 0xC4};

// Outer header: field offsets and widths.
inline constexpr unsigned int kOuterVersionOffset = 6;
inline constexpr unsigned int kUpgradeNameOffset = 8;
inline constexpr unsigned int kUpgradeNameWidth = 32;
inline constexpr unsigned int kReleaseNameOffset = 40;
inline constexpr unsigned int kReleaseNameWidth = 16;
inline constexpr unsigned int kFileDateOffset = 56;
inline constexpr unsigned int kFileDateWidth = 8;
inline constexpr unsigned int kUpgradeIdOffset = 64;
inline constexpr unsigned int kAuxiliaryText1Offset = 68;
inline constexpr unsigned int kAuxiliaryText2Offset = 76;
inline constexpr unsigned int kAuxiliaryTextWidth = 8;
inline constexpr unsigned int kAuxiliaryWordOffset = 84;
inline constexpr unsigned int kDataSizeOffset = 88;

// Inner header: field offsets and widths.
inline constexpr unsigned int kAttributeWord1Offset = 4;
inline constexpr unsigned int kAttributeWord2Offset = 8;
inline constexpr unsigned int kInnerSizeOffset = 12;
inline constexpr unsigned int kInnerNameOffset = 16;
inline constexpr unsigned int kInnerNameWidth = 32;

/// All integers in a container are big-endian, whatever the host's order.
std::uint16_t DecodeBigEndian16(unsigned char const* bytes);
std::uint32_t DecodeBigEndian32(unsigned char const* bytes);
void EncodeBigEndian16(std::uint16_t value, unsigned char* bytes);
void EncodeBigEndian32(std::uint32_t value, unsigned char* bytes);

/// A text field's value: its bytes up to the first zero byte, or all of them.
std::string DecodeTextField(unsigned char const* field, unsigned int width);

/// The values of an outer header: what the record decodes and what pack encodes.
struct OuterHeaderFields {
    std::uint16_t version = 0;
    std::string upgrade_name;
    std::string release_name;
    std::string file_date;
    std::uint32_t upgrade_id = 0;
    std::string auxiliary_text1;
    std::string auxiliary_text2;
    std::uint32_t auxiliary_word = 0;
    std::uint32_t data_size = 0;
};

/// The decoded outer header.
class UpgradeFileInformation {
  public:
    /// Decodes the first 128 of `length` bytes. Logs the five identifying
    /// fields before the digest is checked, so a refused header still shows
    /// in the upgrade log what it claimed to be.
    bool ParseHeader(unsigned char const* buffer, unsigned int length);
    unsigned int HeaderSize() const { return kHeaderSize; }
    /// Sum of the inner files' data sizes, inner headers not counted.
    unsigned int FileSize() const { return fields_.data_size; }

    bool Valid() const { return valid_; }
    std::uint16_t Version() const { return fields_.version; }
    std::string const& UpgradeName() const { return fields_.upgrade_name; }
    std::string const& ReleaseName() const { return fields_.release_name; }
    std::string const& FileDate() const { return fields_.file_date; }
    std::uint32_t UpgradeId() const { return fields_.upgrade_id; }
    std::string const& AuxiliaryText1() const { return fields_.auxiliary_text1; }
    std::string const& AuxiliaryText2() const { return fields_.auxiliary_text2; }
    std::uint32_t AuxiliaryWord() const { return fields_.auxiliary_word; }
    Digest const& HeaderDigest() const { return header_digest_; }
    std::string const& ErrorMessage() const { return error_; }

  private:
    bool valid_ = false;
    OuterHeaderFields fields_;
    Digest header_digest_{};
    std::string error_;
};

/// The decoded inner header. Its digest also covers the inner file's data,
/// which the record never reads: the reader hashes it and asks ValidateMD5Hash.
class InnerFileInformation {
  public:
    bool ParseHeader(unsigned char const* buffer, unsigned int length);
    /// True when `length` >= 16 and the first 16 bytes equal the stored digest.
    bool ValidateMD5Hash(unsigned char const* digest, unsigned int length) const;
    unsigned int FileSize() const { return size_; }

    std::uint32_t AttributeWord1() const { return attribute_word1_; }
    std::uint32_t AttributeWord2() const { return attribute_word2_; }
    /// Always 32 bytes once parsed, zero bytes included.
    std::string const& Name() const { return name_; }
    Digest const& InnerDigest() const { return inner_digest_; }
    std::string const& ErrorMessage() const { return error_; }

  private:
    std::uint32_t attribute_word1_ = 0;
    std::uint32_t attribute_word2_ = 0;
    std::uint32_t size_ = 0;
    std::string name_;
    Digest inner_digest_{};
    std::string error_;
};

/// What the reader keeps for each verified inner file.
class InnerFile : public InnerFileInformation {};

/// A complete outer header, digest included. False when a text is longer
/// than its field (a text that fills its field exactly has no zero byte).
bool EncodeOuterHeader(OuterHeaderFields const& fields, HeaderBytes& header);

/// The values of an inner header, for writing one.
struct InnerHeaderFields {
    std::uint32_t attribute_word1 = 0;
    std::uint32_t attribute_word2 = 0;
    std::uint32_t size = 0;
    std::string name;  ///< at most 32 bytes, zero-filled
};

/// An inner header with a zero digest: the digest covers the data too, so the
/// writer fills bytes 112..127 once the data has been hashed. False when the
/// name is longer than 32 bytes.
bool EncodeInnerHeader(InnerHeaderFields const& fields, HeaderBytes& header);

}  // namespace zel::upgradeFile
