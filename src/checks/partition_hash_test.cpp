/*
 * Pins the exact text of the NAND cut command: sizes 0 and the largest unsigned int, and plain
 * paths left unquoted.
 */
#include "checks/partition_hash.h"

#include <gtest/gtest.h>

namespace zel::upgrader::utils::sha1 {
namespace {

TEST(NandCutCommand, CutsTheRawCopyIntoTheCutCopy) {
    EXPECT_EQ(NandCutCommand("/tmp/d/tmpNANDFile", 4096, "/tmp/d/tmpNANDFile.concat"),
              "head -c 4096 /tmp/d/tmpNANDFile > /tmp/d/tmpNANDFile.concat");
    EXPECT_EQ(NandCutCommand("/tmp/d/raw", 0, "/tmp/d/cut"), "head -c 0 /tmp/d/raw > /tmp/d/cut");
    EXPECT_EQ(NandCutCommand("/tmp/d/raw", 4294967295u, "/tmp/d/cut"),
              "head -c 4294967295 /tmp/d/raw > /tmp/d/cut");
    // A space or a semicolon makes each such path single-quoted.
    EXPECT_EQ(NandCutCommand("/tmp/a b/raw", 1, "/tmp/x;y"),
              "head -c 1 '/tmp/a b/raw' > '/tmp/x;y'");
}

}  // namespace
}  // namespace zel::upgrader::utils::sha1
