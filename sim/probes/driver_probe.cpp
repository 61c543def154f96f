// A stand-alone program for tests of the driver's last steps, run inside the
// device sandbox:
//   driver_probe sync-and-reboot WATCHDOG_COMMAND LED_COMMAND STATUS
//     runs SyncAndReboot and, should the board keep running, prints
//     "returned N" and exits with N;
//   driver_probe ANYTHING...
//     stands in for a companion command: waits until a signal ends it.
#include <unistd.h>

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
    for (;;) pause();
}
