// The crash model of a power cut (or a watchdog reset) on a kept device
// state. Namespace operations (create, rename, unlink, link, mkdir, chmod)
// are durable at once; the data of a file is durable as of its last fsync or
// fdatasync, or the last sync or syncfs, or the boot's start. At the cut,
// every file of the persistent side gets back its last durable data: a file
// never synced since it was made is left empty, a lower file the run copied
// up gets its old content back. The flash partitions' stand-ins are written
// through (raw flash has no cache) and stay as they are.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace zel::sim {

class CrashModel {
  public:
    /// `upper`: the overlay's upper layer; `store`: where durable data is
    /// kept (both as process 1 sees them); `lower_fd`: the machine's root.
    CrashModel(std::string upper, std::string store, int lower_fd);

    /// Everything on the persistent side now is durable (the boot's start).
    void Baseline();
    /// A file was fsynced: `path` as the sandbox names it.
    void Synced(std::string const& path);
    /// sync or syncfs: every file's data is durable.
    void SyncedAll() { Baseline(); }
    /// Puts the worst case of a cut in place; returns what was lost, one
    /// "reverted PATH", "emptied PATH" or "restored PATH" a line.
    std::string Apply();

  private:
    void Keep(std::string const& path, ino_t ino);

    std::string upper_, store_;
    int lower_fd_;
    std::map<ino_t, std::string> durable_;  // inode -> its durable copy
};

}  // namespace zel::sim
