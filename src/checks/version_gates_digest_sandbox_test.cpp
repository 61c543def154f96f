// The accepted digests belong to real releases; no file at hand has them.
// This test defines the two tables itself, holding the digests of two small
// fixtures, so the matching paths of the gates run against real files. The
// library's own tables are then not linked into this binary: its table unit
// holds nothing else, and the linker takes no archive member whose symbols
// are already defined.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>

#include "checks/version_digests.h"
#include "checks/version_gates.h"
#include "test_support.h"

namespace zel::upgrader::utils::sha1 {
namespace {

constexpr char kV1889Fixture[] = "vyr 1.8.8.9 fixture\n";
constexpr char kV1889FixtureDigest[] = "b820cbe4f2c8487bfe3d0402f75aa2f9c01e7a9a";
constexpr char kV19Fixture[] = "vyr 1.9 fixture\n";
constexpr char kV19FixtureDigest[] = "82f97041ed27370589c2fa5b211a0b5ab5bbb1cb";

// Each fixture stands behind another entry: any one of a table matches.
constexpr char const* kTest1889[] = {"2c9ab057d77a7d36fb9688315bb8555650666d37",
                                     kV1889FixtureDigest};
constexpr char const* kTest19xx[] = {"c09114325fd95f119ca9aac94df703f532009630", kV19FixtureDigest};

}  // namespace

DigestTable const kVyrV1889Digests{kTest1889, std::size(kTest1889)};
DigestTable const kVyrV19xxDigests{kTest19xx, std::size(kTest19xx)};

namespace {

using zel::test::RemoveTree;
using zel::test::RunCommand;
using zel::test::WriteFile;

TEST(VersionGateDigests, EachTableSatisfiesOnlyItsOwnGate) {
    for (auto const& [content, digest] : {std::pair{kV1889Fixture, kV1889FixtureDigest},
                                          std::pair{kV19Fixture, kV19FixtureDigest}}) {
        WriteFile(kVyrPath, content, 0755);
        ASSERT_EQ(RunCommand("sha1sum /usr/bin/vyr").output.substr(0, 40), digest)
            << "the fixture and its digest must agree";
    }
    struct Case {
        char const* vyr;
        char const* version_file;  // null: none
        bool v1889;
        bool v19xx;
    } const cases[] = {
        {kV1889Fixture, nullptr, true, false},
        {kV19Fixture, nullptr, false, true},
        {kV19Fixture, "1.8.0.0\n1.9.4.0\n", false, true},
        {kV1889Fixture, "1.8.0.0\n", true, false},
        {"vyr 1.9 fixture\n\n", nullptr, false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.vyr)) +
                     (c.version_file ? " with version file" : ""));
        RemoveTree(kVersionFilePath);
        if (c.version_file) WriteFile(kVersionFilePath, c.version_file);
        WriteFile(kVyrPath, c.vyr, 0755);

        bool v1889 = !c.v1889;
        bool v19xx = !c.v19xx;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(ValidateVYRV1889Version(v1889));
        EXPECT_TRUE(ValidateVYRV19xxVersion(v19xx));
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(v1889, c.v1889);
        EXPECT_EQ(v19xx, c.v19xx);
        EXPECT_NE(output.find("Checking Hash Files\n"), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace zel::upgrader::utils::sha1
