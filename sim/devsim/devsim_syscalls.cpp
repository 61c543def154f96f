#include "devsim_syscalls.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <vector>

namespace zel::sim {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the filter reads the flags' low word");

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "devsim's system-call filter knows x86_64 and aarch64 hosts"
#endif

constexpr char kStandInsDir[] = "/usr/local/sbin/";
constexpr char kDevsimLibDir[] = "/usr/local/lib/devsim/";

// The most of one working-log write that is looked at.
constexpr std::size_t kMaxWrite = 16 << 20;

bool IsWrite(long nr) {
    return nr == SYS_write || nr == SYS_writev || nr == SYS_pwrite64 || nr == SYS_pwritev ||
           nr == SYS_pwritev2;
}

NamedCall const* FindNamedCall(long nr) {
    for (auto const& c : kNamedCalls) {
        if (c.nr == nr) return &c;
    }
    return nullptr;
}

// The filter: calls in `always` go to process 1 every time; the opens of
// `creating` (number, the argument with the flags) only with O_CREAT.
std::vector<sock_filter> Filter(WatchedCalls const& calls) {
    std::vector<long> always;
    std::vector<std::pair<long, int>> creating;
    auto add = [&](long nr) {
        if (std::find(always.begin(), always.end(), nr) == always.end()) always.push_back(nr);
    };
    // A call that changes a name, or one of a counted kind: an open that
    // cannot create is of neither.
    auto add_changing = [&](NamedCall const& c) {
        if (c.effect == NameEffect::kCreate && c.kind == CallKind::kCreate && c.flags >= 0) {
            std::pair<long, int> const open(c.nr, c.flags);
            if (std::find(creating.begin(), creating.end(), open) == creating.end())
                creating.push_back(open);
        } else {
            add(c.nr);
        }
    };
    if (calls.syncs) {
        for (long nr : {SYS_fsync, SYS_fdatasync, SYS_sync, SYS_syncfs}) add(nr);
    }
    if (calls.writes) {
        for (long nr : CallsOfKind(CallKind::kWrite)) add(nr);
    }
    if (calls.execs) {
        for (long nr : {SYS_execve, SYS_execveat}) add(nr);
    }
    for (CallKind kind : calls.kinds) {
        if (kind == CallKind::kWrite || kind == CallKind::kFsync) {
            for (long nr : CallsOfKind(kind)) add(nr);
        }
    }
    for (auto const& c : kNamedCalls) {
        if (calls.neighbour) add(c.nr);
        if ((calls.names && c.effect != NameEffect::kNone) ||
            (c.kind != CallKind::kNone && calls.kinds.count(c.kind) > 0))
            add_changing(c);
    }
    for (long nr : calls.others) add(nr);
    std::vector<sock_filter> f = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (long nr : always) {
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    }
    for (auto const& [nr, flags] : creating) {
        if (std::find(always.begin(), always.end(), nr) != always.end()) continue;
        // The flags' low word (this machine is little-endian).
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 4));
        auto const low_word = static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                                         flags * sizeof(std::uint64_t));
        f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, low_word));
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return f;
}

std::string FdPath(pid_t pid, long fd) {
    char buf[PATH_MAX];
    std::string const link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, n) : "";
}

