// devsim: runs one command inside a throw-away simulated router and reports
// what happened (exit or watchdog reset, command trace, syslog, file changes).
//
// The sandbox is a private mount and PID namespace whose root is an overlay of
// this machine's root with a size-limited tmpfs as upper layer, so every
// write, deletion and kill stays inside and statvfs("/") reports the free
// space the scenario sets. Process 1 of the namespace is devsim itself: it
// listens on /dev/log, watches the watchdog count register in the sparse
// /dev/mem, and "resets the board" by killing every process in the sandbox.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devsim_report.h"
#include "tree_path.h"

namespace {

using zel::sim::Entry;
using zel::sim::Snapshot;

// Printed to stdout for --help and to stderr after a usage error; the sandbox path of the tree is
// spliced into the --tree text.
std::string Usage() {
    return std::string(
               "usage: devsim [OPTIONS] [--] COMMAND [ARG...]\n"
               "Runs COMMAND as root inside a throw-away simulated router.\n"
               "  --setup FILE       shell script run inside before COMMAND (device fixtures)\n"
               "  --post FILE        shell script run inside after COMMAND; its output is the "
               "report's "
               "'post'\n"
               "  --free BYTES       free space of / when COMMAND starts (default 1073741824)\n"
               "  --out DIR          write the report files (result, trace, syslog, changes, logs) "
               "into DIR\n"
               "  --watchdog armed|unarmed   reset the board when a count is written (default "
               "armed)\n"
               "  --mem present|absent       whether /dev/mem exists (default present)\n"
               "  --wdog-count N     initial value of the watchdog count register (default 30000)\n"
               "  --time-scale F     a count of N ms resets after N*F ms (default 0.01)\n"
               "  --timeout SECONDS  end the run after this long (default 600)\n"
               "  --busybox          busybox applets as /bin/sh and the shell tools\n"
               "  --tree DIR         the project tree, seen inside at ") +
           zel::sim::kSandboxTree + "\n" +
           std::string(
               "                     (default: this build's checkout); paths under it in "
               "COMMAND's\n"
               "                     arguments, its environment and the working directory are "
               "moved there\n"
               "  --arm-emulator CMD ARM programs started inside run under CMD (e.g. "
               "qemu-arm-static\n"
               "                     -cpu arm926); the machine's own handling of them is "
               "untouched\n"
               "  --watch PATH       record what the program at PATH does when it is started "
               "(its\n"
               "                     status, output, programs run and missing, files and flash "
               "it\n"
               "                     changed) in the report's watched/; may be given more than "
               "once\n"
               "  --quiet            print no summary\n"
               "Exit status: COMMAND's status; 128+N when killed by signal N; 0 after a reset;\n"
               "124 on timeout; 125 when the sandbox itself fails; 2 on misuse.\n");
}

// Host directories whose content the device does not share: they start empty.
constexpr char const* kEmptiedDirs[] = {"/tmp", "/var/log", "/home", "/lib/modules",
                                        "/etc/systemd/system"};
// Datagrams to /dev/log beginning with this prefix are not log records: the rest is written to
// /devsim/syslog-sync, and since datagrams are drained in order, its appearance shows that
// everything sent before it has been recorded.
constexpr char kSyncPrefix[] = "devsim-sync ";
// The rest of such a datagram ("begin ID" or "end ID") goes to Pid1::Checkpoint.
constexpr char kCheckpointPrefix[] = "devsim-checkpoint ";
// Inside the sandbox: the upper layer of the overlay, and the partitions
// behind /dev/mtdN (see the MTD stand-ins).
constexpr char kUpperInside[] = "/devsim/upperfs/upper";
// ReadFlash treats each regular file here as a partition image, except names beginning with
// "fail-".
constexpr char kFlashDir[] = "/devsim/mtd";
// Where the stand-in tools go, first in PATH.
constexpr char kStandInsInside[] = "/usr/local/sbin";
constexpr char kPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// The sparse /dev/mem is made kWindowBase + 4096 bytes long; the count register sits kCountOffset
// bytes into the 4096-byte page that MapRegister maps at kWindowBase.
constexpr std::uint64_t kWindowBase = 0x80056000;
constexpr std::uint64_t kCountOffset = 0x50;

// Defaults match the ones Usage lists, e.g. free_bytes is 1 << 30 = 1073741824.
struct Options {
    std::string setup, post, out;
    std::uint64_t free_bytes = 1ull << 30;
    bool armed = true;
    bool mem_present = true;
    std::uint32_t wdog_count = 30000;
    double time_scale = 0.01;
    int timeout_s = 600;
    bool busybox = false;
    // Filled in main before the PID namespace is created, from busybox --list.
    std::vector<std::string> busybox_applets;
    bool quiet = false;
    std::string arm_emulator;
    std::vector<std::string> watched;
    std::string tree = ZEL_TREE_DIR;
    std::vector<std::string> command;
};

// errno is saved first because fprintf may change it; _Exit skips stream flushing and atexit
// handlers, and 125 is the exit status Usage gives for a sandbox failure.
[[noreturn]] void Die(std::string const& what) {
    int err = errno;
    std::fprintf(stderr, "devsim: %s: %s\n", what.c_str(), std::strerror(err));
    std::_Exit(125);
}

// Options end at "--" or at the first argument that is empty or lacks a leading dash; everything
// from there is the command. Numeric values are read with strtoull, strtoul, strtod or atoi, so
// text that begins with no number yields 0.
bool ParseOptions(int argc, char** argv, Options& o, std::string& err) {
    int i = 1;
    // Consumes the next argument as the option's value by advancing i, and fails when the option
    // is last.
    auto value = [&](char const* name, std::string& out) {
        if (i + 1 >= argc) {
            err = std::string(name) + " needs a value";
            return false;
        }
        out = argv[++i];
        return true;
    };
    for (; i < argc; ++i) {
        std::string a = argv[i], v;
        if (a == "--") {
            ++i;
            break;
        }
        if (a.empty() || a[0] != '-') break;
        if (a == "--setup") {
            if (!value("--setup", o.setup)) return false;
        } else if (a == "--post") {
            if (!value("--post", o.post)) return false;
        } else if (a == "--out") {
            if (!value("--out", o.out)) return false;
        } else if (a == "--free") {
            if (!value("--free", v)) return false;
            o.free_bytes = std::strtoull(v.c_str(), nullptr, 10);
        } else if (a == "--watchdog") {
            if (!value("--watchdog", v)) return false;
            if (v != "armed" && v != "unarmed")
                return err = "--watchdog takes armed or unarmed", false;
            o.armed = v == "armed";
        } else if (a == "--mem") {
            if (!value("--mem", v)) return false;
            if (v != "present" && v != "absent")
                return err = "--mem takes present or absent", false;
            o.mem_present = v == "present";
        } else if (a == "--wdog-count") {
            if (!value("--wdog-count", v)) return false;
            o.wdog_count = static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
        } else if (a == "--time-scale") {
            if (!value("--time-scale", v)) return false;
            o.time_scale = std::strtod(v.c_str(), nullptr);
        } else if (a == "--timeout") {
            if (!value("--timeout", v)) return false;
            o.timeout_s = std::atoi(v.c_str());
        } else if (a == "--tree") {
            if (!value("--tree", o.tree)) return false;
        } else if (a == "--busybox") {
            o.busybox = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--arm-emulator") {
            if (!value("--arm-emulator", o.arm_emulator)) return false;
        } else if (a == "--watch") {
            if (!value("--watch", v)) return false;
            if (v.empty() || v[0] != '/') return err = "--watch takes an absolute path", false;
            o.watched.push_back(v);
        } else {
            err = "unknown option " + a;
            return false;
        }
    }
    for (; i < argc; ++i) o.command.emplace_back(argv[i]);
    if (o.command.empty()) return err = "no command given", false;
    return true;
}

// Creates every prefix ending at a '/' and then the whole path, e.g. "/a/b" makes "/a" then
// "/a/b"; starting at position 1 skips the root, and EEXIST is tolerated for any existing entry.
void MakeDirs(std::string const& path, mode_t mode = 0755) {
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string prefix = path.substr(0, pos);
            if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) Die("mkdir " + prefix);
        }
    }
}

