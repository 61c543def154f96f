/*
 * Simulates the router watchdog's count register. CreateWatchdogMem builds a sparse file with a
 * value at kWindowBase + kCountOffset; Map maps that page of /dev/mem and records the starting
 * value. ResetDue is polled with the current time: the first change of the register while armed
 * fixes a reset time, and it returns true once that time has passed. Register reads the live
 * value.
 */
#include "devsim_watchdog.h"

#include <fcntl.h>
#include <sys/mman.h>

#include "devsim_io.h"

namespace zel::sim {
namespace {

constexpr std::uint64_t kWindowBase = 0x80056000;
constexpr std::uint64_t kCountOffset = 0x50;
constexpr std::size_t kWindowSize = 4096;

}  // namespace

// A sparse file as large as the physical address of the window, so the
// program maps it exactly as it maps the real /dev/mem.
void CreateWatchdogMem(std::string const& path, std::uint32_t count) {
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640));
    if (!fd.valid()) Die("create /dev/mem");
    // Sizing to the end of the window makes the page at offset kWindowBase exist, while the holes
    // before it take no space.
    if (ftruncate(fd.get(), static_cast<off_t>(kWindowBase + kWindowSize)) != 0)
        Die("size /dev/mem");
    if (pwrite(fd.get(), &count, sizeof count, static_cast<off_t>(kWindowBase + kCountOffset)) !=
        sizeof count)
        Die("write watchdog count");
}

Watchdog::~Watchdog() {
    if (map_ != nullptr) munmap(map_, kWindowSize);
}

void Watchdog::Map() {
    UniqueFd fd(open("/dev/mem", O_RDWR | O_CLOEXEC));
    if (!fd.valid()) Die("open /dev/mem");
    map_ = mmap(nullptr, kWindowSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(),
                static_cast<off_t>(kWindowBase));
    if (map_ == MAP_FAILED) {
        // Cleared so the destructor does not unmap MAP_FAILED.
        map_ = nullptr;
        Die("map /dev/mem");
    }
    reg_ = reinterpret_cast<std::uint32_t volatile*>(static_cast<char*>(map_) + kCountOffset);
    initial_ = *reg_;
}

bool Watchdog::ResetDue(Clock::time_point now) {
    // Only the first change from the initial value counts; later writes are ignored while a reset
    // is pending.
    if (reg_ != nullptr && armed_ && !pending_ && *reg_ != initial_) {
        pending_ = true;
        reset_count_ = *reg_;
        // Count times time_scale milliseconds, in microseconds: count 5000 at scale 0.1 gives 500
        // ms.
        reset_at_ = now + std::chrono::microseconds(
                              static_cast<long long>(reset_count_ * time_scale_ * 1000));
    }
    return pending_ && now >= reset_at_;
}

std::optional<std::uint32_t> Watchdog::Register() const {
    if (reg_ == nullptr) return std::nullopt;
    return *reg_;
}

}  // namespace zel::sim
