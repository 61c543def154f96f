// The name operations of a run that a power cut may undo (the crash model's
// name half): a create, link, mkdir, unlink, rmdir or rename on the root file
// system stays undoable until a later sync of the directory it changed
// (fsync of a descriptor of that directory) or of the whole file system
// (sync, syncfs) makes it durable. The pure half: which operations are still
// undoable at a cut and in what order; process 1 notes them and undoes them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zel::sim {

struct NameOp {
    enum class Kind { kCreate, kMkdir, kRemove, kRename, kExchange };
    Kind kind = Kind::kCreate;
    std::string path;  ///< the name made or removed; a rename's new name
    std::string from;  ///< a rename's (or exchange's) other name
    /// What the operation removed or replaced (an unlinked file, the target
    /// a rename replaced), as the caller numbered it; kNothing for none.
    std::size_t saved = kNothing;
    static constexpr std::size_t kNothing = static_cast<std::size_t>(-1);
};

/// The directory a path lies in ("/" for a name at the root).
std::string ParentOf(std::string const& path);

/// `a` and `b` are the same name, or one lies inside the other.
bool NamesMeet(std::string const& a, std::string const& b);

class NameLog {
  public:
    /// Notes an operation that has just been let run.
    void Add(NameOp op);
    /// fsync of a descriptor of the directory `dir`: the operations that
    /// changed it are durable there.
    void SyncedDirectory(std::string const& dir);
    /// sync or syncfs: every operation so far is durable.
    void SyncedAll() { ops_.clear(); }
    /// What a cut undoes, newest first: every operation not yet durable in
    /// each directory it changed, unless a later durable operation depends
    /// on it (it made, removed or renamed the same name, or a directory
    /// that name lies in, or a name inside it): a journal that kept the
    /// later one kept what it stands on.
    std::vector<NameOp> Undone() const;
    std::size_t Size() const { return ops_.size(); }

  private:
    struct Entry {
        NameOp op;
        std::vector<std::string> unsynced;  ///< directories it changed, not yet synced
    };
    std::vector<Entry> ops_;
};

}  // namespace zel::sim
