// What devsim reads back from a run: snapshots of the overlay's upper
// layer, the flash partitions' stand-ins, and the report files and summary
// written from them once the run is over.
#pragma once

#include <string>

#include "devsim_options.h"
#include "devsim_report.h"

namespace zel::sim {

/// Inside the sandbox: the upper layer of the overlay, and the partitions
/// behind /dev/mtdN (see the MTD stand-ins).
inline constexpr char kUpperInside[] = "/devsim/upperfs/upper";
inline constexpr char kFlashDir[] = "/devsim/mtd";

/// Every entry under `upper`, keyed by its path below it.
Snapshot TakeSnapshot(std::string const& upper);

/// The partitions under `dir` (not the stand-ins' failure switches).
FlashImages ReadFlash(std::string const& dir = kFlashDir);

/// Where a finished run's records are, seen from outside the sandbox.
struct RunRecords {
    std::string records;  ///< the sandbox's /devsim
    std::string upper;    ///< the overlay's upper layer
    std::string root;     ///< the sandbox's root
};

/// Writes OUT's report files (when asked) and the summary (unless quiet).
void Report(Options const& o, RunRecords const& r, Snapshot const& before, int exit_code);

}  // namespace zel::sim
