/*
 * Decides whether a byte string can run as a validator program on the router, returning a
 * ValidatorProgram with a runnable flag, a description and any warnings. InspectValidator
 * dispatches on the leading bytes: ELF files go to InspectElf, "#!" scripts go to InspectScript,
 * and everything else is refused. InspectElf checks the header in a fixed order: class, byte
 * order, type, machine, EABI version, then float ABI. It then reads the ARM build attributes
 * (ReadAttributes, ParseAeabi), the program headers (Segments), the dynamic section (ReadDynamic)
 * and the GNU ABI tag note (AbiTag). View's readers do no bounds checks, so callers guard ranges
 * with Has. The only exception is the fixed header fields, which are covered by InspectElf's
 * 52-byte minimum.
 */
#include "udtool/validator_program.h"

#include <cstdint>
#include <optional>

namespace zel::udtool {
namespace {

// The router: Linux 2.6.35 on an ARM926EJ-S, which implements ARMv5TEJ
// (ARMv5TE plus the Jazelle branch) and has no floating-point unit.
constexpr unsigned kRouterKernel[] = {2, 6, 35};
// Index of "ARMv5TEJ" in kCpuArchNames; any larger Tag_CPU_arch is refused.
constexpr std::uint32_t kRouterCpuArch = 5;  // Tag_CPU_arch ARMv5TEJ

// Tag_CPU_arch values of the ARM build attributes, in value order.
constexpr char const* kCpuArchNames[] = {
    "pre-ARMv4",
    "ARMv4",
    "ARMv4T",
    "ARMv5T",
    "ARMv5TE",
    "ARMv5TEJ",
    "ARMv6",
    "ARMv6KZ",
    "ARMv6T2",
    "ARMv6K",
    "ARMv7",
    "ARMv6-M",
    "ARMv6S-M",
    "ARMv7E-M",
    "ARMv8-A",
    "ARMv8-R",
    "ARMv8-M.baseline",
    "ARMv8-M.mainline",
};

struct Machine {
    std::uint16_t id;
    char const* name;
};
constexpr Machine kMachines[] = {{3, "x86"},     {8, "MIPS"},      {20, "PowerPC"}, {40, "ARM"},
                                 {62, "x86-64"}, {183, "AArch64"}, {243, "RISC-V"}};

constexpr std::uint16_t kMachineArm = 40;
constexpr std::uint16_t kTypeRelocatable = 1, kTypeExecutable = 2, kTypeShared = 3, kTypeCore = 4;
constexpr std::uint32_t kPtLoad = 1, kPtDynamic = 2, kPtInterp = 3, kPtNote = 4;
constexpr std::uint32_t kShtArmAttributes = 0x70000003;
constexpr std::uint32_t kEfArmAbiFloatHard = 0x400;
constexpr std::int32_t kDtNeeded = 1, kDtStrtab = 5, kDtFlags1 = 0x6ffffffb;
constexpr std::uint32_t kDf1Pie = 0x08000000;
constexpr std::uint32_t kNtGnuAbiTag = 1;
// Every fixed header field read below, up to e_shnum at 48..49, lies inside these 52 bytes, so
// InspectElf's size check is what lets those reads skip Has.
constexpr std::size_t kElf32HeaderSize = 52;
/// The 2.6.35 kernel reads this much of a "#!" line.
constexpr std::size_t kKernelInterpreterLine = 127;

// Linear search. Unknown ids become text, so 999 yields "machine 999".
std::string MachineName(std::uint16_t id) {
    for (auto const& m : kMachines) {
        if (m.id == id) return m.name;
    }
    return "machine " + std::to_string(id);
}

// The tag indexes the table directly: 5 yields "ARMv5TEJ", and 40 yields "architecture tag 40".
std::string CpuArchName(std::uint32_t tag) {
    return tag < std::size(kCpuArchNames) ? kCpuArchNames[tag]
                                          : "architecture tag " + std::to_string(tag);
}

/// A bounds-checked view of the file; ELF32 little-endian fields.
class View {
  public:
    explicit View(std::string_view bytes) : bytes_(bytes) {}
    // Compares against size minus at only after checking at <= size, so at + length is never
    // formed and cannot wrap. Example: size 100, at 96, length 8 gives 8 <= 4, which is false.
    bool Has(std::uint64_t at, std::uint64_t length) const {
        return at <= bytes_.size() && length <= bytes_.size() - at;
    }
    std::uint8_t U8(std::uint64_t at) const { return static_cast<std::uint8_t>(bytes_[at]); }
    // The big-endian form is used only for e_machine, before InspectElf refuses big-endian files.
    std::uint16_t U16(std::uint64_t at, bool big = false) const {
        return big ? static_cast<std::uint16_t>(U8(at) << 8 | U8(at + 1))
                   : static_cast<std::uint16_t>(U8(at) | U8(at + 1) << 8);
    }
    std::uint32_t U32(std::uint64_t at) const {
        return static_cast<std::uint32_t>(U8(at)) | static_cast<std::uint32_t>(U8(at + 1)) << 8 |
               static_cast<std::uint32_t>(U8(at + 2)) << 16 |
               static_cast<std::uint32_t>(U8(at + 3)) << 24;
    }
    /// The zero-terminated text at `at`, or nothing when it runs off the end.
    std::optional<std::string> Text(std::uint64_t at) const {
        // An offset pointing at a NUL yields an empty string, not nothing.
        if (at >= bytes_.size()) return std::nullopt;
        auto end = bytes_.find('\0', at);
        if (end == std::string_view::npos) return std::nullopt;
        return std::string(bytes_.substr(at, end - at));
    }
    std::string_view Range(std::uint64_t at, std::uint64_t length) const {
        return bytes_.substr(at, length);
    }

