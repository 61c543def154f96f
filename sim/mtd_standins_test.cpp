// The MTD stand-ins under both shells the sandbox offers (the machine's and
// the router's busybox): the bytes they move, the failures they inject.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "mtd_fixture.h"
#include "test_support.h"

namespace zel::test {
namespace {

std::string const kDevsim = ZEL_BINARY_DIR "/sim/devsim";

// Overwrites bytes in place; the image keeps its length.
std::string Put(std::string image, std::size_t offset, std::string const& bytes) {
    return image.replace(offset, bytes.size(), bytes);
}

/// NOR programming over unerased flash: bits can only be cleared.
std::string Program(std::string image, std::size_t offset, std::string const& bytes) {
    // Each byte is ANDed with the old one, so 0x0f written over 0xf0 leaves 0x00: a bit that is
    // already clear stays clear whatever the data says.
    for (std::size_t i = 0; i < bytes.size(); ++i) image[offset + i] &= bytes[i];
    return image;
}

// Results leave the sandbox on standard output: "name value" lines.
constexpr char kScenario[] = R"sh(
w=/devsim/work; mkdir -p $w /devsim/mtd; cp "$1/mtd3" /devsim/mtd/mtd3; cp "$1/src" $w/src
mtd_debug read /dev/mtd3 131072 65536 $w/nor_read >/dev/null
mtd_debug write /dev/mtd3 4097 1000 $w/src >/dev/null
mtd_debug erase /dev/mtd3 65536 65536 >/dev/null
mtd_debug write /dev/mtd3 65537 1000 $w/src >/dev/null
mtd_debug erase /dev/mtd3 4096 65536 2>/dev/null; echo "unaligned-nor-erase $?"
mtd_debug erase /dev/mtd3 0 4096 2>/dev/null; echo "partial-nor-erase $?"
nanddump -f $w/nand_read --omitoob  -l 1000 -s 262144 /dev/mtd3
nandwrite -p -m  -s 393216 /dev/mtd3 $w/src
flash_erase /dev/mtd3 131072 1 >/dev/null
for f in nor_read nand_read; do echo "$f $(sha1sum <$w/$f | cut -d' ' -f1)"; done
echo "partition $(sha1sum </devsim/mtd/mtd3 | cut -d' ' -f1)"
nanddump -f $w/x -l 2048 -s 0 /dev/mtd3 2>/dev/null; echo "with-oob $?"
nanddump -f $w/x --omitoob -l 2048 -s 1 /dev/mtd3 2>/dev/null; echo "unaligned-dump $?"
nandwrite -s 1024 /dev/mtd3 $w/src 2>/dev/null; echo "unaligned-write $?"
nandwrite -s 0 /dev/mtd3 $w/src 2>/dev/null; echo "unpadded-write $?"
flash_erase /dev/mtd3 4096 1 2>/dev/null; echo "unaligned-erase $?"
mtd_debug read /dev/mtd9 0 1 $w/x 2>/dev/null; echo "no-device $?"
echo 3 >/devsim/mtd/fail-mtd_debug; mtd_debug read /dev/mtd3 0 1 $w/x; echo "exit-3 $?"
echo KILL >/devsim/mtd/fail-nandwrite; nandwrite -p /dev/mtd3 $w/src; echo "killed $?"
echo "trace-lines $(wc -l </devsim/trace)"
)sh";

TEST(MtdStandIns, EmulateTheToolsUnderBothShells) {
    TempDir dir(ZEL_BINARY_DIR);  // /tmp is not shared with the sandbox
    // A 524288-byte partition, four blocks of 131072 bytes, and a 1000-byte source.
    std::string const image = Pattern(4 * 131072, 31);
    std::string const src = Pattern(1000, 32);
    WriteFile(dir / "mtd3", image);
    WriteFile(dir / "src", src);
    WriteFile(dir / "scenario.sh", kScenario);

    // Over unerased flash the write clears bits only; into an erased block it
    // lands as it is.
    std::string after = Program(image, 4097, src);
    // Guards the test itself: if programming gave the same bytes as overwriting, the partition
    // hash could not tell the two apart.
    ASSERT_NE(after, Put(image, 4097, src));
    // The mtd_debug erase fills 65536..131071 with 0xff, so the write at 65537 lands unchanged.
    after = Put(after, 65536, std::string(65536, '\xff'));
    after = Put(after, 65537, src);
    // nandwrite -p pads the 1000 bytes to a full page with 0xff: 1000 + 1048 = 2048.
    after = Put(after, 393216, src + std::string(1048, '\xff'));
    // flash_erase with a count of 1 erases one 131072-byte block, starting at 131072.
    after = Put(after, 131072, std::string(131072, '\xff'));
    // nor_read and nand_read are taken before any change, and nand_read covers a whole 2048-byte
    // page although -l asks for 1000. Each refused call exits 1. The fail-mtd_debug file forces
    // exit 3, and KILL in fail-nandwrite gives 128 + 9 = 137. The 17 trace lines count every tool
    // call in the scenario, failed ones included.
    std::map<std::string, std::string> const expected = {
        {"nor_read", Sha1Hex(image.substr(131072, 65536))},
        {"nand_read", Sha1Hex(image.substr(262144, 2048))},
        {"partition", Sha1Hex(after)},
        {"with-oob", "1"},
        {"unaligned-dump", "1"},
        {"unaligned-write", "1"},
        {"unpadded-write", "1"},
        {"unaligned-erase", "1"},
        {"unaligned-nor-erase", "1"},
        {"partial-nor-erase", "1"},
        {"no-device", "1"},
        {"exit-3", "3"},
        {"killed", "137"},
        {"trace-lines", "17"},
    };

    // The empty option runs the machine's shell and --busybox the router's; both must yield the
    // same results.
    for (char const* shell : {"", "--busybox"}) {
        SCOPED_TRACE(*shell ? shell : "machine's shell");
        auto const result = RunCommand(kDevsim + " --quiet " + shell + " -- /bin/sh " +
                                       dir / "scenario.sh " + dir.path());
        EXPECT_EQ(result.status, 0) << result.output;
        std::map<std::string, std::string> seen;
        std::istringstream lines(result.output);
        // Reads whitespace-separated name and value pairs; the whole map is compared, so a missing
        // or extra name fails the test.
        for (std::string name, value; lines >> name >> value;) seen[name] = value;
        EXPECT_EQ(seen, expected) << result.output;
    }
}

}  // namespace
}  // namespace zel::test