bool ReadMemory(pid_t pid, std::uint64_t address, void* to, std::size_t size) {
    iovec local{to, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// A NUL-terminated string of the caller's, read a byte run at a time so that
// the end of a mapping right after it does not fail the read.
std::string ReadString(pid_t pid, std::uint64_t address) {
    std::string text;
    char chunk[256];
    while (text.size() < PATH_MAX) {
        std::size_t const to_page_end = 4096 - (address % 4096);
        std::size_t const size = std::min(sizeof chunk, to_page_end);
        if (!ReadMemory(pid, address, chunk, size)) break;
        char const* nul = static_cast<char const*>(std::memchr(chunk, '\0', size));
        if (nul != nullptr) return text + std::string(chunk, nul - chunk);
        text.append(chunk, size);
        address += size;
    }
    return "";
}

// The bytes a write-family call is about to write.
std::string WriteData(pid_t pid, long nr, std::uint64_t const* args) {
    std::string data;
    auto take = [&](std::uint64_t address, std::uint64_t size) {
        size = std::min<std::uint64_t>(size, kMaxWrite - data.size());
        std::string part(size, '\0');
        if (size > 0 && ReadMemory(pid, address, part.data(), size)) data += part;
    };
    if (nr == SYS_write || nr == SYS_pwrite64) {
        take(args[1], args[2]);
        return data;
    }
    std::uint64_t const count = std::min<std::uint64_t>(args[2], IOV_MAX);
    std::vector<iovec> iov(count);
    if (count > 0 && !ReadMemory(pid, args[1], iov.data(), count * sizeof(iovec))) return data;
    for (auto const& v : iov) take(reinterpret_cast<std::uint64_t>(v.iov_base), v.iov_len);
    return data;
}

// Writes `bytes` through the caller's own open file, as its call would have.
void WriteForCaller(pid_t pid, long nr, std::uint64_t const* args, std::string const& bytes) {
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.valid()) return;
    UniqueFd file(static_cast<int>(syscall(SYS_pidfd_getfd, pidfd.get(), args[0], 0)));
    if (!file.valid()) return;
    bool const positioned = nr == SYS_pwrite64 || nr == SYS_pwritev ||
                            (nr == SYS_pwritev2 && static_cast<std::int64_t>(args[3]) != -1);
    off_t const at = static_cast<off_t>(args[3]);  // the offset of every positioned form
    ssize_t n = positioned ? pwrite(file.get(), bytes.data(), bytes.size(), at)
                           : write(file.get(), bytes.data(), bytes.size());
    (void)n;
}

// The first arguments of an execve, up to `most` of them.
std::vector<std::string> ReadArgv(pid_t pid, std::uint64_t address, std::size_t most) {
    std::vector<std::string> argv;
    for (std::size_t k = 0; k < most; ++k) {
        std::uint64_t pointer = 0;
        if (!ReadMemory(pid, address + k * sizeof pointer, &pointer, sizeof pointer) ||
            pointer == 0)
            break;
        argv.push_back(ReadString(pid, pointer));
    }
    return argv;
}

// The program an execve or execveat is about to start, as a path process 1
// can look at; empty when the call names nothing it could start, or only
// devsim's own watch wrapper.
std::string ExecTarget(pid_t pid, long nr, std::uint64_t const* args, std::string& name) {
    std::string const path = ReadString(pid, nr == SYS_execve ? args[0] : args[1]);
    if (path.empty()) return "";
    name = path.substr(path.rfind('/') + 1);
    std::string full = path;
    if (path[0] != '/') {
        bool const at_cwd = nr == SYS_execve || static_cast<int>(args[0]) == AT_FDCWD;
        full = "/proc/" + std::to_string(pid) +
               (at_cwd ? std::string("/cwd/") : "/fd/" + std::to_string(args[0]) + "/") + path;
    }
    struct stat st {};
    if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(full.c_str(), X_OK) != 0 ||
        path.rfind(kDevsimLibDir, 0) == 0)
        return "";
    if (name.rfind("qemu-", 0) == 0)
        name = StartedProgramName(path, ReadArgv(pid, nr == SYS_execve ? args[1] : args[2], 32));
    return full;
}

// A program started by one of the sandbox's stand-in tools (a shell script
// under /usr/local/sbin) is part of that tool's call, not a start of its own.
bool StartedByStandIn(pid_t pid) {
    std::string cmdline;
    if (!ReadText("/proc/" + std::to_string(pid) + "/cmdline", cmdline)) return false;
    std::size_t const second = cmdline.find('\0');
    if (second == std::string::npos) return false;
    std::string const script =
        cmdline.substr(second + 1, cmdline.find('\0', second + 1) - second - 1);
    return script.rfind(kStandInsDir, 0) == 0;
}

