// Arbitrary bytes to both header decoders: what they accept must encode back
// to the same header, and what they keep must be what the bytes say.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "container/container_format.h"
#include "log/upgrade_log.h"

namespace {

using namespace zel::upgradeFile;

// Installed as the log sink so decoder messages are dropped instead of being written anywhere.
bool DiscardLog(std::string const&) { return true; }

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Follows the decoder's order of rejection: too short, then wrong identity, then digest mismatch;
// from the identity on, the fields must hold what the bytes say even when the digest fails.
void CheckOuter(uint8_t const* data, unsigned int length) {
    UpgradeFileInformation outer;
    bool ok = outer.ParseHeader(data, length);
    Check(ok == outer.Valid());
    // A buffer shorter than one header must be refused before any field is read.
    if (length < kHeaderSize) {
        Check(!ok && outer.ErrorMessage() == "Buffer is smaller than header size");
        return;
    }
    if (std::memcmp(data, kOuterIdentity, sizeof kOuterIdentity) != 0) {
        Check(!ok && outer.ErrorMessage() == "Header identity failed");
        return;
    }
    // The kept name is the name field cut at its first NUL, or the whole field when it has none.
    Check(outer.UpgradeName().size() <= kUpgradeNameWidth);
    Check(outer.UpgradeName().find('\0') == std::string::npos);
    Check(std::memcmp(outer.UpgradeName().data(), data + kUpgradeNameOffset,
                      outer.UpgradeName().size()) == 0);
    // The size field is stored big-endian.
    Check(outer.FileSize() == DecodeBigEndian32(data + kDataSizeOffset));
    Check(std::memcmp(outer.HeaderDigest().data(), data + kDigestOffset, kDigestSize) == 0);
    // Once the identity matches, a digest mismatch is the only reason left to reject the header.
    if (!ok) {
        Check(outer.ErrorMessage() == "Header MD5 check failed");
        return;
    }
    // Accepted: the values re-encode into a header that decodes the same.
    OuterHeaderFields fields{outer.Version(),        outer.UpgradeName(),   outer.ReleaseName(),
                             outer.FileDate(),       outer.UpgradeId(),     outer.AuxiliaryText1(),
                             outer.AuxiliaryText2(), outer.AuxiliaryWord(), outer.FileSize()};
    // Zero-filled so bytes the encoder does not set are defined.
    HeaderBytes encoded{};
    Check(EncodeOuterHeader(fields, encoded));
    UpgradeFileInformation again;
    // The re-encoded header must pass the decoder's digest check, so the encoder has to write a
    // digest the decoder accepts.
    Check(again.ParseHeader(encoded.data(), kHeaderSize));
    Check(again.Version() == outer.Version() && again.UpgradeName() == outer.UpgradeName() &&
          again.ReleaseName() == outer.ReleaseName() && again.FileDate() == outer.FileDate() &&
          again.UpgradeId() == outer.UpgradeId() &&
          again.AuxiliaryText1() == outer.AuxiliaryText1() &&
          again.AuxiliaryText2() == outer.AuxiliaryText2() &&
          again.AuxiliaryWord() == outer.AuxiliaryWord() && again.FileSize() == outer.FileSize());
}

// The inner decoder checks no digest while parsing: any header with the right identity and length
// is accepted.
void CheckInner(uint8_t const* data, unsigned int length) {
    InnerFile inner;
    bool ok = inner.ParseHeader(data, length);
    if (length < kHeaderSize) {
        Check(!ok && inner.ErrorMessage() == "Buffer is smaller than header size");
        return;
    }
    if (std::memcmp(data, kInnerIdentity, sizeof kInnerIdentity) != 0) {
        Check(!ok && inner.ErrorMessage() == "Internal file header identity failed");
        return;
    }
    // Unlike the outer name, the inner name keeps the full field width, embedded NULs included.
    Check(ok && inner.Name().size() == kInnerNameWidth);
    HeaderBytes encoded{};
    Check(EncodeInnerHeader(
        {inner.AttributeWord1(), inner.AttributeWord2(), inner.FileSize(), inner.Name()}, encoded));
    // Only the bytes up to the end of the name field are compared; everything after it in the
    // header is left out.
    Check(std::memcmp(encoded.data(), data, kInnerNameOffset + kInnerNameWidth) == 0);
    // The digest stored in the header must validate against itself, and a length one byte short
    // must be refused.
    Check(inner.ValidateMD5Hash(data + kDigestOffset, kDigestSize));
    Check(!inner.ValidateMD5Hash(data + kDigestOffset, kDigestSize - 1));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zel::upgrader::utils::SetLogSink(&DiscardLog);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    // The decoders take an unsigned int length, so inputs longer than its maximum are clamped to
    // it.
    auto length = static_cast<unsigned int>(size < std::numeric_limits<unsigned int>::max()
                                                ? size
                                                : std::numeric_limits<unsigned int>::max());
    CheckOuter(data, length);
    CheckInner(data, length);
    // The second header of a container, as the reader would see it.
    if (size > kHeaderSize) CheckInner(data + kHeaderSize, length - kHeaderSize);
    return 0;
}
