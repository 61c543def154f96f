// Splitting one upgrade log into runs: the stamp of a line, what a run logged
// (its ending, the container it found, its free space, its stage times) and
// how a run without an ending is told apart. Pure: fed line by line by the
// upgrade-log tool and by the end-to-end tests that hold the upgrader's own
// logs against it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::upgrade_log {

/// A line's local date and time, as logged (no time zone).
struct Stamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

    /// Seconds since 1970-01-01 00:00:00 of the same calendar; for differences.
    std::int64_t Seconds() const;
    /// "2026-12-04T09:05:03".
    std::string Iso() const;
    /// As the upgrader writes it, without " - ": "2026124 09:05:03".
    std::string Logged() const;
    bool operator==(Stamp const& other) const;
};

/// The stamp at the start of `line` ("2026124 09:05:03 - ") and where the
/// text after it starts. The day of the month is unpadded, the month is not.
std::optional<Stamp> ParseStamp(std::string_view line, std::size_t& text_start);

enum class Ending {
    kSuccess,
    kValidatorFailed,
    kExtractionFailed,
    kContainerRejected,
    kNoUpload,
    kNotEnoughSpace,
    kCleanupFailed,
    kBoard,
    kOriginVersion,
    kMisuse,
    kInterrupted,
    kUnknown,
};
inline constexpr int kEndingCount = static_cast<int>(Ending::kUnknown) + 1;

/// "success", "validator-failed", ...
char const* EndingName(Ending ending);
/// Neither a success nor a run whose ending cannot be told.
bool IsFailure(Ending ending);

/// One line of a run as logged: its stamp's seconds (absent on the
/// continuation lines of a text with line feeds) and the text after it.
struct RunLine {
    std::optional<std::int64_t> seconds;
    std::string text;
};

struct Run {
    int index = 0;               // within its log, from 0
    std::optional<Stamp> start;  // absent when the log was cut after its first line
    std::optional<Stamp> end;    // the last line that belongs to it
    Ending ending = Ending::kUnknown;
    std::string reason;  // the reader's error, the extraction error, ...
    std::string upgrade_name, release, upgrade_id;
    std::optional<std::uint32_t> free_space;  // the cleanup's last measurement
    bool final_copy_failed = false;
    bool begins_cut = false;  // the log starts inside this run
    std::optional<std::int64_t> cleanup_s, extraction_s, validator_s;
    /// Only when the splitter keeps lines: the run's first and last lines,
    /// and how many between them were left out.
    std::vector<RunLine> lines;
    long lines_left_out = 0;
};

/// The longest entry kept: a text with line feeds is kept up to this size.
inline constexpr std::size_t kMaxEntryBytes = 64 * 1024;

/// The runs a splitter holds back: an interruption line names a run at
/// most this many runs before it (the upgrader names the one just before).
inline constexpr std::size_t kOpenRuns = 32;

/// What a logged text is to the splitter (log_runs.cpp).
enum class LineKind : unsigned char;

/// Turns the lines of one log, in order, into runs. A line without a stamp
/// continues the entry above it (a text with line feeds).
class RunSplitter {
  public:
    /// Keep each run's first `head` and last `tail` lines (Run::lines).
    void KeepLines(std::size_t head, std::size_t tail) {
        head_ = head;
        tail_ = tail;
    }
    /// One line, without its line feed.
    void AddLine(std::string_view line);
    /// The same without a copy: the line's bytes must stay as they are until
    /// the next line is added or Detach() is called.
    void AddBorrowedLine(std::string_view line);
    /// Copies what the splitter borrows, before the caller reuses its bytes.
    void Detach();
    /// The runs of the log; the splitter is then empty again.
    std::vector<Run> Finish();
    /// The runs that later lines can no longer change, all but the last
    /// kOpenRuns, once it holds twice as many: taken as a log is read, its
    /// memory stays bounded whatever the log's length. Finish gives the rest.
    std::vector<Run> TakeSettled();
    /// A line the reader dropped (longer than any the upgrader writes).
    void AddJunkLine() { ++junk_lines_; }
    /// Whether any line so far carried a stamp: the file is an upgrade log.
    bool SawStampedLine() const { return saw_stamp_; }
    /// Lines dropped so far: by the reader, and the continuation lines that
    /// would have made an entry longer than kMaxEntryBytes.
    long JunkLines() const { return junk_lines_; }

  private:
    struct Timing {
        std::optional<std::int64_t> cleanup_start, cleanup_end, remount, extraction_end;
        bool compression_off = false;
    };

    void Add(std::string_view line, bool borrowed);
    void AddEntry(Stamp const& stamp, std::string_view text);
    void AddEntryToRun(Stamp const& stamp, std::string_view text);
    void CloseOpenRun(char const* why);
    void MarkInterrupted(std::string_view began);
    void Classify(Run& run, LineKind kind, Stamp const& stamp, std::string_view text);
    void KeepEntryLines();
    void SettleLines();

    std::vector<Run> runs_;
    std::vector<bool> ended_;  // beside runs_: an ending was logged or told
    bool open_ = false;        // runs_.back() may still log
    Timing timing_;
    std::optional<Stamp> entry_stamp_;
    std::string entry_text_;       // the entry's text when the splitter holds it
    std::string_view entry_view_;  // the entry's text: entry_text_, or borrowed
    bool saw_stamp_ = false;
    long junk_lines_ = 0;
    std::size_t head_ = 0, tail_ = 0;
    std::vector<RunLine> entry_lines_;  // the lines of the entry being read
    std::vector<RunLine> last_lines_;   // the latest lines of runs_.back(), past its head
    std::size_t last_start_ = 0;        // where last_lines_ begins, as a ring
    std::size_t lines_owner_ = 0;       // the run last_lines_ belong to
    int taken_ = 0;                     // runs handed out by TakeSettled
};

}  // namespace zel::upgrade_log
