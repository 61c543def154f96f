// System calls of the command's processes that devsim must see as they
// happen: fsync and sync (the crash model's durable points), the name
// operations a cut may undo, writes to the working log (line:N cut points),
// program starts (exec:NAME:K), the calls of each kind that reach the
// device's file systems (fail points; rename, unlink and fsync cut points)
// and the calls that --at-call hooks wait at. The command's first process
// installs a seccomp filter that hands these calls to process 1 (a user
// notification) and sends it the listener; process 1 looks at each call
// while its caller waits, then lets it go on, answers it with an error
// instead (--fail-call), or cuts the power before it runs.
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "devsim_crash.h"
#include "devsim_cut.h"
#include "devsim_fail.h"
#include "devsim_io.h"
#include "devsim_neighbour.h"
#include "devsim_options.h"

namespace zel::sim {

struct WatchedCalls {
    bool syncs = false;   ///< fsync, fdatasync, sync, syncfs
    bool writes = false;  ///< write, writev, pwrite64, pwritev, pwritev2
    bool execs = false;   ///< execve, execveat
    bool names = false;   ///< every call that changes a name (opens only with O_CREAT)
    std::set<CallKind> kinds;  ///< the calls of these kinds (opens only with O_CREAT)
    std::vector<long> others;  ///< further calls, by number (those hooks wait at)
    bool neighbour = false;    ///< every call that names an entry (--neighbour)
    bool any() const {
        return syncs || writes || execs || names || !kinds.empty() || neighbour || !others.empty();
    }
};

/// The kinds whose calls a run with these options counts: all with
/// --count-fail-points or after-fail cuts, the cut kinds with
/// --count-cut-points, and those of --fail-call and of a call cut point.
std::set<CallKind> CountedKinds(Options const& o);

/// In the command's process before it starts the command: installs the
/// filter and sends the listener over `socket`. Dies on failure.
void InstallCallFilter(WatchedCalls const& calls, int socket);

/// In process 1: the listener the command's process sent.
UniqueFd ReceiveListener(int socket);

class CallSupervisor {
  public:
    /// The cut, hooks and failed calls come from `o`. `model` may be null
    /// (no crash model); `neighbour` may be null (no hostile neighbour).
    CallSupervisor(UniqueFd listener, Options const& o, CrashModel* model,
                   Neighbour* neighbour = nullptr);

    int fd() const { return listener_.get(); }
    /// Answers the calls waiting. True when the cut point was reached: every
    /// process of the sandbox has been killed, the call that reached it not
    /// carried out (a working-log write only up to the cut line's feed).
    bool Handle();
    CutPointLog const& Log() const { return log_; }
    /// The report file fail_points: one FailPointLine a call, in order.
    std::string const& FailPoints() const { return fail_points_; }
    /// One FailPointLine (with its error) per call that was failed.
    std::string const& Failed() const { return failed_; }
    /// Where an after-fail cut came: the cut point or fail point it was.
    std::string const& CutAt() const { return cut_at_; }

  private:
    bool HandleOne();
    /// A call of a counted kind on the device's file systems: counts it, and
    /// fails it or cuts at it when due. True when the call was answered.
    bool HandleCounted(std::uint64_t id, pid_t pid, long nr, std::uint64_t const* args, bool& cut);
    /// Kills every process of the sandbox; `at` names the point for CutAt.
    bool CutNow(std::string const& at);
    /// Runs the hooks due at this start of `program` or call of `nr`.
    void RunHooksAt(CallHook::Kind kind, std::string const& name, long nr, std::uint64_t count);

    UniqueFd listener_;
    CutPoint cut_;
    CrashModel* model_;
    std::vector<CallHook> hooks_;
    Neighbour* neighbour_;
    std::vector<FailCall> fail_calls_;
    bool list_fail_points_;
    std::set<CallKind> counted_;
    std::uint64_t root_mount_ = 0;  ///< the mount of the sandbox's root, the device's file system
    std::map<long, std::uint64_t> calls_;  ///< hooked calls seen, by number
    std::map<CallKind, std::uint64_t> counts_;  ///< counted calls, by kind
    bool failed_once_ = false;                  ///< a call was failed: after-fail cuts are due
    CutPointLog log_;
    std::string fail_points_, failed_, cut_at_;
};

}  // namespace zel::sim
