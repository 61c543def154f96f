#include "devsim_sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "devsim_io.h"
#include "devsim_state.h"
#include "devsim_watchdog.h"
#include "tree_path.h"

namespace zel::sim {
namespace {

// Host directories whose content the device does not share: they start empty.
constexpr char const* kEmptiedDirs[] = {"/tmp", "/var/log", "/home", "/lib/modules",
                                        "/etc/systemd/system"};
// Where the stand-in tools go, first in PATH.
constexpr char kStandInsInside[] = "/usr/local/sbin";

// The host path as the overlay sees it: symbolic links in the parents resolved
// (/lib/modules is /usr/lib/modules on a merged-/usr system).
std::string Resolved(std::string const& path) {
    auto slash = path.rfind('/');
    std::string parent = path.substr(0, slash);
    char buf[PATH_MAX];
    if (parent.empty() || realpath(parent.c_str(), buf) == nullptr) return path;
    std::string p = buf;
    return (p == "/" ? "" : p) + path.substr(slash);
}

void MakeOpaque(std::string const& dir) {
    MakeDirs(dir);
    if (setxattr(dir.c_str(), "trusted.overlay.opaque", "y", 1, 0) != 0) Die("opaque " + dir);
}

void CopyStandIns(std::string const& upper) {
    std::string target = upper + kStandInsInside;
    MakeDirs(target);
    std::string listing;
    DIR* dir = opendir(ZEL_STANDINS_DIR);
    if (dir == nullptr) Die("open " ZEL_STANDINS_DIR);
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string text;
        std::string from = std::string(ZEL_STANDINS_DIR) + "/" + e->d_name;
        if (ReadText(from, text)) WriteText(target + "/" + e->d_name, text, 0755);
    }
    closedir(dir);
}

}  // namespace

// With --busybox every applet busybox has stands for the router's userland.
// Debian's busybox has no pkill, so the machine's own pkill serves.
std::vector<std::string> BusyboxApplets() {
    std::vector<std::string> applets;
    FILE* list = popen("/bin/busybox --list", "r");
    if (list == nullptr) Die("busybox --list");
    char name[256];
    while (std::fgets(name, sizeof name, list) != nullptr) {
        std::string applet(name);
        while (!applet.empty() && (applet.back() == '\n' || applet.back() == '\r'))
            applet.pop_back();
        if (!applet.empty() && applet.find('/') == std::string::npos) applets.push_back(applet);
    }
    if (pclose(list) != 0 || applets.empty()) {
        std::fputs("devsim: --busybox needs /bin/busybox (scripts/install-deps.sh)\n", stderr);
        std::_Exit(125);
    }
    return applets;
}

namespace {

void InstallBusybox(std::string const& upper, std::vector<std::string> const& applets) {
    std::string bin = upper + "/usr/local/bin";
    MakeDirs(bin);
    for (auto const& applet : applets) symlink("/bin/busybox", (bin + "/" + applet).c_str());
    // system() runs /bin/sh by its absolute path.
    MakeDirs(upper + "/usr/bin");
    unlink((upper + "/usr/bin/sh").c_str());
    if (symlink("/bin/busybox", (upper + "/usr/bin/sh").c_str()) != 0) Die("link /bin/sh");
}

constexpr char kWatchWrapper[] = "/usr/local/lib/devsim/devsim-watch";

void CopyProgram(std::string const& from, std::string const& to) {
    std::string bytes;
    if (!ReadText(from, bytes)) Die("read " + from);
    MakeDirs(to.substr(0, to.rfind('/')));
    WriteText(to, bytes, 0755);
}

// The first word of a command as an absolute path, looked up in PATH.
std::string AbsoluteCommand(std::string const& command) {
    std::istringstream words(command);
    std::string program, rest;
    words >> program;
    std::getline(words, rest);
    if (program.empty()) return "";
    if (program[0] != '/') {
        std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : kSandboxPath);
        for (std::string dir; std::getline(dirs, dir, ':');) {
            if (access((dir + "/" + program).c_str(), X_OK) == 0) {
                program = dir + "/" + program;
                break;
            }
        }
    }
    return program + rest;
}