// A single write must store the whole text; a short write ends devsim with status 125.
void WriteText(std::string const& path, std::string const& text, mode_t mode = 0644) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) Die("create " + path);
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        Die("write " + path);
    close(fd);
}

// Returns false only when the file cannot be opened; an empty file gives true and empty text.
bool ReadText(std::string const& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

void CopyFileIfPresent(std::string const& from, std::string const& to) {
    std::string text;
    if (ReadText(from, text)) WriteText(to, text);
}

// The host path as the overlay sees it: symbolic links in the parents resolved
// (/lib/modules is /usr/lib/modules on a merged-/usr system).
std::string Resolved(std::string const& path) {
    // E.g. "/lib/modules" with /lib linking to /usr/lib becomes "/usr/lib/modules"; a top-level
    // path like "/tmp" has an empty parent and is returned as given, and a parent resolving to "/"
    // yields just "/name".
    auto slash = path.rfind('/');
    std::string parent = path.substr(0, slash);
    char buf[PATH_MAX];
    if (parent.empty() || realpath(parent.c_str(), buf) == nullptr) return path;
    std::string p = buf;
    return (p == "/" ? "" : p) + path.substr(slash);
}

// The overlay opaque attribute on the upper directory hides the lower directory's content, so it
// appears empty inside; setting a trusted.* attribute needs root.
void MakeOpaque(std::string const& dir) {
    MakeDirs(dir);
    if (setxattr(dir.c_str(), "trusted.overlay.opaque", "y", 1, 0) != 0) Die("opaque " + dir);
}

// Copies every entry of ZEL_STANDINS_DIR not beginning with '.' into the upper layer's
// /usr/local/sbin with mode 0755; entries ReadText cannot open are skipped.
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

// With --busybox every applet busybox has stands for the router's userland.
// Debian's busybox has no pkill, so the machine's own pkill serves. Asked
// before the PID namespace exists: its first child would become its init.
std::vector<std::string> BusyboxApplets() {
    // Line endings are stripped and names containing '/' are dropped; a failing busybox or an
    // empty list ends devsim with status 125.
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

void InstallBusybox(std::string const& upper, std::vector<std::string> const& applets) {
    std::string bin = upper + "/usr/local/bin";
    MakeDirs(bin);
    // Failures to link single applets are ignored.
    for (auto const& applet : applets) symlink("/bin/busybox", (bin + "/" + applet).c_str());
    // system() runs /bin/sh by its absolute path.
    MakeDirs(upper + "/usr/bin");
    // Removed first so symlink cannot fail with EEXIST on an earlier entry in the upper layer.
    unlink((upper + "/usr/bin/sh").c_str());
    if (symlink("/bin/busybox", (upper + "/usr/bin/sh").c_str()) != 0) Die("link /bin/sh");
}

// ---- the exec interposer (devsim_exec.c) and the watch wrapper ----

constexpr char kWatchWrapper[] = "/usr/local/lib/devsim/devsim-watch";

// Creates the destination's parent directories and gives the copy mode 0755; an unreadable source
// is fatal.
void CopyProgram(std::string const& from, std::string const& to) {
    std::string bytes;
    if (!ReadText(from, bytes)) Die("read " + from);
    MakeDirs(to.substr(0, to.rfind('/')));
    WriteText(to, bytes, 0755);
}

// The first word of a command as an absolute path, looked up in PATH.
std::string AbsoluteCommand(std::string const& command) {
    // Only the first word is looked up; the rest, leading space included, is appended unchanged,
    // e.g. "qemu-arm-static -cpu arm926" becomes "/usr/bin/qemu-arm-static -cpu arm926" when found
    // there. A name not found in PATH is returned as given, and an empty command gives "".
    std::istringstream words(command);
    std::string program, rest;
    words >> program;
    std::getline(words, rest);
    if (program.empty()) return "";
    if (program[0] != '/') {
        std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : kPath);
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
    // chmod follows because the umask may strip bits from the mode mknod is given.
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(major_no, minor_no)) != 0) Die("mknod " + path);
    chmod(path.c_str(), 0666);
}

