// Test fixture: small ELF32 images with just the parts the validator check
// reads (header, program headers, ARM build attributes, loader, dynamic
// section, ABI tag), so each case changes one of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel::udtool::fixture {

// Every field defaults to a 32-bit little-endian ARM EABI5 executable with build attributes; a
// case changes one field to get the finding it wants.
struct ElfShape {
    std::uint8_t elf_class = 1;                 // 1: 32-bit, 2: 64-bit
    std::uint8_t data = 1;                      // 1: little-endian, 2: big-endian
    std::uint16_t type = 2;                     // ET_EXEC
    std::uint16_t machine = 40;                 // ARM
    std::uint32_t flags = 0x05000200;           // EABI5, soft float
    std::optional<std::uint32_t> cpu_arch = 4;  // ARMv5TE; none: no attributes section
    // When set, a Tag_FP_arch entry is written; when empty, it is left out.
    std::optional<std::uint32_t> fp_arch;
    std::string interpreter;  // PT_INTERP when not empty
    // Each name becomes a DT_NEEDED entry; any name, or pie, adds a dynamic segment.
    std::vector<std::string> needed;
    bool pie = false;
    // Written as a GNU ABI tag note: OS 0 followed by these three version parts.
    std::optional<std::array<std::uint32_t, 3>> abi_tag;
};

namespace detail {

// Writes the 16-bit value at `at`, low byte first unless `big`.
inline void Put16(std::string& image, std::size_t at, std::uint32_t value, bool big) {
    image[at + (big ? 1 : 0)] = static_cast<char>(value & 0xFF);
    image[at + (big ? 0 : 1)] = static_cast<char>(value >> 8 & 0xFF);
}

// Writes the 32-bit value at `at`, always lowest byte first.
inline void Put32(std::string& image, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) image[at + k] = static_cast<char>(value >> (8 * k) & 0xFF);
}

inline std::string Word(std::uint32_t value) {
    std::string bytes(4, '\0');
    Put32(bytes, 0, value);
    return bytes;
}

// Layout: "A", a length word that counts itself and the aeabi part, then a file subsection (tag 1
// plus a length word that counts the tag byte and itself). Without fp_arch the tags take 17 bytes,
// the file subsection 22, the vendor part 28, and the whole 33 with a length word of 32.
inline std::string Attributes(ElfShape const& shape) {
    // Tag_CPU_name (a text), Tag_CPU_arch, Tag_ARM_ISA_use, [Tag_FP_arch],
    // Tag_ABI_PCS_wchar_t, Tag_compatibility (a number and a text).
    std::string tags = std::string(
        "\x05"
        "5TE\0",
        5);
    // Called only when cpu_arch is set; each tag and value is a single byte, which reads as
    // ULEB128 only for values below 128.
    tags += "\x06" + std::string(1, static_cast<char>(*shape.cpu_arch));
    tags += "\x08\x01";
    if (shape.fp_arch) tags += "\x0a" + std::string(1, static_cast<char>(*shape.fp_arch));
    tags += "\x12\x04";
    tags += std::string("\x20\x01gnu\0", 6);
    std::string file = "\x01" + Word(static_cast<std::uint32_t>(5 + tags.size())) + tags;
    std::string vendor = std::string("aeabi\0", 6) + file;
    return "A" + Word(static_cast<std::uint32_t>(4 + vendor.size())) + vendor;
}

}  // namespace detail

// The single PT_LOAD maps file offset 0 here, so any file offset plus this value is its virtual
// address.
inline constexpr std::uint32_t kLoadAddress = 0x10000;

