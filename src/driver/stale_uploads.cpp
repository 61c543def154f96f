/*
 * Chooses /tmp entries to remove by name and clock, then removes them through the directory's
 * descriptor. SweepStaleUploads reads each entry, asks IsStaleUpload, and removes the stale ones;
 * all removals draw on one shared budget.
 */
#include "driver/stale_uploads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/log_texts.h"
#include "log/upgrade_log.h"
#include "utils/safe_files.h"

namespace zel::upgrader {
namespace {

// A text shorter than from + prefix fails, since compare clamps the count; with from 2, a name
// only two characters long fails too.
bool StartsWith(std::string const& text, std::size_t from, std::string const& prefix) {
    return text.compare(from, prefix.size(), prefix) == 0;
}

}  // namespace

bool IsStaleUpload(std::string const& name, std::time_t now) {
    if (!StartsWith(name, 0, "ud")) return false;
    // For now 1733356800 the window is 1733356, so names beginning ud1733355, ud1733356 or
    // ud1733357 are spared.
    unsigned long window = static_cast<unsigned long>(now) / 1000;
    for (unsigned long spared : {window, window - 1, window + 1}) {
        if (StartsWith(name, 2, std::to_string(spared))) return false;
    }
    return true;
}

void SweepStaleUploads(std::string const& directory, std::time_t now, long steps) {
    utils::Dir dir = utils::ListDirectory(
        utils::UniqueFd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!dir) return;
    utils::RemovalBudget budget{steps};
    while (dirent* entry = readdir(dir.get())) {
        if (!IsStaleUpload(entry->d_name, now)) continue;
        utils::RemoveEntryAt(dirfd(dir.get()), entry->d_name, budget);
        if (budget.ran_out) {
            utils::LogToUpgradeLog(kStaleSweepStopped);
            return;
        }
    }
}

}  // namespace zel::upgrader
