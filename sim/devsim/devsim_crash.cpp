/*
 * Rolls the sandbox's persistent files back to their last synced state, as if the power had been
 * cut. CrashModel keeps a copy of each synced regular file in its store, keyed by the file's
 * upper-layer inode. Before each name operation it logs the operation in a NameLog, together with
 * any entry that operation would destroy. Baseline and SyncedAll mark everything present as
 * durable, and Synced marks one file or directory. Apply first undoes the logged name operations
 * that names_.Undone() returns. It then sets each persistent file's data back to its kept copy,
 * its lower-layer original or nothing, and returns a report of each change.
 */
#include "devsim_crash.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "devsim_io.h"
#include "devsim_state.h"
#include "devsim_tree_copy.h"
#include "log/log_quote.h"

namespace zel::sim {
namespace {

// Regular files of the persistent side of `upper`, by their path below it.
void EachPersistentFile(std::string const& upper,
                        std::function<void(std::string const&, struct stat const&)> const& visit) {
    // The nftw callback is a captureless lambda, so it reaches the result list and prefix length
    // through these statics, which each call sets again before its walk.
    static std::vector<std::pair<std::string, struct stat>>* found;
    static std::size_t prefix;
    std::vector<std::pair<std::string, struct stat>> files;
    found = &files;
    prefix = upper.size();
    // FTW_ACTIONRETVAL lets the callback skip a subtree, FTW_PHYS keeps symlinks unfollowed, and
    // 32 caps the descriptors nftw holds open.
    nftw(
        upper.c_str(),
        [](char const* p, struct stat const* st, int type, struct FTW*) -> int {
            // With upper "/u" and p "/u/etc/x" this gives "/etc/x"; the walk's root itself gives
            // "".
            std::string const path = std::string(p).substr(prefix);
            if (type == FTW_D && Volatile(path)) return FTW_SKIP_SUBTREE;
            if (type == FTW_F && S_ISREG(st->st_mode) && !Volatile(path))
                found->emplace_back(path, *st);
            return FTW_CONTINUE;
        },
        32, FTW_PHYS | FTW_ACTIONRETVAL);
    // Files are visited only after the walk ends, so a visitor may rewrite or truncate them
    // without disturbing nftw.
    for (auto const& [path, st] : files) visit(path, st);
}

// Whether the machine's root shows through at `path`: no opaque directory
// of the upper layer above it.
bool LowerVisible(std::string const& upper, std::string const& path) {
    // Each ancestor, deepest first, with the root itself never checked: for "/a/b/c" the loop
    // checks "/a/b", then "/a", then stops at slash 0.
    for (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        char mark = 0;
        std::string const dir = upper + path.substr(0, slash);
        // Overlayfs marks an opaque directory with the value 'y', so reading one byte is enough.
        if (lgetxattr(dir.c_str(), "trusted.overlay.opaque", &mark, 1) == 1 && mark == 'y')
            return false;
    }
    return true;
}

// A file that cannot be read counts as different, so callers copy over it.
bool SameContent(std::string const& a, std::string const& b) {
    std::string x, y;
    return ReadText(a, x) && ReadText(b, y) && x == y;
}

bool Lstat(std::string const& path, struct stat& st) { return lstat(path.c_str(), &st) == 0; }

// Only ENOENT counts as missing; any other lstat failure is not treated as absence.
bool Missing(std::string const& path) {
    struct stat st {};
    return !Lstat(path, st) && errno == ENOENT;
}

std::string Quoted(std::string const& path) { return upgrader::utils::QuoteName(path); }

}  // namespace

// lower_fd_ is used as a directory descriptor for fstatat and for /proc/self/fd paths into the
// machine's root.
CrashModel::CrashModel(std::string upper, std::string store, int lower_fd)
    : upper_(std::move(upper)), store_(std::move(store)), lower_fd_(lower_fd) {
    MakeDirs(store_);
}

// A copy is replaced, never rewritten: what Save linked to stays as it was.
void CrashModel::Keep(std::string const& path, ino_t ino) {
    // The copy is named by inode, e.g. inode 1234 gives store_/1234; the rename puts a fresh inode
    // under that name, so hard links made earlier keep the old data.
    std::string const copy = store_ + "/" + std::to_string(ino);
    if (!CopyFileContent(upper_ + path, copy + ".new") ||
        rename((copy + ".new").c_str(), copy.c_str()) != 0)
        Die("keep " + path);
    durable_[ino] = copy;
}

void CrashModel::Baseline() {
    EachPersistentFile(
        upper_, [this](std::string const& path, struct stat const& st) { Keep(path, st.st_ino); });
}

void CrashModel::Synced(std::string const& path) {
    // Only absolute paths outside the volatile area are tracked.
    if (path.empty() || path[0] != '/' || Volatile(path)) return;
    struct stat st {};
    // A synced directory makes its name changes durable, which the name log records.
    if (Lstat(path, st) && S_ISDIR(st.st_mode)) {
        names_.SyncedDirectory(path);
        return;
    }
    // Only in the lower layer: never written, nothing to keep.
    if (!Lstat(upper_ + path, st) || !S_ISREG(st.st_mode)) return;
    Keep(path, st.st_ino);
}

void CrashModel::SyncedAll() {
    Baseline();
    names_.SyncedAll();
}

// What the entry at `path` is now, with its durable data: the kept copy of
// its inode, else the machine's file it was copied up from, else nothing
// (made since the last sync). NameOp::kNothing when there is no entry.
std::size_t CrashModel::Save(std::string const& path) {
    // Records the stat, the symlink target, and where durable data can be found, for Recreate to
    // use later.
    Saved saved;
    if (!Lstat(path, saved.st)) return NameOp::kNothing;
    if (S_ISLNK(saved.st.st_mode)) {
        // The buffer is sized from st_size because readlink adds no terminator and returns the
        // target's length.
        std::vector<char> target(static_cast<std::size_t>(saved.st.st_size) + 1);
        ssize_t const n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return NameOp::kNothing;
        saved.target.assign(target.data(), static_cast<std::size_t>(n));
    } else if (S_ISREG(saved.st.st_mode)) {
        struct stat upper {};
        struct stat lower {};
        bool const in_upper = Lstat(upper_ + path, upper) && S_ISREG(upper.st_mode);
        auto const kept = in_upper ? durable_.find(upper.st_ino) : durable_.end();
        if (kept != durable_.end()) {
            // N is the index this entry gets once pushed: the third save makes saved-2 and returns
            // 2.
            saved.content = store_ + "/saved-" + std::to_string(saved_.size());
            // The link shares the kept copy's inode, and Keep never rewrites that inode, so this
            // content stays as it was at Save; copying is the fallback when linking fails.
            if (link(kept->second.c_str(), saved.content.c_str()) != 0 &&
                !CopyFileContent(kept->second, saved.content))
                Die("keep " + path);
        } else if (LowerVisible(upper_, path) &&
                   fstatat(lower_fd_, path.c_str() + 1, &lower, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISREG(lower.st_mode)) {
            // Neither content nor lower is set when the file has no durable data; Recreate then
            // leaves it empty.
            saved.lower = path;
        }
    }
    saved_.push_back(saved);
    return saved_.size() - 1;
}

// Runs before the operation, so every check sees the names as they were before it.
void CrashModel::BeforeNameOp(NameEffect effect, std::string const& path, std::string const& other,
                              bool exchange) {
    NameOp op;
    switch (effect) {
        case NameEffect::kCreate:
        case NameEffect::kMkdir:
            // Only a name that is not there yet is made.
            if (Volatile(path) || !Missing(path)) return;
            op.kind = effect == NameEffect::kMkdir ? NameOp::Kind::kMkdir : NameOp::Kind::kCreate;
            op.path = path;
            break;
        case NameEffect::kRemove:
            if (Volatile(path)) return;
            op.kind = NameOp::Kind::kRemove;
            op.path = path;
            if ((op.saved = Save(path)) == NameOp::kNothing) return;
            break;
        case NameEffect::kRename:
            // A rename is still logged when only one side is volatile.
            if ((Volatile(path) && Volatile(other)) || path == other || Missing(path)) return;
            op.kind = exchange ? NameOp::Kind::kExchange : NameOp::Kind::kRename;
            op.from = path;
            op.path = other;
            // The rename target about to be replaced is saved; an exchange destroys nothing. The
            // index is kNothing when there is no target.
            if (!exchange) op.saved = Save(other);
            break;
        case NameEffect::kNone:
            return;
    }
    names_.Add(op);
}

bool CrashModel::Recreate(std::string const& path, Saved const& saved) {
    struct stat const& st = saved.st;
    char const* const name = path.c_str();
    if (S_ISREG(st.st_mode)) {
        // O_EXCL relies on Undo having checked that the name is missing; 0600 holds only until the
        // saved mode is applied below.
        UniqueFd out(open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid()) return false;
        out = UniqueFd();
        // With fd 5 and "/etc/x" this gives "/proc/self/fd/5/etc/x", the machine root's file.
        std::string const lower = "/proc/self/fd/" + std::to_string(lower_fd_) + saved.lower;
        if (!saved.content.empty() && !CopyFileContent(saved.content, path)) return false;
        if (!saved.lower.empty() && !CopyFileContent(lower, path)) return false;
    } else if (S_ISDIR(st.st_mode)) {
        // Only the directory itself comes back, not its former entries.
        if (mkdir(name, 0700) != 0) return false;
    } else if (S_ISLNK(st.st_mode)) {
        // A symlink returns here, so chmod and utimensat are skipped for it.
        return symlink(saved.target.c_str(), name) == 0 && lchown(name, st.st_uid, st.st_gid) == 0;
    } else if (mknod(name, st.st_mode, st.st_rdev) != 0) {
        return false;
    }
    timespec const times[2] = {st.st_atim, st.st_mtim};
    if (lchown(name, st.st_uid, st.st_gid) != 0 || chmod(name, st.st_mode & 07777) != 0 ||
        utimensat(AT_FDCWD, name, times, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // Back with its durable data, which the data half then leaves alone.
    struct stat upper {};
    // The recreated file has a new upper inode, so its copy is kept under that inode.
    if (S_ISREG(st.st_mode) && Lstat(upper_ + path, upper)) Keep(path, upper.st_ino);
    return true;
}

// Each case acts only if the names still look as the operation left them; otherwise it returns ""
// and changes nothing.
std::string CrashModel::Undo(NameOp const& op) {
    struct stat st {};
    switch (op.kind) {
        case NameOp::Kind::kCreate:
            if (!Lstat(op.path, st) || S_ISDIR(st.st_mode)) return "";
            if (unlink(op.path.c_str()) != 0) Die("undo the create of " + op.path);
            return "undone create " + Quoted(op.path) + "\n";
        case NameOp::Kind::kMkdir:
            if (!Lstat(op.path, st) || !S_ISDIR(st.st_mode)) return "";
            RemoveTree(op.path);
            return "undone mkdir " + Quoted(op.path) + "\n";
        case NameOp::Kind::kRemove:
            if (!Missing(op.path)) return "";
            if (!Recreate(op.path, saved_[op.saved])) Die("undo the removal of " + op.path);
            return "undone remove " + Quoted(op.path) + "\n";
        case NameOp::Kind::kRename:
            // Moves the entry back, then recreates the entry the rename had replaced, if one was
            // saved.
            if (!Missing(op.from) || !Lstat(op.path, st)) return "";
            if (rename(op.path.c_str(), op.from.c_str()) != 0 ||
                (op.saved != NameOp::kNothing && !Recreate(op.path, saved_[op.saved])))
                Die("undo the rename of " + op.from);
            return "undone rename " + Quoted(op.from) + " " + Quoted(op.path) + "\n";
        case NameOp::Kind::kExchange:
            if (!Lstat(op.from, st) || !Lstat(op.path, st)) return "";
            // Exchanging the two names again restores the original pair.
            if (renameat2(AT_FDCWD, op.path.c_str(), AT_FDCWD, op.from.c_str(), RENAME_EXCHANGE) !=
                0)
                Die("undo the exchange of " + op.from);
            return "undone exchange " + Quoted(op.from) + " " + Quoted(op.path) + "\n";
    }
    return "";
}

std::string CrashModel::Apply() {
    // The names first, through the sandbox's root: the data half then finds
    // each file where the next boot will.
    std::string undone;
    for (NameOp const& op : names_.Undone()) undone += Undo(op);
    names_ = NameLog();
    // A map, so the data lines come out sorted by path after the undone name lines.
    std::map<std::string, std::string> lost;  // path -> what became of it
    EachPersistentFile(upper_, [&](std::string const& path, struct stat const& st) {
        std::string const file = upper_ + path;
        auto const kept = durable_.find(st.st_ino);
        if (kept != durable_.end()) {
            if (SameContent(kept->second, file)) return;
            if (!CopyFileContent(kept->second, file)) Die("revert " + path);
            lost[path] = "reverted";
            return;
        }
        // Copied up from the machine's root during the run: its old content.
        std::string const lower = "/proc/self/fd/" + std::to_string(lower_fd_) + path;
        struct stat was {};
        if (LowerVisible(upper_, path) &&
            fstatat(lower_fd_, path.c_str() + 1, &was, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(was.st_mode)) {
            if (SameContent(lower, file)) return;
            if (!CopyFileContent(lower, file)) Die("restore " + path);
            lost[path] = "restored";
            return;
        }
        // No kept copy and no visible lower file means the file has no durable data; an empty file
        // is left as it is and not reported.
        if (st.st_size == 0) return;
        if (truncate(file.c_str(), 0) != 0) Die("empty " + path);
        lost[path] = "emptied";
    });
    std::string text = undone;
    for (auto const& [path, what] : lost) text += what + " " + path + "\n";
    return text;
}

}  // namespace zel::sim
