/*
 * Copies a directory tree entry by entry, looking at each entry with lstat so links are never
 * followed, and recreating directories, regular files, symbolic links and device or other special
 * nodes before setting extended attributes, owner, mode and times on each. CopyTree starts CopyDir
 * at the top with an empty relative path. CopyDir asks `skip_content` whether to descend, recurses
 * into subdirectories, and sets each directory's attributes again once its entries exist.
 * RemoveTree deletes depth first, and CopyFileContent moves a regular file's bytes with sendfile.
 */
#include "devsim_tree_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "devsim_io.h"

namespace zel::sim {
namespace {

// llistxattr is called twice: once for the size, then to fill a list of NUL-terminated names; the
// loop steps past each name and its terminator, so "a\0bb\0" yields names at offsets 0 and 2.
void CopyXattrs(std::string const& from, std::string const& to) {
    ssize_t size = llistxattr(from.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = llistxattr(from.c_str(), names.data(), names.size());
    for (ssize_t at = 0; at < size;) {
        char const* name = names.data() + at;
        at += static_cast<ssize_t>(std::string(name).size()) + 1;
        char value[4096];
        ssize_t length = lgetxattr(from.c_str(), name, value, sizeof value);
        if (length >= 0 && lsetxattr(to.c_str(), name, value, length, 0) != 0)
            Die("copy attribute " + std::string(name) + " to " + to);
    }
}

// Owner is set before mode, because a change of owner can clear the set-user-ID and set-group-ID
// bits on Linux; chmod afterwards restores them.
void CopyAttributes(std::string const& to, struct stat const& st) {
    if (lchown(to.c_str(), st.st_uid, st.st_gid) != 0) Die("chown " + to);
    // Symbolic links are skipped since chmod follows them; the 07777 mask keeps permission,
    // setuid, setgid and sticky bits and drops the file type.
    if (!S_ISLNK(st.st_mode) && chmod(to.c_str(), st.st_mode & 07777) != 0) Die("chmod " + to);
    timespec const times[2] = {st.st_atim, st.st_mtim};
    // Times come last so that writing content or creating entries does not leave a newer mtime;
    // AT_SYMLINK_NOFOLLOW sets a link's own times.
    utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void CopyEntry(std::string const& from, std::string const& to, struct stat const& st) {
    if (S_ISDIR(st.st_mode)) {
        // Created private, with its real mode applied later by CopyAttributes; an existing
        // directory is reused.
        if (mkdir(to.c_str(), 0700) != 0 && errno != EEXIST) Die("mkdir " + to);
    } else if (S_ISREG(st.st_mode)) {
        if (!CopyFileContent(from, to)) Die("copy " + from);
    } else if (S_ISLNK(st.st_mode)) {
        // One byte more than the link length; readlink writes no terminator, so only the returned
        // `n` bytes are used.
        std::vector<char> target(static_cast<std::size_t>(st.st_size) + 1);
        ssize_t n = readlink(from.c_str(), target.data(), target.size());
        if (n < 0 || symlink(std::string(target.data(), n).c_str(), to.c_str()) != 0)
            Die("link " + to);
    } else if (mknod(to.c_str(), st.st_mode, st.st_rdev) != 0) {
        // Anything else (character and block devices, FIFOs, sockets) is made by mknod with the
        // full mode and device number.
        Die("mknod " + to);
    }
    CopyXattrs(from, to);
    CopyAttributes(to, st);
}

// `below` is the path relative to the top of the copy and is what `skip_content` is asked about.
void CopyDir(std::string const& from, std::string const& to, std::string const& below,
             std::function<bool(std::string const&)> const& skip_content) {
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0) Die("stat " + from);
    CopyEntry(from, to, st);
    // A skipped directory is still created with its attributes, but nothing under it is copied.
    if (skip_content(below)) return;
    DIR* dir = opendir(from.c_str());
    if (dir == nullptr) Die("open " + from);
    // Names are gathered and the directory closed before recursing, so each level holds no open
    // directory stream while descending.
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    for (auto const& name : names) {
        std::string const source = from + "/" + name;
        if (lstat(source.c_str(), &st) != 0) Die("stat " + source);
        if (S_ISDIR(st.st_mode)) {
            CopyDir(source, to + "/" + name, below + "/" + name, skip_content);
        } else {
            CopyEntry(source, to + "/" + name, st);
        }
    }
    // The directory's own times, after its entries were made.
    if (lstat(from.c_str(), &st) == 0) CopyAttributes(to, st);
}

}  // namespace

void CopyTree(std::string const& from, std::string const& to,
              std::function<bool(std::string const&)> const& skip_content) {
    CopyDir(from, to, "", skip_content);
}

// FTW_DEPTH visits a directory's contents before the directory, so rmdir finds it empty; FTW_PHYS
// removes links themselves. The callback ignores errors and always returns 0, so the walk goes on.
void RemoveTree(std::string const& path) {
    nftw(
        path.c_str(),
        [](char const* p, struct stat const*, int type, struct FTW*) {
            (void)(type == FTW_DP ? rmdir(p) : unlink(p));
            return 0;
        },
        32, FTW_DEPTH | FTW_PHYS);
}

bool CopyFileContent(std::string const& from, std::string const& to) {
    // O_NOFOLLOW on both ends refuses a symbolic link as source or target.
    UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in.valid()) return false;
    UniqueFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.valid()) return false;
    struct stat st {};
    if (fstat(in.get(), &st) != 0) return false;
    // The byte count comes from fstat of the opened source; for example, 10000 bytes may go as
    // 8192 and then 1808.
    for (off_t left = st.st_size; left > 0;) {
        ssize_t n = sendfile(out.get(), in.get(), nullptr, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        // A zero return means the source ended early and counts as success; a failure other than
        // EINTR returns false.
        if (n <= 0) return n == 0;
        left -= n;
    }
    return true;
}

}  // namespace zel::sim
