#include "cleanup/cleanup_base.h"

#include <unistd.h>

#include "utils/file_utils.h"

namespace zel::upgrader::cleanup {

CleanupBase::CleanupBase(unsigned int required_free_space)
    : required_free_space_(required_free_space) {}

CleanupBase::~CleanupBase() = default;

bool CleanupBase::CalculateFreespace() {
    sync();
    // MountFreeSpace writes its out-parameter only on success, which keeps the
    // previous measurement when statvfs fails.
    return utils::MountFreeSpace("/", free_space_);
}

bool CleanupBase::RequireCleanup(bool& cleanup_needed) {
    if (!CalculateFreespace()) return false;
    cleanup_needed = free_space_ < required_free_space_;
    return true;
}

}  // namespace zel::upgrader::cleanup
