#include "utils/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "utils/name_clearing.h"
#include "utils/trusted_open.h"

namespace zel::upgrader::utils {
namespace {

constexpr uid_t kRoot = 0;
// Directory levels of a tree being removed that hold a descriptor at once;
// below that, directories are moved up into the tree's top.
constexpr int kHeldLevels = 16;
// Steps (entries met) a single removal takes at most: a bound against an
// account that keeps adding to a tree while root empties it.
constexpr long kRemovalBudget = 1000000;

bool IsDot(char const* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// One tree being removed: its top stays open throughout, and directories
// found deeper than kHeldLevels are moved up into it to be emptied later.
struct TreeRemoval {
    int top = -1;
    std::vector<std::string> pending;
    RemovalBudget& budget;
};

bool Spend(RemovalBudget& budget) {
    if (budget.steps <= 0) {
        budget.ran_out = true;
        return false;
    }
    --budget.steps;
    return true;
}

void RemoveDirectoryAt(int parent, char const* name, int depth, TreeRemoval& tree);

// Every step is relative to an open descriptor of the directory being
// emptied, opened without following links: a directory swapped for a link
// meanwhile is removed as a link, never entered.
void EmptyDirectory(int dir, int depth, TreeRemoval& tree) {
    Dir listing = ListDirectory(UniqueFd(dup(dir)));
    if (!listing) return;
    while (dirent* entry = readdir(listing.get())) {
        if (IsDot(entry->d_name)) continue;
        if (!Spend(tree.budget)) return;
        struct stat info {};
        if (fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(info.st_mode)) {
            unlinkat(dir, entry->d_name, 0);
        } else if (depth + 1 < kHeldLevels) {
            RemoveDirectoryAt(dir, entry->d_name, depth + 1, tree);
        } else {
            // Too deep to hold another descriptor: up into the top it goes.
            for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
                std::string const up = ".removing." + RandomSuffix();
                if (renameat(dir, entry->d_name, tree.top, up.c_str()) == 0) {
                    tree.pending.push_back(up);
                    break;
                }
            }
        }
    }
}

void RemoveDirectoryAt(int parent, char const* name, int depth, TreeRemoval& tree) {
    {
        UniqueFd dir(openat(parent, name, kDirectoryFlags));
        if (dir.valid()) EmptyDirectory(dir.get(), depth, tree);
    }
    if (unlinkat(parent, name, AT_REMOVEDIR) != 0) unlinkat(parent, name, 0);
}

void RemoveTreeAt(int parent, char const* name, RemovalBudget& budget) {
    UniqueFd top(openat(parent, name, kDirectoryFlags));
    if (!top.valid()) {
        unlinkat(parent, name, 0);
        return;
    }
    TreeRemoval tree{top.get(), {}, budget};
    EmptyDirectory(top.get(), 0, tree);
    while (!tree.pending.empty() && !budget.ran_out) {
        std::string const next = std::move(tree.pending.back());
        tree.pending.pop_back();
        RemoveDirectoryAt(top.get(), next.c_str(), 1, tree);
    }
    top.Reset();
    unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

void RemoveEntryAt(int parent, char const* name) {
    RemovalBudget budget{kRemovalBudget};
    RemoveEntryAt(parent, name, budget);
}

void RemoveEntryAt(int parent, char const* name, RemovalBudget& budget) {
    struct stat info {};
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !Spend(budget)) return;
    if (S_ISDIR(info.st_mode)) {
        RemoveTreeAt(parent, name, budget);
    } else {
        unlinkat(parent, name, 0);
    }
}

void RemoveOthersEntryAt(int parent, char const* name) {
    struct stat info {};
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_uid != kRoot) {
        RemoveEntryAt(parent, name);
    }
}

}  // namespace zel::upgrader::utils
