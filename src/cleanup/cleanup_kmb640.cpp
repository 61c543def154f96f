#include "cleanup/cleanup_kmb640.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "cleanup/kernel_version.h"
#include "cleanup/log_pruning.h"
#include "cleanup/removal_command.h"
#include "cleanup/removal_lists.h"
#include "log/upgrade_log.h"
#include "utils/file_utils.h"
#include "utils/safe_files.h"

namespace zel::upgrader::cleanup {
namespace {

using upgrader::utils::LogToUpgradeLog;

constexpr unsigned int kLiveLogLimit = 10000000;
constexpr unsigned int kUpgradeLogLimit = 500000;
constexpr unsigned int kUpgradeLogKeptLines = 2000;

struct KernelRelease {
    /// The first row's " (" pins the plain release: suffixed builds continue
    /// with a hyphen there.
    char const* version_text;
    char const* removal;
};

constexpr std::array<KernelRelease, 15> kKernelReleases = {{
    {"2.6.35.3 (", "rm -rf /lib/modules/2.6.35.3/"},
    {"2.6.35.3-00108-g29117d2", "rm -rf /lib/modules/2.6.35.3-00108-g29117d2/"},
    {"2.6.35.3-00131-gbe8c2d2", "rm -rf /lib/modules/2.6.35.3-00131-gbe8c2d2/"},
    {"2.6.35.3-00225-gcb58267", "rm -rf /lib/modules/2.6.35.3-00225-gcb58267/"},
    {"2.6.35.3-00227-geccd148", "rm -rf /lib/modules/2.6.35.3-00227-geccd148/"},
    {"2.6.35.3-00232-gf7cf468", "rm -rf /lib/modules/2.6.35.3-00232-gf7cf468/"},
    {"2.6.35.3-00238-g355f0b3", "rm -rf /lib/modules/2.6.35.3-00238-g355f0b3/"},
    {"2.6.35.3-00247-g3567f66", "rm -rf /lib/modules/2.6.35.3-00247-g3567f66/"},
    {"2.6.35.3-00249-geae178f", "rm -rf /lib/modules/2.6.35.3-00249-geae178f/"},
    {"2.6.35.3-00260-g37aed04", "rm -rf /lib/modules/2.6.35.3-00260-g37aed04/"},
    {"2.6.35.3-00263-gcc5a534", "rm -rf /lib/modules/2.6.35.3-00263-gcc5a534/"},
    {"2.6.35.3-00265-gabc8368", "rm -rf /lib/modules/2.6.35.3-00265-gabc8368/"},
    {"2.6.35.3-00267-gf314c35", "rm -rf /lib/modules/2.6.35.3-00267-gf314c35/"},
    {"2.6.35.3-00273-g2f44b37", "rm -rf /lib/modules/2.6.35.3-00273-g2f44b37/"},
    {"2.6.35.3-00295-gbbbf593", "rm -rf /lib/modules/2.6.35.3-00295-gbbbf593/"},
}};

constexpr bool AllRowsGiven() {
    for (KernelRelease const& release : kKernelReleases) {
        if (release.version_text == nullptr || release.removal == nullptr) return false;
    }
    return true;
}
static_assert(AllRowsGiven(), "a std::array pads missing rows with null");

void LogNumber(char const* text, unsigned int number) {
    LogToUpgradeLog(text + std::to_string(number));
}

// "cat /dev/null > path" without the shell, which would follow a link left
// at the name or wait for a FIFO's reader.
void EmptyLiveLog(char const* path) { upgrader::utils::TruncateWithoutFollowing(path); }

/// Size of an open file, saturated as the file questions report it.
unsigned int SizeOf(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size < 0) return 0;
    return info.st_size > 0xffffffffLL ? 0xffffffffu : static_cast<unsigned int>(info.st_size);
}

// A live log over the limit is emptied; the line says so only when it was
// emptied, and the size is that of the file emptied. Where a group may
// write /var/log, only root's plain file with one name is emptied, never
// through a link.
void ClearLiveLogIfOversized(char const* path, char const* message) {
    upgrader::utils::UniqueFd fd = upgrader::utils::OpenForEmptying(path, false);
    if (!fd.valid()) return;
    unsigned int const size = SizeOf(fd.get());
    if (size <= kLiveLogLimit) return;
    if (ftruncate(fd.get(), 0) == 0) LogNumber(message, size);
}

}  // namespace

