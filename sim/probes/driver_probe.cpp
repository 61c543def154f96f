// Runs one step of the upgrade in a process of its own, inside the device
// sandbox:
//   driver_probe sync-and-reboot WATCHDOG_COMMAND LED_COMMAND STATUS
// runs SyncAndReboot and, should the board keep running, prints
// "returned N" and exits with N;
//   driver_probe board-check
// runs the board check and prints "refused" or "passes".
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "driver/reboot.h"
#include "driver/upgrade.h"

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "sync-and-reboot") == 0) {
        int status = SyncAndReboot(argv[2], argv[3], std::atoi(argv[4]));
        std::cout << "returned " << status << std::endl;
        return status;
    }
    if (argc == 2 && std::strcmp(argv[1], "board-check") == 0) {
        std::cout << (zel::upgrader::IsRefusedBoard() ? "refused" : "passes") << std::endl;
        return 0;
    }
    std::cerr << "usage: driver_probe sync-and-reboot WATCHDOG_COMMAND LED_COMMAND STATUS\n"
                 "       driver_probe board-check\n";
    return 2;
}
