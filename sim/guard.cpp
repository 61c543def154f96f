#include "guard.h"

#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace zel::sim {

bool InsideSandbox() {
    constexpr long kOverlayMagic = 0x794c7630;
    struct statfs fs {};
    if (statfs("/", &fs) != 0 || static_cast<long>(fs.f_type) != kOverlayMagic) return false;
    if (access("/devsim/sandbox", F_OK) != 0) return false;
    std::ifstream comm("/proc/1/comm");
    std::string name;
    return std::getline(comm, name) && name == "devsim";
}

namespace {
// Runs before main: binaries that touch fixed device paths never start on a
// real machine.
[[gnu::constructor]] void RefuseOutsideSandbox() {
    if (!InsideSandbox()) {
        std::fputs("refusing to run outside the device sandbox: start it with devsim\n", stderr);
        std::_Exit(2);
    }
}
}  // namespace

}  // namespace zel::sim
