/*
 * Pins the two residue tables: the file table must walk the listed directory groups in order with
 * exactly these counts, each entry a full name under its directory with no doubled or trailing
 * slash and no repeats; the directory-command table must hold distinct "rm -rf" commands on plain
 * absolute paths between fixed first and last entries.
 */
#include "utils/residue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zel::upgrader::utils {
namespace {

// The file table visits these directories once each, in this order, with
// these numbers of entries; a lost, doubled or misplaced line shows here.
TEST(ResidueTables, FilesAreGroupedByDirectoryInOrder) {
    struct Group {
        char const* dir;
        std::size_t count;
    } const groups[] = {{"/bin/", 11},       {"/sbin/", 25},     {"/usr/bin/", 135},
                        {"/usr/sbin/", 22},  {"/usr/lib/", 187}, {"/usr/libexec/", 2},
                        {"/usr/share/", 33}, {"/etc/", 34}};
    // One index runs across all groups, so an entry in the wrong group fails the prefix check at
    // its position; ASSERT_LT stops reading past the table when the counts add up to more than it
    // holds.
    std::size_t index = 0;
    for (auto const& group : groups) {
        std::string const dir = group.dir;
        for (std::size_t n = 0; n < group.count; ++n, ++index) {
            ASSERT_LT(index, kResidueFileCount);
            std::string const path = kResidueFiles[index];
            EXPECT_EQ(path.compare(0, dir.size(), dir), 0) << index << " " << path;
            EXPECT_GT(path.size(), dir.size()) << index;
            EXPECT_NE(path.back(), '/') << path;
            EXPECT_EQ(path.find("//"), std::string::npos) << path;
        }
    }
    EXPECT_EQ(index, kResidueFileCount);

    std::set<std::string> const distinct(std::begin(kResidueFiles), std::end(kResidueFiles));
    EXPECT_EQ(distinct.size(), kResidueFileCount);
}

TEST(ResidueTables, DirectoryCommandsRemoveOnePlainAbsolutePathEach) {
    std::set<std::string> distinct;
    for (char const* command : kResidueDirectoryCommands) {
        std::string const text = command;
        ASSERT_EQ(text.rfind("rm -rf /", 0), 0u) << text;
        // "rm -rf " is seven characters, so the path keeps its leading slash: "rm -rf /usr/etc"
        // gives "/usr/etc".
        std::string const path = text.substr(7);
        EXPECT_EQ(path.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789./-_"),
                  std::string::npos)
            << text;
        EXPECT_NE(path.back(), '/') << text;
        EXPECT_TRUE(distinct.insert(path).second) << text;
    }
    EXPECT_EQ(std::string(kResidueDirectoryCommands[0]), "rm -rf /usr/etc");
    EXPECT_EQ(std::string(kResidueDirectoryCommands[kResidueDirectoryCommandCount - 1]),
              "rm -rf /etc/ssh");
}

}  // namespace
}  // namespace zel::upgrader::utils