  private:
    std::string_view bytes_;
};

struct Segment {
    std::uint32_t type, offset, vaddr, filesz;
};

// Reads e_phoff (28), e_phentsize (42) and e_phnum (44), then p_type, p_offset, p_vaddr and
// p_filesz at entry offsets 0, 4, 8 and 16. Entries smaller than 32 bytes cannot hold those
// fields, so none are returned. The list is cut at the first entry that runs past the file.
std::vector<Segment> Segments(View const& elf) {
    std::uint32_t const phoff = elf.U32(28);
    std::uint16_t const entsize = elf.U16(42), count = elf.U16(44);
    std::vector<Segment> segments;
    if (entsize < 32) return segments;
    for (std::uint32_t k = 0; k < count; ++k) {
        // 64-bit arithmetic, so a large phoff plus k * entsize cannot wrap back into the file.
        std::uint64_t const at = phoff + std::uint64_t{k} * entsize;
        if (!elf.Has(at, 32)) break;
        segments.push_back({elf.U32(at), elf.U32(at + 4), elf.U32(at + 8), elf.U32(at + 16)});
    }
    return segments;
}

/// The file offset of a virtual address inside a loaded segment.
std::optional<std::uint64_t> FileOffset(std::vector<Segment> const& segments,
                                        std::uint32_t address) {
    for (auto const& s : segments) {
        // The subtraction happens only after address >= vaddr, and only the file-backed part
        // counts. Example: vaddr 0x8000, offset 0, filesz 0x1000 maps 0x8234 to 0x234; an address
        // past filesz maps to nothing.
        if (s.type == kPtLoad && address >= s.vaddr && address - s.vaddr < s.filesz) {
            return std::uint64_t{s.offset} + (address - s.vaddr);
        }
    }
    return std::nullopt;
}

struct Dynamic {
    std::vector<std::string> needed;
    bool pie = false;
};

// Collects DT_NEEDED string offsets and DT_STRTAB during the scan and resolves names only
// afterwards, since the table entry may follow the entries that use it. DT_STRTAB is a virtual
// address, hence FileOffset.
Dynamic ReadDynamic(View const& elf, std::vector<Segment> const& segments) {
    Dynamic dynamic;
    std::vector<std::uint32_t> needed_offsets;
    std::optional<std::uint32_t> strtab;
    for (auto const& s : segments) {
        if (s.type != kPtDynamic) continue;
        // Entries are 8 bytes (tag, value); a DT_NULL tag ends the section early.
        for (std::uint64_t at = s.offset; at + 8 <= std::uint64_t{s.offset} + s.filesz; at += 8) {
            if (!elf.Has(at, 8)) break;
            auto const tag = static_cast<std::int32_t>(elf.U32(at));
            std::uint32_t const value = elf.U32(at + 4);
            if (tag == 0) break;
            if (tag == kDtNeeded) needed_offsets.push_back(value);
            if (tag == kDtStrtab) strtab = value;
            if (tag == kDtFlags1 && (value & kDf1Pie) != 0) dynamic.pie = true;
        }
    }
    auto const table = strtab ? FileOffset(segments, *strtab) : std::nullopt;
    for (std::uint32_t offset : needed_offsets) {
        auto name = table ? elf.Text(*table + offset) : std::nullopt;
        // An unresolvable name still gets a placeholder, so each DT_NEEDED entry stays listed.
        dynamic.needed.push_back(name ? *name : "(unreadable name)");
    }
    return dynamic;
}

// Takes 7 bits per byte, low group first, and stops after a byte without the high bit or at end.
// It advances `at` past the bytes used and drops bits beyond 32. Example: E5 8E 26 gives 101 +
// 14*128 + 38*16384 = 624485.
std::uint32_t Uleb128(View const& elf, std::uint64_t& at, std::uint64_t end) {
    std::uint32_t value = 0;
    for (unsigned shift = 0; at < end; shift += 7) {
        std::uint8_t const byte = elf.U8(at++);
        if (shift < 32) value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) break;
    }
    return value;
}

struct Attributes {
    std::optional<std::uint32_t> cpu_arch;
    std::optional<std::uint32_t> fp_arch;
};

/// Tag_CPU_arch (6) and Tag_FP_arch (10) from the file-wide "aeabi" attributes.
void ParseAeabi(View const& elf, std::uint64_t at, std::uint64_t end, Attributes& attributes) {
    // The length counts from the tag byte, so stop = start + length; 5 is the smallest possible
    // value (1-byte tag plus 4-byte length). Scopes other than 1 are skipped whole by at = stop.
    while (at + 5 <= end) {  // a sub-subsection: tag, 32-bit length, attributes
        std::uint64_t const start = at;
        std::uint32_t const scope = Uleb128(elf, at, end);
        if (at + 4 > end) return;
        std::uint32_t const length = elf.U32(at);
        at += 4;
        std::uint64_t const stop = start + length;
        if (length < 5 || stop > end) return;
        while (scope == 1 && at < stop) {  // Tag_File
            std::uint32_t const tag = Uleb128(elf, at, stop);
            // Tags below 32 are numbers but for the two CPU names; above,
            // odd tags are texts.
            bool const text = tag == 4 || tag == 5 || (tag > 32 && tag % 2 == 1);
            // Its leading number is consumed here, and its text is then skipped below like any
            // text tag.
            if (tag == 32) Uleb128(elf, at, stop);  // Tag_compatibility: a number, then text
            if (text || tag == 32) {
                while (at < stop && elf.U8(at) != 0) ++at;
                // Steps over the terminating NUL.
                ++at;
                continue;
            }
            std::uint32_t const value = Uleb128(elf, at, stop);
            // A repeated tag overwrites the earlier value.
            if (tag == 6) attributes.cpu_arch = value;
            if (tag == 10) attributes.fp_arch = value;
        }
        at = stop;
    }
}

// Reads e_shoff (32), e_shentsize (46) and e_shnum (48), and uses the first SHT_ARM_ATTRIBUTES
// section, with sh_offset at 16 and sh_size at 20. Returns nothing when there are no section
// headers, a header runs off the file, or the section is empty or lacks format version 'A'. A
// valid section without "aeabi" data yields empty attributes.
std::optional<Attributes> ReadAttributes(View const& elf) {
    std::uint32_t const shoff = elf.U32(32);
    std::uint16_t const entsize = elf.U16(46), count = elf.U16(48);
    if (shoff == 0 || entsize < 40) return std::nullopt;
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint64_t const header = shoff + std::uint64_t{k} * entsize;
        if (!elf.Has(header, 40)) return std::nullopt;
        if (elf.U32(header + 4) != kShtArmAttributes) continue;
        std::uint64_t at = elf.U32(header + 16);
        std::uint64_t const end = at + elf.U32(header + 20);
        if (!elf.Has(at, end - at) || end == at || elf.U8(at) != 'A') return std::nullopt;
        ++at;
        Attributes attributes;
        while (at + 4 <= end) {  // a vendor subsection: 32-bit length, vendor name, contents
            std::uint32_t const length = elf.U32(at);
            // Each vendor length includes its own 4 bytes. A bad length ends the scan but keeps
            // what was already found.
            if (length < 4 || at + length > end) break;
            auto const vendor = elf.Text(at + 4);
            if (vendor && *vendor == "aeabi") {
                // The vendor's data begins after the name's NUL.
                ParseAeabi(elf, at + 4 + vendor->size() + 1, at + length, attributes);
            }
            at += length;
        }
        return attributes;
    }
    return std::nullopt;
}

