/*
 * Renders a parsed container's outer header and inner file table for udtool info, once as
 * column-aligned text and once as a single JSON object. Both walk the reader in the same order:
 * header fields first, then each inner file by index, with its data offset taken from DataOffsets
 * at that same index. Printable escapes raw bytes for a terminal and JsonString escapes them for
 * JSON; inner names are cut at their first zero byte before either.
 */
#include "udtool/describe.h"

#include <cstdio>
#include <string>

namespace zel::udtool {
namespace {

using zel::upgradeFile::Digest;
using zel::upgradeFile::InnerFile;
using zel::upgradeFile::UpgradeFile;

// Two lowercase hex digits per byte; the 3-byte buffer holds both digits and the terminating zero.
std::string Hex(Digest const& digest) {
    std::string text;
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// Always ten characters, e.g. 0x00000200 for 512; the 11 bytes leave room for the terminating
// zero.
std::string Word(std::uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned int>(value));
    return text;
}

// Pads on the right only and never truncates, so a value wider than its column pushes the rest of
// the row along.
std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::string Printable(std::string const& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        // Backslash is left out here and doubled below, so a literal \x in the bytes cannot be
        // read as an escape.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else if (c == '\\') {
            text += "\\\\";
        } else {
            // Controls, DEL and bytes 0x80 and above take four characters each, e.g. a line feed
            // becomes \x0a.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    return text;
}

std::string JsonString(std::string const& bytes) {
    std::string text = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char escaped[7];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            text += escaped;
        }
    }
    return text + "\"";
}

// When there is no zero byte, find returns npos and the whole name is kept.
std::string TrimmedInnerName(std::string const& name) { return name.substr(0, name.find('\0')); }

std::string DescribeText(UpgradeFile const& reader) {
    auto const& h = reader.Header();
    std::string text;
    auto line = [&text](char const* label, std::string const& value) {
        // Labels are padded to 18 columns; the longest, "Auxiliary text 1:", has 17 characters, so
        // all values start in the same column.
        text += Padded(label, 18) + value + "\n";
    };
    line("File:", Printable(reader.Path()));
    line("Version:", std::to_string(h.Version()));
    line("Upgrade name:", Printable(h.UpgradeName()));
    line("Release name:", Printable(h.ReleaseName()));
    line("File date:", Printable(h.FileDate()));
    line("Upgrade ID:", std::to_string(h.UpgradeId()));
    line("Auxiliary text 1:", Printable(h.AuxiliaryText1()));
    line("Auxiliary text 2:", Printable(h.AuxiliaryText2()));
    line("Auxiliary word:", Word(h.AuxiliaryWord()));
    line("Data size:", std::to_string(h.FileSize()));
    line("Header MD5:", Hex(h.HeaderDigest()));
    line("Inner files:", std::to_string(reader.InnerFileCount()));
    // The column widths follow the Padded widths used in the rows: 7, 12, 12, 13 and 13.
    text +=
        "\nIndex  Offset      Size        Attribute 1  Attribute 2  MD5"
        "                               Name\n";
    for (std::size_t k = 0; k < reader.InnerFileCount(); ++k) {
        InnerFile const& inner = *reader.InnerFileAt(k);
        text += Padded(std::to_string(k), 7) + Padded(std::to_string(reader.DataOffsets()[k]), 12) +
                Padded(std::to_string(inner.FileSize()), 12) +
                Padded(Word(inner.AttributeWord1()), 13) +
                Padded(Word(inner.AttributeWord2()), 13) + Hex(inner.InnerDigest()) + "  " +
                Printable(TrimmedInnerName(inner.Name())) + "\n";
    }
    return text;
}

std::string DescribeJson(UpgradeFile const& reader) {
    auto const& h = reader.Header();
    std::string json = "{";
    json += "\"path\":" + JsonString(reader.Path());
    json += ",\"version\":" + std::to_string(h.Version());
    json += ",\"upgrade_name\":" + JsonString(h.UpgradeName());
    json += ",\"release_name\":" + JsonString(h.ReleaseName());
    json += ",\"file_date\":" + JsonString(h.FileDate());
    json += ",\"upgrade_id\":" + std::to_string(h.UpgradeId());
    json += ",\"auxiliary_text1\":" + JsonString(h.AuxiliaryText1());
    json += ",\"auxiliary_text2\":" + JsonString(h.AuxiliaryText2());
    // The auxiliary word and the attribute words are written as decimal numbers here, whereas the
    // text form shows them as 0x%08x.
    json += ",\"auxiliary_word\":" + std::to_string(h.AuxiliaryWord());
    json += ",\"data_size\":" + std::to_string(h.FileSize());
    json += ",\"header_md5\":\"" + Hex(h.HeaderDigest()) + "\"";
    json += ",\"inner_files\":[";
    for (std::size_t k = 0; k < reader.InnerFileCount(); ++k) {
        InnerFile const& inner = *reader.InnerFileAt(k);
        if (k > 0) json += ",";
        json += "{\"index\":" + std::to_string(k);
        json += ",\"offset\":" + std::to_string(reader.DataOffsets()[k]);
        json += ",\"size\":" + std::to_string(inner.FileSize());
        json += ",\"name\":" + JsonString(TrimmedInnerName(inner.Name()));
        json += ",\"attribute_word1\":" + std::to_string(inner.AttributeWord1());
        json += ",\"attribute_word2\":" + std::to_string(inner.AttributeWord2());
        json += ",\"md5\":\"" + Hex(inner.InnerDigest()) + "\"}";
    }
    // Closes the inner file array and the object, with a trailing line feed like the text form.
    return json + "]}\n";
}

}  // namespace zel::udtool
