// The fleet's tables, gathered run by run: per router its runs and last two
// endings, over the fleet the endings per release and per day, the failure
// reasons, the interrupted runs and the stage times. Memory grows with the
// routers, releases, reasons and distinct durations, not with the runs.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "upgrade_log/log_runs.h"

namespace zel::upgrade_log {

using EndingCounts = std::array<long, kEndingCount>;

enum class StageName { kCleanup, kExtraction, kValidator };
inline constexpr int kStageCount = 3;
char const* StageLabel(StageName stage);

/// Counts of whole seconds: exact percentiles without keeping every run.
class Durations {
  public:
    void Add(std::int64_t seconds) {
        // Most stages take minutes: a plain array counts them, a map the rest.
        if (seconds >= 0 && seconds < kDirect) {
            if (direct_.empty()) direct_.resize(kDirect);
            ++direct_[static_cast<std::size_t>(seconds)];
        } else {
            ++other_[seconds];
        }
        ++total_;
    }
    long Count() const { return total_; }
    /// The nearest-rank percentile (0 < percent <= 100); absent when empty.
    std::optional<std::int64_t> Percentile(int percent) const;
    /// Each number of seconds seen, in order, with how often.
    std::map<std::int64_t, long> Counts() const;

  private:
    static constexpr std::int64_t kDirect = 4096;
    std::vector<long> direct_;
    std::map<std::int64_t, long> other_;
    long total_ = 0;
};

struct RunBrief {
    std::string file;
    int run = 0;
    std::string start;  // ISO 8601, empty when unknown
    Ending ending = Ending::kUnknown;
    std::string reason;
};

struct RouterRow {
    long runs = 0;
    long interrupted = 0;
    RunBrief latest_interrupted;
    std::optional<std::int64_t> last_when, previous_when;  // orders several files' runs
    RunBrief last, previous;
};

class FleetSummary {
  public:
    void Add(std::string const& router, std::string const& file, Run const& run);
    /// A log read whole, and the junk lines dropped from it.
    void CountLog(long junk_lines = 0) {
        ++logs_;
        junk_lines_ += junk_lines;
    }

    long Logs() const { return logs_; }
    long JunkLines() const { return junk_lines_; }
    long Runs() const { return runs_; }
    EndingCounts const& Totals() const { return totals_; }
    std::map<std::string, RouterRow> const& Routers() const { return routers_; }
    /// Routers whose last run succeeded.
    long RoutersUpgraded() const;
    /// Release "" for runs that found no container.
    std::map<std::string, EndingCounts> const& ByRelease() const { return by_release_; }
    /// "YYYY-MM-DD" of each run's start.
    std::map<std::string, EndingCounts> const& ByDay() const { return by_day_; }
    /// Most frequent first; "ending: reason", or the ending alone.
    std::vector<std::pair<std::string, long>> TopReasons(std::size_t limit) const;
    /// Routers whose last two runs both failed, with those two runs.
    std::vector<std::pair<std::string, RouterRow const*>> FailingTwice() const;
    /// Routers with interrupted runs: their count and the latest one.
    std::vector<std::pair<std::string, RouterRow const*>> Interrupted() const;
    Durations const& Stage(StageName stage) const { return stages_[static_cast<int>(stage)]; }

  private:
    long logs_ = 0, runs_ = 0, junk_lines_ = 0;
    EndingCounts totals_{};
    std::map<std::string, RouterRow> routers_;
    std::map<std::string, EndingCounts> by_release_, by_day_;
    std::map<std::string, long> reasons_;
    std::array<Durations, kStageCount> stages_;
    // A log's runs come one after the other: its router's row is looked up once.
    std::string cached_router_;
    RouterRow* cached_row_ = nullptr;
    std::string cached_day_name_;
    EndingCounts* cached_day_ = nullptr;
    std::string start_, key_;  // reused from run to run
    std::string cached_release_;
    EndingCounts* cached_release_counts_ = nullptr;
};

}  // namespace zel::upgrade_log
