// What the HTML page carries per router: its latest runs (ending, release,
// reason, stage times) and the lines of the runs an engineer opens first,
// the last run and the latest failed or interrupted ones. Bounded per
// router and stored compactly, so memory and the page grow with the
// routers, not with the runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "upgrade_log/log_runs.h"

namespace zel::upgrade_log {

/// How much the page carries. The lines of a run are its first and last.
struct PageLimits {
    std::size_t runs_per_router = 50;
    std::size_t failed_runs_with_lines = 3;  // besides the last run
    std::size_t head_lines = 50, tail_lines = 150;
};

inline constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

/// A run as the page shows it. Texts are numbers in FleetRuns::Text.
struct KeptRun {
    std::int64_t start = kNoTime, end = kNoTime;            // Stamp::Seconds()
    std::int64_t stage_s[3] = {kNoTime, kNoTime, kNoTime};  // cleanup, extraction, validator
    std::uint32_t file = 0, release = 0, reason = 0;
    int index = 0;
    Ending ending = Ending::kUnknown;
    long order = 0;  // arrival, for runs without a stamp
    long lines_left_out = 0;
    /// The lines carried: each one's seconds (kNoTime on a continuation
    /// line), and their texts, each ended by a line feed.
    std::vector<std::int64_t> line_seconds;
    std::string line_texts;

    /// Its first stamp, else its last: for ordering.
    std::int64_t Time() const { return start != kNoTime ? start : end; }
};

struct RouterRuns {
    long dropped = 0;  // older runs beyond the bound
    std::deque<KeptRun> runs;
};

class FleetRuns {
  public:
    explicit FleetRuns(PageLimits limits = {}) : limits_(limits) {}
    PageLimits const& Limits() const { return limits_; }
    void Add(std::string const& router, std::string const& file, Run const& run);
    std::map<std::string, RouterRuns> const& Routers() const { return routers_; }
    std::string const& Text(std::uint32_t id) const { return texts_[id]; }

  private:
    std::uint32_t Intern(std::string const& text);

    PageLimits limits_;
    long arrivals_ = 0;
    std::map<std::string, RouterRuns> routers_;
    std::unordered_map<std::string, std::uint32_t> ids_;  // files, releases, reasons
    std::vector<std::string> texts_;
};

/// Whether `a` is later than `b`: by time, and by arrival when that cannot tell.
bool LaterRun(KeptRun const& a, KeptRun const& b);

}  // namespace zel::upgrade_log