// The absolute path a named call is about, as process 1 sees it; empty when
// there is none (an empty path, a descriptor gone).
std::string CallPath(pid_t pid, NamedCall const& call, std::uint64_t const* args) {
    if (call.path < 0) return FdPath(pid, static_cast<long>(args[call.dirfd]));
    std::string const path = ReadString(pid, args[call.path]);
    if (path.empty() || path[0] == '/') return path;
    bool const at_cwd = call.dirfd < 0 || static_cast<int>(args[call.dirfd]) == AT_FDCWD;
    char buf[PATH_MAX];
    std::string const link = "/proc/" + std::to_string(pid) + "/cwd";
    ssize_t const n = at_cwd ? readlink(link.c_str(), buf, sizeof buf) : -1;
    std::string const base =
        at_cwd ? (n > 0 ? std::string(buf, n) : "") : FdPath(pid, static_cast<long>(args[call.dirfd]));
    if (base.empty()) return "";
    return (base == "/" ? "" : base) + "/" + path;
}

// The path a named call gives at (`dirfd`, `path`), its directory resolved as
// process 1 names it (links and "..", the caller's working directory or
// descriptor): the name it makes, removes or renames. Empty when there is
// none (an empty path, a descriptor or directory gone, a final "." or "..").
std::string ResolvedPath(pid_t pid, int dirfd_arg, int path_arg, std::uint64_t const* args) {
    std::string path = ReadString(pid, args[path_arg]);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) return "";
    std::size_t const slash = path.rfind('/');
    std::string const last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return "";
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash);
    if (path[0] == '/') {
        if (dir.empty()) dir = "/";
    } else {
        bool const at_cwd = dirfd_arg < 0 || static_cast<int>(args[dirfd_arg]) == AT_FDCWD;
        std::string const base =
            "/proc/" + std::to_string(pid) +
            (at_cwd ? std::string("/cwd") : "/fd/" + std::to_string(args[dirfd_arg]));
        dir = dir.empty() ? base : base + "/" + dir;
    }
    char resolved[PATH_MAX];
    if (realpath(dir.c_str(), resolved) == nullptr) return "";
    std::string const parent = resolved;
    return (parent == "/" ? "" : parent) + "/" + last;
}

// The mount `path` is on (links followed unless `nofollow`); 0 when unknown.
std::uint64_t MountOf(std::string const& path, bool nofollow = false) {
    struct statx st {};
    if (statx(AT_FDCWD, path.c_str(), nofollow ? AT_SYMLINK_NOFOLLOW : 0, STATX_MNT_ID, &st) != 0 ||
        (st.stx_mask & STATX_MNT_ID) == 0)
        return 0;
    return st.stx_mnt_id;
}