// A fresh tmpfs replaces /dev in the sandbox root, holding only these standard character devices,
// the fd links, /dev/shm and optionally /dev/mem.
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
    if (!o.mem_present) return;
    // A sparse file as large as the physical address of the window, so the
    // program maps it exactly as it maps the real /dev/mem.
    std::string mem = dev + "/mem";
    // ftruncate makes the file sparse, so its size allocates nothing; the count is stored in this
    // machine's byte order where the mapped register will read it.
    int fd = open(mem.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) Die("create /dev/mem");
    if (ftruncate(fd, static_cast<off_t>(kWindowBase + 4096)) != 0) Die("size /dev/mem");
    std::uint32_t count = o.wdog_count;
    if (pwrite(fd, &count, sizeof count, static_cast<off_t>(kWindowBase + kCountOffset)) != 4)
        Die("write watchdog count");
    close(fd);
}

Snapshot TakeSnapshot(std::string const& upper);

// The partitions under /devsim/mtd (not the stand-ins' failure switches).
zel::sim::FlashImages ReadFlash() {
    // Returns an empty map when the directory does not exist; images are keyed by file name, and
    // stat follows symbolic links, so a link to a regular file counts too.
    zel::sim::FlashImages images;
    DIR* dir = opendir(kFlashDir);
    if (dir == nullptr) return images;
    while (dirent* e = readdir(dir)) {
        std::string const name = e->d_name;
        struct stat st {};
        std::string const path = std::string(kFlashDir) + "/" + name;
        if (name[0] == '.' || name.compare(0, 5, "fail-") == 0 || stat(path.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        ReadText(path, images[name]);
    }
    closedir(dir);
    return images;
}

// ---- process 1 of the sandbox ----

struct Pid1 {
    Options const& o;
    // Opened on the host root before chroot, so LowerHas can still look into the overlay's lower
    // layer afterwards.
    int lower_fd;  // the machine's root, the overlay's lower layer
    int log_fd = -1;
    // volatile because the command writes the register through its own shared mapping of the same
    // file; nullptr when /dev/mem is absent, which disables resets.
    std::uint32_t volatile* reg = nullptr;
    // The partitions as they were before the command started, compared with the end state for
    // /devsim/flash.
    zel::sim::FlashImages run_flash{};
    // What a watched program's first checkpoint found.
    Snapshot watch_files{};
    zel::sim::FlashImages watch_flash{};
    // Length of /devsim/trace at "begin", so "end" can write just the trace recorded since.
    std::size_t watch_trace = 0;

    // Drops the leading '/' so fstatat resolves the path relative to lower_fd; the path must
    // therefore be absolute.
    bool LowerHas(std::string const& path) const {
        struct stat st {};
        return fstatat(lower_fd, path.c_str() + 1, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    // A watched program's checkpoints (devsim-watch): "begin ID" notes the
    // files, the flash and the trace; "end ID" writes what changed since.
    void Checkpoint(std::string const& request) {
        // Any request not starting with "begin " is handled as an end. The request is written to
        // /devsim/checkpoint only after the other files, so its content there shows the
        // checkpoint's files are complete.
        std::string trace;
        ReadText("/devsim/trace", trace);
        if (request.compare(0, 6, "begin ") == 0) {
            watch_files = TakeSnapshot(kUpperInside);
            watch_flash = ReadFlash();
            watch_trace = trace.size();
        } else {
            auto lower_has = [this](std::string const& path) { return LowerHas(path); };
            WriteText("/devsim/watched/changes",
                      zel::sim::FormatChanges(watch_files, TakeSnapshot(kUpperInside), lower_has));
            WriteText("/devsim/watched/flash",
                      zel::sim::FormatFlashChanges(watch_flash, ReadFlash()));
            // std::min keeps substr in range when the trace has become shorter than the length
            // noted at "begin".
            WriteText("/devsim/watched/trace", trace.substr(std::min(watch_trace, trace.size())));
        }
        WriteText("/devsim/checkpoint", request);
    }

    // Bound in the fresh /dev tmpfs, where /dev/log cannot already exist; non-blocking so
    // DrainSyslog can empty it without waiting, and chmod 0666 lets any user send to it.
    void OpenSyslog() {
        log_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (log_fd < 0) Die("socket");
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, "/dev/log");
        if (bind(log_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            Die("bind /dev/log");
        chmod("/dev/log", 0666);
    }

    // MAP_SHARED makes the command's writes to the same file visible here; the descriptor can be
    // closed because the mapping stays valid.
    void MapRegister() {
        if (!o.mem_present) return;
        int fd = open("/dev/mem", O_RDWR | O_CLOEXEC);
        if (fd < 0) Die("open /dev/mem");
        void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                       static_cast<off_t>(kWindowBase));
        if (p == MAP_FAILED) Die("map /dev/mem");
        close(fd);
        reg = reinterpret_cast<std::uint32_t volatile*>(static_cast<char*>(p) + kCountOffset);
    }

    // Reads until recv fails with no datagram waiting (the socket is non-blocking), so each call
    // empties the queue without blocking.
    void DrainSyslog() {
        char buf[8192];
        for (;;) {
            ssize_t n = recv(log_fd, buf, sizeof buf - 1, 0);
            if (n <= 0) return;
            std::string raw(buf, n);
            // A test asks whether everything it sent before has been recorded.
            if (raw.compare(0, sizeof kSyncPrefix - 1, kSyncPrefix) == 0) {
                WriteText("/devsim/syslog-sync", raw.substr(sizeof kSyncPrefix - 1));
                continue;
            }
            if (raw.compare(0, sizeof kCheckpointPrefix - 1, kCheckpointPrefix) == 0) {
                Checkpoint(raw.substr(sizeof kCheckpointPrefix - 1));
                continue;
            }
            std::string line = zel::sim::FormatSyslogRecord(raw) + "\n";
            // Opened per record in append mode; records that cannot be written are dropped.
            int fd = open("/devsim/syslog", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                (void)!write(fd, line.data(), line.size());
                close(fd);
            }
        }
    }

    // A static helper used for the setup and post scripts and the command; an exec failure ends
    // the child with 127, and an unopenable stdout_path leaves stdout unchanged.
    static pid_t Spawn(std::vector<std::string> const& argv, std::string const& stdout_path = "") {
        pid_t pid = fork();
        if (pid < 0) Die("fork");
        if (pid == 0) {
            if (!stdout_path.empty()) {
                int fd = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0) dup2(fd, 1);
            }
            std::vector<char*> args;
            for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            // Ignored signal dispositions survive exec, so this gives the started program the
            // default SIGPIPE whatever devsim inherited.
            signal(SIGPIPE, SIG_DFL);
            execvp(args[0], args.data());
            std::fprintf(stderr, "devsim: cannot run %s: %s\n", args[0], std::strerror(errno));
            _exit(127);
        }
        return pid;
    }

    // Waits for one process while reaping every other one that ends.
    int WaitFor(pid_t pid) {
        for (;;) {
            int status = 0;
            pid_t done = waitpid(-1, &status, 0);
            if (done == pid) return status;
            if (done < 0 && errno != EINTR) return -1;
        }
    }

    // From process 1 of a PID namespace, kill(-1) signals every other process in it; reaping then
    // continues until waitpid reports no children left.
    static void KillAll() {
        kill(-1, SIGKILL);
        while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
        }
    }

    // Order matters: the setup script runs and its syslog and trace records are cleared before the
    // handshake, the parent then sizes the free space and snapshots the upper layer, and only
    // after its reply is the register read and the command started.
    int Run(int to_parent, int from_parent, std::string const& cwd) {
        OpenSyslog();
        if (!o.setup.empty()) {
            pid_t setup = Spawn({"/bin/sh", "/devsim/setup.sh"});
            int status = WaitFor(setup);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "devsim: the setup script failed (status %d)\n", status);
                return 125;
            }
        }
        // /proc/version is replaced only when the setup script left /devsim/proc_version.
        if (access("/devsim/proc_version", F_OK) == 0 &&
            mount("/devsim/proc_version", "/proc/version", nullptr, MS_BIND, nullptr) != 0)
            Die("bind /proc/version");
        DrainSyslog();
        WriteText("/devsim/syslog", "");
        WriteText("/devsim/trace", "");
        char c = 'S';
        // Sends 'S' and blocks until the parent answers, after it has resized the tmpfs and taken
        // the snapshot.
        if (write(to_parent, &c, 1) != 1 || read(from_parent, &c, 1) != 1) Die("sync with parent");
        // A working directory that does not exist inside falls back to /.
        if (chdir(cwd.c_str()) != 0) chdir("/");
        MapRegister();
        // A reset is triggered by any change from this initial value, not by a particular value.
        std::uint32_t const initial = reg ? *reg : 0;

        using Clock = std::chrono::steady_clock;
        auto const deadline = Clock::now() + std::chrono::seconds(o.timeout_s);
        bool reset_pending = false;
        std::uint32_t reset_count = 0;
        Clock::time_point reset_at;
        bool exited = false;
        int status = 0;
        std::string ending;
        run_flash = ReadFlash();
        pid_t cmd = Spawn(o.command);
        for (;;) {
            pollfd p{log_fd, POLLIN, 0};
            // The 2 ms poll timeout sets how often the register, children and deadline are checked
            // even without log traffic.
            poll(&p, 1, 2);
            DrainSyslog();
            // Reaps every finished child without blocking; only the command's status is kept.
            for (int st;;) {
                pid_t done = waitpid(-1, &st, WNOHANG);
                if (done <= 0) break;
                if (done == cmd) exited = true, status = st;
            }
            // Only the first change counts: e.g. a count of 30000 with scale 0.01 resets 30000 *
            // 0.01 * 1000 = 300000 µs, i.e. 300 ms, after it was seen, and later writes are
            // ignored.
            if (reg && o.armed && !reset_pending && *reg != initial) {
                reset_pending = true;
                reset_count = *reg;
                reset_at = Clock::now() + std::chrono::microseconds(static_cast<long long>(
                                              reset_count * o.time_scale * 1000));
            }
            if (reset_pending && Clock::now() >= reset_at) {
                ending = "reset";
                break;
            }
            // An exit after a pending reset does not end the run: the reset still happens when
            // due.
            if (exited && !reset_pending) {
                ending = WIFSIGNALED(status) ? "signal" : "exit";
                break;
            }
            if (Clock::now() >= deadline) {
                ending = "timeout";
                break;
            }
        }
        // Everything left, the command included, is killed before the last syslog records are
        // drained and the flash compared.
        KillAll();
        DrainSyslog();
        WriteText("/devsim/flash", zel::sim::FormatFlashChanges(run_flash, ReadFlash()));
        std::ostringstream result;
        result << "ending " << ending << "\n";
        int code = 0;
        if (ending == "exit") code = WEXITSTATUS(status);
        if (ending == "signal") code = WTERMSIG(status);
        result << "status " << code << "\n";
        if (reg) result << "register " << *reg << "\n";
        if (ending == "reset") result << "reset_count " << reset_count << "\n";
        WriteText("/devsim/result", result.str());
        // The post script runs after every other process is gone; its output becomes /devsim/post
        // and its status is ignored.
        if (!o.post.empty()) WaitFor(Spawn({"/bin/sh", "/devsim/post.sh"}, "/devsim/post"));
        // These statuses are the ones Usage lists; a reset returns 0.
        if (ending == "exit") return code;
        if (ending == "signal") return 128 + code;
        if (ending == "timeout") return 124;
        return 0;
    }
};

