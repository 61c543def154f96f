// The platform's cleanup strategy: frees space on the root file system in a
// fixed sequence of stages, from what the device loses most easily (oversized
// live logs, files the current software no longer uses) to what it loses last
// (the live logs themselves), measuring after each stage from the static
// files on and stopping as soon as the requirement is met.
#pragma once

#include "cleanup/cleanup_base.h"

namespace zel::upgrader::cleanup {

class CleanupKMB640 : public CleanupBase {
  public:
    explicit CleanupKMB640(unsigned int required_free_space);
    ~CleanupKMB640() override;

    /// Always returns true once the stages have run; `enough_space` becomes
    /// true only when a measurement after a stage reaches the requirement.
    bool PerformCleanup(bool& enough_space) override;

  private:
    /// Logs the stage's message and the figures, sets the flag and syncs.
    bool SucceedAfter(char const* message, bool& enough_space);
    void ClearOversizedLiveLogs();
    void ClearUnusedKernelModules();
    void LogFreeSpace();
};

/// The old-log-archive stage: deletes the oldest archive of any family, one
/// per pass, measuring after each, until `cleanup` has enough space, no
/// archive is left, or the chosen archive could not be deleted.
void PruneOldLogArchives(CleanupBase& cleanup);

}  // namespace zel::upgrader::cleanup