// The name of the caller's program, as the kernel keeps it.
std::string ProgramOf(pid_t pid) {
    std::string comm;
    if (!ReadText("/proc/" + std::to_string(pid) + "/comm", comm)) return "";
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

// Whether a call of `kind` reaches the device's file systems, the sandbox's
// root (`root_mount`) with /tmp, /home, /var on it: on a descriptor, a
// regular file or directory there; by name, an entry whose directory is
// there (an open that creates: what the name leads to, when it is there).
// Pipes, sockets, terminals, /proc, /sys, /dev and devsim's own /devsim are
// not. `path` gets the entry's path as process 1 names it.
bool ReachesDevice(pid_t pid, CallKind kind, long nr, std::uint64_t const* args,
                   std::uint64_t root_mount, std::string& path) {
    if (kind == CallKind::kWrite || kind == CallKind::kFsync || kind == CallKind::kFtruncate) {
        std::string const fd = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(args[0]);
        struct stat st {};
        if (stat(fd.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) ||
            MountOf(fd) != root_mount)
            return false;
        path = FdPath(pid, static_cast<long>(args[0]));
        return true;
    }
    NamedCall const* call = FindNamedCall(nr);
    if (call == nullptr || call->path < 0) return false;
    path = ResolvedPath(pid, call->dirfd, call->path, args);
    if (path.empty()) return false;
    struct stat st {};
    if (kind == CallKind::kCreate && stat(path.c_str(), &st) == 0)
        return (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && MountOf(path) == root_mount;
    return MountOf(ParentOf(path)) == root_mount;
}

// What the neighbour can tell of the entry at `path`: whether it is there,
// whose it is, and whether another account can write its directory. The
// sandbox's own files, /proc and /sys are out of its reach.
EntryView ViewOf(std::string const& path) {
    EntryView view;
    for (char const* out : {"/devsim/", "/proc/", "/sys/"}) {
        if (path.rfind(out, 0) == 0) return view;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        view.exists = true;
        view.others_own = st.st_uid != 0;
        view.directory = S_ISDIR(st.st_mode);
    }
    std::size_t const slash = path.rfind('/');
    std::string const parent = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    if (stat(parent.c_str(), &st) == 0) {
        view.others_write = st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    }
    return view;
}

// The caller's effective user is root.
bool RunsAsRoot(pid_t pid) {
    std::string status;
    if (!ReadText("/proc/" + std::to_string(pid) + "/status", status)) return false;
    std::size_t const at = status.find("\nUid:");
    if (at == std::string::npos) return false;
    unsigned long real = 1, effective = 1;
    return std::sscanf(status.c_str() + at + 5, "%lu %lu", &real, &effective) == 2 &&
           effective == 0;
}

// Why root starting the program at `path` (links followed, as execve does)
// could run another account's program; empty when it could not.
std::string StartRisk(std::string const& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return "";
    std::string const real = resolved;
    struct stat program {}, dir {};
    std::size_t const slash = real.rfind('/');
    std::string const parent = slash == 0 ? "/" : real.substr(0, slash);
    if (stat(real.c_str(), &program) != 0 || stat(parent.c_str(), &dir) != 0) return "";
    EntryView view = ViewOf(real);
    return ExecRisk(view, program.st_uid == 0, (program.st_mode & (S_IWGRP | S_IWOTH)) != 0,
                    (dir.st_mode & S_ISVTX) != 0);
}

// A hook's or the neighbour's command, run to its end while the call it
// waits at is held. One that hangs is ended after a while, so the run goes on.
// `quiet`: its output goes nowhere.
void RunWhileHeld(std::vector<std::string> const& argv, bool quiet) {
    constexpr int kHookSeconds = 60;
    pid_t const pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        int const null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            if (quiet) dup2(null, 1), dup2(null, 2);
        }
        std::vector<char*> args;
        for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    for (int tick = 0;; ++tick) {
        pid_t const done = waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) return;
        if (tick == kHookSeconds * 100) kill(pid, SIGKILL);
        usleep(10000);
    }
}

}  // namespace

void InstallCallFilter(WatchedCalls const& calls, int socket) {
    std::vector<sock_filter> filter = Filter(calls);
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    int listener = static_cast<int>(
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
    if (listener < 0) Die("seccomp filter");
    char byte = 'L';
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &data;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &listener, sizeof listener);
    if (sendmsg(socket, &msg, 0) != 1) Die("send the seccomp listener");
    close(listener);
}

UniqueFd ReceiveListener(int socket) {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &data;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(socket, &msg, MSG_CMSG_CLOEXEC) != 1) return UniqueFd();
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (c == nullptr || c->cmsg_type != SCM_RIGHTS) return UniqueFd();
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return UniqueFd(fd);
}