// ---- the parent, outside the sandbox's PID namespace ----

// base (small tmpfs)
//   state/   the sandbox's own records, seen inside as /devsim
//   fs/      the size-limited tmpfs behind "/": upper/ and work/
//   root/    the overlay, the sandbox's root
// The records stay apart from the device's space, so a scenario that fills
// the disk cannot keep the report from being written.
struct Sandbox {
    // base is the temporary tmpfs holding state, fs (the tmpfs with upper and work), root and the
    // tree layer.
    std::string base, state, fs, upper, work, root;
};

// In the sandbox's own layer only: the library for this machine's programs
// and an empty one for ARM programs, both named by $LIB in /etc/ld.so.preload,
// so each loader finds the one of its own architecture. /devsim/exec.conf
// tells the library the emulator, the wrapper and the watched paths.
void InstallExecInterposer(Sandbox const& s, Options const& o) {
    // $LIB is expanded by each dynamic loader to its own library directory, so one preload line
    // serves both architectures; the ARM library is installed only when readable, and the host's
    // own ld.so.preload lines are kept after this one.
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
        // Only the first word of the resolved command has to be executable; errno is set so Die
        // prints a meaningful reason.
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
    // Its upper and work directories live under base, outside the size-limited fs, so writes to
    // the tree use none of the device's free space; it must be mounted after the root overlay or
    // that mount would hide it.
    char resolved[PATH_MAX];
    if (realpath(tree.c_str(), resolved) == nullptr) Die("tree " + tree);
    std::string layer = s.base + "/tree";
    MakeDirs(layer + "/upper");
    MakeDirs(layer + "/work");
    std::string at = s.root + zel::sim::kSandboxTree;
    MakeDirs(at);
    std::string opts = std::string("lowerdir=") + resolved + ",upperdir=" + layer +
                       "/upper,workdir=" + layer + "/work";
    if (mount("devsim-tree", at.c_str(), "overlay", 0, opts.c_str()) != 0) Die("mount tree");
}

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
    // Starts at 16g; ResizeForFreeSpace shrinks it after the setup script to leave exactly the
    // requested free space.
    if (mount("devsim", s.fs.c_str(), "tmpfs", 0, "size=16g,mode=755") != 0) Die("mount tmpfs");
    MakeDirs(s.upper);
    MakeDirs(s.work);
    MakeDirs(s.root);
    // Marked at the resolved path, where the overlay actually sees the directory.
    for (char const* dir : kEmptiedDirs) MakeOpaque(s.upper + Resolved(dir));
    // /tmp gets the usual sticky, world-writable mode.
    chmod((s.upper + Resolved("/tmp")).c_str(), 01777);
    // Hides any host /devsim; the state directory is then bind-mounted over it.
    MakeOpaque(s.upper + "/devsim");
    MakeDirs(s.state + "/upperfs");
    WriteText(s.state + "/sandbox", "");
    // An empty path stages nothing; a given script that cannot be read is fatal.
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
    // Exposes the upper layer inside as /devsim/upperfs/upper, the path Pid1 snapshots for
    // checkpoints.
    if (mount(s.fs.c_str(), (s.root + "/devsim/upperfs").c_str(), nullptr, MS_BIND, nullptr) != 0)
        Die("bind upperfs");
    MountTree(s, o.tree);
    return s;
}

