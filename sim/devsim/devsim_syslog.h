// The simulated router's /dev/log: process 1 of the sandbox receives every
// message, records it in /devsim/syslog as "severity text", and answers the
// sandbox's own requests that travel the same way (a test's sync, a watched
// program's checkpoint).
#pragma once

#include <functional>
#include <string>

#include "devsim_io.h"

namespace zel::sim {

class SyslogListener {
  public:
    /// Binds /dev/log (non-blocking).
    void Open();
    int fd() const { return fd_.get(); }
    /// Takes every message waiting; a checkpoint request goes to `checkpoint`.
    void Drain(std::function<void(std::string const&)> const& checkpoint);

  private:
    UniqueFd fd_;
};

}  // namespace zel::sim
