// Times the old-log-archive stage of the cleanup per pass, with no archives and
// with 1,000 archives spread over the three families, against `find` listing
// the same directories. Runs only inside the device sandbox (linked guard).
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "cleanup/cleanup_kmb640.h"
#include "cleanup/log_pruning.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace cu = zel::upgrader::cleanup::utils;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void MustRun(std::string const& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

/// 50 rotated system logs, 50 rotated messages logs and `archives - 100` home
/// archives from index 100 on, with shuffled times so passes alternate.
void MakeArchives(int archives) {
    MustRun("rm -rf /var/log/* /home/logs && mkdir -p /var/log /home/logs");
    unsigned int seed = 12345;
    auto make = [&seed](std::string const& path) {
        FILE* f = std::fopen(path.c_str(), "w");
        if (f == nullptr || std::fputs("archive\n", f) < 0 || std::fclose(f) != 0) std::exit(1);
        seed = seed * 1103515245u + 12345u;
        long t = 1000000 + static_cast<long>(seed % 1000000u);
        timeval times[2] = {{t, 0}, {t, 0}};
        utimes(path.c_str(), times);
    };
    if (archives == 0) return;
    for (int i = 1; i <= 50; ++i) {
        make("/var/log/sys.log." + std::to_string(i) + ".gz");
        make("/var/log/messages." + std::to_string(i) + ".gz");
    }
    for (int i = 0; i < archives - 100; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/home/logs/log-%05d.txt.gz", 100 + i);
        make(name);
    }
}

double TimeFind() {
    auto const start = Clock::now();
    MustRun("find /var/log /home/logs -name '*.gz' -type f > /dev/null");
    return Seconds(start);
}

/// One run of the stage over a fresh tree: its time per pass, and `find` over
/// the same tree just before (fresh directories: no cached lookups for either).
void Measure(int archives, int repetitions) {
    std::vector<double> finds, passes;
    for (int r = 0; r < repetitions; ++r) {
        MakeArchives(archives);
        finds.push_back(TimeFind());
        MakeArchives(archives);
        zel::upgrader::cleanup::CleanupKMB640 cleanup(std::numeric_limits<unsigned int>::max());
        auto const start = Clock::now();
        zel::upgrader::cleanup::PruneOldLogArchives(cleanup);
        // Every archive takes a pass; the last pass finds none.
        passes.push_back(Seconds(start) / (archives + 1));
        long time = 0;
        if (cu::FindEarliestHomeLogTime(time) || cu::FindEarliestVarLogMessageTime(time) ||
            cu::FindEarliestVarLogSyslogTime(time)) {
            std::fprintf(stderr, "archives left after the stage\n");
            std::exit(1);
        }
    }
    double const pass = Median(passes), find = Median(finds);
    std::printf("%4d archives: %8.3f ms per pass, find %7.3f ms, pass/find %6.2f  [median of %d]\n",
                archives, pass * 1e3, find * 1e3, pass / find, repetitions);
}

/// The parts of a pass: the three scans over an empty tree whose lookups are
/// cached (later passes), and one measurement (sync, sync, statvfs).
void MeasureParts(int repetitions) {
    MakeArchives(0);
    std::vector<double> scans, measures, finds;
    zel::upgrader::cleanup::CleanupKMB640 cleanup(0);
    for (int r = 0; r < repetitions; ++r) {
        auto start = Clock::now();
        long time = 0;
        cu::FindEarliestHomeLogTime(time);
        cu::FindEarliestVarLogMessageTime(time);
        cu::FindEarliestVarLogSyslogTime(time);
        scans.push_back(Seconds(start));
        start = Clock::now();
        cleanup.CalculateFreespace();
        measures.push_back(Seconds(start));
        finds.push_back(TimeFind());
    }
    std::printf(
        "parts, cached lookups: three scans %7.3f ms, find %7.3f ms, scans/find %6.2f; "
        "one measurement %7.3f ms  [median of %d]\n",
        Median(scans) * 1e3, Median(finds) * 1e3, Median(scans) / Median(finds),
        Median(measures) * 1e3, repetitions);
}

}  // namespace

int main() {
    Measure(0, 21);
    Measure(1000, 3);
    MeasureParts(21);
    return 0;
}
