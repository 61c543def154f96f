/*
 * Checks the header decoders and encoders against headers written byte by byte at fixed offsets,
 * so a mistake in the layout constants is not hidden by the code under test. The fixture routes
 * the upgrade log into g_log for each test and detaches it afterwards, which lets tests count the
 * lines a parse wrote. SealDigest recomputes the outer MD5 after edits; skipping it exercises the
 * digest refusal. Decoding, refusal order, text bounds, digest comparison and encoder refusals are
 * covered with table-driven cases.
 */
#include "container/container_format.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <cstring>
#include <string>
#include <vector>

#include "log/upgrade_log.h"

namespace zel::upgradeFile {
namespace {

// Cleared in SetUp, so each test sees only its own log lines.
std::vector<std::string> g_log;
bool CaptureLog(std::string const& text) {
    g_log.push_back(text);
    return true;
}

class ContainerFormatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_log.clear();
        upgrader::utils::SetLogSink(&CaptureLog);
    }
    // Detaching the sink stops later code from appending to g_log once the test is over.
    void TearDown() override { upgrader::utils::SetLogSink(nullptr); }
};

using Bytes = std::vector<unsigned char>;

// Copies no terminating zero; a shorter text relies on the header already being zero-filled.
void Put(Bytes& bytes, std::size_t offset, std::string const& text) {
    std::memcpy(&bytes[offset], text.data(), text.size());
}

// Same coverage as the parser: MD5 of bytes 0..111 written into 112..127.
void SealDigest(Bytes& header) { MD5(header.data(), 112, &header[112]); }

// An outer header written byte by byte at the documented offsets, so the
// decoder is checked against the layout rather than against our encoder.
Bytes HandMadeOuterHeader() {
    // Zero-filled so every text shorter than its field ends with a zero byte.
    Bytes h(128, 0);
    Bytes const identity = {0x55, 0xDE, 0xAD, 0xBE, 0xEF, 0x55};
    std::copy(identity.begin(), identity.end(), h.begin());
    // Version bytes 0x01 0x02 decode to 258.
    h[6] = 0x01;
    h[7] = 0x02;
    Put(h, 8, "Router upgrade");
    Put(h, 40, "R2.0.1");
    Put(h, 56, "20240131");  // fills its 8 bytes: no zero byte
    // Upgrade id 0xFFFFFFFF must come back as 4294967295, with no sign extension.
    h[64] = h[65] = h[66] = h[67] = 0xFF;
    Put(h, 68, "aux1");
    Put(h, 76, "aux-two!");
    // Auxiliary word 0x01020304; the next line sets data size 0x00010203.
    h[84] = 0x01, h[85] = 0x02, h[86] = 0x03, h[87] = 0x04;
    h[88] = 0x00, h[89] = 0x01, h[90] = 0x02, h[91] = 0x03;
    // Text in the reserved bytes 92..111: never decoded, but covered by the digest.
    Put(h, 92, "reserved bytes");
    SealDigest(h);
    return h;
}

Bytes HandMadeInnerHeader() {
    Bytes h(128, 0);
    h[0] = 0xF1, h[1] = 0xE2, h[2] = 0xD3, h[3] = 0xC4;
    h[4] = 0x80, h[7] = 0x01;                  // attribute word 1
    h[8] = 0x12, h[11] = 0x34;                 // attribute word 2
    h[13] = 0x01, h[14] = 0x00, h[15] = 0x05;  // size 65541
    // Twelve characters; the 20 zero bytes after them stay in Name().
    Put(h, 16, "fs-validator");
    // Past the name field, which ends at byte 48: reserved bytes the parser ignores.
    Put(h, 60, "reserved");
    // No real digest is needed, because the inner parser only stores these 16 bytes.
    for (int i = 0; i < 16; ++i) h[112 + i] = static_cast<unsigned char>(0xA0 + i);
    return h;
}

