// Sandbox fixtures for the MTD stand-ins: partitions stored as files under
// /devsim/mtd, injected tool failures, and waiting for syslog records.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace zel::test {

inline constexpr char kMtdDir[] = "/devsim/mtd";

/// `size` bytes that differ from offset to offset and from seed to seed.
inline std::string Pattern(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

/// The partition behind /dev/<name>.
inline void MakePartition(std::string const& name, std::string const& content) {
    WriteFile(std::string(kMtdDir) + "/" + name, content);
}
inline std::string PartitionContent(std::string const& name) {
    return ReadFile(std::string(kMtdDir) + "/" + name);
}

/// Makes `tool` exit with a status ("1") or kill itself with a signal ("KILL").
inline void FailTool(std::string const& tool, std::string const& how) {
    WriteFile(std::string(kMtdDir) + "/fail-" + tool, how + "\n");
}
inline void HealTool(std::string const& tool) {
    unlink((std::string(kMtdDir) + "/fail-" + tool).c_str());
}

/// Syslog records without the blank lines that messages ending in a newline
/// leave. The listener records asynchronously: waits until at least
/// `expected` have arrived (or a second has passed), then a little longer for
/// any that should not be there.
inline std::vector<std::string> SyslogMessages(std::size_t expected) {
    auto read = [] {
        std::vector<std::string> messages;
        for (auto const& line : SyslogLines()) {
            if (!line.empty()) messages.push_back(line);
        }
        return messages;
    };
    for (int i = 0; i < 100 && read().size() < expected; ++i) usleep(10000);
    usleep(50000);
    return read();
}

/// Names of the entries directly in `dir`.
inline std::vector<std::string> DirectoryEntries(std::string const& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

}  // namespace zel::test
