#include "driver/stale_uploads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace zel::upgrader {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool StartsWith(std::string const& text, std::size_t from, std::string const& prefix) {
    return text.compare(from, prefix.size(), prefix) == 0;
}

bool IsDot(char const* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void RemoveEntryAt(int parent, char const* name);

// Every step is relative to an open descriptor of the directory being
// emptied, opened without following links: a directory swapped for a link
// while the sweep runs is removed as a link, never entered.
void RemoveTreeAt(int parent, char const* name) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        Dir dir(fdopendir(fd));
        if (!dir) {
            close(fd);
        } else {
            while (dirent* entry = readdir(dir.get())) {
                if (!IsDot(entry->d_name)) RemoveEntryAt(dirfd(dir.get()), entry->d_name);
            }
        }
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

void RemoveEntryAt(int parent, char const* name) {
    struct stat info {};
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        RemoveTreeAt(parent, name);
    } else {
        unlinkat(parent, name, 0);
    }
}

}  // namespace

bool IsStaleUpload(std::string const& name, std::time_t now) {
    if (!StartsWith(name, 0, "ud")) return false;
    unsigned long window = static_cast<unsigned long>(now) / 1000;
    for (unsigned long spared : {window, window - 1, window + 1}) {
        if (StartsWith(name, 2, std::to_string(spared))) return false;
    }
    return true;
}

void SweepStaleUploads(std::string const& directory, std::time_t now) {
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    Dir dir(fdopendir(fd));
    if (!dir) {
        close(fd);
        return;
    }
    while (dirent* entry = readdir(dir.get())) {
        if (IsStaleUpload(entry->d_name, now)) RemoveEntryAt(dirfd(dir.get()), entry->d_name);
    }
}

}  // namespace zel::upgrader
