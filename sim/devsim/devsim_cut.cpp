/*
 * Turns the --power-cut and --at-call texts into a CutPoint or CallHook, sorts system call numbers
 * into the kinds devsim counts, and keeps a run's list of cut points. Calls are classified by
 * number: the write and fsync families come from fixed lists, and the rest from kNamedCalls, where
 * the flags argument decides whether an open counts as a create. The parsers write their out
 * parameter only on success; on failure they return false and fill `err`.
 */
#include "devsim_cut.h"

#include <fcntl.h>
#include <sys/syscall.h>

#include <cstdlib>
#include <iterator>

namespace zel::sim {
namespace {

// Accepts only 1 to 18 decimal digits, so strtoull cannot overflow, and signs and spaces are
// refused. A parsed zero returns false, which is what makes every count start from 1: "007" gives
// 7, while "0", "" and "+5" fail.
bool ParseCount(std::string const& text, std::uint64_t& out) {
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return out > 0;
}

}  // namespace

// The kind is everything before the first colon, and the rest is everything after it, or "" when
// there is no colon.
bool ParseCutPoint(std::string const& text, CutPoint& out, std::string& err) {
    auto const colon = text.find(':');
    std::string const kind = text.substr(0, colon);
    std::string const rest = colon == std::string::npos ? "" : text.substr(colon + 1);
    CutPoint cut;
    if (kind == "line" && ParseCount(rest, cut.number)) {
        cut.kind = CutPoint::Kind::kLine;
    } else if (kind == "exec") {
        auto const last = rest.rfind(':');
        // exec splits at the last colon, so in "exec:busybox:3" NAME is "busybox" and K is 3. With
        // no colon, substr(0, 0) leaves NAME empty, which the check below rejects.
        cut.program = rest.substr(0, last == std::string::npos ? 0 : last);
        if (last == std::string::npos || cut.program.empty() ||
            cut.program.find('/') != std::string::npos ||
            !ParseCount(rest.substr(last + 1), cut.number)) {
            return err = "exec:NAME:K needs a file name and a start from 1: " + text, false;
        }
        cut.kind = CutPoint::Kind::kExec;
    } else if (IsCutKind(KindNamed(kind)) && ParseCount(rest, cut.number)) {
        cut.kind = CutPoint::Kind::kCall;
        cut.call = KindNamed(kind);
    } else if (kind == "after-fail" && (rest == "call" || rest == "point")) {
        cut.kind = CutPoint::Kind::kAfterFail;
        cut.next_point = rest == "point";
    } else if (kind == "time") {
        char* end = nullptr;
        cut.seconds = std::strtod(rest.c_str(), &end);
        // The empty check is needed because strtod on "" stops at the terminating null, which
        // would pass the *end test. The negated comparison also rejects NaN.
        if (rest.empty() || *end != '\0' || !(cut.seconds > 0))
            return err = "time:SECONDS needs a positive number: " + text, false;
        cut.kind = CutPoint::Kind::kTime;
    } else {
        err =
            "--power-cut takes line:N, exec:NAME:K, time:SECONDS, rename:K, unlink:K, fsync:K, "
            "after-fail:call or after-fail:point: " +
            text;
        return false;
    }
    out = cut;
    return true;
}

// Per call: number, name, where its path is (directory, path), its kind,
// what it does to the name space, where its other name is, its flags.
using K = CallKind;
using E = NameEffect;
// Each number is an argument position for that call. For example, renameat2 keeps its old name in
// arguments 0 and 1, its new name in 2 and 3, and its flags in 4. creat has no flags entry, so it
// always counts as a create.
NamedCall const kNamedCalls[26] = {
    {SYS_open, "open", -1, 0, K::kCreate, E::kCreate, -1, -1, 1},
    {SYS_creat, "creat", -1, 0, K::kCreate, E::kCreate, -1, -1, -1},
    {SYS_openat, "openat", 0, 1, K::kCreate, E::kCreate, -1, -1, 2},
    {SYS_mkdir, "mkdir", -1, 0, K::kMkdir, E::kMkdir, -1, -1, -1},
    {SYS_mkdirat, "mkdirat", 0, 1, K::kMkdir, E::kMkdir, -1, -1, -1},
    {SYS_rmdir, "rmdir", -1, 0, K::kUnlink, E::kRemove, -1, -1, -1},
    {SYS_unlink, "unlink", -1, 0, K::kUnlink, E::kRemove, -1, -1, -1},
    {SYS_unlinkat, "unlinkat", 0, 1, K::kUnlink, E::kRemove, -1, -1, -1},
    {SYS_rename, "rename", -1, 0, K::kRename, E::kRename, -1, 1, -1},
    {SYS_renameat, "renameat", 0, 1, K::kRename, E::kRename, 2, 3, -1},
    {SYS_renameat2, "renameat2", 0, 1, K::kRename, E::kRename, 2, 3, 4},
    {SYS_link, "link", -1, 1, K::kNone, E::kCreate, -1, 0, -1},
    {SYS_linkat, "linkat", 2, 3, K::kNone, E::kCreate, 0, 1, -1},
    {SYS_symlink, "symlink", -1, 1, K::kNone, E::kCreate, -1, -1, -1},
    {SYS_symlinkat, "symlinkat", 1, 2, K::kNone, E::kCreate, -1, -1, -1},
    {SYS_chmod, "chmod", -1, 0, K::kNone, E::kNone, -1, -1, -1},
    {SYS_fchmod, "fchmod", 0, -1, K::kNone, E::kNone, -1, -1, -1},
    {SYS_fchmodat, "fchmodat", 0, 1, K::kNone, E::kNone, -1, -1, -1},
    {SYS_chown, "chown", -1, 0, K::kNone, E::kNone, -1, -1, -1},
    {SYS_lchown, "lchown", -1, 0, K::kNone, E::kNone, -1, -1, -1},
    {SYS_fchown, "fchown", 0, -1, K::kNone, E::kNone, -1, -1, -1},
    {SYS_fchownat, "fchownat", 0, 1, K::kNone, E::kNone, -1, -1, -1},
    {SYS_truncate, "truncate", -1, 0, K::kNone, E::kNone, -1, -1, -1},
    {SYS_ftruncate, "ftruncate", 0, -1, K::kFtruncate, E::kNone, -1, -1, -1},
    {SYS_execve, "execve", -1, 0, K::kNone, E::kNone, -1, -1, -1},
    {SYS_execveat, "execveat", 0, 1, K::kNone, E::kNone, -1, -1, -1},
};

namespace {

// These calls name no path, so they are matched by number alone, before kNamedCalls is searched.
constexpr long kWriteCalls[] = {SYS_write, SYS_writev, SYS_pwrite64, SYS_pwritev, SYS_pwritev2};
constexpr long kFsyncCalls[] = {SYS_fsync, SYS_fdatasync};

template <typename List>
bool Listed(List const& list, long nr) {
    for (long n : list) {
        if (n == nr) return true;
    }
    return false;
}

}  // namespace

char const* KindName(CallKind kind) {
    for (auto const& k : kCallKinds) {
        if (k.kind == kind) return k.name;
    }
    return "";
}

CallKind KindNamed(std::string const& name) {
    for (auto const& k : kCallKinds) {
        if (name == k.name) return k.kind;
    }
    return CallKind::kNone;
}

bool IsCutKind(CallKind kind) {
    for (auto const& k : kCallKinds) {
        if (k.kind == kind) return k.cut_point;
    }
    return false;
}

// `args` must reach the flags position of any open in the table. The first entry whose number
// matches decides the result: an open without O_CREAT returns kNone at once and does not fall
// through to later entries.
CallKind KindOfCall(long nr, std::uint64_t const* args) {
    if (Listed(kWriteCalls, nr)) return CallKind::kWrite;
    if (Listed(kFsyncCalls, nr)) return CallKind::kFsync;
    for (auto const& c : kNamedCalls) {
        if (c.nr != nr) continue;
        // An open counts only when it may create.
        if (c.kind == CallKind::kCreate && c.flags >= 0 && (args[c.flags] & O_CREAT) == 0)
            return CallKind::kNone;
        return c.kind;
    }
    return CallKind::kNone;
}

// kNone gets an empty list rather than every table entry without a kind. open and openat are
// listed under kCreate whatever their flags, so the caller must still test O_CREAT.
std::vector<long> CallsOfKind(CallKind kind) {
    if (kind == CallKind::kWrite) return {std::begin(kWriteCalls), std::end(kWriteCalls)};
    if (kind == CallKind::kFsync) return {std::begin(kFsyncCalls), std::end(kFsyncCalls)};
    std::vector<long> calls;
    for (auto const& c : kNamedCalls) {
        if (kind != CallKind::kNone && c.kind == kind) calls.push_back(c.nr);
    }
    return calls;
}

std::string CallPointText(CallKind kind, std::uint64_t number) {
    return std::string(KindName(kind)) + ":" + std::to_string(number);
}

long HookableCallNumber(std::string const& name) {
    for (auto const& c : kNamedCalls) {
        if (name == c.name) return c.nr;
    }
    return -1;
}

// The split happens at the first '=', so COMMAND may itself contain '='. NAME lies between the
// first and last colon of WHEN. For example, "call:renameat2:2=ls" gives kind call, name renameat2
// and K 2. When there is only one colon, last equals colon and the text is refused.
bool ParseCallHook(std::string const& text, CallHook& out, std::string& err) {
    auto const equals = text.find('=');
    std::string const when = text.substr(0, equals);
    std::string const command = equals == std::string::npos ? "" : text.substr(equals + 1);
    auto const colon = when.find(':');
    auto const last = when.rfind(':');
    std::string const kind = when.substr(0, colon);
    CallHook hook;
    hook.command = command;
    if (colon == std::string::npos || last == colon || command.empty() ||
        !ParseCount(when.substr(last + 1), hook.number)) {
        return err = "--at-call takes exec:NAME:K=COMMAND or call:NAME:K=COMMAND: " + text, false;
    }
    hook.name = when.substr(colon + 1, last - colon - 1);
    if (kind == "exec" && !hook.name.empty() && hook.name.find('/') == std::string::npos) {
        hook.kind = CallHook::Kind::kExec;
    } else if (kind == "call" && (hook.call = HookableCallNumber(hook.name)) >= 0) {
        hook.kind = CallHook::Kind::kCall;
    } else {
        return err = "--at-call: no program or system call to wait at: " + text, false;
    }
    out = hook;
    return true;
}

std::size_t BytesBeforeLineCut(std::string const& data, std::uint64_t written,
                               std::uint64_t target) {
    if (target <= written) return std::string::npos;
    std::uint64_t line = written;
    for (std::size_t at = 0; at < data.size(); ++at) {
        if (data[at] == '\n' && ++line == target) return at + 1;
    }
    return std::string::npos;
}

std::string StartedProgramName(std::string const& path, std::vector<std::string> const& argv) {
    // When there is no '/', rfind gives npos, and npos + 1 wraps to 0, which keeps the whole
    // string.
    auto file_name = [](std::string const& p) { return p.substr(p.rfind('/') + 1); };
    std::string const name = file_name(path);
    if (name.rfind("qemu-", 0) != 0) return name;
    // The k + 2 bound makes sure both ARGV0 and the path follow "-0". The name returned is the
    // path's, not ARGV0's.
    for (std::size_t k = 1; k + 2 < argv.size(); ++k) {
        if (argv[k] == "-0") return file_name(argv[k + 2]);
    }
    // The emulator's options that take a value.
    constexpr char const* kWithValue[] = {"-cpu", "-r", "-D", "-L", "-E", "-U",      "-d",
                                          "-B",   "-R", "-s", "-p", "-g", "-plugin", "-dfilter"};
    // Example: "qemu-arm -L /sysroot /bin/ls" skips "-L" as an option and "/sysroot" as its value,
    // and returns "ls". If no word qualifies, the emulator's own name is returned.
    for (std::size_t k = 1; k < argv.size(); ++k) {
        if (argv[k].empty() || argv[k][0] == '-') continue;
        bool value = false;
        for (char const* option : kWithValue) value = value || argv[k - 1] == option;
        if (!value) return file_name(argv[k]);
    }
    return name;
}

// Each feed becomes its own point, numbered on from the running total; zero feeds add nothing.
std::uint64_t CutPointLog::AddLines(std::uint64_t feeds) {
    for (std::uint64_t k = 0; k < feeds; ++k) points_.push_back("line:" + std::to_string(++lines_));
    return lines_;
}

void CutPointLog::AddCall(CallKind kind, std::uint64_t number) {
    points_.push_back(CallPointText(kind, number));
}

// The map starts each program at 0, so its first start is numbered 1, and every program is counted
// separately.
std::uint64_t CutPointLog::AddStart(std::string const& program) {
    std::uint64_t const count = ++starts_[program];
    points_.push_back("exec:" + program + ":" + std::to_string(count));
    return count;
}

// Every point ends with a line feed, so an empty log gives "".
std::string CutPointLog::Text() const {
    std::string text;
    for (auto const& point : points_) text += point + "\n";
    return text;
}

}  // namespace zel::sim
