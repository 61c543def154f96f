#include "utils/private_temp_dir.h"

#include <ftw.h>
#include <stdlib.h>

#include <cstdio>
#include <vector>

namespace zel::upgrader::utils {
namespace {

int RemoveEntry(char const* path, struct stat const*, int, struct FTW*) {
    std::remove(path);
    return 0;
}

}  // namespace

PrivateTempDir::~PrivateTempDir() {
    if (path_.empty() || kept_) return;
    // Depth first and without following links: a link left inside is removed
    // itself, never what it points to.
    nftw(path_.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
}

bool PrivateTempDir::Create(std::string const& prefix) {
    std::string pattern = "/tmp/" + prefix + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) return false;
    path_ = buffer.data();
    return true;
}

}  // namespace zel::upgrader::utils
