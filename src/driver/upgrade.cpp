#include "driver/upgrade.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "checks/version_gates.h"
#include "cleanup/cleanup_kmb640.h"
#include "container/upgrade_file.h"
#include "driver/reboot.h"
#include "driver/stale_uploads.h"
#include "driver/upgrade_log.h"
#include "utils/compression.h"
#include "utils/file_utils.h"
#include "utils/unique_fd.h"

using zel::upgrader::kDatabaseIndex;
using zel::upgrader::kMinimumFreeSpace;
using zel::upgrader::kUpgradeFileMinimumSize;
using zel::upgrader::kValidatorIndex;
using zel::upgrader::utils::LogToUpgradeLog;

namespace {

struct AutoStartProgram {
    char const* path;
    char const* disabled;
};

constexpr AutoStartProgram kAutoStartPrograms[] = {
    {"/sbin/zel_monitor", "/sbin/zel_monitor.disabled"},
    {"/usr/sbin/zelsshd", "/usr/sbin/zelsshd.disabled"},
    {"/sbin/nvlogger", "/sbin/nvlogger.disabled"},
};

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

constexpr char kStoredLogCopy[] = "/var/log/upgrade_log.tmp";

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

int Run(std::string const& command) { return std::system(command.c_str()); }

// The shell's exit status out of the value system() returned.
int ExitStatus(int status) { return (status >> 8) & 0xff; }

void SleepAndSync() {
    sleep(1);
    sync();
}

// Every ending before the upgrade stage once the auto-start programs have
// been moved: the programs back, the log handed back, then the reset.
int EndBeforeUpgrade(char** argv) {
    EnableAutoStartBinaries();
    Run("mv /tmp/upgrade_log /var/log/upgrade_log");
    return SyncAndReboot(argv[1], argv[2], 0);
}

// The stored log is replaced only by a complete copy; when the copy fails the
// working log, which holds the earlier runs' lines too, is kept.
void StoreUpgradeLog() {
    namespace ufs = zel::upgrader::utils::filesystem;
    unlink(kStoredLogCopy);
    if (ufs::DuplicateFile(zel::upgrader::utils::kWorkingUpgradeLog, kStoredLogCopy) &&
        rename(kStoredLogCopy, zel::upgrader::utils::kStoredUpgradeLog) == 0) {
        unlink(zel::upgrader::utils::kWorkingUpgradeLog);
    } else {
        LogToUpgradeLog("Unable to move upgrade_log back to /var/log/");
        unlink(kStoredLogCopy);
    }
    sync();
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

bool SecureStagingDirectory(std::string const& directory) {
    mkdir(directory.c_str(), 0777);
    int const flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    utils::UniqueFd fd(open(directory.c_str(), flags));
    struct stat info {};
    if (!fd.valid() && lstat(directory.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        unlink(directory.c_str());
        mkdir(directory.c_str(), 0777);
        fd = utils::UniqueFd(open(directory.c_str(), flags));
    }
    if (!fd.valid() || fstat(fd.get(), &info) != 0) return false;
    if ((info.st_uid != 0 || info.st_gid != 0) && fchown(fd.get(), 0, 0) != 0) return false;
    mode_t const others_write = S_IWGRP | S_IWOTH;
    if ((info.st_mode & others_write) != 0 &&
        fchmod(fd.get(), info.st_mode & 07777 & ~others_write) != 0) {
        return false;
    }
    return true;
}

}  // namespace zel::upgrader

bool DisableAutoStartBinaries() {
    for (auto const& program : kAutoStartPrograms) {
        if (rename(program.path, program.disabled) != 0) return false;
    }
    return true;
}

bool EnableAutoStartBinaries() {
    bool restored = true;
    for (auto const& program : kAutoStartPrograms) {
        if (zel::upgrader::utils::FileExists(program.path)) {
            unlink(program.disabled);
        } else if (restored && rename(program.disabled, program.path) != 0) {
            restored = false;
        }
    }
    return restored;
}

bool FindUpgradeFile(std::string const& directory, std::string& path) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
    if (!dir) return false;
    while (dirent const* entry = readdir(dir.get())) {
        std::string const name = entry->d_name;
        if (name.compare(0, sizeof zel::upgrader::kUpgradeFilePrefix - 1,
                         zel::upgrader::kUpgradeFilePrefix) != 0) {
            continue;
        }
        std::string const candidate = directory + "/" + name;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 &&
            static_cast<long long>(info.st_size) > kUpgradeFileMinimumSize) {
            path = candidate;
            return true;
        }
    }
    return false;
}

