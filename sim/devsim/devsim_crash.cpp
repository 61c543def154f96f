#include "devsim_crash.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "devsim_io.h"
#include "devsim_state.h"
#include "devsim_tree_copy.h"

namespace zel::sim {
namespace {

// Regular files of the persistent side of `upper`, by their path below it.
void EachPersistentFile(std::string const& upper,
                        std::function<void(std::string const&, struct stat const&)> const& visit) {
    static std::vector<std::pair<std::string, struct stat>>* found;
    static std::size_t prefix;
    std::vector<std::pair<std::string, struct stat>> files;
    found = &files;
    prefix = upper.size();
    nftw(
        upper.c_str(),
        [](char const* p, struct stat const* st, int type, struct FTW*) -> int {
            std::string const path = std::string(p).substr(prefix);
            if (type == FTW_D && Volatile(path)) return FTW_SKIP_SUBTREE;
            if (type == FTW_F && S_ISREG(st->st_mode) && !Volatile(path))
                found->emplace_back(path, *st);
            return FTW_CONTINUE;
        },
        32, FTW_PHYS | FTW_ACTIONRETVAL);
    for (auto const& [path, st] : files) visit(path, st);
}

// Whether the machine's root shows through at `path`: no opaque directory
// of the upper layer above it.
bool LowerVisible(std::string const& upper, std::string const& path) {
    for (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        char mark = 0;
        std::string const dir = upper + path.substr(0, slash);
        if (lgetxattr(dir.c_str(), "trusted.overlay.opaque", &mark, 1) == 1 && mark == 'y')
            return false;
    }
    return true;
}

bool SameContent(std::string const& a, std::string const& b) {
    std::string x, y;
    return ReadText(a, x) && ReadText(b, y) && x == y;
}

}  // namespace

CrashModel::CrashModel(std::string upper, std::string store, int lower_fd)
    : upper_(std::move(upper)), store_(std::move(store)), lower_fd_(lower_fd) {
    MakeDirs(store_);
}

void CrashModel::Keep(std::string const& path, ino_t ino) {
    std::string const copy = store_ + "/" + std::to_string(ino);
    if (!CopyFileContent(upper_ + path, copy)) Die("keep " + path);
    durable_[ino] = copy;
}

void CrashModel::Baseline() {
    EachPersistentFile(
        upper_, [this](std::string const& path, struct stat const& st) { Keep(path, st.st_ino); });
}

void CrashModel::Synced(std::string const& path) {
    if (path.empty() || path[0] != '/' || Volatile(path)) return;
    struct stat st {};
    // Only in the lower layer: never written, nothing to keep.
    if (lstat((upper_ + path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    Keep(path, st.st_ino);
}

std::string CrashModel::Apply() {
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
        if (st.st_size == 0) return;
        if (truncate(file.c_str(), 0) != 0) Die("empty " + path);
        lost[path] = "emptied";
    });
    std::string text;
    for (auto const& [path, what] : lost) text += what + " " + path + "\n";
    return text;
}

}  // namespace zel::sim
