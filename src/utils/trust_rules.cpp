/*
 * Pure predicates over stat results that decide whether root can rely on an entry or a directory,
 * from ownership by uid 0, the group and other write bits, the sticky bit and, for files, the link
 * count; callers supply both the entry's and its directory's status.
 */
#include "utils/trust_rules.h"

namespace zel::upgrader::utils {
namespace {

constexpr uid_t kRoot = 0;
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

}  // namespace

bool OthersCanWrite(struct stat const& dir) {
    return dir.st_uid != kRoot || (dir.st_mode & kOthersWrite) != 0;
}

bool IsStableEntry(struct stat const& dir, struct stat const& entry) {
    if (dir.st_uid != kRoot) return false;
    // Example: a root-owned directory with mode 1777 passes only root's own entries; a root-owned
    // 0755 directory passes any entry.
    return (dir.st_mode & kOthersWrite) == 0 ||
           ((dir.st_mode & S_ISVTX) != 0 && entry.st_uid == kRoot);
}

bool MayFollowLink(struct stat const& dir) { return !OthersCanWrite(dir); }

bool IsRootsFileIn(struct stat const& dir, struct stat const& file) {
    return S_ISREG(file.st_mode) && file.st_uid == kRoot &&
           (file.st_nlink == 1 || !OthersCanWrite(dir));
}

bool IsRootsPlainFile(struct stat const& info) {
    return S_ISREG(info.st_mode) && info.st_uid == kRoot && info.st_nlink == 1;
}

bool IsRootsDirectory(struct stat const& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == kRoot &&
           ((info.st_mode & kOthersWrite) == 0 || (info.st_mode & S_ISVTX) != 0);
}

bool IsRootsPrivateDirectory(struct stat const& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == kRoot && (info.st_mode & kOthersWrite) == 0;
}

}  // namespace zel::upgrader::utils
