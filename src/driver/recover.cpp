#include "driver/recover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

#include "driver/upgrade.h"
#include "driver/upgrader_lock.h"
#include "log/upgrade_log.h"
#include "utils/safe_files.h"
#include "utils/unique_fd.h"

namespace zel::upgrader {
namespace {

constexpr char const* kStagingDirectories[] = {kStagingDirectory, kStagingDirectory1889};

bool Exists(char const* path) {
    struct stat info {};
    return lstat(path, &info) == 0;
}

void Usage(std::ostream& out) {
    out << "usage: upgrade-recover\n"
           "Run at start-up, before the router's services, while /etc/upgrade_started,\n"
           "/var/log/upgrade_log.kept or an auto-start program's .disabled name exists.\n"
           "After an upgrade that was cut short it puts the auto-start programs back,\n"
           "then restores the upgrade history to /var/log/upgrade_log with a line\n"
           "recording the interruption, and removes the staging leftovers. Where\n"
           "nothing was interrupted it changes nothing. It never reboots or kills.\n"
           "Exit status: 0 done or nothing to do, 1 something could not be put back,\n"
           "2 misuse.\n";
}

}  // namespace

bool UpgradeWasInterrupted(RecoveryFindings const& found) {
    // The history is kept aside from the run's first step, before the marker
    // is made: kept history alone is an interruption too. Programs still
    // under their disabled names are one whatever else is left: a cut can
    // come after the marker and the kept history went, or undo their going.
    return !found.upgrader_running && (found.history_kept || found.disabled_programs);
}

RecoveryFindings InspectForRecovery() {
    RecoveryFindings found;
    found.upgrader_running = UpgraderLockHeld();
    found.marker = Exists(kUpgradeStartedMarker);
    for (AutoStartProgram const& program : kAutoStartPrograms) {
        found.disabled_programs = found.disabled_programs || Exists(program.disabled);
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
    // The device first: the programs are back on flash before the kept
    // history, which tells of the interruption, goes.
    if (found.disabled_programs && !::EnableAutoStartBinaries()) ok = false;
    sync();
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