/// Header at 0, program headers at 52, then the parts, then the section
/// headers (a null one and the attributes). One PT_LOAD maps the whole file.
inline std::string BuildElf(ElfShape const& shape) {
    using detail::Put16;
    using detail::Put32;
    using detail::Word;
    bool const big = shape.data == 2;
    struct Segment {
        std::uint32_t type, offset, size;
    };
    std::vector<Segment> segments;
    std::string body;
    // One PT_LOAD always, plus one each for the interpreter, the dynamic section and the ABI note.
    // Example: abi_tag alone gives 2, so the parts start at 52 + 64 = 116.
    std::size_t const phnum = 1 + !shape.interpreter.empty() +
                              (!shape.needed.empty() || shape.pie) + shape.abi_tag.has_value();
    std::size_t const base = 52 + 32 * phnum;
    // Records a segment at the current end of the body, then pads the body to 4 bytes so the next
    // part stays aligned.
    auto append = [&](std::uint32_t type, std::string const& bytes) {
        segments.push_back({type, static_cast<std::uint32_t>(base + body.size()),
                            static_cast<std::uint32_t>(bytes.size())});
        body += bytes;
        while (body.size() % 4 != 0) body += '\0';
    };
    if (!shape.interpreter.empty()) append(3, shape.interpreter + std::string(1, '\0'));
    if (!shape.needed.empty() || shape.pie) {
        // The string table starts with a zero byte, so offset 0 is the empty name and the first
        // needed name sits at offset 1.
        std::string strings(1, '\0');
        std::string dynamic;
        for (auto const& name : shape.needed) {
            dynamic += Word(1) + Word(static_cast<std::uint32_t>(strings.size()));
            strings += name + std::string(1, '\0');
        }
        // DT_FLAGS_1 with DF_1_PIE marks the program as position-independent without changing
        // e_type.
        if (shape.pie) dynamic += Word(0x6ffffffb) + Word(0x08000000);
        std::size_t const strings_at = base + body.size();
        // The string table sits in the body but gets no segment of its own; DT_STRTAB below points
        // at it by virtual address.
        body += strings;
        while (body.size() % 4 != 0) body += '\0';
        dynamic += Word(5) + Word(static_cast<std::uint32_t>(kLoadAddress + strings_at));
        // DT_NULL ends the dynamic array.
        dynamic += Word(0) + Word(0);
        append(2, dynamic);
    }
    if (shape.abi_tag) {
        // Note header: name size 4, descriptor size 16, type 1, name GNU; the descriptor's first
        // word, 0, is the OS, followed by the three version parts.
        std::string note = Word(4) + Word(16) + Word(1) + std::string("GNU\0", 4) + Word(0);
        for (std::uint32_t part : *shape.abi_tag) note += Word(part);
        append(4, note);
    }
    std::size_t attributes_at = 0, attributes_size = 0;
    if (shape.cpu_arch) {
        std::string const attributes = detail::Attributes(shape);
        attributes_at = base + body.size();
        attributes_size = attributes.size();
        body += attributes;
        while (body.size() % 4 != 0) body += '\0';
    }
    std::size_t const shoff = base + body.size();
    // The two section headers (the null one and the attributes) exist only when there are
    // attributes; otherwise e_shoff and e_shnum are both written as 0.
    std::size_t const shnum = shape.cpu_arch ? 2 : 0;
    std::size_t const total = shoff + 40 * shnum;
    // Inserted first once the total is known, so the PT_LOAD heads the program headers and spans
    // the whole file, section headers included.
    segments.insert(segments.begin(), {1, 0, static_cast<std::uint32_t>(total)});

    std::string image(base, '\0');
    image.replace(0, 4,
                  "\x7f"
                  "ELF");
    image[4] = static_cast<char>(shape.elf_class);
    image[5] = static_cast<char>(shape.data);
    image[6] = 1;
    Put16(image, 16, shape.type, big);
    Put16(image, 18, shape.machine, big);
    // e_version is 1 and e_phoff is 52; e_entry at 24 and e_shstrndx at 50 stay zero.
    Put32(image, 20, 1);
    Put32(image, 28, 52);
    Put32(image, 32, shnum != 0 ? static_cast<std::uint32_t>(shoff) : 0);
    Put32(image, 36, shape.flags);
    Put16(image, 40, 52, false);
    Put16(image, 42, 32, false);
    Put16(image, 44, static_cast<std::uint32_t>(segments.size()), false);
    Put16(image, 46, 40, false);
    Put16(image, 48, static_cast<std::uint32_t>(shnum), false);
    // Fills p_type, p_offset, p_vaddr, p_filesz and p_memsz; p_paddr, p_flags and p_align stay
    // zero.
    for (std::size_t k = 0; k < segments.size(); ++k) {
        std::size_t const at = 52 + 32 * k;
        Put32(image, at, segments[k].type);
        Put32(image, at + 4, segments[k].offset);
        Put32(image, at + 8, kLoadAddress + segments[k].offset);
        Put32(image, at + 16, segments[k].size);
        Put32(image, at + 20, segments[k].size);
    }
    image += body;
    if (shnum != 0) {
        // Two 40-byte headers: the first stays zero as the null section, and the second gets type
        // SHT_ARM_ATTRIBUTES at 44, the offset at 56 and the size at 60.
        std::string sections(80, '\0');
        Put32(sections, 44, 0x70000003);
        Put32(sections, 56, static_cast<std::uint32_t>(attributes_at));
        Put32(sections, 60, static_cast<std::uint32_t>(attributes_size));
        image += sections;
    }
    return image;
}

}  // namespace zel::udtool::fixture
