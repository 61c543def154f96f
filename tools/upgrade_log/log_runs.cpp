#include "upgrade_log/log_runs.h"

#include <cstdio>
#include <ctime>

#include "driver/log_texts.h"
#include "driver/upgrade_log.h"

namespace zel::upgrade_log {

namespace {

// The texts as views: their lengths are known when compiled.
template <std::size_t N>
constexpr std::string_view View(char const (&text)[N]) {
    return std::string_view(text, N - 1);
}

namespace texts {
constexpr auto kBeginningUpgrade = View(zel::upgrader::kBeginningUpgrade);
constexpr auto kInterruptedRunLine = View(zel::upgrader::kInterruptedRunLine);
constexpr auto kSuccessfulUpgrade = View(zel::upgrader::kSuccessfulUpgrade);
constexpr auto kUnsuccessfulUpgrade = View(zel::upgrader::kUnsuccessfulUpgrade);
constexpr auto kUnableToExtract = View(zel::upgrader::kUnableToExtract);
constexpr auto kUnableToParse = View(zel::upgrader::kUnableToParse);
constexpr auto kUnableToLocate = View(zel::upgrader::kUnableToLocate);
constexpr auto kNotEnoughSpace = View(zel::upgrader::kNotEnoughSpace);
constexpr auto kCleanupFailed = View(zel::upgrader::kCleanupFailed);
constexpr auto kRefusedBoard = View(zel::upgrader::kRefusedBoard);
constexpr auto kInvalidOrigin = View(zel::upgrader::kInvalidOrigin);
constexpr auto kMissingCompanions = View(zel::upgrader::kMissingCompanions);
constexpr auto kFinalCopyFailed = View(zel::upgrader::kFinalCopyFailed);
constexpr auto kRunningCleanup = View(zel::upgrader::kRunningCleanup);
constexpr auto kFreeSpace = View(zel::upgrader::kFreeSpace);
constexpr auto kRequired = View(zel::upgrader::kRequired);
constexpr auto kRemountedUncompressed = View(zel::upgrader::kRemountedUncompressed);
constexpr auto kRemountedZlib = View(zel::upgrader::kRemountedZlib);
constexpr auto kUpgradeName = View(zel::upgrader::kUpgradeName);
constexpr auto kReleaseName = View(zel::upgrader::kReleaseName);
constexpr auto kUpgradeId = View(zel::upgrader::kUpgradeId);
}  // namespace texts

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int Number(std::string_view digits) {
    int value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

// Two digits at `at`.
bool TwoDigits(std::string_view line, std::size_t at, int& value) {
    if (!IsDigit(line[at]) || !IsDigit(line[at + 1])) return false;
    value = (line[at] - '0') * 10 + (line[at + 1] - '0');
    return true;
}

// Days from 1970-01-01 in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int year, int month, int day) {
    year -= month <= 2;
    std::int64_t const era = (year >= 0 ? year : year - 399) / 400;
    unsigned const yoe = static_cast<unsigned>(year - era * 400);
    unsigned const doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    unsigned const doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct EndingLine {
    Ending ending;
    std::string reason;
};

// The ending a text names, if it names one.
std::optional<EndingLine> EndingOf(std::string_view text) {
    if (text == texts::kSuccessfulUpgrade) return EndingLine{Ending::kSuccess, ""};
    if (text == texts::kUnsuccessfulUpgrade) return EndingLine{Ending::kValidatorFailed, ""};
    if (StartsWith(text, texts::kUnableToExtract)) {
        return EndingLine{Ending::kExtractionFailed,
                          std::string(text.substr(texts::kUnableToExtract.size()))};
    }
    if (StartsWith(text, texts::kUnableToParse)) {
        return EndingLine{Ending::kContainerRejected,
                          std::string(text.substr(texts::kUnableToParse.size()))};
    }
    if (text == texts::kUnableToLocate) return EndingLine{Ending::kNoUpload, ""};
    if (text == texts::kNotEnoughSpace) return EndingLine{Ending::kNotEnoughSpace, ""};
    if (text == texts::kCleanupFailed) return EndingLine{Ending::kCleanupFailed, ""};
    if (text == texts::kRefusedBoard) return EndingLine{Ending::kBoard, ""};
    if (text == texts::kInvalidOrigin) return EndingLine{Ending::kOriginVersion, ""};
    if (EndsWith(text, texts::kMissingCompanions)) return EndingLine{Ending::kMisuse, ""};
    return std::nullopt;
}

std::optional<std::uint32_t> ByteCount(std::string_view digits) {
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!IsDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0xffffffffu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::int64_t Stamp::Seconds() const {
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::string Stamp::Iso() const {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour,
                  minute, second);
    return text;
}

std::string Stamp::Logged() const {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    return zel::upgrader::utils::FormatLogStamp(when);
}

bool Stamp::operator==(Stamp const& other) const {
    return year == other.year && month == other.month && day == other.day && hour == other.hour &&
           minute == other.minute && second == other.second;
}

std::optional<Stamp> ParseStamp(std::string_view line, std::size_t& text_start) {
    // A four-digit year, a two-digit month, then a day of one or two digits.
    std::size_t date = 0;
    while (date < line.size() && date < 9 && IsDigit(line[date])) ++date;
    if (date != 7 && date != 8) return std::nullopt;
    if (line.size() < date + 12) return std::nullopt;
    std::string_view const rest = line.substr(date);
    if (rest[0] != ' ' || rest[3] != ':' || rest[6] != ':' || rest.compare(9, 3, " - ") != 0) {
        return std::nullopt;
    }
    Stamp s;
    s.year = Number(line.substr(0, 4));
    s.month = Number(line.substr(4, 2));
    // Neither the year (four digits for any current date) nor the day is padded.
    if (line[0] == '0' || (date == 8 && line[6] == '0')) return std::nullopt;
    s.day = Number(line.substr(6, date - 6));
    if (!TwoDigits(rest, 1, s.hour) || !TwoDigits(rest, 4, s.minute) ||
        !TwoDigits(rest, 7, s.second)) {
        return std::nullopt;
    }
    if (s.month < 1 || s.month > 12 || s.day < 1 || s.day > 31 || s.hour > 23 || s.minute > 59 ||
        s.second > 60) {
        return std::nullopt;
    }
    text_start = date + 12;
    return s;
}

char const* EndingName(Ending ending) {
    switch (ending) {
        case Ending::kSuccess:
            return "success";
        case Ending::kValidatorFailed:
            return "validator-failed";
        case Ending::kExtractionFailed:
            return "extraction-failed";
        case Ending::kContainerRejected:
            return "container-rejected";
        case Ending::kNoUpload:
            return "no-upload";
        case Ending::kNotEnoughSpace:
            return "not-enough-space";
        case Ending::kCleanupFailed:
            return "cleanup-failed";
        case Ending::kBoard:
            return "board";
        case Ending::kOriginVersion:
            return "origin-version";
        case Ending::kMisuse:
            return "misuse";
        case Ending::kInterrupted:
            return "interrupted";
        case Ending::kUnknown:
            return "unknown";
    }
    return "unknown";
}

bool IsFailure(Ending ending) { return ending != Ending::kSuccess && ending != Ending::kUnknown; }

void RunSplitter::AddLine(std::string_view line) {
    std::size_t text_start = 0;
    if (std::optional<Stamp> stamp = ParseStamp(line, text_start)) {
        saw_stamp_ = true;
        if (entry_stamp_) AddEntry(*entry_stamp_, entry_text_);
        entry_stamp_ = stamp;
        entry_text_.assign(line.substr(text_start));
        if (head_ + tail_ > 0) entry_lines_.push_back({stamp->Seconds(), entry_text_});
    } else if (entry_stamp_) {
        // A text with line feeds: only its first line carries the stamp.
        if (entry_text_.size() + 1 + line.size() > kMaxEntryBytes) {
            ++junk_lines_;
            return;
        }
        entry_text_ += '\n';
        entry_text_.append(line);
        if (head_ + tail_ > 0) entry_lines_.push_back({std::nullopt, std::string(line)});
    }
    // Anything above the first stamp belongs to an entry the trim cut off.
}

std::vector<Run> RunSplitter::Finish() {
    if (entry_stamp_) AddEntry(*entry_stamp_, entry_text_);
    CloseOpenRun("the log ends");
    SettleLines();
    std::vector<Run> runs = std::move(runs_);
    std::size_t const head = head_, tail = tail_;
    *this = RunSplitter();
    KeepLines(head, tail);
    return runs;
}

void RunSplitter::AddEntry(Stamp const& stamp, std::string_view text) {
    AddEntryToRun(stamp, text);
    if (head_ + tail_ > 0) KeepEntryLines();
}

void RunSplitter::KeepEntryLines() {
    if (runs_.empty()) {  // lines above the first run: nobody's
        entry_lines_.clear();
        return;
    }
    if (lines_owner_ != runs_.size() - 1) SettleLines();
    lines_owner_ = runs_.size() - 1;
    Run& run = runs_.back();
    for (RunLine& line : entry_lines_) {
        if (run.lines.size() < head_) {
            run.lines.push_back(std::move(line));
        } else if (last_lines_.size() < tail_) {
            last_lines_.push_back(std::move(line));
        } else {
            ++run.lines_left_out;
            if (tail_ == 0) continue;
            // The oldest of the last lines makes way.
            last_lines_[last_start_] = std::move(line);
            last_start_ = (last_start_ + 1) % tail_;
        }
    }
    entry_lines_.clear();
}

void RunSplitter::SettleLines() {
    if (lines_owner_ < runs_.size()) {
        Run& owner = runs_[lines_owner_];
        for (std::size_t i = 0; i < last_lines_.size(); ++i) {
            owner.lines.push_back(std::move(last_lines_[(last_start_ + i) % last_lines_.size()]));
        }
    }
    last_lines_.clear();
    last_start_ = 0;
}

void RunSplitter::AddEntryToRun(Stamp const& stamp, std::string_view text) {
    if (text == texts::kBeginningUpgrade) {
        CloseOpenRun("the next run began");
        Run run;
        run.index = static_cast<int>(runs_.size());
        run.start = stamp;
        run.end = stamp;
        runs_.push_back(std::move(run));
        ended_.push_back(false);
        open_ = true;
        timing_ = Timing();
        return;
    }
    if (StartsWith(text, texts::kInterruptedRunLine)) {
        MarkInterrupted(text.substr(texts::kInterruptedRunLine.size()));
        return;
    }
    if (!open_) {
        // The log begins inside a run: the cleanup's trim cut its first lines.
        Run run;
        run.index = static_cast<int>(runs_.size());
        run.begins_cut = true;
        runs_.push_back(std::move(run));
        ended_.push_back(false);
        open_ = true;
        timing_ = Timing();
    }
    Run& run = runs_.back();
    run.end = stamp;
    Classify(run, stamp, text);
}

void RunSplitter::Classify(Run& run, Stamp const& stamp, std::string_view text) {
    std::int64_t const t = stamp.Seconds();
    if (std::optional<EndingLine> ending = EndingOf(text); ending && !ended_.back()) {
        run.ending = ending->ending;
        run.reason = std::move(ending->reason);
        ended_.back() = true;
        if (run.ending == Ending::kCleanupFailed) timing_.cleanup_end = t;
        if (run.ending == Ending::kExtractionFailed && timing_.remount) {
            run.extraction_s = t - *timing_.remount;
        }
        if ((run.ending == Ending::kSuccess || run.ending == Ending::kValidatorFailed) &&
            timing_.extraction_end) {
            run.validator_s = t - *timing_.extraction_end;
        }
        return;
    }
    if (text == texts::kFinalCopyFailed) {
        run.final_copy_failed = true;
    } else if (text == texts::kRunningCleanup) {
        timing_.cleanup_start = t;
    } else if (StartsWith(text, texts::kFreeSpace) || StartsWith(text, texts::kRequired)) {
        // The cleanup closes with its last measurement.
        if (timing_.cleanup_start && !timing_.remount) timing_.cleanup_end = t;
        if (StartsWith(text, texts::kFreeSpace)) {
            if (auto bytes = ByteCount(text.substr(texts::kFreeSpace.size()))) {
                run.free_space = bytes;
            }
        }
    } else if (text == texts::kRemountedUncompressed || text == texts::kRemountedZlib) {
        if (!timing_.remount) {
            timing_.remount = t;
            timing_.compression_off = text == texts::kRemountedUncompressed;
        } else if (timing_.compression_off && !timing_.extraction_end) {
            // Compression back on: the extraction is done, the validator starts.
            timing_.extraction_end = t;
            run.extraction_s = t - *timing_.remount;
        }
    } else if (StartsWith(text, texts::kUpgradeName)) {
        run.upgrade_name = std::string(text.substr(texts::kUpgradeName.size()));
    } else if (StartsWith(text, texts::kReleaseName)) {
        run.release = std::string(text.substr(texts::kReleaseName.size()));
    } else if (StartsWith(text, texts::kUpgradeId)) {
        run.upgrade_id = std::string(text.substr(texts::kUpgradeId.size()));
    }
}

void RunSplitter::CloseOpenRun(char const* why) {
    if (!open_) return;
    open_ = false;
    Run& run = runs_.back();
    if (timing_.cleanup_start && timing_.cleanup_end) {
        run.cleanup_s = *timing_.cleanup_end - *timing_.cleanup_start;
    }
    if (ended_.back()) return;
    if (run.begins_cut) {
        run.ending = Ending::kUnknown;
        run.reason = "the log begins inside this run";
    } else {
        run.ending = Ending::kInterrupted;
        run.reason = why;
    }
}

void RunSplitter::MarkInterrupted(std::string_view began) {
    while (!began.empty() && (began.back() == '\n' || began.back() == ' ')) began.remove_suffix(1);
    char const* const recorded = "a later run recorded it";
    for (std::size_t i = runs_.size(); i-- > 0;) {
        Run& run = runs_[i];
        if (!run.start || run.start->Logged() != began) continue;
        if (!ended_[i]) {
            run.ending = Ending::kInterrupted;
            ended_[i] = true;
        }
        if (run.ending == Ending::kInterrupted) run.reason = recorded;
        return;
    }
    // No run here began then (the trim may have cut its first line): the run
    // the line follows, unless that one began after the interrupted one.
    std::size_t text_start = 0;
    std::optional<Stamp> const when = ParseStamp(std::string(began) + " - ", text_start);
    if (!open_ || ended_.back()) {
        // The run before has ended: the interrupted run's own lines were in
        // the working log, in RAM, and went with the cut. The line is all
        // that is left of it.
        if (!when) return;
        Run lost;
        lost.index = static_cast<int>(runs_.size());
        lost.start = when;
        lost.end = when;
        lost.ending = Ending::kInterrupted;
        lost.reason = "its lines were lost with the cut; a later run recorded it";
        runs_.push_back(std::move(lost));
        ended_.push_back(true);
        open_ = false;
        return;
    }
    Run& run = runs_.back();
    if (run.start && when && run.start->Seconds() > when->Seconds()) return;
    run.ending = Ending::kInterrupted;
    run.reason = recorded;
    ended_.back() = true;
}

}  // namespace zel::upgrade_log
