// devsim's command line: the options of a run and their parser (pure).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devsim_cut.h"
#include "devsim_fail.h"

namespace zel::sim {

struct Options {
    std::string setup, post, out;
    std::uint64_t free_bytes = 1ull << 30;
    bool armed = true;
    bool mem_present = true;
    std::uint32_t wdog_count = 30000;
    double time_scale = 0.01;
    int timeout_s = 600;
    bool busybox = false;
    std::vector<std::string> busybox_applets;
    bool quiet = false;
    std::string arm_emulator;
    std::vector<std::string> watched;
    std::string tree = ZEL_TREE_DIR;
    std::string state;   ///< --state: the kept device state's directory
    CutPoint power_cut;  ///< --power-cut
    std::string power_cut_text;
    bool count_cut_points = false;
    std::vector<FailCall> fail_calls;  ///< --fail-call
    bool count_fail_points = false;    ///< --count-fail-points
    std::vector<CallHook> hooks;  ///< --at-call
    bool neighbour = false;       ///< --neighbour
    std::uint64_t neighbour_seed = 0;
    std::vector<std::string> command;
};

std::string Usage();

/// Fills `o` from argv; on misuse returns false with the reason in `err`.
bool ParseOptions(int argc, char** argv, Options& o, std::string& err);

}  // namespace zel::sim
