// Runs the reset step in a process of its own, inside the device sandbox:
//   driver_probe sync-and-reboot WATCHDOG_COMMAND LED_COMMAND STATUS
// runs SyncAndReboot and, should the board keep running, prints
// "returned N" and exits with N.
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "driver/reboot.h"

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "sync-and-reboot") == 0) {
        int status = SyncAndReboot(argv[2], argv[3], std::atoi(argv[4]));
        std::cout << "returned " << status << std::endl;
        return status;
    }
    std::cerr << "usage: driver_probe sync-and-reboot WATCHDOG_COMMAND LED_COMMAND STATUS\n";
    return 2;
}