CleanupKMB640::CleanupKMB640(unsigned int required_free_space) : CleanupBase(required_free_space) {}

CleanupKMB640::~CleanupKMB640() = default;

void CleanupKMB640::LogFreeSpace() { LogNumber("FreeSpace: ", FreeSpace()); }

bool CleanupKMB640::SucceedAfter(char const* message, bool& enough_space) {
    LogToUpgradeLog(message);
    LogFreeSpace();
    LogNumber("Required: ", FreeSpaceRequired());
    enough_space = true;
    sync();
    return true;
}

void CleanupKMB640::ClearOversizedLiveLogs() {
    ClearLiveLogIfOversized("/var/log/sys.log", "Clearing sys.log because too large. Size: ");
    ClearLiveLogIfOversized("/var/log/messages", "Clearing messages because too large. Size: ");
    // The working log: the run's own file, cut in place (the stored log
    // then keeps as many of the history's lines as it did).
    unsigned long long const size = upgrader::utils::UpgradeLogSize();
    if (size > kUpgradeLogLimit) {
        LogNumber("Clearing upgrade_log because too large. Size: ",
                  size > 0xffffffffULL ? 0xffffffffu : static_cast<unsigned int>(size));
        upgrader::utils::TrimUpgradeLog(kUpgradeLogKeptLines);
    }
}

void CleanupKMB640::ClearUnusedKernelModules() {
    for (KernelRelease const& release : kKernelReleases) {
        bool running = false;
        // An unreadable version file keeps every module directory.
        if (utils::MatchesKernelVersion(release.version_text, running) && !running)
            CarryOutRemoval(release.removal);
    }
}

void PruneOldLogArchives(CleanupBase& cleanup) {
    for (;;) {
        std::array<utils::ArchiveSighting, utils::kArchiveFamilies.size()> sightings{};
        for (std::size_t i = 0; i < sightings.size(); ++i) {
            std::string path;
            sightings[i].found =
                utils::FindEarliestArchive(utils::kArchiveFamilies[i], path, sightings[i].time);
        }
        std::size_t chosen = 0;
        if (!utils::ChooseArchiveToDelete(sightings, chosen)) return;
        std::string removed;
        utils::UnlinkEarliestArchive(utils::kArchiveFamilies[chosen], removed);
        // An archive that cannot be deleted would be designated again forever.
        if (upgrader::utils::FileExists(removed)) return;
        cleanup.CalculateFreespace();
        if (cleanup.EnoughFreeSpace()) return;
    }
}

bool CleanupKMB640::PerformCleanup(bool& enough_space) {
    LogToUpgradeLog("Beginning file system cleanup");
    CalculateFreespace();
    LogFreeSpace();
    LogNumber("Required free space: ", FreeSpaceRequired());

    ClearOversizedLiveLogs();

    LogToUpgradeLog("Clearing unused static files");
    RemoveStaticFiles();
    CalculateFreespace();
    if (EnoughFreeSpace())
        return SucceedAfter("Enough space created after clearing static files", enough_space);

    LogFreeSpace();
    LogToUpgradeLog("Clearing unused kernel modules");
    ClearUnusedKernelModules();
    CalculateFreespace();
    if (EnoughFreeSpace())
        return SucceedAfter("Enough space created after clearing kernel modules", enough_space);

    LogFreeSpace();
    LogToUpgradeLog("Clearing logs files");
    PruneOldLogArchives(*this);
    CalculateFreespace();
    if (EnoughFreeSpace())
        return SucceedAfter("Enough space created after clearing old logs", enough_space);

    LogFreeSpace();
    LogToUpgradeLog("Clearing extra files");
    RemoveExtraFiles();
    CalculateFreespace();
    if (EnoughFreeSpace())
        return SucceedAfter("Enough space created after clearing extra files", enough_space);

    // Last resort: the live logs go whatever their size.
    LogFreeSpace();
    EmptyLiveLog("/var/log/sys.log");
    EmptyLiveLog("/var/log/messages");
    CalculateFreespace();
    if (EnoughFreeSpace())
        return SucceedAfter("Enough space created after clearing extra files", enough_space);

    LogFreeSpace();
    return true;
}

}  // namespace zel::upgrader::cleanup
