/*
 * Tests the three checks on a temporary directory that holds files with known modes, a set-user-ID
 * file, a directory, and relative, absolute and dangling links. Every case goes through Expect,
 * which runs the check with logging on and then off. Both runs must give the same result, and the
 * run without logging must write nothing. Modes appear in the expected log text as decimal
 * numbers, since the checks print them with std::to_string.
 */
#include "utils/permissions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "log_capture.h"
#include "test_support.h"

namespace zel::upgrader::utils {
namespace {

using Lines = std::vector<std::string>;

class PermissionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WriteFile(dir_ / "rwxr-xr-x", "x", 0755);
        test::WriteFile(dir_ / "rw-r--r--", "x", 0644);
        test::WriteFile(dir_ / "setuid", "x", 04755);
        test::MakeDirs(dir_ / "dir", 0755);
        // The relative target resolves against dir_, so this link reaches the 0755 file beside it.
        Link("rwxr-xr-x", dir_ / "relative-link");
        Link(dir_ / "rwxr-xr-x", dir_ / "absolute-link");
        Link(dir_ / "nowhere", dir_ / "dangling-link");
    }

    static void Link(std::string const& target, std::string const& path) {
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    }

    /// Runs the check with logging on and off: the result must not depend on
    /// it, and with logging off nothing may be written.
    void Expect(std::function<bool(bool)> const& check, bool expected, Lines const& logged) {
        // A fresh capture per Expect call keeps one case's lines apart from the next.
        test::LogCapture log;
        EXPECT_EQ(check(true), expected);
        EXPECT_EQ(log.lines(), logged);
        log.Clear();
        EXPECT_EQ(check(false), expected);
        EXPECT_TRUE(log.lines().empty());
    }

    test::TempDir dir_;
};

// Expected texts in decimal: 0755 is 493, 0644 is 420, 04755 is 2541 and 0777 is 511.
TEST_F(PermissionsTest, VerifyPermissionsComparesTheLowNineBitsOfTheTarget) {
    struct Case {
        std::string path;
        unsigned int expected;
        bool result;
        Lines logged;
    } const cases[] = {
        {dir_ / "rwxr-xr-x", 0755, true, {}},
        {dir_ / "rw-r--r--", 0755, false, {"Expected permissions 493\nActual permissions 420"}},
        {dir_ / "rw-r--r--", 0644, true, {}},
        // Set-user-ID is outside the compared bits: 04755 can never match...
        {dir_ / "setuid", 04755, false, {"Expected permissions 2541\nActual permissions 493"}},
        // ...while 0755 matches a set-user-ID file.
        {dir_ / "setuid", 0755, true, {}},
        {dir_ / "dir", 0755, true, {}},
        // Links are followed to the file they point to.
        {dir_ / "absolute-link", 0755, true, {}},
        {dir_ / "absolute-link", 0777, false, {"Expected permissions 511\nActual permissions 493"}},
        {dir_ / "dangling-link", 0777, false, {"Unable to stat " + dir_ / "dangling-link"}},
        {dir_ / "missing", 0644, false, {"Unable to stat " + dir_ / "missing"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.expected));
        Expect([&](bool log) { return VerifyPermissions(c.path, c.expected, log); }, c.result,
               c.logged);
    }
}

// st_mode is logged whole in decimal: 33188 is 0100644, a regular file with mode 0644, and 16877
// is 040755, a directory with mode 0755.
TEST_F(PermissionsTest, LinkExistsLooksAtThePathItself) {
    struct Case {
        std::string path;
        bool result;
        Lines logged;
    } const cases[] = {
        {dir_ / "relative-link", true, {}},
        {dir_ / "dangling-link", true, {}},
        {dir_ / "rw-r--r--", false, {"Link " + dir_ / "rw-r--r--" + " has mode 33188"}},
        {dir_ / "dir", false, {"Link " + dir_ / "dir" + " has mode 16877"}},
        {dir_ / "missing", false, {"Unable to lstat " + dir_ / "missing"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        Expect([&](bool log) { return LinkExists(c.path, log); }, c.result, c.logged);
    }
}

// readlink returns the stored text, so only byte-for-byte equal expectations pass.
TEST_F(PermissionsTest, VerifyLinkComparesTheTargetTextExactly) {
    std::string const absolute = dir_ / "rwxr-xr-x";
    struct Case {
        std::string link;
        std::string expected;
        bool result;
        Lines logged;
    } const cases[] = {
        {dir_ / "relative-link", "rwxr-xr-x", true, {}},
        {dir_ / "absolute-link", absolute, true, {}},
        {dir_ / "dangling-link", dir_ / "nowhere", true, {}},
        // No normalisation: the same file by another spelling differs.
        {dir_ / "relative-link",
         absolute,
         false,
         {"Current Target is rwxr-xr-x\nExpected Target is " + absolute}},
        {dir_ / "absolute-link",
         absolute + "/",
         false,
         {"Current Target is " + absolute + "\nExpected Target is " + absolute + "/"}},
        // A target that holds a line feed is shown quoted, on its own line.
        {dir_ / "forging-link",
         "x",
         false,
         {"Current Target is \"evil\\n2026124 09:00:00 - forged\"\nExpected Target is x"}},
        {dir_ / "rw-r--r--", "x", false, {"Unable to read link from " + dir_ / "rw-r--r--"}},
        {dir_ / "missing", "x", false, {"Unable to read link from " + dir_ / "missing"}},
    };
    // The fixture does not create this link, so it is made here before the loop; its target holds
    // a line feed that must reach the log quoted.
    Link("evil\n2026124 09:00:00 - forged", dir_ / "forging-link");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.link + " -> " + c.expected);
        Expect([&](bool log) { return VerifyLink(c.link, c.expected, log); }, c.result, c.logged);
    }
}

TEST_F(PermissionsTest, VerifyLinkSeesOnlyTheFirst128BytesOfALongTarget) {
    // The target is 200 bytes long, so the 128-byte readlink buffer holds only its first 128.
    std::string const target = "/" + std::string(199, 'a');
    Link(target, dir_ / "long-link");
    std::string const seen = target.substr(0, 128);

    // The 128-byte prefix matches because that is all VerifyLink sees.
    Expect([&](bool log) { return VerifyLink(dir_ / "long-link", seen, log); }, true, {});
    // The full target fails, and the log shows the cut-off text as the current target.
    Expect([&](bool log) { return VerifyLink(dir_ / "long-link", target, log); }, false,
           {"Current Target is " + seen + "\nExpected Target is " + target});
}

}  // namespace
}  // namespace zel::upgrader::utils
