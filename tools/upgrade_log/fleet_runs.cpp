#include "upgrade_log/fleet_runs.h"

#include <algorithm>
#include <vector>

namespace zel::upgrade_log {

std::optional<std::int64_t> RunTime(Run const& run) {
    if (run.start) return run.start->Seconds();
    if (run.end) return run.end->Seconds();
    return std::nullopt;
}

bool LaterRun(KeptRun const& a, KeptRun const& b) {
    std::optional<std::int64_t> const ta = RunTime(a.run), tb = RunTime(b.run);
    if (ta && tb && *ta != *tb) return *ta > *tb;
    return a.order > b.order;
}

void FleetRuns::Add(std::string const& router, std::string const& file, Run run) {
    RouterRuns& row = routers_[router];
    row.runs.push_back({file, std::move(run), arrivals_++});
    if (row.runs.size() > limits_.runs_per_router) {
        // The oldest run goes: several files of a router may come in any order.
        auto const oldest = std::min_element(
            row.runs.begin(), row.runs.end(),
            [](KeptRun const& a, KeptRun const& b) { return LaterRun(b, a); });
        row.runs.erase(oldest);
        ++row.dropped;
    }
    // Lines stay with the last run and the latest failed or interrupted ones.
    // A run that lost its lines never gets them back: only the few runs that
    // still hold lines need sorting.
    std::vector<KeptRun*> by_time;
    for (KeptRun& kept : row.runs) {
        if (!kept.run.lines.empty()) by_time.push_back(&kept);
    }
    std::sort(by_time.begin(), by_time.end(),
              [](KeptRun const* a, KeptRun const* b) { return LaterRun(*a, *b); });
    std::size_t failed = 0;
    for (std::size_t i = 0; i < by_time.size(); ++i) {
        Run& r = by_time[i]->run;
        bool const carried =
            i == 0 || (IsFailure(r.ending) && failed++ < limits_.failed_runs_with_lines);
        if (!carried && !r.lines.empty()) {
            r.lines_left_out += static_cast<long>(r.lines.size());
            r.lines = std::vector<RunLine>();
        }
    }
}

}  // namespace zel::upgrade_log
