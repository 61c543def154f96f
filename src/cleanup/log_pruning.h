// Finding and deleting the oldest compressed log archive of each archive
// family (rotated system log, rotated messages log, numbered home log
// archives), and the choice of which family gives up an archive in one pass
// of the platform cleanup's old-log stage.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace zel::upgrader::cleanup::utils {

/// In the order the old-log pass ranks them: an earlier family wins a tie.
enum class ArchiveFamily { kHomeLogs, kVarLogMessages, kVarLogSyslog };
inline constexpr std::array<ArchiveFamily, 3> kArchiveFamilies = {
    ArchiveFamily::kHomeLogs, ArchiveFamily::kVarLogMessages, ArchiveFamily::kVarLogSyslog};

/// The family's oldest archive is decided by its index alone (its numbering
/// convention); the modification time is only reported (0 when it cannot be
/// examined). False, outputs untouched, when the family has no archive.
bool FindEarliestArchive(ArchiveFamily family, std::string& path, long& time);
/// Scans as FindEarliestArchive and unlinks what it finds, without looking at
/// the result; `path` names the archive it tried to delete.
bool UnlinkEarliestArchive(ArchiveFamily family, std::string& path);

bool FindEarliestVarLogSyslogTime(long& time);
bool FindEarliestVarLogMessageTime(long& time);
bool FindEarliestHomeLogTime(long& time);
bool UnlinkEarliestVarLogSyslogTime();
bool UnlinkEarliestVarLogMessage();
bool UnlinkEarliestHomeLogFile();

struct ArchiveSighting {
    bool found = false;
    long time = 0;
};

/// Which of the sightings (indexed as kArchiveFamilies) loses its archive:
/// the earliest non-zero time, ties to the lower index; when every archive
/// found has time 0, the first family that found one. False when none found,
/// so a pass that found something always deletes something.
bool ChooseArchiveToDelete(std::array<ArchiveSighting, 3> const& sightings, std::size_t& chosen);

}  // namespace zel::upgrader::cleanup::utils
