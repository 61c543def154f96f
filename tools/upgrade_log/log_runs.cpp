/*
 * Splits upgrade-log lines into runs. Each line's leading stamp is parsed at fixed byte places,
 * and lines without a stamp join the entry above. Each finished entry is sorted by its first bytes
 * into a kind that opens a run, ends one, marks an earlier run interrupted, or feeds the run's
 * timings, names and free space. RunSplitter holds the runs that may still change in runs_, with
 * an ended_ flag beside each one; it keeps a run's first head_ lines directly and its last tail_
 * lines in a ring until they are settled onto their run. Callers feed lines with AddLine or
 * AddBorrowedLine, may take settled runs with TakeSettled as they go, and end with Finish, which
 * closes the last run and empties the splitter for the next log.
 */
#include "upgrade_log/log_runs.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "log/log_texts.h"
#include "log/upgrade_log.h"

namespace zel::upgrade_log {

namespace {

// The texts as views: their lengths are known when compiled.
template <std::size_t N>
constexpr std::string_view View(char const (&text)[N]) {
    // N counts the array's terminating zero, which the view leaves out.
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

// Inline, so that with the texts' lengths known when compiled the
// comparisons become a few word compares rather than calls.
inline bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           __builtin_memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

inline bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           __builtin_memcmp(text.data() + text.size() - suffix.size(), suffix.data(),
                            suffix.size()) == 0;
}

inline bool Same(std::string_view text, std::string_view known) {
    return text.size() == known.size() &&
           __builtin_memcmp(text.data(), known.data(), known.size()) == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Days from 1970-01-01 in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int year, int month, int day) {
    // Counting years from March puts the leap day last, so January and February belong to the year
    // before. For 1970-01-01: year becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 *
    // 146097 + 135080 - 719468 = 0.
    year -= month <= 2;
    // Rounds toward minus infinity for negative years, so each era is a whole 400 years of 146097
    // days.
    std::int64_t const era = (year >= 0 ? year : year - 399) / 400;
    unsigned const yoe = static_cast<unsigned>(year - era * 400);
    // Months run from March as 0 to February as 11; (153 * m + 2) / 5 gives the days before month
    // m, 153 for each five months.
    unsigned const doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    unsigned const doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// What a text is, told by its first bytes before any comparison: most
// lines of a log are none of the texts the splitter looks for, and each
// first byte leaves a few candidates.
}  // namespace

// What KindOf sorts a text into: kEnding covers every ending text EndingOf maps except the misuse
// suffix, and kFinalCopyFailed only sets a flag on the run.
enum class LineKind : unsigned char {
    kOther,
    kBeginning,
    kInterruptedRun,
    kEnding,
    kFinalCopyFailed,
    kRunningCleanup,
    kFreeSpace,
    kRequired,
    kRemountedUncompressed,
    kRemountedZlib,
    kUpgradeName,
    kReleaseName,
    kUpgradeId,
};

namespace {

using Kind = LineKind;

Kind KindOf(std::string_view text) {
    // The branches below read up to text[8] with no bound check of their own.
    if (text.size() < 9) return Kind::kOther;  // shorter than any text looked for
    // The first byte, and for 'U' and 'R' one more byte at a fixed place, leaves at most a few
    // texts to compare in full. A text that passes the byte test but matches no text in full is
    // kOther.
    switch (text[0]) {
        case 'U':
            if (text[1] == 'p' && text[2] == 'g' && text[3] == ':') {
                if (Same(text, texts::kBeginningUpgrade)) return Kind::kBeginning;
                if (StartsWith(text, texts::kInterruptedRunLine)) return Kind::kInterruptedRun;
            } else if (text[1] == 'n') {
                // The two texts tested by prefix carry a detail after them, which EndingOf keeps
                // as the run's reason.
                if (Same(text, texts::kUnsuccessfulUpgrade) || Same(text, texts::kUnableToLocate) ||
                    Same(text, texts::kNotEnoughSpace) ||
                    StartsWith(text, texts::kUnableToExtract) ||
                    StartsWith(text, texts::kUnableToParse)) {
                    return Kind::kEnding;
                }
                if (Same(text, texts::kFinalCopyFailed)) return Kind::kFinalCopyFailed;
            } else if (text[1] == 'p' && text[8] == 'E') {
                if (Same(text, texts::kInvalidOrigin)) return Kind::kEnding;
            } else if (text[1] == 'p' && text[8] == 'N') {
                if (StartsWith(text, texts::kUpgradeName)) return Kind::kUpgradeName;
            } else if (text[1] == 'p' && text[8] == 'I') {
                if (StartsWith(text, texts::kUpgradeId)) return Kind::kUpgradeId;
            }
            return Kind::kOther;
        case 'S':
            return Same(text, texts::kSuccessfulUpgrade) ? Kind::kEnding : Kind::kOther;
        case 'T':
            return Same(text, texts::kRefusedBoard) ? Kind::kEnding : Kind::kOther;
        case 'F':
            if (Same(text, texts::kCleanupFailed)) return Kind::kEnding;
            return StartsWith(text, texts::kFreeSpace) ? Kind::kFreeSpace : Kind::kOther;
        case 'R':
            switch (text[2]) {
                case 'n':
                    return Same(text, texts::kRunningCleanup) ? Kind::kRunningCleanup
                                                              : Kind::kOther;
                case 'q':
                    return StartsWith(text, texts::kRequired) ? Kind::kRequired : Kind::kOther;
                case 'm':
                    if (Same(text, texts::kRemountedUncompressed))
                        return Kind::kRemountedUncompressed;
                    return Same(text, texts::kRemountedZlib) ? Kind::kRemountedZlib : Kind::kOther;
                case 'l':
                    return StartsWith(text, texts::kReleaseName) ? Kind::kReleaseName
                                                                 : Kind::kOther;
            }
            return Kind::kOther;
    }
    return Kind::kOther;
}

// The misuse ending is a suffix, after the program's name.
bool NamesMisuse(std::string_view text) {
    // KindOf cannot sort this line by its first bytes, so it is tested apart; checking the last
    // byte first keeps most lines to one compare.
    return !text.empty() && text.back() == 'd' && EndsWith(text, texts::kMissingCompanions);
}

struct EndingLine {
    Ending ending;
    std::string reason;
};

// The ending a text names, if it names one.
std::optional<EndingLine> EndingOf(std::string_view text) {
    // Only a run's first ending counts, and Classify checks that; the prefix texts give their
    // remainder as the reason.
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

// Up to ten digits, the most a 32-bit count needs. The sum is kept in 64 bits, so 4294967296 (ten
// digits) is seen to overflow and is refused. Any byte but a digit, trailing text included, gives
// no count.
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

// Seconds since 1970-01-01, with no time zone applied: 1970-01-02 01:00:00 gives 86400 + 3600 =
// 90000. The cache is thread_local, so splitters on different threads do not share it.
std::int64_t Stamp::Seconds() const {
    // The lines of a log share few dates: the day's number is kept.
    thread_local int cached_year = -1, cached_month = 0, cached_day = 0;
    thread_local std::int64_t cached_days = 0;
    if (year != cached_year || month != cached_month || day != cached_day) {
        cached_days = DaysFromCivil(year, month, day);
        cached_year = year;
        cached_month = month;
        cached_day = day;
    }
    return cached_days * 86400 + hour * 3600 + minute * 60 + second;
}

std::string Stamp::Iso() const {
    // By hand: called once or twice for every run of a fleet, where printf shows.
    if (year < 0 || year > 9999) {
        char text[48];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour,
                      minute, second);
        return text;
    }
    // Exactly 19 bytes and no terminating zero, which the string built from sizeof text relies on:
    // 2026-12-04 09:00:00 gives 2026-12-04T09:00:00.
    char text[19];
    auto const two = [&text](int at, int value) {
        text[at] = static_cast<char>('0' + value / 10 % 10);
        text[at + 1] = static_cast<char>('0' + value % 10);
    };
    // The year goes in as two pairs: 2026 as 20, then 26.
    two(0, year / 100);
    two(2, year % 100);
    text[4] = '-';
    two(5, month);
    text[7] = '-';
    two(8, day);
    text[10] = 'T';
    two(11, hour);
    text[13] = ':';
    two(14, minute);
    text[16] = ':';
    two(17, second);
    return std::string(text, sizeof text);
}

std::string Stamp::Logged() const {
    // Builds a std::tm from the stamp's own fields, with tm_year counted from 1900 and tm_mon from
    // 0, for FormatLogStamp. MarkInterrupted compares that text with the start time an
    // interruption line names.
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

namespace {

// memcpy reads eight bytes whatever their alignment; the caller must have eight bytes there.
std::uint64_t Load8(char const* p) {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Whether the bytes of `value` that `mask` keeps (0xff each) are all digits,
// eight bytes at once: a digit's high nibble is 3, and stays 3 when 6 is
// added; no byte carries into the next.
bool AllDigits(std::uint64_t value, std::uint64_t mask) {
    std::uint64_t const high = 0xf0f0f0f0f0f0f0f0ULL & mask;
    std::uint64_t const threes = 0x3030303030303030ULL & mask;
    // For '9' (0x39), adding 6 gives 0x3f, still high nibble 3; for ':' (0x3a) it gives 0x40; '/'
    // (0x2f) already fails the first test. Kept bytes that pass the first test are at most 0x3f,
    // so adding 6 carries out of none of them.
    return (value & high) == threes && ((value + 0x0606060606060606ULL) & high) == threes;
}

int Digit(char c) { return c - '0'; }

}  // namespace

std::optional<Stamp> ParseStamp(std::string_view line, std::size_t& text_start) {
    // A four-digit year, a two-digit month, then a day of one or two digits,
    // " HH:MM:SS - ": 19 or 20 bytes at fixed places once the space is found.
    // Called for every line of a fleet: whole words are checked at once.
    char const* const p = line.data();
    // 19 bytes is the shortest form, with a seven-byte date; an eight-byte date needs 20. Both
    // leave room for Load8's eight bytes from p and from the clock.
    if (line.size() < 19) return std::nullopt;
    std::size_t date = 0;
    // The space after the date gives its length: "2026124 09:00:00 - " has it at 7 (day 4) and
    // "20261224 09:00:00 - " at 8 (day 24). An eight-byte date with a zero at p[6], such as
    // 20261204, is refused below, so each date has only one form.
    if (p[7] == ' ') {
        date = 7;
    } else if (p[8] == ' ' && line.size() >= 20) {
        date = 8;
    } else {
        return std::nullopt;
    }
    // With a seven-byte date the eighth byte is the space, so the mask drops it. The masks take
    // the first byte as the lowest, as memcpy lays it out on a little-endian machine.
    if (!AllDigits(Load8(p), date == 7 ? 0x00ffffffffffffffULL : ~0ULL)) return std::nullopt;
    char const* const clock = p + date + 1;                   // "HH:MM:SS - "
    constexpr std::uint64_t kColons = 0x0000ff0000ff0000ULL;  // bytes 2 and 5
    std::uint64_t const hms = Load8(clock);
    // Both colons are compared as whole bytes and the other six bytes as digits, in two word
    // operations; the " - " after the clock is checked byte by byte.
    if ((hms & kColons) != (0x00003a00003a0000ULL) || !AllDigits(hms, ~kColons) ||
        clock[8] != ' ' || clock[9] != '-' || clock[10] != ' ') {
        return std::nullopt;
    }
    // Neither the year (four digits for any current date) nor the day is padded.
    if (p[0] == '0' || (date == 8 && p[6] == '0')) return std::nullopt;
    Stamp s;
    s.year = Digit(p[0]) * 1000 + Digit(p[1]) * 100 + Digit(p[2]) * 10 + Digit(p[3]);
    s.month = Digit(p[4]) * 10 + Digit(p[5]);
    s.day = date == 7 ? Digit(p[6]) : Digit(p[6]) * 10 + Digit(p[7]);
    s.hour = Digit(clock[0]) * 10 + Digit(clock[1]);
    s.minute = Digit(clock[3]) * 10 + Digit(clock[4]);
    s.second = Digit(clock[6]) * 10 + Digit(clock[7]);
    // Only ranges are checked, not month lengths: day 31 of February passes, and second 60 admits
    // a leap second.
    if (s.month < 1 || s.month > 12 || s.day < 1 || s.day > 31 || s.hour > 23 || s.minute > 59 ||
        s.second > 60) {
        return std::nullopt;
    }
    // The text follows the date, a space, eight clock bytes and " - ": 19 bytes in from a
    // seven-byte date, 20 from an eight-byte one.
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

// Neither success nor kUnknown, the ending of a run whose start the log lacks, counts as a
// failure.
bool IsFailure(Ending ending) { return ending != Ending::kSuccess && ending != Ending::kUnknown; }

void RunSplitter::AddLine(std::string_view line) { Add(line, false); }

// A borrowed line's bytes stay in entry_view_ uncopied, so the caller must keep them unchanged
// until the next AddLine, AddBorrowedLine or Finish, which reads or copies them.
void RunSplitter::AddBorrowedLine(std::string_view line) { Add(line, true); }

void RunSplitter::Detach() {
    // Copies only while the view still points at a borrowed line; once it points into entry_text_,
    // the entry is already owned.
    if (entry_text_.data() != entry_view_.data()) {
        entry_text_.assign(entry_view_);
        entry_view_ = entry_text_;
    }
}

void RunSplitter::Add(std::string_view line, bool borrowed) {
    std::size_t text_start = 0;
    // A stamped line closes the entry before it, which is then classified whole with its
    // continuation lines, and opens a new entry.
    if (std::optional<Stamp> stamp = ParseStamp(line, text_start)) {
        saw_stamp_ = true;
        if (entry_stamp_) AddEntry(*entry_stamp_, entry_view_);
        entry_stamp_ = stamp;
        std::string_view const text = line.substr(text_start);
        if (borrowed) {
            entry_view_ = text;  // most entries are one line: no copy
        } else {
            entry_text_.assign(text);
            entry_view_ = entry_text_;
        }
        // Kept lines carry seconds only when they hold the stamp; continuation lines get none.
        if (head_ + tail_ > 0) entry_lines_.push_back({stamp->Seconds(), std::string(text)});
    } else if (entry_stamp_) {
        // A text with line feeds: only its first line carries the stamp.
        if (entry_view_.size() + 1 + line.size() > kMaxEntryBytes) {
            // A continuation that would take the entry past kMaxEntryBytes is dropped and counted
            // as junk; a later, shorter one may still be appended.
            ++junk_lines_;
            return;
        }
        // The view may still borrow the stamped line's bytes, which the caller may reuse after
        // this call, so they are copied before anything is appended.
        Detach();
        entry_text_ += '\n';
        entry_text_.append(line);
        entry_view_ = entry_text_;
        if (head_ + tail_ > 0) entry_lines_.push_back({std::nullopt, std::string(line)});
    }
    // Anything above the first stamp belongs to an entry the trim cut off.
}

std::vector<Run> RunSplitter::Finish() {
    // No later stamp closed the last entry, so it is classified only here.
    if (entry_stamp_) AddEntry(*entry_stamp_, entry_view_);
    CloseOpenRun("the log ends");
    SettleLines();
    std::vector<Run> runs = std::move(runs_);
    // Empty again, keeping the lines' limits and the entry's buffer.
    std::size_t const head = head_, tail = tail_;
    // The buffer is moved out and back to keep its capacity across logs. The assignment resets
    // every other field, the junk count included, so JunkLines must be read before Finish.
    std::string entry_text = std::move(entry_text_);
    *this = RunSplitter();
    KeepLines(head, tail);
    entry_text_ = std::move(entry_text);
    entry_text_.clear();
    return runs;
}

std::vector<Run> RunSplitter::TakeSettled() {
    std::vector<Run> settled;
    // Nothing is handed over until 2 * kOpenRuns runs are held, and then all but the last
    // kOpenRuns. Those stay because a later interruption line is matched only against runs still
    // held.
    if (runs_.size() < 2 * kOpenRuns) return settled;
    std::size_t const count = runs_.size() - kOpenRuns;
    // If the run that owns the ring of last lines is among those taken, its last lines are settled
    // onto it first.
    if (lines_owner_ < count) SettleLines();
    settled.assign(std::make_move_iterator(runs_.begin()),
                   std::make_move_iterator(runs_.begin() + static_cast<long>(count)));
    runs_.erase(runs_.begin(), runs_.begin() + static_cast<long>(count));
    ended_.erase(ended_.begin(), ended_.begin() + static_cast<long>(count));
    // An owner past the taken runs shifts down with them; otherwise the index becomes
    // runs_.size(), which SettleLines reads as no owner.
    lines_owner_ = lines_owner_ >= count ? lines_owner_ - count : runs_.size();
    // taken_ makes later runs' indexes count on from those already handed over.
    taken_ += static_cast<int>(count);
    return settled;
}

// Lines are kept after the entry is classified, so a beginning entry's lines go to the run it just
// opened.
void RunSplitter::AddEntry(Stamp const& stamp, std::string_view text) {
    AddEntryToRun(stamp, text);
    if (head_ + tail_ > 0) KeepEntryLines();
}

void RunSplitter::KeepEntryLines() {
    if (runs_.empty()) {  // lines above the first run: nobody's
        entry_lines_.clear();
        return;
    }
    // The ring holds one run's last lines at a time; an entry for a newer run settles the older
    // run's ring first.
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
        // Reading round the ring from last_start_ appends the kept lines oldest first.
        for (std::size_t i = 0; i < last_lines_.size(); ++i) {
            owner.lines.push_back(std::move(last_lines_[(last_start_ + i) % last_lines_.size()]));
        }
    }
    last_lines_.clear();
    last_start_ = 0;
}

void RunSplitter::AddEntryToRun(Stamp const& stamp, std::string_view text) {
    Kind const kind = KindOf(text);
    if (kind == Kind::kBeginning) {
        CloseOpenRun("the next run began");
        Run run;
        // taken_ + runs_.size() keeps indexes unique across TakeSettled calls.
        run.index = taken_ + static_cast<int>(runs_.size());
        run.start = stamp;
        run.end = stamp;
        runs_.push_back(std::move(run));
        ended_.push_back(false);
        open_ = true;
        // Each run's timing marks start afresh.
        timing_ = Timing();
        return;
    }
    if (kind == Kind::kInterruptedRun) {
        // The interruption line names an earlier run; it neither opens nor extends the run it
        // appears in.
        MarkInterrupted(text.substr(texts::kInterruptedRunLine.size()));
        return;
    }
    if (!open_) {
        // The log begins inside a run: the cleanup's trim cut its first lines.
        Run run;
        run.index = taken_ + static_cast<int>(runs_.size());
        run.begins_cut = true;
        runs_.push_back(std::move(run));
        ended_.push_back(false);
        open_ = true;
        timing_ = Timing();
    }
    Run& run = runs_.back();
    // run.end follows the last entry of any kind; a begins_cut run never gets a start.
    run.end = stamp;
    // Plain lines stop here; the misuse ending is tested apart because KindOf cannot sort it.
    if (kind != Kind::kOther || NamesMisuse(text)) Classify(run, kind, stamp, text);
}

void RunSplitter::Classify(Run& run, Kind kind, Stamp const& stamp, std::string_view text) {
    // Seconds are computed only for kinds that use them; the name lines, the id line and the
    // final-copy flag need none.
    std::int64_t const t = kind == Kind::kUpgradeName || kind == Kind::kReleaseName ||
                                   kind == Kind::kUpgradeId || kind == Kind::kFinalCopyFailed
                               ? 0  // not needed
                               : stamp.Seconds();
    if (kind == Kind::kEnding || NamesMisuse(text)) {
        std::optional<EndingLine> ending = EndingOf(text);
        // The first ending of a run wins. A later ending line falls through to the switch, which
        // has no case for kEnding.
        if (ending && !ended_.back()) {
            run.ending = ending->ending;
            run.reason = std::move(ending->reason);
            ended_.back() = true;
            if (run.ending == Ending::kCleanupFailed) timing_.cleanup_end = t;
            // With the first remount at 09:00:10 and the second at 09:02:40, extraction_s is 150;
            // a success at 09:03:00 then gives validator_s 20.
            if (run.ending == Ending::kExtractionFailed && timing_.remount) {
                run.extraction_s = t - *timing_.remount;
            }
            if ((run.ending == Ending::kSuccess || run.ending == Ending::kValidatorFailed) &&
                timing_.extraction_end) {
                run.validator_s = t - *timing_.extraction_end;
            }
            return;
        }
    }
    switch (kind) {
        case Kind::kFinalCopyFailed:
            run.final_copy_failed = true;
            break;
        case Kind::kRunningCleanup:
            timing_.cleanup_start = t;
            break;
        case Kind::kFreeSpace:
        case Kind::kRequired:
            // The cleanup closes with its last measurement.
            if (timing_.cleanup_start && !timing_.remount) timing_.cleanup_end = t;
            if (kind == Kind::kFreeSpace) {
                // A count that is not all digits or is above 2^32 - 1 leaves free_space as it was.
                if (auto bytes = ByteCount(text.substr(texts::kFreeSpace.size()))) {
                    run.free_space = bytes;
                }
            }
            break;
        case Kind::kRemountedUncompressed:
        case Kind::kRemountedZlib:
            // The first remount starts the extraction timing and records its kind. A later remount
            // counts only while compression was off and before the extraction end is set.
            if (!timing_.remount) {
                timing_.remount = t;
                timing_.compression_off = kind == Kind::kRemountedUncompressed;
            } else if (timing_.compression_off && !timing_.extraction_end) {
                // Compression back on: the extraction is done, the validator starts.
                timing_.extraction_end = t;
                run.extraction_s = t - *timing_.remount;
            }
            break;
        case Kind::kUpgradeName:
            run.upgrade_name.assign(text.substr(texts::kUpgradeName.size()));
            break;
        case Kind::kReleaseName:
            run.release.assign(text.substr(texts::kReleaseName.size()));
            break;
        case Kind::kUpgradeId:
            run.upgrade_id.assign(text.substr(texts::kUpgradeId.size()));
            break;
        default:
            break;
    }
}

void RunSplitter::CloseOpenRun(char const* why) {
    if (!open_) return;
    open_ = false;
    Run& run = runs_.back();
    // The cleanup time is taken even for runs that already ended; it needs both marks, so a
    // cleanup with no end mark gives none.
    if (timing_.cleanup_start && timing_.cleanup_end) {
        run.cleanup_s = *timing_.cleanup_end - *timing_.cleanup_start;
    }
    if (ended_.back()) return;
    // A run with no ending line is unknown when its start was cut off; otherwise it is
    // interrupted, with the caller's reason, such as "the next run began".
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
    // Newest first, among the runs still held; runs already taken by TakeSettled cannot be
    // matched.
    for (std::size_t i = runs_.size(); i-- > 0;) {
        Run& run = runs_[i];
        if (!run.start || run.start->Logged() != began) continue;
        if (!ended_[i]) {
            run.ending = Ending::kInterrupted;
            ended_[i] = true;
        }
        // A run that already ended another way keeps its own ending and reason; a run already
        // marked interrupted gets this reason.
        if (run.ending == Ending::kInterrupted) run.reason = recorded;
        return;
    }
    // No run here began then (the trim may have cut its first line): the run
    // the line follows, unless that one began after the interrupted one.
    std::size_t text_start = 0;
    // Appending " - " lets ParseStamp check the named time in its usual form; if that text is not
    // a stamp, when stays empty.
    std::optional<Stamp> const when = ParseStamp(std::string(began) + " - ", text_start);
    if (!open_ || ended_.back()) {
        // The run before has ended: the interrupted run's own lines were in
        // the working log, in RAM, and went with the cut. The line is all
        // that is left of it.
        if (!when) return;
        Run lost;
        lost.index = taken_ + static_cast<int>(runs_.size());
        lost.start = when;
        lost.end = when;
        lost.ending = Ending::kInterrupted;
        lost.reason = "its lines were lost with the cut; a later run recorded it";
        runs_.push_back(std::move(lost));
        // The lost run is entered as ended and leaves no run open, so the next non-beginning entry
        // starts a begins_cut run.
        ended_.push_back(true);
        open_ = false;
        return;
    }
    Run& run = runs_.back();
    // An open run that began after the named time cannot be the interrupted one, so nothing is
    // marked; a time that does not parse marks the run anyway.
    if (run.start && when && run.start->Seconds() > when->Seconds()) return;
    run.ending = Ending::kInterrupted;
    run.reason = recorded;
    // The run stays open: its later lines still join it, and CloseOpenRun leaves this ending as it
    // is.
    ended_.back() = true;
}

}  // namespace zel::upgrade_log
