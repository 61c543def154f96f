// The watchdog of the simulated router: its count register in a sparse
// /dev/mem at the physical address of the timer window, and the reset that
// follows a write to it. Used by process 1 of the sandbox.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zel::sim {

/// Creates the sparse /dev/mem at `path` with `count` in the count register.
void CreateWatchdogMem(std::string const& path, std::uint32_t count);

class Watchdog {
  public:
    using Clock = std::chrono::steady_clock;

    /// `armed`: a written count resets the board after count * time_scale ms.
    Watchdog(bool armed, double time_scale) : armed_(armed), time_scale_(time_scale) {}
    ~Watchdog();
    Watchdog(Watchdog const&) = delete;
    Watchdog& operator=(Watchdog const&) = delete;

    /// Maps the register of the sandbox's /dev/mem and notes its value.
    void Map();
    /// Looks at the register; true once a reset it asked for is due.
    bool ResetDue(Clock::time_point now);
    /// A count was written and its reset is still to come.
    bool Pending() const { return pending_; }
    std::uint32_t ResetCount() const { return reset_count_; }
    /// The register's value now; none when /dev/mem is absent.
    std::optional<std::uint32_t> Register() const;

  private:
    bool armed_;
    double time_scale_;
    void* map_ = nullptr;
    std::uint32_t volatile* reg_ = nullptr;
    std::uint32_t initial_ = 0;
    bool pending_ = false;
    std::uint32_t reset_count_ = 0;
    Clock::time_point reset_at_{};
};

}  // namespace zel::sim
