/*
 * Runs RemoveStaticFiles and RemoveExtraFiles against the host's real paths. Each test clears
 * every listed path, plants files and directories, and checks which entries are deleted and in
 * what order, which stay, that no rm reached the shell and that nothing was logged. The cases
 * cover trees of another account holding deep chains and links to a victim file, and rules whose
 * tested file is missing or a directory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cleanup/removal_lists.h"
#include "deletion_watch.h"
#include "log/upgrade_log.h"
#include "test_support.h"
#include "tool_trap.h"

namespace zel::upgrader::cleanup {
namespace {

using zel::test::CanonicalEntry;
using zel::test::DeletionWatch;
using zel::test::MakeDirs;
using zel::test::PathExists;
using zel::test::ReadFile;
using zel::test::RemoveTree;
using zel::test::WriteFile;

// Every message the log sink receives; each test expects it to stay empty.
std::vector<std::string> g_logged;
// Log sink that records the text and reports success.
bool Capture(std::string const& text) {
    g_logged.push_back(text);
    return true;
}

// The path after the fixed seven-character "rm -rf " prefix, with trailing slashes kept.
std::string ShellTarget(std::string const& command) {
    return command.substr(std::string("rm -rf ").size());
}

// Turns expected paths into the form DeletionWatch reports, so the two lists can be compared.
std::vector<std::string> Canonical(std::vector<std::string> const& paths) {
    std::vector<std::string> out;
    for (auto const& path : paths) out.push_back(CanonicalEntry(path));
    return out;
}

// Full and short names of all four net-snmp generations, newest first; the newest has no short
// name.
std::vector<std::string> const kNetSnmpNames = {".so.40.0.0", ".so.35.0.0", ".so.35", ".so.30.0.3",
                                                ".so.30",     ".so.15.1.3", ".so.15"};

/// Every path either list can touch, for clearing the host's copies.
std::vector<std::string> EveryListedPath() {
    // Mirrors the lists by hand: the /tmp entry, each tree target, the deletions, every rule's
    // newer and older files, each library under each generation name, both newer plug-ins and the
    // 2.4.4 directory.
    std::vector<std::string> paths = {std::string(kStaticTmpDirectory) + "/" + kStaticTmpRemoval};
    for (char const* command : kStaticShellRemovals) paths.push_back(ShellTarget(command));
    paths.insert(paths.end(), kStaticDeletions.begin(), kStaticDeletions.end());
    paths.push_back(kStaticSupersededRule.newer);
    paths.push_back("/bin/inadyn");
    paths.push_back(ShellTarget(kExtraShellRemoval));
    paths.insert(paths.end(), kExtraDeletions.begin(), kExtraDeletions.end());
    for (auto const& rule : kExtraSupersededRules) {
        paths.push_back(rule.newer);
        for (char const* older : rule.older)
            if (older != nullptr) paths.push_back(older);
    }
    for (char const* library : kNetSnmpLibraries)
        for (auto const& name : kNetSnmpNames)
            paths.push_back(std::string("/usr/lib/") + library + name);
    paths.push_back("/lib/pppd/2.4.8/minconn.so");
    paths.push_back("/lib/pppd/2.4.7/minconn.so");
    paths.push_back("/lib/pppd/2.4.4");
    return paths;
}

// Fixture that clears the host, traps rm and captures log messages before each test.
class RemovalListsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clearing every listed path first keeps the host's own copies from deciding any rule.
        for (auto const& path : EveryListedPath()) RemoveTree(path);
        // The removals are done in code: an rm reaching the shell would be
        // traced and would remove nothing.
        zel::test::TrapTool("rm");
        zel::test::ClearRecords();
        g_logged.clear();
        // Routes log messages to Capture, so any message the removals produce is seen.
        upgrader::utils::SetLogSink(Capture);
    }
    // Resets the sink so later tests do not write into g_logged.
    void TearDown() override { upgrader::utils::SetLogSink(nullptr); }
};

// With nothing planted, no deletion may be seen and nothing may be logged.
TEST_F(RemovalListsTest, NothingListedPresentMeansNoEffectAndNoMessage) {
    DeletionWatch watch(EveryListedPath());
    RemoveStaticFiles();
    RemoveExtraFiles();
    EXPECT_TRUE(watch.Deleted().empty());
    EXPECT_TRUE(g_logged.empty());
}

TEST_F(RemovalListsTest, StaticListRemovesEveryEntryInOrder) {
    // Expected deletions follow RemoveStaticFiles' order: the /tmp entry, the trees in list order,
    // the single files, then /bin/inadyn.
    std::vector<std::string> expected = {"/tmp/filesystem.db"};
    for (char const* command : kStaticShellRemovals) {
        std::string target = ShellTarget(command);
        while (target.back() == '/') target.pop_back();
        expected.push_back(target);
        // Each tree gets a file inside, so it is removed as a non-empty directory.
        WriteFile(target + "/inside", "x");
    }
    for (char const* path : kStaticDeletions) {
        WriteFile(path, "x");
        // Already gone through the shell removal when its deletion comes.
        if (std::string(path) != "/tmp/filesystem.db") expected.push_back(path);
    }
    WriteFile("/usr/sbin/inadyn", "new");
    WriteFile("/bin/inadyn", "old");
    // /bin/inadyn goes only because /usr/sbin/inadyn was written as a regular file just above.
    expected.push_back("/bin/inadyn");

    DeletionWatch watch(expected);
    RemoveStaticFiles();
    // Comparing whole vectors checks the order as well as the set.
    EXPECT_EQ(watch.Deleted(), Canonical(expected));
    // The file the rule tests must survive.
    EXPECT_TRUE(PathExists("/usr/sbin/inadyn"));
    // An empty trace shows that no rm reached the shell.
    EXPECT_EQ(zel::test::TraceLines(), std::vector<std::string>{});
    EXPECT_TRUE(g_logged.empty());
}

// Another account's tree, at a listed name in /tmp or one level inside a
// listed tree of root's: no shell tool walks it (busybox's rm would follow a
// directory swapped for a link mid-walk); it is removed in code, however
// deep, and nothing it links to is touched.
TEST_F(RemovalListsTest, OthersTreeIsRemovedInCode) {
    // In the /tmp case the listed name is itself the account's directory; in the other it sits one
    // level inside root's tree.
    struct Case {
        char const* label;
        char const* listed;  // what the list removes
        char const* others;  // the account's directory in it
    } const cases[] = {
        {"at the name in /tmp", "/tmp/filesystem.db", "/tmp/filesystem.db"},
        {"inside root's tree", "/usr/share/info", "/usr/share/info/acct"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts with its listed path cleared and no earlier trace.
        RemoveTree(c.listed);
        zel::test::ClearRecords();
        // The victim file lies outside every listed path and must keep its content.
        WriteFile("/srv/victims/etc/shadow", "secret", 0600);
        std::string const top = c.others;
        std::string level = top;
        // Builds 300 nested directories, so the removal must reach that depth.
        for (int depth = 0; depth < 300; ++depth) level += "/d";
        MakeDirs(level);
        WriteFile(level + "/deepest", "x");
        // What a directory swapped for a link mid-walk leaves.
        ASSERT_EQ(symlink("/srv/victims/etc", (top + "/etc").c_str()), 0);
        ASSERT_EQ(symlink("/srv/victims/etc", (level + "/etc").c_str()), 0);
        // -h changes the links themselves and -R covers the whole tree, so every entry belongs to
        // account 1000.
        ASSERT_EQ(zel::test::RunCommand("chown -hR 1000:1000 " + top).status, 0);

        RemoveStaticFiles();
        // The listed path must be gone entirely while the file the links lead to is unchanged.
        EXPECT_FALSE(PathExists(c.listed));
        EXPECT_EQ(ReadFile("/srv/victims/etc/shadow"), "secret");
        EXPECT_EQ(zel::test::TraceLines(), std::vector<std::string>{});
    }
}

TEST_F(RemovalListsTest, ExtraListRemovesEveryEntryInOrder) {
    std::vector<std::string> const newer = {"/usr/bin/openssl",
                                            "/usr/lib/libcurl.so.4.6.0",
                                            "/usr/lib/libcrypto.so.1.0.0",
                                            "/usr/lib/libssl.so.1.0.0",
                                            "/usr/lib/libpcap.so.1.7.4",
                                            "/usr/lib/libqmi-glib.so.5.2.0",
                                            "/usr/lib/libgio-2.0.so.0.3600.4",
                                            "/usr/lib/libglib-2.0.so.0.3600.4",
                                            "/usr/lib/libgobject-2.0.so.0.3600.4"};
    // Expected order: the glib tree, the three deletions, each rule's older files in rule order,
    // every older net-snmp name by library and then generation, and the 2.4.4 directory last.
    std::vector<std::string> expected = {"/usr/share/glib-2.0",
                                         "/usr/sbin/tcpdump.4.7.4",
                                         "/usr/bin/minicom",
                                         "/usr/bin/rsync",
                                         "/usr/sbin/openssl",
                                         "/lib/libcurl.so.4.0.0",
                                         "/lib/libcrypto.so.0.9.8",
                                         "/lib/libssl.so.0.9.8",
                                         "/usr/lib/libpcap.so.1.2.1",
                                         "/usr/lib/libqmi-glib.so.1",
                                         "/usr/lib/libqmi-glib.so.1.3.0",
                                         "/usr/lib/libgio-2.0.so.0.3200.4",
                                         "/usr/lib/libglib-2.0.so.0.3200.4",
                                         "/usr/lib/libgobject-2.0.so.0.3200.4"};
    // Files the rules test; none of them may be deleted.
    std::vector<std::string> kept = newer;
    for (std::string library : {"libnetsnmpmibs", "libnetsnmp", "libnetsnmpagent",
                                "libnetsnmphelpers", "libnetsnmptrapd"}) {
        // With .so.40.0.0 present, every older name of that library is deleted.
        kept.push_back("/usr/lib/" + library + ".so.40.0.0");
        for (char const* name :
             {".so.35.0.0", ".so.35", ".so.30.0.3", ".so.30", ".so.15.1.3", ".so.15"})
            expected.push_back("/usr/lib/" + library + name);
    }
    // The 2.4.4 directory is listed once, after everything else, though both newer plug-ins are
    // written below.
    expected.push_back("/lib/pppd/2.4.4");
    kept.push_back("/lib/pppd/2.4.8/minconn.so");
    kept.push_back("/lib/pppd/2.4.7/minconn.so");

    // The two trees get content, so their paths exist as directories before the loop below.
    WriteFile("/usr/share/glib-2.0/schemas/inside", "x");
    WriteFile("/lib/pppd/2.4.4/minconn.so", "x");
    // The existence test skips the two trees made above, so they stay directories.
    for (auto const& path : expected)
        if (!PathExists(path)) WriteFile(path, "x");
    for (auto const& path : kept) WriteFile(path, "x");

    DeletionWatch watch(expected);
    RemoveExtraFiles();
    EXPECT_EQ(watch.Deleted(), Canonical(expected));
    for (auto const& path : kept)
        EXPECT_TRUE(PathExists(path)) << "a rule deleted what it tests: " << path;
    EXPECT_EQ(zel::test::TraceLines(), std::vector<std::string>{});
    EXPECT_TRUE(g_logged.empty());
}

// Directories stand at tested paths where a regular file is needed, so the rule there must not
// fire.
TEST_F(RemovalListsTest, RulesTestTheirConditionWhenReached) {
    struct Case {
        char const* name;
        // RemoveStaticFiles or RemoveExtraFiles.
        void (*run)();
        std::vector<std::string> files;
        // Made as directories before the files are written; a directory at a tested path fails
        // that test.
        std::vector<std::string> dirs;
        // Paths that must be absent afterwards; kept lists those that must remain.
        std::vector<std::string> gone;
        std::vector<std::string> kept;
    } const cases[] = {
        {"inadyn missing", RemoveStaticFiles, {"/bin/inadyn"}, {}, {}, {"/bin/inadyn"}},
        {"inadyn a directory",
         RemoveStaticFiles,
         {"/bin/inadyn"},
         {"/usr/sbin/inadyn"},
         {},
         {"/bin/inadyn", "/usr/sbin/inadyn"}},
        {"openssl a directory",
         RemoveExtraFiles,
         {"/usr/sbin/openssl"},
         {"/usr/bin/openssl"},
         {},
         {"/usr/sbin/openssl"}},
        {"libqmi both older names",
         RemoveExtraFiles,
         {"/usr/lib/libqmi-glib.so.5.2.0", "/usr/lib/libqmi-glib.so.1",
          "/usr/lib/libqmi-glib.so.1.3.0"},
         {},
         {"/usr/lib/libqmi-glib.so.1", "/usr/lib/libqmi-glib.so.1.3.0"},
         {"/usr/lib/libqmi-glib.so.5.2.0"}},
        {"net-snmp 35 over 15, each library on its own",
         RemoveExtraFiles,
         {"/usr/lib/libnetsnmp.so.35.0.0", "/usr/lib/libnetsnmp.so.35",
          "/usr/lib/libnetsnmp.so.15.1.3", "/usr/lib/libnetsnmp.so.15",
          "/usr/lib/libnetsnmptrapd.so.15.1.3", "/usr/lib/libnetsnmptrapd.so.15"},
         {},
         {"/usr/lib/libnetsnmp.so.15.1.3", "/usr/lib/libnetsnmp.so.15"},
         {"/usr/lib/libnetsnmp.so.35.0.0", "/usr/lib/libnetsnmp.so.35",
          "/usr/lib/libnetsnmptrapd.so.15.1.3", "/usr/lib/libnetsnmptrapd.so.15"}},
        {"net-snmp only 15",
         RemoveExtraFiles,
         {"/usr/lib/libnetsnmpagent.so.15.1.3", "/usr/lib/libnetsnmpagent.so.15"},
         {},
         {},
         {"/usr/lib/libnetsnmpagent.so.15.1.3", "/usr/lib/libnetsnmpagent.so.15"}},
        {"net-snmp 40 takes stray older names",
         RemoveExtraFiles,
         {"/usr/lib/libnetsnmpmibs.so.40.0.0", "/usr/lib/libnetsnmpmibs.so.30",
          "/usr/lib/libnetsnmpmibs.so.15.1.3"},
         {},
         {"/usr/lib/libnetsnmpmibs.so.30", "/usr/lib/libnetsnmpmibs.so.15.1.3"},
         {"/usr/lib/libnetsnmpmibs.so.40.0.0"}},
        {"net-snmp 40 a directory",
         RemoveExtraFiles,
         {"/usr/lib/libnetsnmphelpers.so.30.0.3", "/usr/lib/libnetsnmphelpers.so.30",
          "/usr/lib/libnetsnmphelpers.so.15"},
         {"/usr/lib/libnetsnmphelpers.so.40.0.0"},
         {"/usr/lib/libnetsnmphelpers.so.15"},
         {"/usr/lib/libnetsnmphelpers.so.30.0.3", "/usr/lib/libnetsnmphelpers.so.30",
          "/usr/lib/libnetsnmphelpers.so.40.0.0"}},
        {"pppd 2.4.7 only",
         RemoveExtraFiles,
         {"/lib/pppd/2.4.7/minconn.so", "/lib/pppd/2.4.4/x.so"},
         {},
         {"/lib/pppd/2.4.4"},
         {"/lib/pppd/2.4.7/minconn.so"}},
        {"pppd 2.4.8 a directory, 2.4.7 missing",
         RemoveExtraFiles,
         {"/lib/pppd/2.4.4/x.so"},
         {"/lib/pppd/2.4.8/minconn.so"},
         {},
         {"/lib/pppd/2.4.4/x.so"}},
        {"pppd 2.4.8 a directory, 2.4.7 present",
         RemoveExtraFiles,
         {"/lib/pppd/2.4.7/minconn.so", "/lib/pppd/2.4.4/x.so"},
         {"/lib/pppd/2.4.8/minconn.so"},
         {"/lib/pppd/2.4.4"},
         {}},
        {"pppd neither",
         RemoveExtraFiles,
         {"/lib/pppd/2.4.4/x.so"},
         {},
         {},
         {"/lib/pppd/2.4.4/x.so"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share paths, so each starts from a cleared host. In "net-snmp 40 a directory" the
        // .so.40.0.0 test fails and .so.35.0.0 is absent, so the present .so.30.0.3 takes .so.15
        // while .so.30 stays.
        for (auto const& path : EveryListedPath()) RemoveTree(path);
        for (auto const& dir : c.dirs) MakeDirs(dir);
        for (auto const& file : c.files) WriteFile(file, "x");
        // In "pppd 2.4.8 a directory, 2.4.7 present" the loop passes the directory, still finds
        // 2.4.7, and so 2.4.4 goes.
        c.run();
        for (auto const& path : c.gone) EXPECT_FALSE(PathExists(path)) << path;
        for (auto const& path : c.kept) EXPECT_TRUE(PathExists(path)) << path;
    }
}

}  // namespace
}  // namespace zel::upgrader::cleanup
