#include "driver/reboot.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "driver/process_utils.h"
#include "utils/unique_fd.h"

namespace {

// The real-time-clock block of the i.MX28; its watchdog count register counts
// the milliseconds left before the board resets.
constexpr off_t kRtcBlockBase = 0x80056000;
constexpr std::size_t kRtcWindowSize = 256;
constexpr std::size_t kWatchdogCountOffset = 0x50;
constexpr std::uint32_t kResetCountMs = 5000;
constexpr unsigned int kResetWaitSeconds = 15;

// A 32-bit off_t would turn the block's address into a negative offset.
static_assert(sizeof(off_t) >= 8, "build with _FILE_OFFSET_BITS=64: the block lies above 2 GiB");

}  // namespace

void Reboot() {
    zel::upgrader::utils::UniqueFd mem(open("/dev/mem", O_RDWR));
    if (!mem.valid()) {
        int err = errno;
        std::cout << "Unable to open mem: " << std::strerror(err) << "\n" << std::flush;
        return;
    }
    void* window =
        mmap(nullptr, kRtcWindowSize, PROT_READ | PROT_WRITE, MAP_SHARED, mem.get(), kRtcBlockBase);
    if (window == MAP_FAILED) {
        std::cout << "mmap failed.\n" << std::flush;
        return;
    }
    // Held until the board resets: nothing may unmap the register under the
    // countdown, and there is no later point at which releasing them matters.
    mem.Release();

    auto* count = reinterpret_cast<std::uint32_t volatile*>(static_cast<unsigned char*>(window) +
                                                            kWatchdogCountOffset);
    syslog(LOG_INFO, "Tickling watchdog. Time remaining was %lu\n",
           static_cast<unsigned long>(*count));
    *count = kResetCountMs;
    sleep(kResetWaitSeconds);
}

int SyncAndReboot(std::string const& watchdog_command, std::string const& led_command, int status) {
    sync();
    zel::upgrader::utils::kill_process(watchdog_command.c_str(), true, nullptr, false);
    zel::upgrader::utils::kill_process(led_command.c_str(), true, nullptr, false);
    Reboot();
    return status;
}
