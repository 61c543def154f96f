/*
 * Finds a process by the start of its joined command line in /proc, accepting only one whose
 * status shows root in every user id, and stops it with SIGTERM and, if it outlives the probes,
 * with SIGKILL. check_process runs the scan and calls RunsAsRoot, and through it StatusShowsRoot,
 * only on command-line matches; kill_process signals only the id that check_process returns.
 */
#include "driver/process_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "utils/unique_fd.h"

namespace zel::upgrader::utils {
namespace {

// These are one-second liveness probes after SIGTERM, so a process that ignores SIGTERM gets about
// 11 seconds before SIGKILL.
constexpr int kProbes = 11;

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Null and all-whitespace commands give 0, which check_process refuses as blank.
std::size_t TrimmedLength(char const* command) {
    if (command == nullptr) return 0;
    std::size_t length = std::strlen(command);
    while (length > 0 && std::isspace(static_cast<unsigned char>(command[length - 1]))) --length;
    return length;
}

// Only root's processes count: an account's process can take any command
// line it likes (even under a set-user-ID program, whose real ids stay its
// own), and must not stand in for a companion.
bool RunsAsRoot(char const* pid) {
    std::string const path = std::string("/proc/") + pid + "/status";
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    // Only the first 1023 bytes are read; a Uid line past them is not seen and the process does
    // not count as root.
    char status[1024];
    ssize_t const n = read(fd.get(), status, sizeof status - 1);
    if (n <= 0) return false;
    return StatusShowsRoot(std::string(status, static_cast<std::size_t>(n)));
}

}  // namespace

bool StatusShowsRoot(std::string const& status) {
    std::size_t const at = status.find("\nUid:");
    if (at == std::string::npos) return false;
    std::size_t const end = status.find('\n', at + 1);
    // The ids run from just after "Uid:" to that line's end, or to the text's end when no newline
    // follows.
    std::string const line = status.substr(at + 5, end == std::string::npos ? end : end - at - 5);
    unsigned int ids = 0;
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t const start = line.find_first_not_of(" \t", pos);
        if (start == std::string::npos) break;
        std::size_t const stop = line.find_first_of(" \t", start);
        std::string const id = line.substr(start, stop == std::string::npos ? stop : stop - start);
        if (id != "0") return false;
        ++ids;
        pos = stop == std::string::npos ? line.size() : stop;
    }
    // "Uid:\t0\t0\t0\t0" gives true; three ids, five ids or any nonzero id give false.
    return ids == 4;
}

int check_process(char const* command) {
    std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
    if (!proc) {
        int err = errno;
        std::cout << "Util: unable to open the /proc directory, "
                  << std::string(std::strerror(err)).substr(0, 59) << std::endl;
        return 0;
    }
    std::size_t const length = TrimmedLength(command);
    if (length == 0) {
        std::cout << "Util: no command specified" << std::endl;
        return 0;
    }

    // Holds the cmdline path first, then the start of the command line: only
    // the first length bytes (and the NUL after a shorter line) are compared.
    std::size_t const room = std::max<std::size_t>(length, 64);
    std::vector<char> buffer(room + 5);
    while (dirent* entry = readdir(proc.get())) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::snprintf(buffer.data(), buffer.size(), "/proc/%s/cmdline", entry->d_name);
        ssize_t n;
        {
            UniqueFd fd(open(buffer.data(), O_RDONLY));
            if (!fd.valid()) continue;
            n = read(fd.get(), buffer.data(), room + 4);
        }
        if (n < 1) continue;  // kernel threads have no command line
        // Every NUL but the last byte read becomes a space, so "/usr/bin/wd\0-t\05\0" (n = 17)
        // reads "/usr/bin/wd -t 5\0". For "/usr/bin/wd -t 50" (length 17), byte 17 compares NUL
        // with '0' and fails; "/usr/bin/wd -t 5   " trims to 16 bytes, which match.
        std::replace(buffer.begin(), buffer.begin() + (n - 1), '\0', ' ');
        if (std::strncmp(buffer.data(), command, std::min<std::size_t>(n, length)) == 0 &&
            RunsAsRoot(entry->d_name)) {
            return std::atoi(entry->d_name);
        }
    }
    return 0;
}

void kill_process(char const* command, bool wait, char const* prefix, bool verbose) {
    int pid = check_process(command);
    if (pid == 0) return;
    char const* who = prefix != nullptr ? prefix : "Util";
    if (verbose) std::cout << who << ": sending SIGTERM to " << command << std::endl;
    kill(pid, SIGTERM);
    if (!wait) return;
    for (int probe = 0; probe < kProbes; ++probe) {
        // Signal 0 only tests whether the id can still be signalled; once that fails the process
        // is gone, and no SIGKILL follows.
        if (kill(pid, 0) != 0) return;
        sleep(1);
    }
    if (verbose) std::cout << who << ": sending SIGKILL to " << command << std::endl;
    kill(pid, SIGKILL);
}

}  // namespace zel::upgrader::utils
