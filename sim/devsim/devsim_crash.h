// The crash model of a power cut (or a watchdog reset) on a kept device
// state. The data of a file is durable as of its last fsync or fdatasync,
// or the last sync or syncfs, or the boot's start; a name operation (create,
// link, mkdir, unlink, rmdir, rename) once a later sync of its directory or
// of the file system made it so (devsim_names). At the cut, every name
// operation still undoable is undone, newest first, and then every file of
// the persistent side gets back its last durable data: a file never synced
// since it was made is left empty, a lower file the run copied up gets its
// old content back. Owners and modes are durable at once. The flash
// partitions' stand-ins are written through (raw flash has no cache) and
// stay as they are.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "devsim_cut.h"
#include "devsim_names.h"

namespace zel::sim {

class CrashModel {
  public:
    /// `upper`: the overlay's upper layer; `store`: where durable data is
    /// kept (both as process 1 sees them); `lower_fd`: the machine's root.
    /// Names are changed through the sandbox's root, process 1's own.
    CrashModel(std::string upper, std::string store, int lower_fd);

    /// Everything on the persistent side now is durable (the boot's start).
    void Baseline();
    /// A descriptor was fsynced: `path` as the sandbox names it. A file's
    /// data is durable, or a directory's name operations.
    void Synced(std::string const& path);
    /// sync or syncfs: every file's data and every name operation is durable.
    void SyncedAll();
    /// Before a name operation of `effect` runs (its caller waits): notes
    /// it, with what it will remove or replace. `path` and `other` are as
    /// kNamedCalls places them (a rename's old and new name, a link's new
    /// name and its file), resolved as the sandbox names them; `exchange`:
    /// a rename that swaps both names. Operations on RAM file systems are
    /// not noted.
    void BeforeNameOp(NameEffect effect, std::string const& path, std::string const& other,
                      bool exchange);
    /// Puts the worst case of a cut in place; returns what was lost: the
    /// name operations undone, newest first ("undone create PATH", "undone
    /// mkdir PATH", "undone remove PATH", "undone rename FROM TO", "undone
    /// exchange A B"), then one "reverted PATH", "emptied PATH" or
    /// "restored PATH" a line for the data.
    std::string Apply();

  private:
    /// An entry a name operation removed or replaced, to be put back.
    struct Saved {
        struct stat st {};
        std::string content;  ///< a regular file's durable data: a kept copy, or empty
        std::string lower;    ///< ... or the machine's file at this path
        std::string target;   ///< a symbolic link's
    };
    void Keep(std::string const& path, ino_t ino);
    std::size_t Save(std::string const& path);
    /// Puts `saved` back at `path`; false when that could not be done.
    bool Recreate(std::string const& path, Saved const& saved);
    /// Undoes `op`: the line for the report, or "" when there was nothing
    /// to undo (the call failed, or its effect is gone).
    std::string Undo(NameOp const& op);

    std::string upper_, store_;
    int lower_fd_;
    std::map<ino_t, std::string> durable_;  // inode -> its durable copy
    NameLog names_;
    std::vector<Saved> saved_;
};

}  // namespace zel::sim
