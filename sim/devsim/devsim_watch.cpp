// devsim-watch: runs a watched program (devsim --watch PATH) between two
// checkpoints of the sandbox, so that the report tells what that program
// alone did. libdevsim-exec starts it in the program's place as
//   devsim-watch PATH ARGV0 [ARG...]
// and it
//   - asks devsim to note the device's files, flash and command trace;
//   - runs the program with DEVSIM_WATCHED set (so every program started
//     below it is recorded) and its output in /devsim/watched/output;
//   - records how it ended in /devsim/watched/status ("running" until then),
//     the ARM programs' own execve calls from the emulator's trace in
//     /devsim/watched/execs, and every program a shell or an execve did not
//     find in /devsim/watched/missing;
//   - asks devsim for what changed since the first checkpoint;
//   - ends as the program ended, so its caller sees the same status.
// Installed into the sandbox by devsim; never run on the machine itself.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "devsim_report.h"

namespace {

constexpr char kDir[] = "/devsim/watched";
constexpr char kCheckpointPrefix[] = "devsim-checkpoint ";
constexpr char kCheckpointDone[] = "/devsim/checkpoint";

std::string ReadText(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void AppendText(std::string const& path, std::string const& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

void WriteStatus(std::string const& text) {
    std::ofstream(std::string(kDir) + "/status", std::ios::binary | std::ios::trunc) << text;
}

/// Asks devsim (process 1, listening on /dev/log) for a checkpoint and waits
/// until it is taken.
bool Checkpoint(char const* what) {
    std::string const request = std::string(what) + " " + std::to_string(getpid());
    std::string const message = kCheckpointPrefix + request;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    bool sent = sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&address),
                       sizeof address) >= 0;
    close(fd);
    for (int i = 0; sent && i < 3000; ++i) {
        if (ReadText(kCheckpointDone) == request) return true;
        usleep(10000);
    }
    std::fprintf(stderr, "devsim-watch: no %s checkpoint from devsim\n", what);
    return false;
}

/// The emulator's traces of the ARM programs below the watched one: their
/// execve calls into the record of programs started, and the failed ones
/// into the record of programs missing.
void CollectTraces() {
    DIR* dir = opendir(kDir);
    if (dir == nullptr) return;
    std::string execs, missing;
    while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "strace.", 7) != 0) continue;
        for (auto const& exec :
             zel::sim::TracedExecs(ReadText(std::string(kDir) + "/" + entry->d_name))) {
            execs += exec.path + " {" + exec.arguments + "} (from the ARM program)\n";
            if (!exec.error.empty()) missing += exec.path + " (execve: " + exec.error + ")\n";
        }
    }
    closedir(dir);
    AppendText(std::string(kDir) + "/execs", execs);
    AppendText(std::string(kDir) + "/missing", missing);
}

void CollectShellReports() {
    std::string missing;
    for (auto const& line : zel::sim::ShellNotFound(ReadText(std::string(kDir) + "/output"))) {
        missing += line + "\n";
    }
    AppendText(std::string(kDir) + "/missing", missing);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: devsim-watch PATH ARGV0 [ARG...] (started by libdevsim-exec)\n", stderr);
        return 2;
    }
    Checkpoint("begin");
    WriteStatus("running\n");  // stays so if the run ends first
    pid_t child = fork();
    if (child < 0) return 126;
    if (child == 0) {
        int out = open((std::string(kDir) + "/output").c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        setenv("DEVSIM_WATCHED", "1", 1);
        execv(argv[1], argv + 2);
        int err = errno;
        std::fprintf(stderr, "devsim-watch: cannot run %s: %s\n", argv[1], std::strerror(err));
        _exit(err == ENOENT ? 127 : 126);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    WriteStatus(WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) + "\n"
                                    : "exit " + std::to_string(WEXITSTATUS(status)) + "\n");
    CollectTraces();
    CollectShellReports();
    Checkpoint("end");
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        kill(getpid(), WTERMSIG(status));
    }
    return WEXITSTATUS(status);
}
