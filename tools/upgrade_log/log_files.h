// Finding and reading the logs a fleet sent back: files and directory trees
// (each file and directory once, whatever links lead to it again), plain or
// gzip-compressed, cut into lines of bounded length.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "upgrade_log/log_runs.h"
#include "utils/unique_fd.h"

namespace zel::upgrade_log {

/// The longest line kept. The upgrader's longest lines name a path or two
/// (of at most 4,096 bytes each); a longer line is no line it wrote.
inline constexpr std::size_t kMaxLineBytes = 16 * 1024;

/// Cuts bytes, fed in chunks of any size, into lines without their line
/// feeds. A line longer than the bound is dropped whole and reported as junk,
/// so the memory held never exceeds the bound whatever the input. Lines that
/// lie whole inside a chunk reach the sink without being copied.
class LineCutter {
  public:
    explicit LineCutter(std::size_t max_line = kMaxLineBytes) : max_(max_line) {}

    /// Sink: `void Line(std::string_view)` for a line inside the chunk fed
    /// (its bytes are the chunk's), `void HeldLine(std::string_view)` for one
    /// the cutter put together from two chunks, and `void Junk()`.
    template <typename Sink>
    void Feed(std::string_view chunk, Sink& sink);
    /// The last line, when the bytes did not end with a line feed.
    template <typename Sink>
    void End(Sink& sink);

  private:
    template <typename Sink>
    void Hold(char const* from, char const* to, Sink& sink);

    std::size_t max_;
    std::string pending_;   // the start of a line that continues in the next chunk
    bool cutting_ = false;  // inside a line already reported as junk
};

/// A log the walk found, open: read it through `fd` alone.
struct FoundLog {
    zel::upgrader::utils::UniqueFd fd;
    std::string path;    // for messages and the reports
    std::string router;  // the file's name, or its path below the directory given, without ".gz"
    std::int64_t size = -1;  // as the descriptor's fstat saw it: no read to find the end
};

/// Finds the logs under the paths given on the command line: a file, or every
/// regular file under a directory (in name order, recursively). A directory
/// or file met again under another name (a directory link such as `loop ->
/// ..`, a second hard link, a path given twice) is passed over: it is known
/// by its device and inode, taken from the descriptor the walk opened. So the
/// walk ends on any tree, and memory grows with the files found, not with
/// the names they have. Names are opened relative to their directory, and a
/// plain file's type comes from the directory entry: no path is looked up
/// twice.
class LogTree {
  public:
    using Found = std::function<void(FoundLog& log)>;
    using Problem = std::function<void(std::string const& path, std::string const& why)>;

    LogTree(Found found, Problem problem)
        : found_(std::move(found)), problem_(std::move(problem)) {}
    void Visit(std::string const& path);

  private:
    using Identity = std::pair<dev_t, ino_t>;
    struct IdentityHash {
        std::size_t operator()(Identity const& id) const {
            return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.first) *
                                                  0x9e3779b97f4a7c15ULL ^
                                              static_cast<std::uint64_t>(id.second));
        }
    };
    void Walk(std::string const& dir, std::string const& below);
    /// Opens `name` (relative to `dir_fd`) and hands it on once per file.
    void Open(int dir_fd, std::string const& name, std::string path, std::string router,
              bool named_by_user);

    Found found_;
    Problem problem_;
    std::unordered_set<Identity, IdentityHash> directories_, files_;
};

using RunSink = std::function<void(std::vector<Run>)>;

/// Feeds the lines of one log, plain or gzip, to `splitter`; over-long lines
/// go to it as junk. With `settled`, the runs the splitter settles are taken
/// from it as the file is read, so a long log holds little memory. False,
/// with the reason, for a file that cannot be read, is empty, holds binary
/// data or has no upgrade-log line; the splitter then holds whatever was fed
/// and not yet taken.
bool ReadLog(FoundLog& log, RunSplitter& splitter, std::string& error,
             RunSink const& settled = nullptr);
/// The same for a file named by its path.
bool ReadLog(std::string const& path, RunSplitter& splitter, std::string& error,
             RunSink const& settled = nullptr);

template <typename Sink>
void LineCutter::Feed(std::string_view chunk, Sink& sink) {
    char const* at = chunk.data();
    char const* const end = at + chunk.size();
    while (at < end) {
        auto const* feed = static_cast<char const*>(std::memchr(at, '\n', end - at));
        if (feed == nullptr) {
            Hold(at, end, sink);
            return;
        }
        std::size_t const length = static_cast<std::size_t>(feed - at);
        if (cutting_) {
            cutting_ = false;  // the end of a line already reported
        } else if (!pending_.empty()) {
            if (pending_.size() + length > max_) {
                sink.Junk();
            } else {
                pending_.append(at, length);
                sink.HeldLine(std::string_view(pending_));
            }
            pending_.clear();
        } else if (length > max_) {
            sink.Junk();
        } else {
            sink.Line(std::string_view(at, length));
        }
        at = feed + 1;
    }
}

template <typename Sink>
void LineCutter::Hold(char const* from, char const* to, Sink& sink) {
    if (cutting_) return;
    std::size_t const length = static_cast<std::size_t>(to - from);
    if (pending_.size() + length > max_) {
        pending_.clear();
        cutting_ = true;
        sink.Junk();
        return;
    }
    pending_.append(from, length);
}

template <typename Sink>
void LineCutter::End(Sink& sink) {
    if (!cutting_ && !pending_.empty()) sink.HeldLine(std::string_view(pending_));
    pending_.clear();
    cutting_ = false;
}

}  // namespace zel::upgrade_log
