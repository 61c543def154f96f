// System calls of the command's processes that devsim must see as they
// happen: fsync and sync (the crash model's durable points), writes to the
// working log (line:N cut points), program starts (exec:NAME:K) and the calls
// that --at-call hooks wait at. The
// command's first process installs a seccomp filter that hands these calls
// to process 1 (a user notification) and sends it the listener; process 1
// looks at each call while its caller waits, then lets it go on, or cuts
// the power before it does.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "devsim_crash.h"
#include "devsim_cut.h"
#include "devsim_io.h"
#include "devsim_neighbour.h"

namespace zel::sim {

struct WatchedCalls {
    bool syncs = false;   ///< fsync, fdatasync, sync, syncfs
    bool writes = false;  ///< write, writev, pwrite64, pwritev, pwritev2
    bool execs = false;   ///< execve, execveat
    std::vector<long> others;  ///< further calls, by number (those hooks wait at)
    bool neighbour = false;    ///< every call that names an entry (--neighbour)
    bool any() const { return syncs || writes || execs || neighbour || !others.empty(); }
};

/// In the command's process before it starts the command: installs the
/// filter and sends the listener over `socket`. Dies on failure.
void InstallCallFilter(WatchedCalls const& calls, int socket);

/// In process 1: the listener the command's process sent.
UniqueFd ReceiveListener(int socket);

class CallSupervisor {
  public:
    /// `model` may be null (no crash model); `cut` of kind kNone never cuts.
    /// `neighbour` may be null (no hostile neighbour).
    CallSupervisor(UniqueFd listener, CutPoint cut, CrashModel* model,
                   std::vector<CallHook> hooks = {}, Neighbour* neighbour = nullptr)
        : listener_(std::move(listener)),
          cut_(std::move(cut)),
          model_(model),
          hooks_(std::move(hooks)),
          neighbour_(neighbour) {}

    int fd() const { return listener_.get(); }
    /// Answers the calls waiting. True when the cut point was reached: every
    /// process of the sandbox has been killed, the call that reached it not
    /// carried out (a working-log write only up to the cut line's feed).
    bool Handle();
    CutPointLog const& Log() const { return log_; }

  private:
    bool HandleOne();
    /// Runs the hooks due at this start of `program` or call of `nr`.
    void RunHooksAt(CallHook::Kind kind, std::string const& name, long nr, std::uint64_t count);

    UniqueFd listener_;
    CutPoint cut_;
    CrashModel* model_;
    std::vector<CallHook> hooks_;
    Neighbour* neighbour_;
    std::map<long, std::uint64_t> calls_;  ///< hooked calls seen, by number
    CutPointLog log_;
};

}  // namespace zel::sim