std::set<CallKind> CountedKinds(Options const& o) {
    std::set<CallKind> kinds;
    for (auto const& k : kCallKinds) {
        bool const all = o.count_fail_points || o.power_cut.kind == CutPoint::Kind::kAfterFail;
        if (all || (o.count_cut_points && k.cut_point)) kinds.insert(k.kind);
    }
    for (auto const& f : o.fail_calls) kinds.insert(f.kind);
    if (o.power_cut.kind == CutPoint::Kind::kCall) kinds.insert(o.power_cut.call);
    return kinds;
}

CallSupervisor::CallSupervisor(UniqueFd listener, Options const& o, CrashModel* model,
                               Neighbour* neighbour)
    : listener_(std::move(listener)),
      cut_(o.power_cut),
      model_(model),
      hooks_(o.hooks),
      neighbour_(neighbour),
      fail_calls_(o.fail_calls),
      list_fail_points_(o.count_fail_points),
      counted_(CountedKinds(o)),
      root_mount_(MountOf("/")) {}

bool CallSupervisor::Handle() {
    for (;;) {
        pollfd p{listener_.get(), POLLIN, 0};
        if (poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) return false;
        if (HandleOne()) return true;
    }
}

bool CallSupervisor::CutNow(std::string const& at) {
    kill(-1, SIGKILL);
    cut_at_ = at;
    return true;
}

bool CallSupervisor::HandleCounted(std::uint64_t id, pid_t pid, long nr, std::uint64_t const* args,
                                   bool& cut) {
    CallKind const kind = KindOfCall(nr, args);
    std::string path;
    if (counted_.count(kind) == 0 || !ReachesDevice(pid, kind, nr, args, root_mount_, path))
        return false;
    std::uint64_t const number = ++counts_[kind];
    std::string const point = CallPointText(kind, number);
    if (list_fail_points_) fail_points_ += FailPointLine(kind, number, ProgramOf(pid), path) + "\n";
    if (IsCutKind(kind)) log_.AddCall(kind, number);
    for (auto const& f : fail_calls_) {
        if (f.kind != kind || f.number != number) continue;
        failed_ += FailPointLine(kind, number, ProgramOf(pid), path, f.error) + "\n";
        failed_once_ = true;
        seccomp_notif_resp resp{};
        resp.id = id;
        resp.error = -f.error;
        ioctl(listener_.get(), SECCOMP_IOCTL_NOTIF_SEND, &resp);
        return true;
    }
    bool const at_call =
        cut_.kind == CutPoint::Kind::kCall && cut_.call == kind && cut_.number == number;
    bool const after_fail = cut_.kind == CutPoint::Kind::kAfterFail && failed_once_ &&
                            (!cut_.next_point || IsCutKind(kind));
    if (at_call || after_fail) return cut = CutNow(point);
    return false;
}