void MakeNode(std::string const& path, int major_no, int minor_no) {
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(major_no, minor_no)) != 0) Die("mknod " + path);
    chmod(path.c_str(), 0666);
}

void SetUpDev(std::string const& root, Options const& o) {
    std::string dev = root + "/dev";
    if (mount("devsim-dev", dev.c_str(), "tmpfs", MS_NOSUID, "mode=755,size=64k") != 0)
        Die("mount /dev");
    MakeNode(dev + "/null", 1, 3);
    MakeNode(dev + "/zero", 1, 5);
    MakeNode(dev + "/full", 1, 7);
    MakeNode(dev + "/random", 1, 8);
    MakeNode(dev + "/urandom", 1, 9);
    MakeNode(dev + "/tty", 5, 0);
    symlink("/proc/self/fd", (dev + "/fd").c_str());
    symlink("/proc/self/fd/0", (dev + "/stdin").c_str());
    symlink("/proc/self/fd/1", (dev + "/stdout").c_str());
    symlink("/proc/self/fd/2", (dev + "/stderr").c_str());
    mkdir((dev + "/shm").c_str(), 01777);
    if (o.mem_present) CreateWatchdogMem(dev + "/mem", o.wdog_count);
}

// In the sandbox's own layer only: the library for this machine's programs
// and an empty one for ARM programs, both named by $LIB in /etc/ld.so.preload,
// so each loader finds the one of its own architecture. /devsim/exec.conf
// tells the library the emulator, the wrapper and the watched paths.
void InstallExecInterposer(Sandbox const& s, Options const& o) {
    std::string const local = s.upper + "/usr/local/";
    CopyProgram(ZEL_EXEC_INTERPOSER, local + ZEL_HOST_LIB_DIR "/libdevsim-exec.so");
    if (access(ZEL_EXEC_INTERPOSER_ARM, R_OK) == 0) {
        CopyProgram(ZEL_EXEC_INTERPOSER_ARM, local + ZEL_ARM_LIB_DIR "/libdevsim-exec.so");
    }
    CopyProgram(ZEL_WATCH_WRAPPER, s.upper + kWatchWrapper);
    std::string preload = "/usr/local/$LIB/libdevsim-exec.so\n", machine;
    if (ReadText("/etc/ld.so.preload", machine)) preload += machine;
    MakeDirs(s.upper + "/etc");
    WriteText(s.upper + "/etc/ld.so.preload", preload);

    std::string conf =
        "wrapper " + std::string(kWatchWrapper) + "\nopaque " + kStandInsInside + "/\n";
    if (!o.arm_emulator.empty()) {
        std::string const emulator = AbsoluteCommand(o.arm_emulator);
        if (emulator.empty() || access(emulator.substr(0, emulator.find(' ')).c_str(), X_OK) != 0) {
            errno = ENOENT;
            Die("--arm-emulator " + o.arm_emulator);
        }
        conf += "emulator " + emulator + "\n";
    }
    for (auto const& path : o.watched) conf += "watch " + path + "\n";
    WriteText(s.state + "/exec.conf", conf);
    MakeDirs(s.state + "/watched");
}

// The checkout, at a place of its own: under its host path it would show in
// the device's /tmp or /home when it lives there. Writes land in a layer of
// the sandbox's own, as everywhere else, and never reach the checkout.
void MountTree(Sandbox const& s, std::string const& tree) {
    char resolved[PATH_MAX];
    if (realpath(tree.c_str(), resolved) == nullptr) Die("tree " + tree);
    std::string layer = s.base + "/tree";
    MakeDirs(layer + "/upper");
    MakeDirs(layer + "/work");
    std::string at = s.root + kSandboxTree;
    MakeDirs(at);
    std::string opts = std::string("lowerdir=") + resolved + ",upperdir=" + layer +
                       "/upper,workdir=" + layer + "/work";
    if (mount("devsim-tree", at.c_str(), "overlay", 0, opts.c_str()) != 0) Die("mount tree");
}

}  // namespace

