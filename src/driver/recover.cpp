#include "driver/recover.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

#include "driver/log_handover.h"
#include "driver/upgrade.h"
#include "utils/safe_files.h"
#include "utils/unique_fd.h"

namespace zel::upgrader {
namespace {

constexpr char kUpgradeStartedMarker[] = "/etc/upgrade_started";
constexpr char const* kDisabledPrograms[] = {
    "/sbin/zel_monitor.disabled", "/usr/sbin/zelsshd.disabled", "/sbin/nvlogger.disabled"};
constexpr char const* kStagingDirectories[] = {kStagingDirectory, kStagingDirectory1889};
// The upgrader under any of its names (its test builds too), or the emulator
// running it, shows an argument whose base name begins with this.
constexpr char kUpgraderName[] = "upgrader";

bool Exists(char const* path) {
    struct stat info {};
    return lstat(path, &info) == 0;
}

std::string BaseName(std::string const& path) {
    std::size_t const slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Another process of root's whose command line names the upgrader.
bool UpgraderRunning() {
    utils::Dir proc =
        utils::ListDirectory(utils::UniqueFd(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!proc) return false;
    std::string const self = std::to_string(getpid());
    while (dirent* entry = readdir(proc.get())) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || self == entry->d_name) continue;
        std::string const dir = std::string("/proc/") + entry->d_name;
        struct stat info {};
        if (stat(dir.c_str(), &info) != 0 || info.st_uid != 0) continue;
        utils::UniqueFd fd(open((dir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) continue;
        char buffer[4096];
        ssize_t const n = read(fd.get(), buffer, sizeof buffer);
        if (n <= 0) continue;
        std::string const line(buffer, static_cast<std::size_t>(n));
        for (std::size_t at = 0; at < line.size();) {
            std::size_t const end = line.find('\0', at);
            std::string const word = line.substr(at, end == std::string::npos ? end : end - at);
            if (BaseName(word).compare(0, sizeof kUpgraderName - 1, kUpgraderName) == 0) {
                return true;
            }
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    return false;
}

void Usage(std::ostream& out) {
    out << "usage: upgrade-recover\n"
           "Run at start-up, before the router's services, while /etc/upgrade_started\n"
           "or /var/log/upgrade_log.kept exists. After an upgrade that was cut short it\n"
           "puts the auto-start programs\n"
           "back, restores the upgrade history to /var/log/upgrade_log with a line\n"
           "recording the interruption, and removes the staging leftovers. Where\n"
           "nothing was interrupted it changes nothing. It never reboots or kills.\n"
           "Exit status: 0 done or nothing to do, 1 something could not be put back,\n"
           "2 misuse.\n";
}

}  // namespace

bool UpgradeWasInterrupted(RecoveryFindings const& found) {
    // The history is kept aside from the run's first step, before the marker
    // is made: kept history alone is an interruption too.
    return !found.upgrader_running &&
           (found.history_kept || (found.marker && found.disabled_programs));
}

RecoveryFindings InspectForRecovery() {
    RecoveryFindings found;
    found.upgrader_running = UpgraderRunning();
    found.marker = Exists(kUpgradeStartedMarker);
    for (char const* program : kDisabledPrograms) {
        found.disabled_programs = found.disabled_programs || Exists(program);
    }
    found.history_kept = KeptHistoryExists();
    return found;
}

void RemoveStagingLeftovers() {
    for (char const* directory : kStagingDirectories) {
        utils::UniqueFd dir;
        struct stat dir_info {};
        if (!utils::OpenTrusted(directory, O_RDONLY | O_DIRECTORY, dir) ||
            fstat(dir.get(), &dir_info) != 0) {
            continue;
        }
        for (char const* name : {kValidatorName, kDatabaseName}) {
            struct stat info {};
            if (fstatat(dir.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                utils::IsRootsFileIn(dir_info, info)) {
                unlinkat(dir.get(), name, 0);
            }
        }
    }
    sync();
}

int RunRecovery(int argc, char** argv) {
    if (argc > 1) {
        if (std::strcmp(argv[1], "--help") == 0) {
            Usage(std::cout);
            return 0;
        }
        Usage(std::cerr);
        return 2;
    }
    umask(022);
    RecoveryFindings const found = InspectForRecovery();
    if (!UpgradeWasInterrupted(found)) {
        std::cout << "upgrade-recover: no interrupted upgrade" << std::endl;
        return 0;
    }
    bool ok = true;
    if (found.disabled_programs && !::EnableAutoStartBinaries()) ok = false;
    if (found.history_kept && !RestoreKeptHistory()) ok = false;
    RemoveStagingLeftovers();
    sync();
    char const* const message = ok ? "Upgrade recovery: the interrupted upgrade was undone"
                                   : "Upgrade recovery: the interrupted upgrade was not undone";
    syslog(ok ? LOG_INFO : LOG_ERR, "%s", message);
    std::cout << "upgrade-recover: " << message << std::endl;
    return ok ? 0 : 1;
}

}  // namespace zel::upgrader
