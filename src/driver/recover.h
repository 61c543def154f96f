// Recovery at start-up after an upgrade that was cut short (a power cut, a
// watchdog reset during the validator, a killed run): the auto-start
// programs back under their names, the kept history back as the stored log
// with one line recording the interruption, and the staging leftovers gone,
// so that nothing the cut left blocks the next run. The device's start-up
// runs `upgrade-recover` (its own program, never an option of the upgrader)
// before the router's services; it never reboots and never kills.
#pragma once

namespace zel::upgrader {

/// What the start-up finds on the device.
struct RecoveryFindings {
    bool upgrader_running = false;   // the run lock is held: an upgrade is under way
    bool marker = false;             // /etc/upgrade_started
    bool disabled_programs = false;  // an auto-start program under its ".disabled" name
    bool history_kept = false;       // the stored log's kept copy
};

/// An upgrade was interrupted: no upgrader runs, and it left history kept, or
/// the marker with programs disabled.
bool UpgradeWasInterrupted(RecoveryFindings const& found);

RecoveryFindings InspectForRecovery();

/// Removes what a cut run may have left at the staging names (root's regular
/// files fs-validator and filesystem.db in /home/tmp and /tmp), so that the
/// next extraction starts afresh and no validator runs from a partial one.
void RemoveStagingLeftovers();

/// The program: no arguments (--help prints its use). Exit status 0 when
/// nothing was to be done or everything was put back, 1 when something
/// could not be, 2 on misuse.
int RunRecovery(int argc, char** argv);

}  // namespace zel::upgrader
