#include "devsim_pid1.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "devsim_io.h"
#include "devsim_records.h"
#include "devsim_syscalls.h"
#include "devsim_syslog.h"
#include "devsim_watchdog.h"

namespace zel::sim {
namespace {

// `filter`: the calls to hand to process 1 over `socket`, from this child on.
pid_t Spawn(std::vector<std::string> const& argv, std::string const& stdout_path = "",
            WatchedCalls const& filter = {}, int socket = -1) {
    pid_t pid = fork();
    if (pid < 0) Die("fork");
    if (pid == 0) {
        if (filter.any()) InstallCallFilter(filter, socket);
        if (!stdout_path.empty()) {
            int fd = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) dup2(fd, 1);
        }
        std::vector<char*> args;
        for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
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

void KillAll() {
    kill(-1, SIGKILL);
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
}

// A watched program's checkpoints (devsim-watch): "begin ID" notes the
// files, the flash and the trace; "end ID" writes what changed since.
class WatchCheckpoints {
  public:
    explicit WatchCheckpoints(int lower_fd) : lower_fd_(lower_fd) {}

    void operator()(std::string const& request) {
        std::string trace;
        ReadText("/devsim/trace", trace);
        if (request.compare(0, 6, "begin ") == 0) {
            files_ = TakeSnapshot(kUpperInside);
            flash_ = ReadFlash();
            trace_size_ = trace.size();
        } else {
            auto lower_has = [this](std::string const& path) { return LowerHas(path); };
            WriteText("/devsim/watched/changes",
                      FormatChanges(files_, TakeSnapshot(kUpperInside), lower_has));
            WriteText("/devsim/watched/flash", FormatFlashChanges(flash_, ReadFlash()));
            WriteText("/devsim/watched/trace", trace.substr(std::min(trace_size_, trace.size())));
        }
        WriteText("/devsim/checkpoint", request);
    }

  private:
    bool LowerHas(std::string const& path) const {
        struct stat st {};
        return fstatat(lower_fd_, path.c_str() + 1, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    int lower_fd_;
    Snapshot files_{};
    FlashImages flash_{};
    std::size_t trace_size_ = 0;
};

// How a run ended, and the command's wait status when it ended by itself.
struct Ending {
    std::string name;  // exit, signal, reset, power cut, timeout
    int status = 0;
};

// The status the result file gives: the exit status, or the signal's number.
int ExitCode(Ending const& ending) {
    if (ending.name == "exit") return WEXITSTATUS(ending.status);
    if (ending.name == "signal") return WTERMSIG(ending.status);
    return 0;
}

// One run of the command, from the end of the setup to the result.
class CommandRun {
  public:
    CommandRun(Options const& o, int lower_fd, SyslogListener& syslog, WatchCheckpoints& checkpoint)
        : o_(o),
          lower_fd_(lower_fd),
          syslog_(syslog),
          checkpoint_(checkpoint),
          watchdog_(o.armed, o.time_scale) {}

    void Start();
    Ending Watch();
    /// Kills what is left, applies the crash model and writes the records.
    void Finish(Ending const& ending);

  private:
    void Drain() { syslog_.Drain(std::ref(checkpoint_)); }

    Options const& o_;
    int lower_fd_;
    SyslogListener& syslog_;
    WatchCheckpoints& checkpoint_;
    Watchdog watchdog_;
    std::unique_ptr<CrashModel> model_;
    std::unique_ptr<Neighbour> neighbour_;
    std::optional<CallSupervisor> supervisor_;
    FlashImages run_flash_;
    pid_t command_ = -1;
    Watchdog::Clock::time_point start_;
};

void CommandRun::Start() {
    if (o_.mem_present) watchdog_.Map();
    // The crash model, on a kept state or a run that cuts: everything on the
    // persistent side is durable at the boot's start.
    if (!o_.state.empty() || o_.power_cut.kind != CutPoint::Kind::kNone) {
        model_ = std::make_unique<CrashModel>(kUpperInside, "/devsim/durable", lower_fd_);
        model_->Baseline();
    }
    WatchedCalls calls;
    bool const after_fail = o_.power_cut.kind == CutPoint::Kind::kAfterFail;
    calls.syncs = model_ != nullptr;
    calls.names = model_ != nullptr;
    calls.kinds = CountedKinds(o_);
    calls.writes = o_.count_cut_points || o_.power_cut.kind == CutPoint::Kind::kLine || after_fail;
    calls.execs = o_.count_cut_points || o_.power_cut.kind == CutPoint::Kind::kExec || after_fail;
    calls.neighbour = o_.neighbour;
    if (o_.neighbour) neighbour_ = std::make_unique<Neighbour>(o_.neighbour_seed);
    for (auto const& hook : o_.hooks) {
        if (hook.kind == CallHook::Kind::kExec) calls.execs = true;
        if (hook.kind == CallHook::Kind::kCall) calls.others.push_back(hook.call);
    }
    run_flash_ = ReadFlash();
    start_ = Watchdog::Clock::now();
    if (!calls.any()) {
        command_ = Spawn(o_.command);
        return;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) Die("socketpair");
    UniqueFd mine(pair[0]), theirs(pair[1]);
    command_ = Spawn(o_.command, "", calls, theirs.get());
    // Only the command may hold the other end: should it die before it
    // sends the listener, the receive below sees the end of the stream.
    theirs = UniqueFd();
    UniqueFd listener = ReceiveListener(mine.get());
    if (!listener.valid()) Die("receive the seccomp listener");
    supervisor_.emplace(std::move(listener), o_, model_.get(), neighbour_.get());
}

Ending CommandRun::Watch() {
    using Clock = Watchdog::Clock;
    auto const deadline = start_ + std::chrono::seconds(o_.timeout_s);
    bool const timed_cut = o_.power_cut.kind == CutPoint::Kind::kTime;
    auto const cut_at =
        start_ + std::chrono::microseconds(static_cast<long long>(o_.power_cut.seconds * 1e6));
    bool exited = false;
    int status = 0;
    for (;;) {
        pollfd p[2] = {{syslog_.fd(), POLLIN, 0},
                       {supervisor_ ? supervisor_->fd() : -1, POLLIN, 0}};
        poll(p, 2, 2);
        Drain();
        if (supervisor_ && supervisor_->Handle()) return {"power cut"};
        for (int st;;) {
            pid_t done = waitpid(-1, &st, WNOHANG);
            if (done <= 0) break;
            if (done == command_) exited = true, status = st;
        }
        if (watchdog_.ResetDue(Clock::now())) return {"reset"};
        if (exited && !watchdog_.Pending())
            return {WIFSIGNALED(status) ? "signal" : "exit", status};
        if (timed_cut && Clock::now() >= cut_at) {
            kill(-1, SIGKILL);
            return {"power cut"};
        }
        if (Clock::now() >= deadline) return {"timeout"};
    }
}

void CommandRun::Finish(Ending const& ending) {
    KillAll();
    Drain();
    // RAM is gone, and with it the data not yet on flash.
    if (model_ && (ending.name == "power cut" || ending.name == "reset"))
        WriteText("/devsim/lost", model_->Apply());
    WriteText("/devsim/flash", FormatFlashChanges(run_flash_, ReadFlash()));
    if (supervisor_ && o_.count_cut_points)
        WriteText("/devsim/cut_points", supervisor_->Log().Text());
    if (supervisor_ && o_.count_fail_points)
        WriteText("/devsim/fail_points", supervisor_->FailPoints());
    if (neighbour_) WriteText("/devsim/neighbour", neighbour_->Report());
    std::ostringstream result;
    result << "ending " << ending.name << "\n";
    result << "status " << ExitCode(ending) << "\n";
    if (auto reg = watchdog_.Register()) result << "register " << *reg << "\n";
    if (ending.name == "reset") result << "reset_count " << watchdog_.ResetCount() << "\n";
    if (ending.name == "power cut") result << "cut " << o_.power_cut_text << "\n";
    // Where an after-fail cut came.
    if (ending.name == "power cut" && o_.power_cut.kind == CutPoint::Kind::kAfterFail)
        result << "cut_at " << supervisor_->CutAt() << "\n";
    if (supervisor_) {
        std::istringstream failed(supervisor_->Failed());
        for (std::string line; std::getline(failed, line);) result << "failed " << line << "\n";
    }
    WriteText("/devsim/result", result.str());
}

}  // namespace

int RunPid1(Options const& o, int lower_fd, int to_parent, int from_parent,
            std::string const& cwd) {
    SyslogListener syslog;
    WatchCheckpoints checkpoint(lower_fd);
    syslog.Open();
    if (!o.setup.empty()) {
        pid_t setup = Spawn({"/bin/sh", "/devsim/setup.sh"});
        int status = WaitFor(setup);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "devsim: the setup script failed (status %d)\n", status);
            return 125;
        }
    }
    if (access("/devsim/proc_version", F_OK) == 0 &&
        mount("/devsim/proc_version", "/proc/version", nullptr, MS_BIND, nullptr) != 0)
        Die("bind /proc/version");
    syslog.Drain(std::ref(checkpoint));
    WriteText("/devsim/syslog", "");
    WriteText("/devsim/trace", "");
    char c = 'S';
    if (write(to_parent, &c, 1) != 1 || read(from_parent, &c, 1) != 1) Die("sync with parent");
    if (chdir(cwd.c_str()) != 0) chdir("/");

    CommandRun run(o, lower_fd, syslog, checkpoint);
    run.Start();
    Ending const ending = run.Watch();
    run.Finish(ending);
    // The parent keeps the state as the run left it, before the post script looks.
    c = 'E';
    if (!o.state.empty() && (write(to_parent, &c, 1) != 1 || read(from_parent, &c, 1) != 1))
        Die("sync with parent");
    if (!o.post.empty()) WaitFor(Spawn({"/bin/sh", "/devsim/post.sh"}, "/devsim/post"));
    if (ending.name == "exit") return ExitCode(ending);
    if (ending.name == "signal") return 128 + ExitCode(ending);
    if (ending.name == "timeout") return 124;
    return 0;
}

}  // namespace zel::sim