TEST_F(ContainerFormatTest, OuterHeaderDecodesBigEndianFieldsAndLogsFiveLines) {
    Bytes h = HandMadeOuterHeader();
    UpgradeFileInformation info;
    ASSERT_TRUE(info.ParseHeader(h.data(), 128)) << info.ErrorMessage();
    EXPECT_TRUE(info.Valid());
    EXPECT_EQ(info.Version(), 258);
    EXPECT_EQ(info.UpgradeName(), "Router upgrade");
    EXPECT_EQ(info.ReleaseName(), "R2.0.1");
    EXPECT_EQ(info.FileDate(), "20240131");
    EXPECT_EQ(info.UpgradeId(), 4294967295u);
    EXPECT_EQ(info.AuxiliaryText1(), "aux1");
    EXPECT_EQ(info.AuxiliaryText2(), "aux-two!");
    EXPECT_EQ(info.AuxiliaryWord(), 0x01020304u);
    EXPECT_EQ(info.FileSize(), 0x00010203u);
    EXPECT_EQ(info.HeaderSize(), 128u);
    EXPECT_TRUE(std::equal(info.HeaderDigest().begin(), info.HeaderDigest().end(), &h[112]));
    EXPECT_EQ(info.ErrorMessage(), "");
    // The five lines come in field order; auxiliary texts, word and data size are never logged.
    EXPECT_EQ(g_log, (std::vector<std::string>{"Version 258", "Upgrade Name: Router upgrade",
                                               "Release Name: R2.0.1", "File Date: 20240131",
                                               "Upgrade ID: 4294967295"}));
}

TEST_F(ContainerFormatTest, OuterTextFieldsEndAtTheirFirstZeroByte) {
    struct Case {
        char const* name;
        std::string field;  // the 32 bytes of the upgrade-name field
        std::string expected;
    };
    std::string const full(32, 'N');
    std::string zero_at_5 = full;
    zero_at_5[5] = '\0';
    Case const cases[] = {
        {"32 bytes without a zero are taken whole", full, full},
        {"zero at offset 5 gives five characters", zero_at_5, "NNNNN"},
        {"zero at offset 0 gives an empty name", std::string(32, '\0'), ""},
        {"bytes after the first zero are ignored", std::string("ab\0cd", 5) + std::string(27, 'x'),
         "ab"},
        {"no character-set conversion", std::string("\xC3\xA9\xFF", 3) + std::string(29, '\0'),
         "\xC3\xA9\xFF"},
    };
    for (auto const& c : cases) {
        Bytes h = HandMadeOuterHeader();
        // Overwrites all 32 bytes of the upgrade-name field and reseals, so only the text rule
        // decides the result.
        Put(h, 8, c.field);
        SealDigest(h);
        UpgradeFileInformation info;
        ASSERT_TRUE(info.ParseHeader(h.data(), 128)) << c.name;
        EXPECT_EQ(info.UpgradeName(), c.expected) << c.name;
        // The release name that follows is not run into.
        EXPECT_EQ(info.ReleaseName(), "R2.0.1") << c.name;
    }
}

// One case for a short buffer, six for identity bytes and one for each byte 6..127. The log count
// shows whether the parse reached field decoding: 0 for early refusals, 5 for digest refusals.
TEST_F(ContainerFormatTest, OuterHeaderRefusals) {
    struct Case {
        std::string name;
        std::size_t byte;  // byte to change; 128 = none
        unsigned int length;
        char const* error;
        std::size_t log_lines;
    };
    std::vector<Case> cases = {{"127 bytes", 128, 127, "Buffer is smaller than header size", 0}};
    for (std::size_t i = 0; i < 6; ++i) {
        cases.push_back(
            {"identity byte " + std::to_string(i), i, 128, "Header identity failed", 0});
    }
    // Every covered byte, reserved ones included, and the digest itself.
    for (std::size_t i = 6; i < 128; ++i) {
        // Bytes 112..127 fail as well, because a changed stored digest no longer matches the hash
        // of bytes 0..111.
        cases.push_back({"byte " + std::to_string(i), i, 128, "Header MD5 check failed", 5});
    }
    for (auto const& c : cases) {
        Bytes good = HandMadeOuterHeader();
        Bytes h = good;
        // Byte index 128 marks the short-length case, which keeps the header intact.
        if (c.byte < 128) h[c.byte] ^= 0x01;
        // A record holding an earlier accepted header shows which fields a refusal touches.
        UpgradeFileInformation info;
        ASSERT_TRUE(info.ParseHeader(good.data(), 128));
        g_log.clear();
        EXPECT_FALSE(info.ParseHeader(h.data(), c.length)) << c.name;
        EXPECT_EQ(info.ErrorMessage(), c.error) << c.name;
        EXPECT_EQ(g_log.size(), c.log_lines) << c.name;
        // Refusals before decoding leave version 258 from the earlier accepted parse.
        if (c.log_lines == 0) {
            EXPECT_EQ(info.Version(), 258) << c.name;
        }
    }
}