Sandbox Prepare(Options const& o) {
    Sandbox s;
    char tmpl[] = "/var/tmp/devsim.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) Die("mkdtemp");
    s.base = tmpl;
    if (mount("devsim-base", s.base.c_str(), "tmpfs", 0, "size=1g,mode=755") != 0)
        Die("mount base");
    s.state = s.base + "/state";
    s.fs = s.base + "/fs";
    s.upper = s.fs + "/upper";
    s.work = s.fs + "/work";
    s.root = s.base + "/root";
    MakeDirs(s.state);
    MakeDirs(s.fs);
    if (mount("devsim", s.fs.c_str(), "tmpfs", 0, "size=16g,mode=755") != 0) Die("mount tmpfs");
    MakeDirs(s.upper);
    MakeDirs(s.work);
    MakeDirs(s.root);
    if (!o.state.empty()) {
        // A boot of a kept router: its flash and root file system as the last
        // boot left them, its RAM file systems empty.
        LoadState(o.state, s.upper, s.state + "/mtd");
        for (char const* dir : kRamDirs) MakeOpaque(s.upper + Resolved(dir));
    }
    for (char const* dir : kEmptiedDirs) MakeOpaque(s.upper + Resolved(dir));
    chmod((s.upper + Resolved("/tmp")).c_str(), 01777);
    MakeOpaque(s.upper + "/devsim");
    MakeDirs(s.state + "/upperfs");
    WriteText(s.state + "/sandbox", "");
    auto stage_script = [&](std::string const& from, char const* name) {
        std::string text;
        if (from.empty()) return;
        if (!ReadText(from, text)) Die("read " + from);
        WriteText(s.state + "/" + name, text);
    };
    stage_script(o.setup, "setup.sh");
    stage_script(o.post, "post.sh");
    CopyStandIns(s.upper);
    if (o.busybox) InstallBusybox(s.upper, o.busybox_applets);
    if (!o.arm_emulator.empty() || !o.watched.empty()) InstallExecInterposer(s, o);
    std::string opts = "lowerdir=/,upperdir=" + s.upper + ",workdir=" + s.work;
    if (mount("overlay", s.root.c_str(), "overlay", 0, opts.c_str()) != 0) Die("mount overlay");
    SetUpDev(s.root, o);
    if (mount("devsim-sys", (s.root + "/sys").c_str(), "tmpfs", 0, "mode=755") != 0)
        Die("mount /sys");
    if (mount(s.state.c_str(), (s.root + "/devsim").c_str(), nullptr, MS_BIND, nullptr) != 0)
        Die("bind /devsim");
    if (mount(s.fs.c_str(), (s.root + "/devsim/upperfs").c_str(), nullptr, MS_BIND, nullptr) != 0)
        Die("bind upperfs");
    MountTree(s, o.tree);
    return s;
}

void MoveEnvironmentIntoTree(std::string const& tree) {
    std::vector<std::pair<std::string, std::string>> moved;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        std::string value = ToSandboxTree(entry.substr(eq + 1), tree);
        if (value != entry.substr(eq + 1)) moved.emplace_back(entry.substr(0, eq), value);
    }
    for (auto const& [name, value] : moved) setenv(name.c_str(), value.c_str(), 1);
}

void ResizeForFreeSpace(Sandbox const& s, std::uint64_t free_bytes) {
    struct statvfs v {};
    if (statvfs(s.fs.c_str(), &v) != 0) Die("statvfs");
    std::uint64_t used = static_cast<std::uint64_t>(v.f_blocks - v.f_bfree) * v.f_frsize;
    std::uint64_t size = used + (free_bytes + 4095) / 4096 * 4096;
    std::string opts = "size=" + std::to_string(size);
    if (mount(nullptr, s.fs.c_str(), nullptr, MS_REMOUNT, opts.c_str()) != 0) Die("resize tmpfs");
}

void TearDown(Sandbox const& s) {
    umount2(s.root.c_str(), MNT_DETACH);
    umount2(s.fs.c_str(), MNT_DETACH);
    umount2(s.base.c_str(), MNT_DETACH);
    rmdir(s.base.c_str());
}

}  // namespace zel::sim