bool CallSupervisor::HandleOne() {
    seccomp_notif req{};
    if (ioctl(listener_.get(), SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) return false;
    pid_t const pid = static_cast<pid_t>(req.pid);
    long const nr = req.data.nr;
    std::uint64_t args[6];
    std::copy(std::begin(req.data.args), std::end(req.data.args), args);
    bool cut = false;
    if (HandleCounted(req.id, pid, nr, args, cut)) return cut;
    bool const after_fail = cut_.kind == CutPoint::Kind::kAfterFail && failed_once_;
    if ((nr == SYS_fsync || nr == SYS_fdatasync) && model_ != nullptr) {
        model_->Synced(FdPath(pid, static_cast<long>(args[0])));
    } else if ((nr == SYS_sync || nr == SYS_syncfs) && model_ != nullptr) {
        model_->SyncedAll();
    } else if (IsWrite(nr) && FdPath(pid, static_cast<long>(args[0])) == kWorkingLog) {
        std::string const data = WriteData(pid, nr, args);
        // The line to cut after: line:N's, or after a failed call the next.
        std::uint64_t const target = cut_.kind == CutPoint::Kind::kLine ? cut_.number
                                     : after_fail && cut_.next_point    ? log_.Lines() + 1
                                                                        : 0;
        std::size_t const before = BytesBeforeLineCut(data, log_.Lines(), target);
        if (before != std::string::npos) {
            WriteForCaller(pid, nr, args, data.substr(0, before));
            log_.AddLines(target - log_.Lines());
            return CutNow("line:" + std::to_string(target));
        }
        log_.AddLines(static_cast<std::uint64_t>(std::count(data.begin(), data.end(), '\n')));
    } else if (nr == SYS_execve || nr == SYS_execveat) {
        std::string name;
        if (!ExecTarget(pid, nr, args, name).empty() && !StartedByStandIn(pid)) {
            std::uint64_t const start = log_.AddStart(name);
            std::string const point = "exec:" + name + ":" + std::to_string(start);
            if ((cut_.kind == CutPoint::Kind::kExec && cut_.program == name &&
                 cut_.number == start) ||
                after_fail) {
                return CutNow(point);
            }
            RunHooksAt(CallHook::Kind::kExec, name, nr, start);
        }
    }
    NamedCall const* call = FindNamedCall(nr);
    if (std::any_of(hooks_.begin(), hooks_.end(), [nr](CallHook const& h) {
            return h.kind == CallHook::Kind::kCall && h.call == nr;
        })) {
        RunHooksAt(CallHook::Kind::kCall, "", nr, ++calls_[nr]);
    }
    if (neighbour_ != nullptr) {
        if (call != nullptr) {
            std::string const path = CallPath(pid, *call, args);
            if ((nr == SYS_execve || nr == SYS_execveat) && !path.empty() && RunsAsRoot(pid)) {
                std::string const risk = StartRisk(path);
                if (!risk.empty()) neighbour_->NoteRiskyStart(path, risk);
            }
            Change change{};
            EntryView const view = path.empty() ? EntryView{} : ViewOf(path);
            if (!path.empty() && neighbour_->Choose(call->name, path, view, change)) {
                RunWhileHeld(ChangeCommand(change, path), true);
            }
            Fill const fill =
                path.empty() ? Fill::kNone : neighbour_->ChooseFill(call->name, path, view);
            if (fill != Fill::kNone) RunWhileHeld(FillCommand(fill), true);
        }
    }
    // What the call is about to do to the names, once hooks and the
    // neighbour have changed what they would.
    if (model_ != nullptr && call != nullptr && call->effect != NameEffect::kNone &&
        (call->effect != NameEffect::kCreate || KindOfCall(nr, args) == CallKind::kCreate ||
         call->kind == CallKind::kNone)) {
        // An open without O_CREAT names nothing new: KindOfCall tells it.
        std::string const path = ResolvedPath(pid, call->dirfd, call->path, args);
        std::string const other =
            call->other_path < 0 ? ""
                                 : ResolvedPath(pid, call->other_dirfd, call->other_path, args);
        bool const exchange = call->flags >= 0 && call->effect == NameEffect::kRename &&
                              (args[call->flags] & RENAME_EXCHANGE) != 0;
        if (!path.empty() && MountOf(ParentOf(path)) == root_mount_)
            model_->BeforeNameOp(call->effect, path, other, exchange);
    }
    seccomp_notif_resp resp{};
    resp.id = req.id;
    resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(listener_.get(), SECCOMP_IOCTL_NOTIF_SEND, &resp);
    return false;
}

void CallSupervisor::RunHooksAt(CallHook::Kind kind, std::string const& name, long nr,
                                std::uint64_t count) {
    for (auto const& hook : hooks_) {
        bool const at = hook.kind == kind && hook.number == count &&
                        (kind == CallHook::Kind::kExec ? hook.name == name : hook.call == nr);
        if (at) RunWhileHeld({"/bin/sh", "-c", hook.command}, false);
    }
}

}  // namespace zel::sim
