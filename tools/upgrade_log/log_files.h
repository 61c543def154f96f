// Finding and reading the logs a fleet sent back: files and directory trees,
// plain or gzip-compressed, read in chunks line by line.
#pragma once

#include <functional>
#include <string>

#include "upgrade_log/log_runs.h"

namespace zel::upgrade_log {

/// Calls `found` for `path` itself, or for every regular file under it when it
/// is a directory (in name order, recursively), with the name that identifies
/// the router: the file's name, or its path below the directory, either
/// without ".gz". Entries that cannot be looked at go to `problem`.
void ForEachLogFile(
    std::string const& path,
    std::function<void(std::string const& file, std::string const& router)> const& found,
    std::function<void(std::string const& path, std::string const& why)> const& problem);

/// Feeds the lines of one log, plain or gzip, to `splitter`. False, with the
/// reason, for a file that cannot be read, is empty, holds binary data or has
/// no upgrade-log line; the splitter then holds whatever was fed.
bool ReadLog(std::string const& path, RunSplitter& splitter, std::string& error);

}  // namespace zel::upgrade_log
