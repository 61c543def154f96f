/*
 * Receives datagrams on a non-blocking Unix socket bound at /dev/log and sorts them. A sync
 * request's text is written to /devsim/syslog-sync, and a checkpoint request's text goes to the
 * caller's callback. Any other message is reformatted and appended as one line to /devsim/syslog.
 * Open must run before Drain.
 */
#include "devsim_syslog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>

#include "devsim_report.h"

namespace zel::sim {
namespace {

constexpr char kSyncPrefix[] = "devsim-sync ";
constexpr char kCheckpointPrefix[] = "devsim-checkpoint ";

bool StartsWith(std::string const& text, char const* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

void SyslogListener::Open() {
    fd_ = UniqueFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd_.valid()) Die("socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    if (bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("bind /dev/log");
    // Lets processes of any user send to the socket.
    chmod("/dev/log", 0666);
}

void SyslogListener::Drain(std::function<void(std::string const&)> const& checkpoint) {
    char buf[8192];
    for (;;) {
        // One byte of the buffer is held back. Once the queue is empty the non-blocking recv
        // fails, and the drain ends.
        ssize_t n = recv(fd_.get(), buf, sizeof buf - 1, 0);
        if (n <= 0) return;
        std::string raw(buf, n);
        // A test asks whether everything it sent before has been recorded.
        if (StartsWith(raw, kSyncPrefix)) {
            // sizeof counts the prefix's NUL, hence the - 1: "devsim-sync 7" writes "7".
            WriteText("/devsim/syslog-sync", raw.substr(sizeof kSyncPrefix - 1));
            continue;
        }
        if (StartsWith(raw, kCheckpointPrefix)) {
            checkpoint(raw.substr(sizeof kCheckpointPrefix - 1));
            continue;
        }
        std::string line = FormatSyslogRecord(raw) + "\n";
        // The file is reopened for each record, so a failed open drops only that record.
        UniqueFd fd(open("/devsim/syslog", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
        if (fd.valid()) (void)!write(fd.get(), line.data(), line.size());
    }
}

}  // namespace zel::sim
