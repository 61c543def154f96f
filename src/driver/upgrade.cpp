#include "driver/upgrade.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <utility>

#include "checks/version_gates.h"
#include "cleanup/cleanup_kmb640.h"
#include "container/upgrade_file.h"
#include "driver/reboot.h"
#include "driver/recover.h"
#include "driver/stale_uploads.h"
#include "driver/upgrader_lock.h"
#include "log/log_quote.h"
#include "log/log_texts.h"
#include "log/upgrade_log.h"
#include "utils/compression.h"
#include "utils/file_utils.h"
#include "utils/safe_files.h"
#include "utils/unique_fd.h"

using zel::upgrader::kDatabaseIndex;
using zel::upgrader::kMinimumFreeSpace;
using zel::upgrader::kUpgradeFileMinimumSize;
using zel::upgrader::kValidatorIndex;
using zel::upgrader::utils::LogToUpgradeLog;

namespace {

// The first, sixth and seventh entries stop the running auto-start programs,
// whose files are already under their disabled names by then.
constexpr char const* kDaemonKillList[] = {
    "pkill -9 zel_monitor", "pkill -9 rsyslogd", "pkill -9 logrotate", "pkill -9 lldpd",
    "pkill -9 snmpd",       "pkill -9 nvlogger", "pkill -9 zelsshd",   "pkill -9 sshd",
    "pkill -9 dnsmasq",     "pkill -9 pluto",    "pkill -9 openvpn",   "pkill -9 tcpdump",
    "pkill -9 zebra",       "pkill -9 ripd",     "pkill -9 hostapd",   "pkill -9 inadyn",
    "pkill -9 diald",       "pkill -9 pppd",     "pkill -9 vrrpd",     "pkill -9 l2tpd",
    "pkill -9 pptp",        "pkill -9 msmtp",    "pkill -9 msp-telit", "pkill -9 msp-quectel",
};

constexpr unsigned int kRequiredFreeSpace = 0x9600000;  // 150 MiB

// The serial console's getty unit, masked after an upgrade.
constexpr char kGettyUnit[] = "user@example.com";
constexpr char kSystemdDir[] = "/etc/systemd/system/";

// The RAM disk and /tmp are open to every local account; see safe_files.h.
constexpr char kRamdiskMarker[] = "/tmp/ramdisk/vyr-wait-during-startup";
constexpr char kTmpMarker[] = "/tmp/vyr-wait-during-startup";

// Files the run creates are root's alone to change, whatever mask the
// management software handed down.
constexpr mode_t kFileCreationMask = 022;

// Upload names passed over and logged one by one before they are counted.
constexpr unsigned int kIgnoredUploadsNamed = 3;

int Run(std::string const& command) { return std::system(command.c_str()); }

// The shell's exit status out of the value system() returned.
int ExitStatus(int status) { return (status >> 8) & 0xff; }

void SleepAndSync() {
    sleep(1);
    sync();
}

// The log take-over: this run's working log is a new file of root's, the
// history stays on flash under its kept name and is copied into it. An
// earlier run cut short is recorded (in the history, or as this run's first
// line when that failed) before this run's first line.
zel::upgrader::TakeOver TakeOverUpgradeLog() {
    zel::upgrader::TakeOver const t = zel::upgrader::TakeOverUpgradeLog();
    if (t.interruption_unrecorded) {
        LogToUpgradeLog(zel::upgrader::InterruptionText(t.interrupted_start));
    }
    LogToUpgradeLog(zel::upgrader::kBeginningUpgrade);
    for (std::string const& note : t.notes) LogToUpgradeLog(note);
    // What a cut run staged must not block this run's extraction.
    if (t.interrupted) zel::upgrader::RemoveStagingLeftovers();
    return t;
}

// The auto-start programs go back under their names, on flash, before
// anything that tells upgrade-recover of an unfinished run goes away.
void RestoreAutoStartPrograms() {
    EnableAutoStartBinaries();
    sync();
}

// The log hand-back of the early endings: the working log becomes the
// stored log, published whole.
void HandBackUpgradeLog(zel::upgrader::TakeOver const& log) {
    zel::upgrader::PublishUpgradeLog(log);
}

// A RAM disk that is a link or someone else's directory is not ours to mark,
// search or unmount.
bool RamdiskIsRoots() {
    zel::upgrader::utils::UniqueFd dir;
    return zel::upgrader::utils::OpenRootsDirectory(zel::upgrader::kUploadDirectories[0], dir);
}

// Every ending before the upgrade stage once the auto-start programs have
// been moved: the programs back, the log handed back, then the reset.
int EndBeforeUpgrade(char** argv, zel::upgrader::TakeOver const& log) {
    RestoreAutoStartPrograms();
    HandBackUpgradeLog(log);
    return SyncAndReboot(argv[1], argv[2], 0);
}

// The final log copy: the stored log is replaced only by a complete copy.
// When that fails the earlier stored log stays, and this run's lines wait on
// flash for the next run's publish.
void StoreUpgradeLog(zel::upgrader::TakeOver const& log) {
    zel::upgrader::PublishUpgradeLog(log, zel::upgrader::kFinalCopyFailed);
}

void AdjustSystemd(bool origin_1889) {
    std::string const unit = kGettyUnit;
    if (origin_1889) {
        unlink((std::string(kSystemdDir) + "default.target").c_str());
        unlink((std::string(kSystemdDir) + "getty.target.wants/" + unit).c_str());
        symlink("/dev/null", (std::string(kSystemdDir) + unit).c_str());
    } else {
        Run("systemctl preset-all");
        Run("systemctl mask " + unit);
    }
}

}  // namespace

