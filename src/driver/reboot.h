// The end of every run: flush, stop the two companion commands and let the
// hardware watchdog reset the board. Called by main on each ending.
#pragma once

#include <string>

/// Syncs, stops the watchdog and LED flasher commands (SIGTERM, SIGKILL after
/// about 11 s) and runs Reboot. Returns `status` should the board keep running.
int SyncAndReboot(std::string const& watchdog_command, std::string const& led_command, int status);

/// Sets the watchdog count register to 5000 ms and waits 15 s for the reset.
/// Returns at once when /dev/mem cannot be opened or mapped.
void Reboot();