int RunUpgrade(int argc, char** argv) {
    namespace ufs = zel::upgrader::utils::filesystem;
    namespace gates = zel::upgrader::utils::sha1;

    Run("mv /var/log/upgrade_log /tmp/upgrade_log");
    LogToUpgradeLog("Upg: V0.1.0: Beginning upgrade");

    if (argc < 3) {
        std::string const program = argc > 0 ? argv[0] : "";
        LogToUpgradeLog(program + ": Both watchdog and led flasher are required");
        Run("mv /tmp/upgrade_log /var/log/upgrade_log");
        return SyncAndReboot("", "", 0);
    }

    Run("touch /etc/upgrade_started");
    Run("touch /tmp/ramdisk/vyr-wait-during-startup");
    SleepAndSync();
    Run("touch /tmp/vyr-wait-during-startup");
    SleepAndSync();
    Run("pkill -SIGINT service-manager");
    DisableAutoStartBinaries();

    bool origin_1889 = false;
    bool origin_19 = false;
    bool const gates_ran =
        gates::ValidateVYRV1889Version(origin_1889) && gates::ValidateVYRV19xxVersion(origin_19);
    if (!gates_ran || !(origin_1889 || origin_19)) {
        char const* const message = "Upgrade Error: Modem is not running valid origin version";
        syslog(LOG_ERR, "%s", message);
        LogToUpgradeLog(message);
        return EndBeforeUpgrade(argv);
    }

    for (char const* command : kDaemonKillList) Run(command);
    zel::upgrader::SweepStaleUploads("/tmp", std::time(nullptr));
    Run(std::string(argv[1]) + " &");
    Run(std::string(argv[2]) + " &");

    if (ExitStatus(Run("cat /sys/kernel/zelfc/board | grep -q \"\\b12\\b\"")) == 0) {
        LogToUpgradeLog("This upgrade does not work on R52/R62 Rev1 units");
        return EndBeforeUpgrade(argv);
    }

    zel::upgrader::cleanup::CleanupKMB640 cleanup(kRequiredFreeSpace);
    LogToUpgradeLog("Running cleanup to allow for upgrade");
    bool enough_space = false;
    if (!cleanup.PerformCleanup(enough_space)) {
        LogToUpgradeLog("Failed during OS cleanup");
        return EndBeforeUpgrade(argv);
    }
    if (!enough_space && cleanup.FreeSpace() < kMinimumFreeSpace) {
        LogToUpgradeLog("Unable to sufficiently cleanup the OS");
        return EndBeforeUpgrade(argv);
    }

    std::string upgrade_file;
    if (!FindUpgradeFile(zel::upgrader::kUploadDirectories[0], upgrade_file)) {
        LogToUpgradeLog("Unable to locate upgrade file in ramdisk");
        if (!FindUpgradeFile(zel::upgrader::kUploadDirectories[1], upgrade_file)) {
            LogToUpgradeLog("Unable to locate upgrade file");
            return EndBeforeUpgrade(argv);
        }
    }

    zel::upgradeFile::UpgradeFile reader(upgrade_file);
    if (!reader.ParseFile()) {
        LogToUpgradeLog("Unable to parse file: " + reader.ErrorMessage());
        return EndBeforeUpgrade(argv);
    }

    // /tmp is the 1.8.8.9 line's staging place; later lines stage in
    // /home/tmp, which must be root's alone since root runs what lands there.
    std::string const staging =
        origin_1889 ? zel::upgrader::kStagingDirectory1889 : zel::upgrader::kStagingDirectory;
    bool const staging_safe = origin_1889 || zel::upgrader::SecureStagingDirectory(staging);
    std::string const validator = staging + "/" + zel::upgrader::kValidatorName;
    std::string const database = staging + "/" + zel::upgrader::kDatabaseName;
    ufs::EnableCompressionFlag(staging);

    bool compression_off = false;
    if (cleanup.FreeSpace() >= kRequiredFreeSpace) {
        Run("mount -o remount,compr=none /");
        LogToUpgradeLog("Remounted FS as non compression");
        compression_off = true;
    } else {
        Run("mount -o remount,compr=zlib /");
        LogToUpgradeLog("Remounted FS as zlib compression");
    }

    if (!staging_safe) {
        LogToUpgradeLog("Unable to extract files: unsafe staging directory " + staging);
    } else if (!reader.ExtractFile(kValidatorIndex, validator) ||
               !reader.ExtractFile(kDatabaseIndex, database)) {
        LogToUpgradeLog("Unable to extract files: " + reader.ErrorMessage());
    } else {
        unlink(upgrade_file.c_str());
        sync();
        Run("umount /tmp/ramdisk/");
        sync();
        if (compression_off) {
            Run("mount -o remount,compr=zlib /");
            LogToUpgradeLog("Remounted FS as zlib compression");
        }
        int const verdict = Run(validator + " " + database);
        unlink(validator.c_str());
        unlink(database.c_str());
        sync();
        if (verdict != 0) {
            LogToUpgradeLog("Unsuccessful firmware upgrade\n");
        } else {
            LogToUpgradeLog("Successful firmware upgrade\n");
            unlink("/etc/upgrade_started");
        }
    }

    AdjustSystemd(origin_1889);
    StoreUpgradeLog();
    EnableAutoStartBinaries();
    return SyncAndReboot(argv[1], argv[2], 1);
}