/// The lowest Linux release the program's C library was built for (its GNU
/// ABI tag), as major, minor, patch.
std::optional<std::vector<unsigned>> AbiTag(View const& elf, std::vector<Segment> const& segments) {
    for (auto const& s : segments) {
        if (s.type != kPtNote) continue;
        std::uint64_t at = s.offset;
        std::uint64_t const end = std::uint64_t{s.offset} + s.filesz;
        while (at + 12 <= end && elf.Has(at, 12)) {
            std::uint32_t const namesz = elf.U32(at), descsz = elf.U32(at + 4),
                                type = elf.U32(at + 8);
            std::uint64_t const name = at + 12;
            // (n + 3) & ~3 rounds up to a multiple of 4, so 5 becomes 8.
            std::uint64_t const desc = name + ((namesz + 3u) & ~3u);
            if (type == kNtGnuAbiTag && namesz == 4 && descsz >= 16 && elf.Has(desc, 16) &&
                elf.Range(name, 4) == std::string_view("GNU\0", 4) && elf.U32(desc) == 0) {
                return std::vector<unsigned>{elf.U32(desc + 4), elf.U32(desc + 8),
                                             elf.U32(desc + 12)};
            }
            at = desc + ((descsz + 3u) & ~3u);
        }
    }
    return std::nullopt;
}

