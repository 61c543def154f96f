// What the HTML page carries per router: its latest runs (ending, release,
// reason, stage times) and the lines of the runs an engineer opens first,
// the last run and the latest failed or interrupted ones. Bounded per
// router, so memory and the page grow with the routers, not with the runs.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>

#include "upgrade_log/log_runs.h"

namespace zel::upgrade_log {

/// How much the page carries. The lines of a run are its first and last.
struct PageLimits {
    std::size_t runs_per_router = 100;
    std::size_t failed_runs_with_lines = 3;  // besides the last run
    std::size_t head_lines = 50, tail_lines = 150;
};

struct KeptRun {
    std::string file;
    Run run;  // its lines only while it is one of those carried
    long order = 0;  // arrival, for runs without a stamp
};

struct RouterRuns {
    long dropped = 0;  // older runs beyond the bound
    std::deque<KeptRun> runs;
};

class FleetRuns {
  public:
    explicit FleetRuns(PageLimits limits = {}) : limits_(limits) {}
    PageLimits const& Limits() const { return limits_; }
    void Add(std::string const& router, std::string const& file, Run run);
    std::map<std::string, RouterRuns> const& Routers() const { return routers_; }

  private:
    PageLimits limits_;
    long arrivals_ = 0;
    std::map<std::string, RouterRuns> routers_;
};

/// When a run happened, for ordering: its first stamp, else its last.
std::optional<std::int64_t> RunTime(Run const& run);
/// Whether `a` is later than `b`: by time, and by arrival when that cannot tell.
bool LaterRun(KeptRun const& a, KeptRun const& b);

}  // namespace zel::upgrade_log
