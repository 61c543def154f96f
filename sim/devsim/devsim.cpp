// devsim: runs one command inside a throw-away simulated router and reports
// what happened (exit or watchdog reset, command trace, syslog, file changes).
//
// The sandbox is a private mount and PID namespace whose root is an overlay of
// this machine's root with a size-limited tmpfs as upper layer, so every
// write, deletion and kill stays inside and statvfs("/") reports the free
// space the scenario sets (devsim_sandbox). Process 1 of the namespace is
// devsim itself (devsim_pid1): it listens on /dev/log (devsim_syslog),
// watches the watchdog count register in the sparse /dev/mem
// (devsim_watchdog), and "resets the board" by killing every process in the
// sandbox. The parent reports what changed (devsim_records).
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

#include "devsim_io.h"
#include "devsim_options.h"
#include "devsim_pid1.h"
#include "devsim_records.h"
#include "devsim_sandbox.h"
#include "devsim_state.h"
#include "tree_path.h"

namespace zel::sim {
namespace {

// Process 1 of the sandbox: named devsim so the guard recognises it.
[[noreturn]] void BecomePid1(Options const& o, Sandbox const& s, int up, int down,
                             std::string const& cwd) {
    if (mount("proc", (s.root + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              nullptr) != 0)
        Die("mount /proc");
    int lower = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (chroot(s.root.c_str()) != 0 || chdir("/") != 0) Die("chroot");
    setenv("PATH", kSandboxPath, 1);
    _exit(RunPid1(o, lower, up, down, cwd));
}

int Main(int argc, char** argv) {
    Options o;
    std::string err;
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
    std::cout.flush();
    // Two runs on one state would each save over the other's device.
    UniqueFd state_lock;
    if (!o.state.empty()) {
        state_lock = LockState(o.state);
        if (!state_lock.valid()) {
            std::cerr << "devsim: the state " << o.state << " is in use by another run\n";
            return 125;
        }
    }

    if (o.busybox) o.busybox_applets = BusyboxApplets();
    if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) Die("unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Die("make mounts private");
    Sandbox s = Prepare(o);
    // Inside, the tree is elsewhere: name it there.
    cwd = ToSandboxTree(cwd, o.tree);
    for (auto& arg : o.command) arg = ToSandboxTree(arg, o.tree);
    MoveEnvironmentIntoTree(o.tree);

    int up[2], down[2];
    if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0) Die("pipe");
    pid_t child = fork();
    if (child < 0) Die("fork");
    if (child == 0) {
        close(up[0]);
        close(down[1]);
        BecomePid1(o, s, up[1], down[0], cwd);
    }
    // Only process 1 may hold these ends: if it ends before the setup is
    // done, the read below must see end of file rather than wait for ever.
    UniqueFd from_pid1(up[0]), to_pid1(down[1]);
    close(up[1]);
    close(down[0]);
    char c = 0;
    Snapshot before;
    bool synced = read(from_pid1.get(), &c, 1) == 1;
    if (synced) {
        ResizeForFreeSpace(s, o.free_bytes);
        before = TakeSnapshot(s.upper);
        c = 'G';
        if (write(to_pid1.get(), &c, 1) != 1) Die("sync with sandbox");
    }
    // Process 1 is done with the run: the state is kept as it left it.
    if (synced && !o.state.empty() && read(from_pid1.get(), &c, 1) == 1) {
        SaveState(o.state, s.upper, s.state + "/mtd");
        if (write(to_pid1.get(), &c, 1) != 1) Die("sync with sandbox");
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 125;
    if (synced) Report(o, {s.state, s.upper, s.root}, before, code);
    TearDown(s);
    return code;
}

}  // namespace
}  // namespace zel::sim

int main(int argc, char** argv) { return zel::sim::Main(argc, argv); }
