// The cleanup strategy interface and the free-space bookkeeping every
// strategy shares: the requirement fixed at construction, the last measured
// free space of "/" and the comparison of the two. The driver owns one
// strategy per run and reads FreeSpace() after PerformCleanup.
#pragma once

namespace zel::upgrader::cleanup {

class CleanupBase {
  public:
    /// `required_free_space` in bytes; nothing is measured until
    /// CalculateFreespace, so FreeSpace() starts at 0.
    explicit CleanupBase(unsigned int required_free_space);
    virtual ~CleanupBase();
    CleanupBase(CleanupBase const&) = delete;
    CleanupBase& operator=(CleanupBase const&) = delete;

    /// Sets `cleanup_needed` to (free space < requirement) after a fresh
    /// measurement; false, flag untouched, when the measurement fails.
    virtual bool RequireCleanup(bool& cleanup_needed);

    /// Frees space in the strategy's own stages. The caller presets
    /// `enough_space` to false; it becomes true only when a measurement
    /// reaches the requirement. True when the cleanup was carried out.
    virtual bool PerformCleanup(bool& enough_space) = 0;

    /// The last successful measurement; does not measure.
    unsigned int FreeSpace() const { return free_space_; }
    unsigned int FreeSpaceRequired() const { return required_free_space_; }
    /// Answers from the stored measurement (equality is enough).
    bool EnoughFreeSpace() const { return free_space_ >= required_free_space_; }

    /// Flushes and measures "/"; on failure the previous measurement stays.
    bool CalculateFreespace();

  private:
    unsigned int free_space_ = 0;
    unsigned int const required_free_space_;
};

}  // namespace zel::upgrader::cleanup