TEST_F(ContainerFormatTest, DigestFailureStillLeavesTheDecodedValues) {
    Bytes h = HandMadeOuterHeader();
    h[7] = 0x03;  // version 259, digest not recomputed
    UpgradeFileInformation info;
    // Any length of 128 or more is accepted; only the first 128 bytes are read.
    EXPECT_FALSE(info.ParseHeader(h.data(), 200));
    EXPECT_FALSE(info.Valid());
    // The unverified version is stored before the digest is compared.
    EXPECT_EQ(info.Version(), 259);
    EXPECT_EQ(info.FileSize(), 0x00010203u);
    ASSERT_EQ(g_log.size(), 5u);
    EXPECT_EQ(g_log[0], "Version 259");
}

// Records that were never parsed hold zero sizes, empty texts and all-zero digests.
TEST_F(ContainerFormatTest, DefaultRecordsAreEmpty) {
    UpgradeFileInformation outer;
    EXPECT_FALSE(outer.Valid());
    EXPECT_EQ(outer.FileSize(), 0u);
    EXPECT_EQ(outer.UpgradeName(), "");
    EXPECT_EQ(outer.HeaderDigest(), Digest{});
    InnerFile inner;
    EXPECT_EQ(inner.FileSize(), 0u);
    EXPECT_EQ(inner.Name(), "");
    EXPECT_EQ(inner.InnerDigest(), Digest{});
}

TEST_F(ContainerFormatTest, InnerHeaderDecodesAndKeepsTheWholeName) {
    Bytes h = HandMadeInnerHeader();
    InnerFile inner;
    ASSERT_TRUE(inner.ParseHeader(h.data(), 128)) << inner.ErrorMessage();
    // 0x80 in byte 4 and 0x01 in byte 7 decode to 0x80000001.
    EXPECT_EQ(inner.AttributeWord1(), 0x80000001u);
    EXPECT_EQ(inner.AttributeWord2(), 0x12000034u);
    EXPECT_EQ(inner.FileSize(), 65541u);
    // Twelve characters plus 20 zero bytes: the inner name is not cut at its first zero.
    EXPECT_EQ(inner.Name(), std::string("fs-validator") + std::string(20, '\0'));
    EXPECT_EQ(inner.Name().size(), 32u);
    EXPECT_TRUE(std::equal(inner.InnerDigest().begin(), inner.InnerDigest().end(), &h[112]));
    EXPECT_TRUE(g_log.empty());  // the inner parse logs nothing
}

TEST_F(ContainerFormatTest, InnerHeaderRefusals) {
    Bytes const good = HandMadeInnerHeader();
    {
        InnerFileInformation inner;
        EXPECT_FALSE(inner.ParseHeader(good.data(), 127));
        EXPECT_EQ(inner.ErrorMessage(), "Buffer is smaller than header size");
    }
    for (std::size_t i = 0; i < 4; ++i) {
        Bytes h = good;
        // Flips the top bit of one identity byte at a time.
        h[i] ^= 0x80;
        InnerFileInformation inner;
        EXPECT_FALSE(inner.ParseHeader(h.data(), 128)) << "identity byte " << i;
        EXPECT_EQ(inner.ErrorMessage(), "Internal file header identity failed");
        // The identity refusal comes before any field is decoded, so the size stays 0.
        EXPECT_EQ(inner.FileSize(), 0u);
    }
}