void MoveEnvironmentIntoTree(std::string const& tree) {
    // Changed values are collected first and set after the loop, because setenv may rebuild
    // environ while it is being walked.
    std::vector<std::pair<std::string, std::string>> moved;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        std::string value = zel::sim::ToSandboxTree(entry.substr(eq + 1), tree);
        if (value != entry.substr(eq + 1)) moved.emplace_back(entry.substr(0, eq), value);
    }
    for (auto const& [name, value] : moved) setenv(name.c_str(), value.c_str(), 1);
}

// Runs after the setup script, so its files count as used: e.g. 8 MiB used and --free 1000 give a
// size of 8 MiB + 4096, free space rounded up to whole 4096-byte pages.
void ResizeForFreeSpace(Sandbox const& s, std::uint64_t free_bytes) {
    struct statvfs v {};
    if (statvfs(s.fs.c_str(), &v) != 0) Die("statvfs");
    std::uint64_t used = static_cast<std::uint64_t>(v.f_blocks - v.f_bfree) * v.f_frsize;
    std::uint64_t size = used + (free_bytes + 4095) / 4096 * 4096;
    std::string opts = "size=" + std::to_string(size);
    if (mount(nullptr, s.fs.c_str(), nullptr, MS_REMOUNT, opts.c_str()) != 0) Die("resize tmpfs");
}

