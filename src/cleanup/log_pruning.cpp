/*
 * Locates each archive family's oldest compressed log by probing numbered names in the family's
 * scan order, then reports that file's modification time or unlinks it. ChooseArchiveToDelete then
 * compares times across families to pick which one loses an archive in a pass. All named wrappers
 * route through FindTime and Unlink to the two generic functions, which share FindOldestPath.
 */
#include "cleanup/log_pruning.h"

#include <unistd.h>

#include <cstdio>

#include "utils/file_utils.h"

namespace zel::upgrader::cleanup::utils {
namespace {

// A printf pattern taking one int index, and the inclusive range to probe, starting at
// first_index.
struct FamilyScan {
    char const* pattern;
    int first_index;
    int last_index;
};

// Rotated logs count up with age, so the oldest is the highest index (index 0
// and anything above 50 are never looked at); home archives count up from the
// oldest.
constexpr FamilyScan kHomeLogScan{"/home/logs/log-%05d.txt.gz", 0, 9999};
constexpr FamilyScan kMessagesScan{"/var/log/messages.%d.gz", 50, 1};
constexpr FamilyScan kSyslogScan{"/var/log/sys.log.%d.gz", 50, 1};

FamilyScan const& ScanOf(ArchiveFamily family) {
    switch (family) {
        case ArchiveFamily::kHomeLogs:
            return kHomeLogScan;
        case ArchiveFamily::kVarLogMessages:
            return kMessagesScan;
        case ArchiveFamily::kVarLogSyslog:
            break;
    }
    return kSyslogScan;
}

bool FindOldestPath(ArchiveFamily family, std::string& path) {
    FamilyScan const& scan = ScanOf(family);
    // Counts down for the rotated logs (50 to 1) and up for home archives (0 to 9999).
    int const step = scan.first_index <= scan.last_index ? 1 : -1;
    for (int index = scan.first_index;; index += step) {
        // 32 bytes hold the longest name, a home archive at 27 characters, plus the terminator.
        char candidate[32];
        std::snprintf(candidate, sizeof candidate, scan.pattern, index);
        // The first existing name in scan order is the oldest; directories and dangling links are
        // passed over.
        if (upgrader::utils::FileExists(candidate)) {
            path = candidate;
            return true;
        }
        // Checked after the probe, so the last index is tried too.
        if (index == scan.last_index) return false;
    }
}

bool FindTime(ArchiveFamily family, long& time) {
    std::string path;
    return FindEarliestArchive(family, path, time);
}

bool Unlink(ArchiveFamily family) {
    std::string path;
    return UnlinkEarliestArchive(family, path);
}

}  // namespace

bool FindEarliestArchive(ArchiveFamily family, std::string& path, long& time) {
    std::string found;
    if (!FindOldestPath(family, found)) return false;
    // The time comes from the file the scan chose; it never takes part in choosing it.
    time = upgrader::utils::FileModificationTime(found);
    path = found;
    return true;
}

bool UnlinkEarliestArchive(ArchiveFamily family, std::string& path) {
    std::string found;
    if (!FindOldestPath(family, found)) return false;
    unlink(found.c_str());
    path = found;
    return true;
}

bool FindEarliestVarLogSyslogTime(long& time) {
    return FindTime(ArchiveFamily::kVarLogSyslog, time);
}
bool FindEarliestVarLogMessageTime(long& time) {
    return FindTime(ArchiveFamily::kVarLogMessages, time);
}
bool FindEarliestHomeLogTime(long& time) { return FindTime(ArchiveFamily::kHomeLogs, time); }
bool UnlinkEarliestVarLogSyslogTime() { return Unlink(ArchiveFamily::kVarLogSyslog); }
bool UnlinkEarliestVarLogMessage() { return Unlink(ArchiveFamily::kVarLogMessages); }
bool UnlinkEarliestHomeLogFile() { return Unlink(ArchiveFamily::kHomeLogs); }

bool ChooseArchiveToDelete(std::array<ArchiveSighting, 3> const& sightings, std::size_t& chosen) {
    std::size_t earliest = sightings.size();
    std::size_t first_found = sightings.size();
    for (std::size_t i = 0; i < sightings.size(); ++i) {
        if (!sightings[i].found) continue;
        if (first_found == sightings.size()) first_found = i;
        // A time of 0 is what an unreadable archive reports: it takes no part.
        if (sightings[i].time == 0) continue;
        // Strict < keeps the lower index on a tie: times {100, 100, 100} choose 0, and {0, 0, 50}
        // choose 2, since zeros take no part.
        if (earliest == sightings.size() || sightings[i].time < sightings[earliest].time)
            earliest = i;
    }
    if (earliest != sightings.size()) {
        chosen = earliest;
        return true;
    }
    // Every archive found had time 0, so the first found is chosen: {0, 0, not found} chooses 0.
    if (first_found != sightings.size()) {
        chosen = first_found;
        return true;
    }
    return false;
}

}  // namespace zel::upgrader::cleanup::utils
