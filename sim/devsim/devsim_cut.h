// Where devsim cuts the power (--power-cut WHEN) and the cut points a run
// offers (--count-cut-points): the pure half, parsed and counted here, acted
// on by process 1 of the sandbox.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zel::sim {

/// The working log whose lines are cut points.
inline constexpr char kWorkingLog[] = "/tmp/upgrade_log";

struct CutPoint {
    enum class Kind { kNone, kLine, kExec, kTime };
    Kind kind = Kind::kNone;
    std::uint64_t number = 0;  ///< line:N's N, exec:NAME:K's K
    std::string program;       ///< exec:NAME:K's NAME
    double seconds = 0;        ///< time:SECONDS
};

/// Something run while one of the command's calls waits (--at-call
/// WHEN=COMMAND): at exec:NAME:K, the Kth start of a program named NAME, or
/// at call:NAME:K, the Kth call of the system call NAME by any of the
/// command's processes. COMMAND runs through /bin/sh as root inside the
/// sandbox; the call goes on when it has ended. It widens a race window to
/// its worst case: what another account does between two of the command's
/// steps.
struct CallHook {
    enum class Kind { kExec, kCall };
    Kind kind = Kind::kExec;
    std::string name;          ///< the program's file name, or the system call's
    long call = -1;            ///< kCall: the system call's number on this machine
    std::uint64_t number = 0;  ///< K, from 1
    std::string command;
};

/// The system calls that name a file system entry (open, create, remove,
/// rename, link, change its owner, mode or size, start it as a program), and
/// where their path is: the argument holding it and the one holding the
/// directory it is relative to (-1: the working directory), or for calls on
/// a descriptor, only that (path -1). Hooks may wait at them; the hostile
/// neighbour acts at them.
struct NamedCall {
    long nr;
    char const* name;
    int dirfd;
    int path;
};
extern NamedCall const kNamedCalls[26];

/// A call of kNamedCalls by name; -1 for any other name.
long HookableCallNumber(std::string const& name);

/// "exec:NAME:K=COMMAND" or "call:NAME:K=COMMAND" (COMMAND not empty).
bool ParseCallHook(std::string const& text, CallHook& out, std::string& err);

/// "line:N", "exec:NAME:K" or "time:SECONDS" (N, K from 1; NAME a file name
/// without '/'; SECONDS positive, fractions allowed).
bool ParseCutPoint(std::string const& text, CutPoint& out, std::string& err);

/// How many bytes of `data`, written after `written` line feeds, land
/// before the cut after line `target`: the bytes up to and including that
/// line's feed, or npos when the cut does not fall within `data`.
std::size_t BytesBeforeLineCut(std::string const& data, std::uint64_t written,
                               std::uint64_t target);

/// The name a start of the program at `path` with `argv` counts under: the
/// file name of `path`, or for the emulator of ARM programs (qemu-*) the file
/// name of the program it runs ("... -0 ARGV0 PATH ..." as libdevsim-exec
/// starts them, or the first word that is no option nor an option's value).
std::string StartedProgramName(std::string const& path, std::vector<std::string> const& argv);

/// The cut points of a run in the order they came: "line:N" for each line
/// feed written to the working log, "exec:NAME:K" for each program start.
class CutPointLog {
  public:
    /// Notes `feeds` more line feeds; returns the new line count.
    std::uint64_t AddLines(std::uint64_t feeds);
    /// Notes a start of `program`; returns how many starts it has had.
    std::uint64_t AddStart(std::string const& program);
    std::uint64_t Lines() const { return lines_; }
    /// One cut point a line.
    std::string Text() const;

  private:
    std::uint64_t lines_ = 0;
    std::map<std::string, std::uint64_t> starts_;
    std::vector<std::string> points_;
};

}  // namespace zel::sim