TEST_F(ContainerFormatTest, ValidateMD5HashNeedsSixteenEqualBytes) {
    Bytes h = HandMadeInnerHeader();
    InnerFile inner;
    ASSERT_TRUE(inner.ParseHeader(h.data(), 128));
    // The stored digest bytes 112..127, used as a caller's buffer.
    Bytes same(&h[112], &h[128]);
    Bytes longer = same;
    longer.insert(longer.end(), {1, 2, 3, 4});
    Bytes last_differs = same;
    last_differs[15] ^= 1;
    Bytes first_differs = same;
    first_differs[0] ^= 1;
    EXPECT_TRUE(inner.ValidateMD5Hash(same.data(), 16));
    // Bytes beyond the first 16 are ignored.
    EXPECT_TRUE(inner.ValidateMD5Hash(longer.data(), 20));
    // A length under 16 fails even though the bytes match.
    EXPECT_FALSE(inner.ValidateMD5Hash(same.data(), 15));
    EXPECT_FALSE(inner.ValidateMD5Hash(same.data(), 0));
    EXPECT_FALSE(inner.ValidateMD5Hash(last_differs.data(), 16));
    EXPECT_FALSE(inner.ValidateMD5Hash(first_differs.data(), 16));
}

TEST_F(ContainerFormatTest, EncodedOuterHeaderMatchesTheHandMadeLayout) {
    OuterHeaderFields fields;
    fields.version = 258;
    fields.upgrade_name = "Router upgrade";
    fields.release_name = "R2.0.1";
    fields.file_date = "20240131";
    fields.upgrade_id = 4294967295u;
    fields.auxiliary_text1 = "aux1";
    fields.auxiliary_text2 = "aux-two!";
    fields.auxiliary_word = 0x01020304u;
    fields.data_size = 0x00010203u;
    HeaderBytes encoded{};
    ASSERT_TRUE(EncodeOuterHeader(fields, encoded));
    Bytes expected = HandMadeOuterHeader();
    // The hand-made header has text in the reserved bytes 92..111, which the encoder leaves zero.
    // The expected bytes are cleared there and resealed.
    std::fill(expected.begin() + 92, expected.begin() + 112, 0);  // reserved bytes stay zero
    SealDigest(expected);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), expected);
}

TEST_F(ContainerFormatTest, EncodedInnerHeaderMatchesTheHandMadeLayout) {
    // The hand-made inner header's values, in field order.
    InnerHeaderFields fields{0x80000001u, 0x12000034u, 65541u, "fs-validator"};
    HeaderBytes encoded{};
    ASSERT_TRUE(EncodeInnerHeader(fields, encoded));
    Bytes expected = HandMadeInnerHeader();
    std::fill(expected.begin() + 60, expected.end(), 0);  // reserved and digest left zero
    EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), expected);
}

TEST_F(ContainerFormatTest, EncodersRefuseTextsWiderThanTheirFields) {
    struct Case {
        char const* name;
        OuterHeaderFields fields;
        bool fits;
    };
    // Default fields with one member changed by `set`; the empty texts elsewhere always fit.
    auto with = [](auto set) {
        OuterHeaderFields f;
        set(f);
        return f;
    };
    // Each field is tried at its width and one byte over; exactly full fits, because no
    // terminating zero is required.
    Case const cases[] = {
        {"name of 32", with([](auto& f) { f.upgrade_name.assign(32, 'n'); }), true},
        {"name of 33", with([](auto& f) { f.upgrade_name.assign(33, 'n'); }), false},
        {"release of 16", with([](auto& f) { f.release_name.assign(16, 'r'); }), true},
        {"release of 17", with([](auto& f) { f.release_name.assign(17, 'r'); }), false},
        {"date of 9", with([](auto& f) { f.file_date.assign(9, 'd'); }), false},
        {"aux text 1 of 9", with([](auto& f) { f.auxiliary_text1.assign(9, 'a'); }), false},
        {"aux text 2 of 9", with([](auto& f) { f.auxiliary_text2.assign(9, 'a'); }), false},
    };
    for (auto const& c : cases) {
        HeaderBytes out{};
        // Filled with 0xEE so a refusal can be shown to leave the output untouched.
        out.fill(0xEE);
        EXPECT_EQ(EncodeOuterHeader(c.fields, out), c.fits) << c.name;
        if (!c.fits) {
            EXPECT_EQ(out[0], 0xEE) << c.name << ": output written on refusal";
        }
    }
    HeaderBytes out{};
    // The inner name allows 32 bytes and refuses 33.
    EXPECT_TRUE(EncodeInnerHeader({0, 0, 0, std::string(32, 'x')}, out));
    EXPECT_FALSE(EncodeInnerHeader({0, 0, 0, std::string(33, 'x')}, out));
}

}  // namespace
}  // namespace zel::upgradeFile
