/*
 * Keeps a device state in DIR across runs. LockState takes DIR for one run, LoadState copies
 * DIR/upper and DIR/mtd into a fresh sandbox, and SaveState writes them back through Replace.
 * Replace builds each copy beside the old one and swaps it in by rename. Volatile is the filter
 * handed to the copy of the upper layer for RAM directories and sandbox mounts.
 */
#include "devsim_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "devsim_io.h"
#include "devsim_tree_copy.h"

namespace zel::sim {
namespace {

bool Under(std::string const& path, std::string const& dir) {
    return path == dir || path.compare(0, dir.size() + 1, dir + "/") == 0;
}

// Uses lstat, so a dangling symbolic link still counts as existing.
bool Exists(std::string const& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Replaces `to` with a copy of `from` made beside it, so a failed save
// leaves the state of the last boot.
void Replace(std::string const& from, std::string const& to,
             std::function<bool(std::string const&)> const& skip_content) {
    // Leftovers of an earlier save are removed first so the copy starts empty; a missing source
    // saves an empty directory.
    std::string const fresh = to + ".new", old = to + ".old";
    RemoveTree(fresh);
    RemoveTree(old);
    if (Exists(from)) {
        CopyTree(from, fresh, skip_content);
    } else {
        MakeDirs(fresh);
    }
    // The old state is moved aside only once the new copy is complete.
    if (Exists(to) && rename(to.c_str(), old.c_str()) != 0) Die("rename " + to);
    if (rename(fresh.c_str(), to.c_str()) != 0) Die("rename " + fresh);
    RemoveTree(old);
}

}  // namespace

bool Volatile(std::string const& path) {
    for (char const* dir : kRamDirs)
        if (Under(path, dir)) return true;
    for (char const* dir : {"/devsim", "/dev", "/proc", "/sys"})
        if (Under(path, dir)) return true;
    return false;
}

UniqueFd LockState(std::string const& dir) {
    MakeDirs(dir);
    UniqueFd fd(open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) Die("open " + dir + "/lock");
    // Non-blocking: a lock held elsewhere gives an invalid fd at once instead of waiting; any
    // other failure ends the program.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) Die("lock " + dir);
        return UniqueFd();
    }
    return fd;
}

bool StateSaved(std::string const& dir) { return Exists(dir + "/upper"); }

void LoadState(std::string const& dir, std::string const& upper, std::string const& flash) {
    // DIR/upper alone marks a saved state; DIR/mtd is optional.
    if (!StateSaved(dir)) return;
    CopyTree(dir + "/upper", upper, [](std::string const&) { return false; });
    if (Exists(dir + "/mtd"))
        CopyTree(dir + "/mtd", flash, [](std::string const&) { return false; });
}

void SaveState(std::string const& dir, std::string const& upper, std::string const& flash) {
    MakeDirs(dir);
    Replace(upper, dir + "/upper", Volatile);
    Replace(flash, dir + "/mtd", [](std::string const&) { return false; });
}

}  // namespace zel::sim
