// Test helper, inside the device sandbox only: a stand-in for a shell tool,
// first in PATH, that records each call in devsim's trace and does nothing
// else. A test then sees both that the code under test never ran the tool
// and that what the tool would have done was done without it.
#pragma once

#include <string>

#include "test_support.h"

namespace zel::test {

inline void TrapTool(std::string const& tool) {
    WriteFile("/usr/local/sbin/" + tool, "#!/bin/sh\ndevsim-trace " + tool + " \"$@\"\nexit 1\n",
              0755);
}

}  // namespace zel::test
