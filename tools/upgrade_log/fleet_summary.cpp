/*
 * Gathers the fleet's tables one run at a time and answers queries over them afterwards. Add
 * counts each ending overall, per release and per start day, tallies failure reasons, passes stage
 * times to Durations, and updates the router's row so that its last and previous runs follow the
 * clock rather than arrival order. Consecutive runs usually share a router, a release and a day,
 * so Add keeps pointers to the row and count arrays it used last; std::map never moves its nodes
 * on insert, so those pointers stay valid.
 */
#include "upgrade_log/fleet_summary.h"

#include <algorithm>

namespace zel::upgrade_log {

char const* StageLabel(StageName stage) {
    switch (stage) {
        case StageName::kCleanup:
            return "cleanup";
        case StageName::kExtraction:
            return "extraction";
        case StageName::kValidator:
            return "validator";
    }
    // Reached only for a value outside the three named stages.
    return "";
}

std::map<std::int64_t, long> Durations::Counts() const {
    // The map holds only seconds outside 0..4095 and the array only those inside, so overlaying
    // never overwrites; zero slots are skipped so seconds never seen are not listed.
    std::map<std::int64_t, long> counts = other_;
    for (std::size_t i = 0; i < direct_.size(); ++i) {
        if (direct_[i] > 0) counts[static_cast<std::int64_t>(i)] = direct_[i];
    }
    return counts;
}

std::optional<std::int64_t> Durations::Percentile(int percent) const {
    if (total_ == 0) return std::nullopt;
    // The smallest value with at least ceil(percent% of all) values at or below it.
    long const rank =
        static_cast<long>(std::max(1LL, (static_cast<long long>(total_) * percent + 99) / 100));
    // The rank is ceil(total × percent / 100), at least 1: with ten values at 90 percent, (900 +
    // 99) / 100 gives 9, so ten 10s and one 200 yield 10; with two values at 50 percent the rank
    // is 1, the smaller.
    long seen = 0;
    for (auto const& [seconds, count] : Counts()) {
        seen += count;
        if (seen >= rank) return seconds;
    }
    // Reached only when the rank exceeds the count, that is for a percent above 100.
    return std::nullopt;
}

namespace {

// Fills a brief in place: its strings keep their buffers from run to run.
void Fill(RunBrief& brief, std::string const& file, Run const& run, std::string const& start) {
    brief.file.assign(file);
    brief.run = run.index;
    brief.start.assign(start);
    brief.ending = run.ending;
    brief.reason.assign(run.reason);
}

}  // namespace

void FleetSummary::Add(std::string const& router, std::string const& file, Run const& run) {
    ++runs_;
    int const ending = static_cast<int>(run.ending);
    ++totals_[ending];
    // The map is searched again only when the release differs from the previous run's.
    if (cached_release_counts_ == nullptr || run.release != cached_release_) {
        cached_release_ = run.release;
        cached_release_counts_ = &by_release_[run.release];
    }
    ++(*cached_release_counts_)[ending];
    // Cleared so that a run without a start passes an empty start to Fill.
    start_.clear();
    if (run.start) {
        start_ = run.start->Iso();
        // The first ten characters of the ISO stamp are the day, YYYY-MM-DD.
        std::string_view const day = std::string_view(start_).substr(0, 10);
        if (cached_day_ == nullptr || day != cached_day_name_) {
            cached_day_name_.assign(day);
            cached_day_ = &by_day_[cached_day_name_];
        }
        ++(*cached_day_)[ending];
    }
    // Interrupted runs are counted per router below, not as a failure reason.
    if (IsFailure(run.ending) && run.ending != Ending::kInterrupted) {
        key_.assign(EndingName(run.ending));
        if (!run.reason.empty()) key_.append(": ").append(run.reason);
        ++reasons_[key_];
    }
    if (run.cleanup_s) stages_[0].Add(*run.cleanup_s);
    if (run.extraction_s) stages_[1].Add(*run.extraction_s);
    if (run.validator_s) stages_[2].Add(*run.validator_s);

    if (cached_row_ == nullptr || router != cached_router_) {
        cached_row_ = &routers_[router];  // map nodes stay where they are
        cached_router_ = router;
    }
    RouterRow& row = *cached_row_;
    ++row.runs;
    if (run.ending == Ending::kInterrupted) {
        ++row.interrupted;
        Fill(row.latest_interrupted, file, run, start_);  // runs come in log order
    }
    std::optional<std::int64_t> when;
    if (run.start) {
        when = run.start->Seconds();
    } else if (run.end) {
        when = run.end->Seconds();
    }
    // Runs come in log order; a second file of the same router may hold older
    // ones. A run without any stamp counts as the latest of its file.
    auto const at_or_after = [&when](std::optional<std::int64_t> const& other) {
        return !when || !other || *when >= *other;
    };
    // Worked through the test: days 10, 12, 11 and 2 arriving in that order leave last at day 12
    // and previous at day 11; day 11 fails the test against 12 but passes the one against 10, and
    // day 2 passes neither.
    if (row.runs == 1 || at_or_after(row.last_when)) {
        // Swapping moves the old last into previous and hands the old previous's string buffers to
        // Fill for the new last.
        std::swap(row.previous, row.last);
        row.previous_when = row.last_when;
        Fill(row.last, file, run, start_);
        row.last_when = when;
    } else if (row.runs == 2 || at_or_after(row.previous_when)) {
        Fill(row.previous, file, run, start_);
        row.previous_when = when;
    }
}

std::vector<std::pair<std::string, long>> FleetSummary::TopReasons(std::size_t limit) const {
    std::vector<std::pair<std::string, long>> top(reasons_.begin(), reasons_.end());
    // Stable, so reasons with equal counts stay in the map's alphabetical order.
    std::stable_sort(top.begin(), top.end(),
                     [](auto const& a, auto const& b) { return a.second > b.second; });
    if (top.size() > limit) top.resize(limit);
    return top;
}

std::vector<std::pair<std::string, RouterRow const*>> FleetSummary::FailingTwice() const {
    std::vector<std::pair<std::string, RouterRow const*>> failing;
    for (auto const& [router, row] : routers_) {
        // With fewer than two runs, previous still holds its defaults, so it is not compared.
        if (row.runs >= 2 && IsFailure(row.last.ending) && IsFailure(row.previous.ending)) {
            failing.emplace_back(router, &row);
        }
    }
    return failing;
}

long FleetSummary::RoutersUpgraded() const {
    long upgraded = 0;
    // The comparison adds 1 for each router whose last run succeeded.
    for (auto const& entry : routers_) upgraded += entry.second.last.ending == Ending::kSuccess;
    return upgraded;
}

std::vector<std::pair<std::string, RouterRow const*>> FleetSummary::Interrupted() const {
    std::vector<std::pair<std::string, RouterRow const*>> interrupted;
    for (auto const& [router, row] : routers_) {
        if (row.interrupted > 0) interrupted.emplace_back(router, &row);
    }
    return interrupted;
}

}  // namespace zel::upgrade_log
