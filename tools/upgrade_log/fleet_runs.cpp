#include "upgrade_log/fleet_runs.h"

#include <algorithm>

namespace zel::upgrade_log {

namespace {

std::int64_t SecondsOr(std::optional<Stamp> const& stamp) {
    return stamp ? stamp->Seconds() : kNoTime;
}

std::int64_t DurationOr(std::optional<std::int64_t> const& seconds) {
    return seconds ? *seconds : kNoTime;
}

void DropLines(KeptRun& run) {
    run.lines_left_out += static_cast<long>(run.line_seconds.size());
    // Swapped, not assigned: an empty string assigned keeps the old buffer.
    std::vector<std::int64_t>().swap(run.line_seconds);
    std::string().swap(run.line_texts);
}

}  // namespace

bool LaterRun(KeptRun const& a, KeptRun const& b) {
    std::int64_t const ta = a.Time(), tb = b.Time();
    if (ta != kNoTime && tb != kNoTime && ta != tb) return ta > tb;
    return a.order > b.order;
}

std::uint32_t FleetRuns::Intern(std::string const& text) {
    auto const [at, added] = ids_.try_emplace(text, static_cast<std::uint32_t>(texts_.size()));
    if (added) texts_.push_back(text);
    return at->second;
}

void FleetRuns::Add(std::string const& router, std::string const& file, Run const& run) {
    KeptRun kept;
    kept.start = SecondsOr(run.start);
    kept.end = SecondsOr(run.end);
    kept.stage_s[0] = DurationOr(run.cleanup_s);
    kept.stage_s[1] = DurationOr(run.extraction_s);
    kept.stage_s[2] = DurationOr(run.validator_s);
    kept.file = Intern(file);
    kept.release = Intern(run.release);
    kept.reason = Intern(run.reason);
    kept.index = run.index;
    kept.ending = run.ending;
    kept.order = arrivals_++;
    kept.lines_left_out = run.lines_left_out;
    for (RunLine const& line : run.lines) {
        kept.line_seconds.push_back(line.seconds.value_or(kNoTime));
        kept.line_texts += line.text;
        kept.line_texts += '\n';
    }

    RouterRuns& row = routers_[router];
    row.runs.push_back(std::move(kept));
    if (row.runs.size() > limits_.runs_per_router) {
        // The oldest run goes: several files of a router may come in any order.
        auto const oldest =
            std::min_element(row.runs.begin(), row.runs.end(),
                             [](KeptRun const& a, KeptRun const& b) { return LaterRun(b, a); });
        row.runs.erase(oldest);
        ++row.dropped;
    }
    // Lines stay with the last run and the latest failed or interrupted ones.
    // A run that lost its lines never gets them back: only the few runs that
    // still hold lines need sorting.
    std::vector<KeptRun*> by_time;
    for (KeptRun& k : row.runs) {
        if (!k.line_seconds.empty()) by_time.push_back(&k);
    }
    std::sort(by_time.begin(), by_time.end(),
              [](KeptRun const* a, KeptRun const* b) { return LaterRun(*a, *b); });
    std::size_t failed = 0;
    for (std::size_t i = 1; i < by_time.size(); ++i) {
        if (!IsFailure(by_time[i]->ending) || failed++ >= limits_.failed_runs_with_lines) {
            DropLines(*by_time[i]);
        }
    }
}

}  // namespace zel::upgrade_log
