// udtool check: everything the router decides about a container before it
// runs the validator, in the router's own terms: whether its upgrade file
// search picks the file up, whether the reader verifies it, whether inner
// files 3 and 4 can be extracted, whether the validator is something the
// router can run, and what staging them takes.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "container/upgrade_file.h"

namespace zel::udtool {

enum class Level { kOk, kInfo, kWarning, kFail, kSkipped };

struct Finding {
    /// Short key: name, size, container, header, trailing, inner-3, inner-4,
    /// validator, staging.
    std::string check;
    Level level = Level::kOk;
    std::string text;
    /// The line the router logs for it; empty when there is none.
    std::string router_log;
};

struct CheckReport {
    std::string path;
    std::vector<Finding> findings;
    /// Bytes that inner files 3 and 4 take in the staging directory.
    std::uint64_t staging_bytes = 0;

    /// No finding fails: the router picks the file up, verifies it,
    /// extracts both inner files and can start the validator.
    bool Ready() const;
};

/// The upgrade file search's rules on the upload's name, as uploaded at
/// `now` (the sweep of stale uploads out of /tmp/ goes by the time).
void NameFindings(std::string const& file_name, std::time_t now, std::vector<Finding>& findings);
Finding SizeFinding(std::uint64_t size);

/// Every finding, from the container's path and size, the router's reader
/// after one parse (`parsed` its result) and the bytes of inner file 3.
CheckReport Assess(std::string const& path, std::uint64_t file_size, std::time_t now,
                   zel::upgradeFile::UpgradeFile const& reader, bool parsed,
                   std::string_view validator);

/// Reads the container at `path` the way the router does and assesses it as
/// uploaded now.
/// False with `error` set when the file cannot be examined at all.
bool CheckContainer(std::string const& path, CheckReport& report, std::string& error);

std::string FormatCheckText(CheckReport const& report);
std::string FormatCheckJson(CheckReport const& report);

}  // namespace zel::udtool
