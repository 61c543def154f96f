// Captures upgrade-log lines (unstamped) through the log sink for the length
// of a scope, so tests can check them without touching the working log.
#pragma once

#include <string>
#include <vector>

#include "log/upgrade_log.h"

namespace zel::test {

class LogCapture {
  public:
    LogCapture() {
        Lines().clear();
        upgrader::utils::SetLogSink(&Record);
    }
    ~LogCapture() { upgrader::utils::SetLogSink(nullptr); }
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    std::vector<std::string> const& lines() const { return Lines(); }
    void Clear() { Lines().clear(); }

  private:
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static bool Record(std::string const& text) {
        Lines().push_back(text);
        return true;
    }
};

}  // namespace zel::test