Snapshot TakeSnapshot(std::string const& upper) {
    // nftw takes a plain function pointer, so the lambda cannot capture and the output and prefix
    // pass through statics; two snapshots must not run at once.
    static Snapshot* out;
    static std::string const* prefix;
    Snapshot snap;
    out = &snap;
    prefix = &upper;
    nftw(
        upper.c_str(),
        [](char const* p, struct stat const* st, int, struct FTW*) {
            // Keys are paths relative to the upper directory; the directory itself (empty key) is
            // skipped.
            std::string path = std::string(p).substr(prefix->size());
            if (path.empty()) return 0;
            Entry e;
            e.mode = st->st_mode;
            e.size = st->st_size;
            e.mtime_ns =
                static_cast<std::int64_t>(st->st_mtim.tv_sec) * 1000000000 + st->st_mtim.tv_nsec;
            // Overlayfs records a deletion as a character device with device number 0:0.
            e.whiteout = S_ISCHR(st->st_mode) && st->st_rdev == makedev(0, 0);
            char v = 0;
            e.opaque = S_ISDIR(st->st_mode) && getxattr(p, "trusted.overlay.opaque", &v, 1) == 1 &&
                       v == 'y';
            (*out)[path] = e;
            return 0;
        },
        32, FTW_PHYS);
    return snap;
}

