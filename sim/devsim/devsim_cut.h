// Where devsim cuts the power (--power-cut WHEN) and the cut points a run
// offers (--count-cut-points), and the kinds of calls devsim counts on the
// device's file systems (fail points, and the rename, unlink and fsync cut
// points): the pure half, parsed and counted here, acted on by process 1 of
// the sandbox.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zel::sim {

/// The working log whose lines are cut points.
inline constexpr char kWorkingLog[] = "/tmp/upgrade_log";

/// The kinds of calls devsim counts when they reach the device's file
/// systems: each can be failed on purpose (--fail-call KIND:K), and rename,
/// unlink and fsync are cut points too. kNone: a call of no kind.
enum class CallKind { kNone, kWrite, kFsync, kRename, kCreate, kUnlink, kFtruncate, kMkdir };

/// Every kind by its name, in the order fail points are documented.
struct CallKindName {
    CallKind kind;
    char const* name;
    bool cut_point;  ///< the Kth call of the kind is a cut point
};
inline constexpr CallKindName kCallKinds[] = {
    {CallKind::kWrite, "write", false},  {CallKind::kFsync, "fsync", true},
    {CallKind::kRename, "rename", true}, {CallKind::kCreate, "create", false},
    {CallKind::kUnlink, "unlink", true}, {CallKind::kFtruncate, "ftruncate", false},
    {CallKind::kMkdir, "mkdir", false},
};

char const* KindName(CallKind kind);
/// The kind named `name`; kNone for no kind.
CallKind KindNamed(std::string const& name);
bool IsCutKind(CallKind kind);

/// The kind of the call `nr` with its arguments: the write family, fsync
/// and fdatasync, and the calls of kNamedCalls that carry a kind (an open
/// only with O_CREAT). kNone for any other call.
CallKind KindOfCall(long nr, std::uint64_t const* args);

/// The system calls of a kind, by number, for the filter (the opens that
/// create are told apart by their flags: see kNamedCalls' flags).
std::vector<long> CallsOfKind(CallKind kind);

/// "KIND:K", as fail points and call cut points are written.
std::string CallPointText(CallKind kind, std::uint64_t number);

struct CutPoint {
    enum class Kind { kNone, kLine, kExec, kTime, kCall, kAfterFail };
    Kind kind = Kind::kNone;
    std::uint64_t number = 0;  ///< line:N's N, exec:NAME:K's K, KIND:K's K
    std::string program;       ///< exec:NAME:K's NAME
    double seconds = 0;        ///< time:SECONDS
    CallKind call = CallKind::kNone;  ///< rename:K, unlink:K or fsync:K's kind
    /// after-fail:point (the next cut point after the failed call) rather
    /// than after-fail:call (the next call devsim watches).
    bool next_point = false;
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

/// What a call does to the name space, for the crash model: makes a name
/// (an open that creates, a link, a symbolic link), makes a directory,
/// removes a name (unlink, rmdir), or renames.
enum class NameEffect { kNone, kCreate, kMkdir, kRemove, kRename };

/// The system calls that name a file system entry (open, create, remove,
/// rename, link, change its owner, mode or size, start it as a program), and
/// where their path is: the argument holding it and the one holding the
/// directory it is relative to (-1: the working directory), or for calls on
/// a descriptor, only that (path -1). Hooks may wait at them; the hostile
/// neighbour acts at them. Also: the kind a call counts under, what it does
/// to the name space, where its other name is (a rename's new name, a
/// link's existing file; -1: none) and which argument holds its flags (an
/// open's O_CREAT, renameat2's RENAME_EXCHANGE; -1: none).
struct NamedCall {
    long nr;
    char const* name;
    int dirfd;
    int path;
    CallKind kind;
    NameEffect effect;
    int other_dirfd;
    int other_path;
    int flags;
};
extern NamedCall const kNamedCalls[26];

/// A call of kNamedCalls by name; -1 for any other name.
long HookableCallNumber(std::string const& name);

/// "exec:NAME:K=COMMAND" or "call:NAME:K=COMMAND" (COMMAND not empty).
bool ParseCallHook(std::string const& text, CallHook& out, std::string& err);

/// "line:N", "exec:NAME:K", "time:SECONDS", "rename:K", "unlink:K",
/// "fsync:K", "after-fail:call" or "after-fail:point" (N, K from 1; NAME a
/// file name without '/'; SECONDS positive, fractions allowed).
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
/// feed written to the working log, "exec:NAME:K" for each program start,
/// "KIND:K" for each call of a cut kind (rename, unlink, fsync).
class CutPointLog {
  public:
    /// Notes a call of a cut kind, the `number`th of its kind.
    void AddCall(CallKind kind, std::uint64_t number);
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
