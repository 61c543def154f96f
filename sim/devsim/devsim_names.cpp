/*
 * Tracks name operations until their directories are synced, and works out which of them a power
 * cut would undo. Add records each operation with the parent directories of its names as unsynced;
 * SyncedDirectory strikes one directory from every entry; Undone walks the log newest first,
 * keeping an operation whose directories are all synced or whose names meet those of one already
 * kept.
 */
#include "devsim_names.h"

#include <algorithm>

namespace zel::sim {
namespace {

bool Inside(std::string const& path, std::string const& dir) {
    // A strict prefix ending at a component boundary: "/a/b" lies inside "/a" but "/ab" does not;
    // any longer path lies inside "/", and no path lies inside itself.
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
           (dir == "/" || path[dir.size()] == '/');
}

std::vector<std::string> NamesOf(NameOp const& op) {
    // A rename or exchange carries two names and so may change two directories.
    if (op.from.empty()) return {op.path};
    return {op.path, op.from};
}

}  // namespace

std::string ParentOf(std::string const& path) {
    auto const slash = path.rfind('/');
    // "/x" has its slash at 0 and so lies in "/"; a name with no slash is also given "/".
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

bool NamesMeet(std::string const& a, std::string const& b) {
    return a == b || Inside(a, b) || Inside(b, a);
}

void NameLog::Add(NameOp op) {
    Entry entry;
    for (auto const& name : NamesOf(op)) {
        std::string const dir = ParentOf(name);
        // A rename within one directory lists that directory once.
        if (std::find(entry.unsynced.begin(), entry.unsynced.end(), dir) == entry.unsynced.end())
            entry.unsynced.push_back(dir);
    }
    entry.op = std::move(op);
    ops_.push_back(std::move(entry));
}

void NameLog::SyncedDirectory(std::string const& dir) {
    for (auto& entry : ops_) {
        auto& dirs = entry.unsynced;
        dirs.erase(std::remove(dirs.begin(), dirs.end(), dir), dirs.end());
    }
}

std::vector<NameOp> NameLog::Undone() const {
    std::vector<NameOp> undone;
    std::vector<std::string> kept;  // the names of durable operations, newest first
    for (auto entry = ops_.rbegin(); entry != ops_.rend(); ++entry) {
        std::vector<std::string> const names = NamesOf(entry->op);
        // Example: mkdir /d (unsynced in "/"), then create /d/f, then an fsync of /d: walking
        // newest first, /d/f is durable and kept, and mkdir /d is kept because "/d" meets "/d/f".
        bool const durable =
            entry->unsynced.empty() ||
            std::any_of(names.begin(), names.end(), [&](std::string const& name) {
                return std::any_of(kept.begin(), kept.end(),
                                   [&](std::string const& k) { return NamesMeet(name, k); });
            });
        if (durable) {
            kept.insert(kept.end(), names.begin(), names.end());
        } else {
            // undone stays newest first, so undoing in vector order reverses the run.
            undone.push_back(entry->op);
        }
    }
    return undone;
}

}  // namespace zel::sim
