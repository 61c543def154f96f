// Removing an entry, a whole tree however deep included, relative to
// directory descriptors and without following a link: what no shell tool
// does safely where another account can change the tree while it is walked.
#pragma once

namespace zel::upgrader::utils {

/// Removes the entry `name` of the directory open as `parent`: a file, a FIFO,
/// a link (never followed) or a whole directory tree, which is entered only
/// through descriptors opened without following links. However deep the
/// tree, no more than a few descriptors are held: deeper directories are
/// moved up into the tree's top and emptied from there. Failures are ignored.
/// The removal has a budget of its own against an account that keeps adding
/// to the tree.
void RemoveEntryAt(int parent, char const* name);

/// What removals may still do, shared by as many as are given it: the entry
/// to remove and every entry met inside a tree cost one step each.
struct RemovalBudget {
    long steps;
    bool ran_out = false;  ///< a removal stopped for want of a step
};

/// RemoveEntryAt spending from `budget`: where no step is left it stops,
/// leaving what it has not reached, and marks the budget as run out.
void RemoveEntryAt(int parent, char const* name, RemovalBudget& budget);

/// As RemoveEntryAt, but only when the entry is not root's.
void RemoveOthersEntryAt(int parent, char const* name);

}  // namespace zel::upgrader::utils