namespace zel::upgrader {

bool IsRefusedBoard() {
    return ExitStatus(Run("cat /sys/kernel/zelfc/board | grep -q \"\\b12\\b\"")) == 0;
}

bool SecureStagingDirectory(std::string const& directory, StagingDirectory& staging) {
    std::size_t const slash = directory.rfind('/');
    if (slash == std::string::npos) return false;
    std::string const parent_path = slash == 0 ? "/" : directory.substr(0, slash);
    char const* const name = directory.c_str() + slash + 1;
    // Whoever can write the parent could swap the directory after the checks.
    int const flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    utils::UniqueFd parent;
    struct stat info {};
    if (!utils::OpenTrusted(parent_path, O_RDONLY | O_DIRECTORY, parent) ||
        fstat(parent.get(), &info) != 0 || !utils::IsRootsPrivateDirectory(info)) {
        return false;
    }
    mkdirat(parent.get(), name, 0777);
    utils::UniqueFd fd(openat(parent.get(), name, flags));
    if (!fd.valid() && fstatat(parent.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(info.st_mode)) {
        unlinkat(parent.get(), name, 0);
        mkdirat(parent.get(), name, 0777);
        fd = utils::UniqueFd(openat(parent.get(), name, flags));
    }
    if (!fd.valid() || fstat(fd.get(), &info) != 0) return false;
    staging.fd = std::move(fd);
    int const dir = staging.fd.get();
    // What the hand-back puts back. The owner may still change the mode
    // until the directory is root's: the mode is decided after that.
    mode_t const others_write = S_IWGRP | S_IWOTH;
    bool const others_own = info.st_uid != 0 || info.st_gid != 0;
    if (others_own || (info.st_mode & others_write) != 0) {
        staging.changed = true;
        staging.owner = info.st_uid;
        staging.group = info.st_gid;
        staging.mode = info.st_mode & 07777;
    }
    if (others_own && fchown(dir, 0, 0) != 0) return false;
    if (fstat(dir, &info) != 0 || fchmod(dir, info.st_mode & 07777 & ~others_write) != 0 ||
        fstat(dir, &staging.taken) != 0 || !utils::IsRootsPrivateDirectory(staging.taken)) {
        return false;
    }
    // What the former owner left at the staging names goes (a directory
    // there would make the extraction fail); root's own leftovers are
    // replaced by the extraction, as in /tmp.
    for (char const* staged : {kValidatorName, kDatabaseName}) {
        utils::RemoveOthersEntryAt(dir, staged);
    }
    return true;
}

bool HoldSharedStagingDirectory(std::string const& directory, StagingDirectory& staging) {
    utils::UniqueFd fd;
    if (!utils::OpenRootsDirectory(directory, fd) || fstat(fd.get(), &staging.taken) != 0) {
        return false;
    }
    staging.fd = std::move(fd);
    // Another account's entry at a staging name would make the extraction
    // fail; root's own leftovers are replaced by the extraction.
    for (char const* name : {kValidatorName, kDatabaseName}) {
        utils::RemoveOthersEntryAt(staging.fd.get(), name);
    }
    return true;
}

void RestoreStagingDirectory(StagingDirectory const& staging) {
    if (!staging.changed || !staging.fd.valid()) return;
    int const dir = staging.fd.get();
    for (char const* name : {kValidatorName, kDatabaseName}) utils::RemoveEntryAt(dir, name);
    // chown clears the set-ID bits: the mode goes back after it.
    [[maybe_unused]] int const owned = fchown(dir, staging.owner, staging.group);
    fchmod(dir, staging.mode);
}

bool StagedFilesIntact(std::string const& directory, StagingDirectory const& staging,
                       StagedFile const* files, std::size_t count, std::string& changed) {
    changed = directory;
    utils::UniqueFd dir;
    struct stat now {};
    if (!utils::OpenTrusted(directory, O_RDONLY | O_DIRECTORY, dir) ||
        fstat(dir.get(), &now) != 0 || !utils::IsRootsDirectory(now) ||
        now.st_dev != staging.taken.st_dev || now.st_ino != staging.taken.st_ino) {
        return false;
    }
    for (std::size_t k = 0; k < count; ++k) {
        StagedFile const& file = files[k];
        changed = directory + "/" + file.name;
        utils::UniqueFd fd(
            openat(dir.get(), file.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat info {};
        if (!fd.valid() || fstat(fd.get(), &info) != 0 || !utils::IsRootsPlainFile(info) ||
            !utils::IsStableEntry(now, info) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
            info.st_dev != file.extracted.st_dev || info.st_ino != file.extracted.st_ino) {
            return false;
        }
    }
    changed.clear();
    return true;
}

}  // namespace zel::upgrader

bool DisableAutoStartBinaries() {
    for (auto const& program : zel::upgrader::kAutoStartPrograms) {
        if (rename(program.path, program.disabled) != 0) return false;
    }
    return true;
}

bool EnableAutoStartBinaries() {
    bool restored = true;
    for (auto const& program : zel::upgrader::kAutoStartPrograms) {
        if (zel::upgrader::utils::FileExists(program.path)) {
            unlink(program.disabled);
        } else if (restored && rename(program.disabled, program.path) != 0) {
            restored = false;
        }
    }
    return restored;
}

namespace {

// Why an upload the name and size would have taken is passed over; empty
// when it is taken.
std::string UploadRefusal(std::string const& candidate) {
    namespace uu = zel::upgrader::utils;
    uu::UniqueFd fd;
    struct stat holder {};
    struct stat info {};
    if (!uu::OpenTrusted(candidate, O_RDONLY | O_NONBLOCK | O_NOCTTY, fd, &holder) ||
        fstat(fd.get(), &info) != 0 || !uu::IsRootsFileIn(holder, info)) {
        return "not a regular file of root's";
    }
    // Content another account can change after the checks is not an upload.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by other accounts";
    return "";
}

}  // namespace

bool FindUpgradeFile(std::string const& directory, std::string& path) {
    namespace uu = zel::upgrader::utils;
    // A directory someone else could swap entries in counts as missing.
    uu::UniqueFd fd;
    if (!uu::OpenRootsDirectory(directory, fd)) return false;
    struct stat dir_info {};
    if (fstat(fd.get(), &dir_info) != 0) return false;
    // Where another account can put entries, a link is not followed even to
    // look at its target's size: root would tell it about files it cannot
    // reach. Such an entry is no upload.
    int const follow = uu::OthersCanWrite(dir_info) ? AT_SYMLINK_NOFOLLOW : 0;
    uu::Dir dir = uu::ListDirectory(std::move(fd));
    if (!dir) return false;
    unsigned int ignored = 0;
    bool found = false;
    while (dirent const* entry = readdir(dir.get())) {
        std::string const name = entry->d_name;
        if (name.compare(0, sizeof zel::upgrader::kUpgradeFilePrefix - 1,
                         zel::upgrader::kUpgradeFilePrefix) != 0) {
            continue;
        }
        std::string const candidate = directory + "/" + name;
        // A longer path would be cut, and the cut name could be another file.
        if (candidate.size() > zel::upgrader::kUpgradeFilePathLimit) continue;
        // What the name and size alone would take: only such an entry is
        // worth a line when it is passed over.
        struct stat info {};
        if (fstatat(dirfd(dir.get()), entry->d_name, &info, follow) != 0 ||
            static_cast<long long>(info.st_size) <= kUpgradeFileMinimumSize) {
            continue;
        }
        // The container's validator runs as root: only root's own upload
        // counts. Were uploads ever written by another account, this is the
        // rule to widen.
        std::string const refusal = UploadRefusal(candidate);
        if (refusal.empty()) {
            path = candidate;
            found = true;
            break;
        }
        if (++ignored <= kIgnoredUploadsNamed) {
            LogToUpgradeLog("Ignoring upgrade file " + uu::QuoteName(candidate) + ": " + refusal);
        }
    }
    if (ignored > kIgnoredUploadsNamed) {
        LogToUpgradeLog("Ignoring further upgrade files: " +
                        std::to_string(ignored - kIgnoredUploadsNamed));
    }
    return found;
}

int RunUpgrade(int argc, char** argv) {
    namespace ufs = zel::upgrader::utils::filesystem;
    namespace gates = zel::upgrader::utils::sha1;
    namespace uu = zel::upgrader::utils;

    umask(kFileCreationMask);
    zel::upgrader::UpgraderLock run_lock;
    if (!zel::upgrader::LockOutOtherUpgrades(run_lock)) return zel::upgrader::kUpgraderLockRefused;
    zel::upgrader::TakeOver const log = TakeOverUpgradeLog();

    if (argc < 3) {
        std::string const program = argc > 0 ? argv[0] : "";
        LogToUpgradeLog(program + zel::upgrader::kMissingCompanions);
        HandBackUpgradeLog(log);
        return SyncAndReboot("", "", 0);
    }

    zel::upgrader::utils::TouchRootsFile(zel::upgrader::kUpgradeStartedMarker);
    if (RamdiskIsRoots()) zel::upgrader::utils::TouchRootsFile(kRamdiskMarker);
    SleepAndSync();
    zel::upgrader::utils::TouchRootsFile(kTmpMarker);
    SleepAndSync();
    Run("pkill -SIGINT service-manager");
    DisableAutoStartBinaries();

    bool origin_1889 = false;
    bool origin_19 = false;
    bool const gates_ran =
        gates::ValidateVYRV1889Version(origin_1889) && gates::ValidateVYRV19xxVersion(origin_19);
    if (!gates_ran || !(origin_1889 || origin_19)) {
        char const* const message = zel::upgrader::kInvalidOrigin;
        syslog(LOG_ERR, "%s", message);
        LogToUpgradeLog(message);
        return EndBeforeUpgrade(argv, log);
    }

    for (char const* command : kDaemonKillList) Run(command);
    zel::upgrader::SweepStaleUploads("/tmp", std::time(nullptr));
    Run(std::string(argv[1]) + " &");
    Run(std::string(argv[2]) + " &");

    if (zel::upgrader::IsRefusedBoard()) {
        LogToUpgradeLog(zel::upgrader::kRefusedBoard);
        return EndBeforeUpgrade(argv, log);
    }

    zel::upgrader::cleanup::CleanupKMB640 cleanup(kRequiredFreeSpace);
    LogToUpgradeLog(zel::upgrader::kRunningCleanup);
    bool enough_space = false;
    if (!cleanup.PerformCleanup(enough_space)) {
        LogToUpgradeLog(zel::upgrader::kCleanupFailed);
        return EndBeforeUpgrade(argv, log);
    }
    if (!enough_space && cleanup.FreeSpace() < kMinimumFreeSpace) {
        LogToUpgradeLog(zel::upgrader::kNotEnoughSpace);
        return EndBeforeUpgrade(argv, log);
    }

    std::string upgrade_file;
    if (!FindUpgradeFile(zel::upgrader::kUploadDirectories[0], upgrade_file)) {
        LogToUpgradeLog(zel::upgrader::kUnableToLocateInRamdisk);
        if (!FindUpgradeFile(zel::upgrader::kUploadDirectories[1], upgrade_file)) {
            LogToUpgradeLog(zel::upgrader::kUnableToLocate);
            return EndBeforeUpgrade(argv, log);
        }
    }

    zel::upgradeFile::UpgradeFile reader(upgrade_file);
    if (!reader.ParseFile()) {
        LogToUpgradeLog(zel::upgrader::kUnableToParse + reader.ErrorMessage());
        return EndBeforeUpgrade(argv, log);
    }

    // /tmp is the 1.8.8.9 line's staging place; later lines stage in
    // /home/tmp, which must be root's alone since root runs what lands there.
    std::string const staging_path =
        origin_1889 ? zel::upgrader::kStagingDirectory1889 : zel::upgrader::kStagingDirectory;
    zel::upgrader::StagingDirectory staging;
    bool const staging_safe =
        origin_1889 ? zel::upgrader::HoldSharedStagingDirectory(staging_path, staging)
                    : zel::upgrader::SecureStagingDirectory(staging_path, staging);
    std::string const validator = staging_path + "/" + zel::upgrader::kValidatorName;
    std::string const database = staging_path + "/" + zel::upgrader::kDatabaseName;
    // Flagging goes by path: not through a directory that is not safe.
    if (staging_safe) ufs::EnableCompressionFlag(staging_path);

    bool compression_off = false;
    if (cleanup.FreeSpace() >= kRequiredFreeSpace) {
        Run("mount -o remount,compr=none /");
        LogToUpgradeLog(zel::upgrader::kRemountedUncompressed);
        compression_off = true;
    } else {
        Run("mount -o remount,compr=zlib /");
        LogToUpgradeLog(zel::upgrader::kRemountedZlib);
    }

    zel::upgrader::StagedFile staged[] = {{zel::upgrader::kValidatorName, {}},
                                          {zel::upgrader::kDatabaseName, {}}};
    std::string changed;
    bool succeeded = false;
    if (!staging_safe) {
        LogToUpgradeLog(std::string(zel::upgrader::kUnableToExtract) +
                        zel::upgrader::kUnsafeStagingDirectory + staging_path);
    } else if (!reader.ExtractFile(kValidatorIndex, validator, &staged[0].extracted) ||
               !reader.ExtractFile(kDatabaseIndex, database, &staged[1].extracted)) {
        LogToUpgradeLog(zel::upgrader::kUnableToExtract + reader.ErrorMessage());
    } else {
        unlink(upgrade_file.c_str());
        sync();
        if (RamdiskIsRoots()) Run("umount /tmp/ramdisk/");
        sync();
        if (compression_off) {
            Run("mount -o remount,compr=zlib /");
            LogToUpgradeLog(zel::upgrader::kRemountedZlib);
        }
        // Root runs what the shell finds at the validator's path: it must be
        // what was extracted. Nobody else can change the path from here on.
        if (!zel::upgrader::StagedFilesIntact(staging_path, staging, staged, std::size(staged),
                                              changed)) {
            LogToUpgradeLog(std::string(zel::upgrader::kUnableToExtract) +
                            zel::upgrader::kStagedFileChanged + uu::QuoteName(changed));
        } else if (!uu::SecureWorkingLogName()) {
            // A validator appending to the log by name would write into
            // whatever another account keeps there.
            LogToUpgradeLog(std::string(zel::upgrader::kUnableToExtract) +
                            zel::upgrader::kWorkingLogNameTaken);
        } else {
            int const verdict = Run(validator + " " + database);
            unlink(validator.c_str());
            unlink(database.c_str());
            sync();
            succeeded = verdict == 0;
            LogToUpgradeLog(succeeded ? zel::upgrader::kSuccessfulUpgrade
                                      : zel::upgrader::kUnsuccessfulUpgrade);
        }
    }

    zel::upgrader::RestoreStagingDirectory(staging);
    AdjustSystemd(origin_1889);
    RestoreAutoStartPrograms();
    if (succeeded) {
        unlink(zel::upgrader::kUpgradeStartedMarker);
        sync();
    }
    StoreUpgradeLog(log);
    return SyncAndReboot(argv[1], argv[2], 1);
}
