// What the router's kernel and shell make of a validator: ELF programs that
// differ in one property each, "#!" scripts, and damaged input.
#include "udtool/validator_program.h"

#include <gtest/gtest.h>

#include <string>

#include "udtool/elf_fixture.h"

namespace zel::udtool {
namespace {

using fixture::BuildElf;
using fixture::ElfShape;

// Builds the default shape and sets one member through a pointer to member, so each case differs
// from the default program in that one property.
template <typename Field, typename Value>
ElfShape With(Field ElfShape::*field, Value value) {
    ElfShape shape;
    shape.*field = value;
    return shape;
}

// Expected texts need only appear inside the reported ones, so each case pins its key words rather
// than whole sentences.
struct Case {
    char const* label;
    std::string bytes;
    bool runnable;
    std::string description;  // a part of it
    std::string warning;      // a part of the only warning; empty: none
};

std::string Elf(ElfShape const& shape) { return BuildElf(shape); }

// The dynamic case expects both the loader path and the two libraries, comma-separated, in the
// description.
ElfShape Dynamic() {
    ElfShape shape;
    shape.interpreter = "/lib/ld-linux.so.3";
    shape.needed = {"libc.so.6", "libm.so.6"};
    return shape;
}

// ELF type 3 is ET_DYN; `pie` alone decides whether the check sees a position-independent program
// it accepts as statically linked or a shared library it refuses.
ElfShape SharedObject(bool pie) {
    ElfShape shape;
    shape.type = 3;
    shape.pie = pie;
    shape.needed = {"libc.so.6"};
    return shape;
}

TEST(ValidatorProgramTest, WhatTheRouterCanRun) {
    // "#!/bin/sh " is 10 bytes, so with 130 more the #! line is 140 bytes long, past the 127 the
    // expected warning names, while the interpreter still reads as /bin/sh.
    std::string const long_line = "#!/bin/sh " + std::string(130, 'x') + "\nexit 0\n";
    Case const cases[] = {
        {"static ARMv5TE", Elf({}), true, "an ARM EABI5 program for ARMv5TE, statically linked",
         ""},
        {"ARMv4T", Elf(With(&ElfShape::cpu_arch, 2u)), true, "program for ARMv4T,", ""},
        {"ARMv5TEJ, the ARM926's own", Elf(With(&ElfShape::cpu_arch, 5u)), true, "for ARMv5TEJ",
         ""},
        {"EABI version 4", Elf(With(&ElfShape::flags, 0x04000000u)), true, "an ARM EABI4 program",
         ""},
        {"ARMv6", Elf(With(&ElfShape::cpu_arch, 6u)), false,
         "built for ARMv6: the router's ARM926 runs ARMv5TE programs", ""},
        {"ARMv7", Elf(With(&ElfShape::cpu_arch, 10u)), false, "built for ARMv7:", ""},
        {"VFP instructions", Elf(With(&ElfShape::fp_arch, 2u)), false,
         "floating-point (VFP) instructions", ""},
        {"hard-float ABI", Elf(With(&ElfShape::flags, 0x05000400u)), false, "hard-float ABI", ""},
        {"old ABI", Elf(With(&ElfShape::flags, 0u)), false, "old ABI, not EABI", ""},
        {"x86-64 machine", Elf(With(&ElfShape::machine, std::uint16_t{62})), false,
         "an ELF program for x86-64, not for ARM", ""},
        {"64-bit", Elf(With(&ElfShape::elf_class, std::uint8_t{2})), false,
         "a 64-bit ELF program for ARM", ""},
        {"big-endian", Elf(With(&ElfShape::data, std::uint8_t{2})), false,
         "a big-endian ELF program for ARM", ""},
        {"object file", Elf(With(&ElfShape::type, std::uint16_t{1})), false, "object file", ""},
        {"dynamically linked", Elf(Dynamic()), true,
         "dynamically linked: it needs the loader /lib/ld-linux.so.3 and libc.so.6, libm.so.6 on "
         "the router",
         ""},
        {"shared library", Elf(SharedObject(false)), false, "an ARM shared library, not a program",
         ""},
        {"static position-independent", Elf(SharedObject(true)), true, "statically linked", ""},
        {"no build attributes", Elf(With(&ElfShape::cpu_arch, std::nullopt)), true,
         "program for an unknown architecture", "no ARM build attributes"},
        {"C library for a newer kernel",
         Elf(With(&ElfShape::abi_tag, std::array<std::uint32_t, 3>{3, 2, 0})), true,
         "statically linked", "built for Linux 3.2.0 or newer"},
        {"C library for an older kernel",
         Elf(With(&ElfShape::abi_tag, std::array<std::uint32_t, 3>{2, 6, 32})), true,
         "statically linked", ""},
        {"truncated header", Elf({}).substr(0, 40), false, "a truncated ELF file", ""},
        {"shell script", "#!/bin/sh\nexit 0\n", true, "a script for /bin/sh", ""},
        {"interpreter with blanks and an argument", "#! /bin/bash -e\ntrue\n", true,
         "a script for /bin/bash", ""},
        {"script without a line feed", "#!/bin/sh", true, "a script for /bin/sh", ""},
        {"Windows line ends", "#!/bin/sh\r\nexit 0\r\n", false,
         "ends in a carriage return (Windows line ends): the kernel reads it as \"#!/bin/sh\\r\"",
         ""},
        {"no interpreter", "#!\nexit 0\n", false, "names no interpreter", ""},
        {"#! line beyond the kernel's buffer", long_line, true, "a script for /bin/sh",
         "only the first 127"},
        {"byte-order mark", "\xef\xbb\xbf#!/bin/sh\n", false, "byte-order mark", ""},
        {"empty", "", false, "reports success and changes nothing", ""},
        {"commands without #!", "echo hello\n", false,
         "neither an ELF program nor a script that starts with \"#!\"", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ValidatorProgram const program = InspectValidator(c.bytes);
        // The description is streamed on failure, so a wrong verdict shows what the check took the
        // bytes for.
        EXPECT_EQ(program.runnable, c.runnable) << program.description;
        EXPECT_NE(program.description.find(c.description), std::string::npos)
            << program.description;
        if (c.warning.empty()) {
            // Google Test builds the streamed message only when the check fails, that is when a
            // warning exists, so warnings[0] is read only then.
            EXPECT_TRUE(program.warnings.empty()) << program.warnings[0];
        } else {
            // Checked first so the next line never indexes an empty list; this assertion returns
            // from the whole test, so a failure here leaves the later cases unchecked.
            ASSERT_EQ(program.warnings.size(), 1u);
            EXPECT_NE(program.warnings[0].find(c.warning), std::string::npos)
                << program.warnings[0];
        }
    }
}

// Damaged programs are told apart without reading past their end: every
// prefix, and every byte changed, of a dynamically linked program with all
// the parts the check reads.
TEST(ValidatorProgramTest, DamagedProgramsAreReadWithinTheirBytes) {
    // A dynamic program with an ABI tag as well, so the image holds every part the check reads:
    // header, interpreter, needed libraries and tag.
    ElfShape shape = Dynamic();
    shape.abi_tag = std::array<std::uint32_t, 3>{3, 2, 0};
    std::string const image = BuildElf(shape);
    // Every proper prefix, from no bytes up to one short of the whole image.
    for (std::size_t length = 0; length < image.size(); ++length) {
        ValidatorProgram const program = InspectValidator(image.substr(0, length));
        // A prefix shorter than the 52-byte ELF32 file header cannot be a program; longer prefixes
        // get no verdict check here.
        if (length < 52) {
            EXPECT_FALSE(program.runnable) << length;
        }
    }
    for (std::size_t at = 0; at < image.size(); ++at) {
        std::string changed = image;
        // Inverting every bit changes the byte whatever its value, so each position is damaged in
        // turn.
        changed[at] = static_cast<char>(~changed[at]);
        ValidatorProgram const program = InspectValidator(changed);
        // Whatever the damage, the check must still say what it found.
        EXPECT_FALSE(program.description.empty()) << at;
    }
}

}  // namespace
}  // namespace zel::udtool