// Used by the parent, outside the chroot, where the host root is the overlay's lower layer; Pid1
// uses LowerHas for the same question inside.
bool HostHas(std::string const& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// What a watched program did (devsim-watch), into OUT/watched.
void ReportWatched(Sandbox const& s, std::string const& out) {
    constexpr char const* kNames[] = {"status",  "output", "execs", "missing",
                                      "changes", "flash",  "trace"};
    std::string const from = s.state + "/watched", to = out + "/watched";
    // Old files from an earlier run in the same output directory are removed even when nothing was
    // watched this time.
    for (char const* name : kNames) unlink((to + "/" + name).c_str());
    struct stat st {};
    if (stat(from.c_str(), &st) != 0) return;
    MakeDirs(to);
    for (char const* name : kNames) CopyFileIfPresent(from + "/" + name, to + "/" + name);
}

// Runs before TearDown, while the overlay is still mounted, so the device's upgrade logs can be
// copied from s.root.
void Report(Options const& o, Sandbox const& s, Snapshot const& before, int exit_code) {
    Snapshot after = TakeSnapshot(s.upper);
    std::string changes = zel::sim::FormatChanges(before, after, HostHas);
    std::string result;
    ReadText(s.state + "/result", result);
    if (!o.out.empty()) {
        MakeDirs(o.out);
        WriteText(o.out + "/changes", changes);
        WriteText(o.out + "/result", result);
        for (char const* name : {"trace", "syslog", "post", "flash"})
            CopyFileIfPresent(s.state + "/" + name, o.out + "/" + name);
        // Removed first so a log missing this time leaves no copy from an earlier run.
        for (char const* name : {"upgrade_log", "stored_upgrade_log"})
            unlink((o.out + "/" + name).c_str());
        CopyFileIfPresent(s.root + "/tmp/upgrade_log", o.out + "/upgrade_log");
        CopyFileIfPresent(s.root + "/var/log/upgrade_log", o.out + "/stored_upgrade_log");
        ReportWatched(s, o.out);
    }
    // --quiet still writes the report files; it only suppresses the printed summary.
    if (o.quiet) return;
    std::string trace, flash;
    ReadText(s.state + "/trace", trace);
    ReadText(s.state + "/flash", flash);
    std::cout << "--- devsim report\n"
              << result << "--- commands\n"
              << trace << "--- changes\n"
              << changes << (flash.empty() ? "" : "--- flash\n") << flash << "--- exit "
              << exit_code << "\n";
}

// Lazy unmounts in reverse order of mounting, then the now empty mount point in /var/tmp is
// removed.
void TearDown(Sandbox const& s) {
    umount2(s.root.c_str(), MNT_DETACH);
    umount2(s.fs.c_str(), MNT_DETACH);
    umount2(s.base.c_str(), MNT_DETACH);
    rmdir(s.base.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string err;
    // --help and -h are recognised only as the first argument.
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << Usage();
        return 0;
    }
    if (!ParseOptions(argc, argv, o, err)) {
        std::cerr << "devsim: " << err << "\n" << Usage();
        return 2;
    }
    if (geteuid() != 0) {
        std::cerr << "devsim: must run as root (namespaces and mounts)\n";
        return 125;
    }
    char cwd_buf[PATH_MAX];
    std::string cwd = getcwd(cwd_buf, sizeof cwd_buf) ? cwd_buf : "/";
    // Flushed before forking so no buffered output is copied into the child.
    std::cout.flush();

    if (o.busybox) o.busybox_applets = BusyboxApplets();
    // CLONE_NEWPID applies to children only: the fork below becomes process 1 of the new
    // namespace.
    if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) Die("unshare");
    // Makes every mount private, so the sandbox's mounts do not propagate back to the host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Die("make mounts private");
    Sandbox s = Prepare(o);
    // Inside, the tree is elsewhere: name it there.
    cwd = zel::sim::ToSandboxTree(cwd, o.tree);
    for (auto& arg : o.command) arg = zel::sim::ToSandboxTree(arg, o.tree);
    MoveEnvironmentIntoTree(o.tree);

    int up[2], down[2];
    // O_CLOEXEC keeps the pipe ends out of every program started inside.
    if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0) Die("pipe");
    pid_t child = fork();
    if (child < 0) Die("fork");
    if (child == 0) {
        // Process 1 of the sandbox: named devsim so the guard recognises it.
        if (mount("proc", (s.root + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                  nullptr) != 0)
            Die("mount /proc");
        close(up[0]);
        close(down[1]);
        // Opened before chroot so the host root stays reachable as the lower layer.
        int lower = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (chroot(s.root.c_str()) != 0 || chdir("/") != 0) Die("chroot");
        setenv("PATH", kPath, 1);
        Pid1 pid1{o, lower};
        // _exit skips the destructors and handlers copied from the parent.
        _exit(pid1.Run(up[1], down[0], cwd));
    }
    // Only process 1 may hold these ends: if it ends before the setup is
    // done, the read below must see end of file rather than wait for ever.
    close(up[1]);
    close(down[0]);
    char c = 0;
    Snapshot before;
    // End of file here means process 1 ended before the handshake; then no report is written, but
    // the child is still reaped and the sandbox torn down.
    bool synced = read(up[0], &c, 1) == 1;
    if (synced) {
        ResizeForFreeSpace(s, o.free_bytes);
        before = TakeSnapshot(s.upper);
        c = 'G';
        if (write(down[1], &c, 1) != 1) Die("sync with sandbox");
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that did not exit normally is reported as a sandbox failure, 125.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 125;
    if (synced) Report(o, s, before, code);
    TearDown(s);
    return code;
}
