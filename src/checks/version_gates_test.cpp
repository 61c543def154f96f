/*
 * Unit tests of the version parser, the branch comparison and the shape of the digest tables, with
 * no file access. Each parse case records which parts must have been written. Each comparison runs
 * twice with opposite presets, to tell a written flag from an untouched one.
 */
#include "checks/version_gates.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <string>

#include "checks/version_digests.h"

namespace zel::upgrader::utils {
namespace {

// A value no parse can produce, marking the parts the parser must leave alone.
constexpr int kUnset = -77;
using Parts = std::array<int, 4>;

// The failure cases show partial writes. "1.4294967297.0.0" keeps part 0 because the second number
// passes INT_MAX at its tenth digit and is rejected, rather than wrapping to 1.
TEST(Parse4PartVersion, ReadsFourNumbersAndKeepsWhatWasRead) {
    struct Case {
        std::string text;
        bool ok;
        Parts parts;  // kUnset where nothing may be written
    } const cases[] = {
        {"1.9.5.0", true, {1, 9, 5, 0}},
        {"v1.2.3.4", true, {1, 2, 3, 4}},
        {"V01.002.3.0004", true, {1, 2, 3, 4}},
        {"1.9.6.0.2", true, {1, 9, 6, 0}},
        {"1.9.5.0-rc1", true, {1, 9, 5, 0}},
        {"1.9.5.0 \r\n", true, {1, 9, 5, 0}},
        {"2147483647.0.0.2147483647", true, {2147483647, 0, 0, 2147483647}},
        {"1.9", false, {1, 9, kUnset, kUnset}},
        {"1.2.3.", false, {1, 2, 3, kUnset}},
        {"1.2.3.x", false, {1, 2, 3, kUnset}},
        {"1..2.3.4", false, {1, kUnset, kUnset, kUnset}},
        {"1.-2.3.4", false, {1, kUnset, kUnset, kUnset}},
        {"1 .2.3.4", false, {1, kUnset, kUnset, kUnset}},
        {" 1.9.5.0", false, {kUnset, kUnset, kUnset, kUnset}},
        {"+1.9.5.0", false, {kUnset, kUnset, kUnset, kUnset}},
        {"vv1.9.5.0", false, {kUnset, kUnset, kUnset, kUnset}},
        {"v", false, {kUnset, kUnset, kUnset, kUnset}},
        {"", false, {kUnset, kUnset, kUnset, kUnset}},
        {"2147483648.0.0.0", false, {kUnset, kUnset, kUnset, kUnset}},
        {"1.4294967297.0.0", false, {1, kUnset, kUnset, kUnset}},
        {"1.2.3.2147483648", false, {1, 2, 3, kUnset}},
        {"1.2.3.99999999999999999999", false, {1, 2, 3, kUnset}},
    };
    for (auto const& c : cases) {
        // Reset per case, so one case's writes cannot satisfy the next.
        Parts parts = {kUnset, kUnset, kUnset, kUnset};
        EXPECT_EQ(Parse4PartVersion(c.text, parts.data()), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(parts, c.parts) << '"' << c.text << '"';
    }
}

// A reference that fails to parse counts as much as a version that fails, so "1.9.5.2147483648" as
// the reference gives false.
TEST(IsUpgradeInMajorBranch, SameMajorMinorAndNotOlder) {
    struct Case {
        char const* version;
        char const* reference;
        bool parsed;
        bool in_branch;
    } const cases[] = {
        {"1.9.5.0", "1.9.5.0", true, true},   {"V1.9.7.3", "1.9.5.0", true, true},
        {"1.9.6.0.2", "1.9.5.0", true, true}, {"1.9.5.0-rc1", "1.9.5.0", true, true},
        {"1.9.5.1", "1.9.5.0", true, true},   {"1.9.4.9", "1.9.5.0", true, false},
        {"1.10.0.0", "1.9.5.0", true, false}, {"1.8.9.9", "1.9.5.0", true, false},
        {"2.0.0.0", "1.9.5.0", true, false},  {"2.9.5.0", "1.9.5.0", true, false},
        {"1.9.6.0", "1.9.5.3", true, true},  // a newer third part outweighs the fourth
        {"1.9.5.2", "1.9.5.3", true, false},  {"1.9.2147483647.0", "1.9.5.0", true, true},
        {"1.9", "1.9.5.0", false, false},     {" 1.9.5.0", "1.9.5.0", false, false},
        {"1.9.5.0", "x", false, false},       {"1.9.5.0", "1.9.5.2147483648", false, false},
    };
    for (auto const& c : cases) {
        // When parsing fails, the expected flag is the preset itself, so running both presets
        // proves the flag is not touched.
        for (bool preset : {true, false}) {
            bool in_branch = preset;
            EXPECT_EQ(IsUpgradeInMajorBranch(c.version, c.reference, in_branch), c.parsed)
                << c.version << " vs " << c.reference;
            EXPECT_EQ(in_branch, c.parsed ? c.in_branch : preset)
                << c.version << " vs " << c.reference;
        }
    }
}

// The tables are compared as exact text with computed digests, which are
// always 40 lower-case hex digits: any other entry could never match.
TEST(VersionDigests, EntriesAreComparableDigestsAndTheListsAreDisjoint) {
    using sha1::kVyrV1889Digests;
    using sha1::kVyrV19xxDigests;
    // Checks the tables linked into this binary: every entry must be 40 characters of 0-9 or a-f.
    for (auto const* table : {&kVyrV1889Digests, &kVyrV19xxDigests}) {
        for (std::string digest : *table) {
            EXPECT_EQ(digest.size(), 40u) << digest;
            // isxdigit admits upper-case A-F, so isupper rules those out.
            for (char c : digest) EXPECT_TRUE(std::isxdigit(c) && !std::isupper(c)) << digest;
        }
    }
    // With disjoint tables, no executable's digest can pass both gates.
    for (std::string a : kVyrV1889Digests) {
        for (std::string b : kVyrV19xxDigests) EXPECT_NE(a, b);
    }
}

}  // namespace
}  // namespace zel::upgrader::utils