// Example: {"libc.so.6", "libm.so.6"} yields "libc.so.6, libm.so.6".
std::string Joined(std::vector<std::string> const& items) {
    std::string text;
    for (auto const& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// A refusal is not runnable and carries no warnings.
ValidatorProgram Refused(std::string description) { return {false, std::move(description), {}}; }

ValidatorProgram InspectElf(View const& elf, std::size_t size) {
    if (size < kElf32HeaderSize) return Refused("a truncated ELF file");
    // e_ident[4] is the class (1 for 32-bit, 2 for 64-bit) and e_ident[5] the byte order (1
    // little, 2 big). e_machine is read in the file's own order so the refusal message names the
    // right machine.
    std::uint8_t const elf_class = elf.U8(4), data = elf.U8(5);
    bool const big = data == 2;
    std::string const machine = MachineName(elf.U16(18, big));
    if (elf_class == 2) return Refused("a 64-bit ELF program for " + machine);
    if (elf_class != 1 || (data != 1 && data != 2)) return Refused("an ELF file of unknown kind");
    if (big) {
        return Refused("a big-endian ELF program for " + machine +
                       ": the router runs little-endian programs");
    }
    std::uint16_t const type = elf.U16(16);
    if (type == kTypeRelocatable) return Refused("an ELF object file, not a linked program");
    if (type == kTypeCore) return Refused("an ELF core dump, not a program");
    if (type != kTypeExecutable && type != kTypeShared)
        return Refused("an ELF file of unknown type");
    // Read little-endian, which is correct here because big-endian files were refused above.
    if (elf.U16(18) != kMachineArm)
        return Refused("an ELF program for " + machine + ", not for ARM");

    std::uint32_t const flags = elf.U32(36);
    // The EABI version is the top byte of e_flags, so 0x05000200 gives 5.
    std::uint32_t const eabi = flags >> 24;
    if (eabi == 0) {
        return Refused(
            "an ARM program for the old ABI, not EABI: the router's kernel runs EABI "
            "programs");
    }
    if (eabi != 4 && eabi != 5) {
        return Refused("an ARM program of unknown EABI version " + std::to_string(eabi));
    }
    if ((flags & kEfArmAbiFloatHard) != 0) {
        return Refused(
            "an ARM program for the hard-float ABI: it needs a floating-point unit, "
            "which the router's ARM926 lacks");
    }

    // Warnings collect here, while runnable stays false until every check has passed.
    ValidatorProgram program;
    auto const attributes = ReadAttributes(elf);
    std::string arch = "an unknown architecture";
    // A known architecture newer than ARMv5TEJ refuses, but missing attributes only warn.
    if (attributes && attributes->cpu_arch) {
        arch = CpuArchName(*attributes->cpu_arch);
        if (*attributes->cpu_arch > kRouterCpuArch) {
            return Refused("an ARM program built for " + arch +
                           ": the router's ARM926 runs ARMv5TE programs");
        }
    } else {
        program.warnings.push_back(
            "it carries no ARM build attributes, so its architecture cannot be told: the "
            "router's ARM926 runs ARMv5TE programs (-march=armv5te)");
    }
    // A missing Tag_FP_arch counts as 0, meaning no VFP.
    if (attributes && attributes->fp_arch.value_or(0) != 0) {
        return Refused(
            "an ARM program with floating-point (VFP) instructions, which the "
            "router's ARM926 lacks");
    }

    auto const segments = Segments(elf);
    std::string interpreter;
    // A later PT_INTERP replaces an earlier one, and the path is cut at its first NUL.
    for (auto const& s : segments) {
        if (s.type == kPtInterp && elf.Has(s.offset, s.filesz)) {
            interpreter = std::string(elf.Range(s.offset, s.filesz));
            interpreter = interpreter.substr(0, interpreter.find('\0'));
        }
    }
    Dynamic const dynamic = ReadDynamic(elf, segments);
    std::string const what = "an ARM EABI" + std::to_string(eabi) + " program for " + arch + ", ";
    // A named loader means dynamic. A shared object with no loader and no PIE flag is a library.
    // Anything else, including static PIE, is described as static.
    if (!interpreter.empty()) {
        program.description = what + "dynamically linked: it needs the loader " + interpreter +
                              (dynamic.needed.empty() ? "" : " and " + Joined(dynamic.needed)) +
                              " on the router";
    } else if (type == kTypeShared && !dynamic.pie) {
        return Refused("an ARM shared library, not a program: it names no loader");
    } else {
        program.description = what + "statically linked";
    }

    if (auto const tag = AbiTag(elf, segments)) {
        std::vector<unsigned> const router(std::begin(kRouterKernel), std::end(kRouterKernel));
        // Vectors compare element by element, so {3,2,0} exceeds {2,6,35} and warns, while
        // {2,6,16} does not.
        if (*tag > router) {
            program.warnings.push_back(
                "its C library was built for Linux " + std::to_string((*tag)[0]) + "." +
                std::to_string((*tag)[1]) + "." + std::to_string((*tag)[2]) +
                " or newer (its ABI tag); the router runs 2.6.35, where calls added later "
                "fail");
        }
    }
    program.runnable = true;
    return program;
}

// Only the first line counts, which is the whole input if there is no newline. The interpreter is
// the first token after "#!" and any spaces or tabs. Example: "#! /bin/sh -e" gives begin 3 and
// end 10, naming "/bin/sh".
ValidatorProgram InspectScript(std::string_view bytes) {
    std::string_view line = bytes.substr(0, bytes.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        return Refused(
            "a \"#!\" script whose first line ends in a carriage return (Windows "
            "line ends): the kernel reads it as \"" +
            std::string(line.substr(0, line.size() - 1)) +
            "\\r\", carriage return and all, and the script does not start "
            "as meant");
    }
    std::size_t begin = 2;
    while (begin < line.size() && (line[begin] == ' ' || line[begin] == '\t')) ++begin;
    std::size_t end = begin;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (begin == end) return Refused("a \"#!\" line that names no interpreter");
    ValidatorProgram program{
        true, "a script for " + std::string(line.substr(begin, end - begin)), {}};
    // The length includes the "#!" itself.
    if (line.size() > kKernelInterpreterLine) {
        program.warnings.push_back("its \"#!\" line is " + std::to_string(line.size()) +
                                   " bytes long: the router's kernel reads only the first " +
                                   std::to_string(kKernelInterpreterLine));
    }
    return program;
}

}  // namespace

// substr clamps at the end of the input, so inputs shorter than the magic simply fail each
// comparison.
ValidatorProgram InspectValidator(std::string_view bytes) {
    if (bytes.empty()) {
        return Refused(
            "empty: neither a program nor a \"#!\" script (the router's shell would "
            "run it as an empty script, which reports success and changes nothing)");
    }
    if (bytes.substr(0, 4) ==
        "\x7f"
        "ELF")
        return InspectElf(View(bytes), bytes.size());
    if (bytes.substr(0, 2) == "#!") return InspectScript(bytes);
    // A UTF-8 byte-order mark followed by "#!".
    if (bytes.substr(0, 5) == "\xef\xbb\xbf#!") {
        return Refused(
            "a script with a byte-order mark before its \"#!\": the kernel does not "
            "recognise the \"#!\" line");
    }
    return Refused(
        "neither an ELF program nor a script that starts with \"#!\": the kernel "
        "cannot start it (the router's shell would read it as shell commands)");
}

}  // namespace zel::udtool
