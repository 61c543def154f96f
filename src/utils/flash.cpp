#include "utils/flash.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "log/upgrade_log.h"
#include "utils/file_utils.h"
#include "utils/private_temp_dir.h"
#include "utils/shell_quote.h"

namespace zel::upgrader::utils {
namespace {

constexpr char kScratchPrefix[] = "zelflash";
constexpr char kNorBufferName[] = "norBuffer";
constexpr char kNandBufferName[] = "nandBuffer";
/// Where the last NAND buffer written stays: one copy at a time, in a
/// directory only its owner can enter.
constexpr char kKeptNandDir[] = "/tmp/zelflash";

enum class Report { kFull, kCommandOnly };

void Announce(char const* text) {
    syslog(LOG_INFO, "%s\n", text);
    LogToUpgradeLog(text);
}

/// Runs one tool command and reports it; true when the tool succeeded.
bool RunTool(std::string const& command, Report report) {
    int status = std::system(command.c_str());
    if (report == Report::kFull) {
        std::string text = ToolRunReport(command, status);
        syslog(LOG_DEBUG, "%s\n", text.c_str());
        LogToUpgradeLog(text);
    } else {
        syslog(LOG_DEBUG, "Ran %s retval %d\n", command.c_str(), status);
        LogToUpgradeLog(command);
    }
    return ToolSucceeded(status);
}

void ReportScratchFailure(std::string const& path) {
    std::string message = "Unable to write temp file : " + path;
    syslog(LOG_ERR, "%s\n", message.c_str());
    LogToUpgradeLog(message);
}

/// Writes the buffer into a fresh private directory; `dir` and `path` name
/// the scratch file whether or not this succeeded.
bool WriteScratchBuffer(PrivateTempDir& dir, char const* name, unsigned char const* buffer,
                        unsigned int length, std::string& path) {
    if (!dir.Create(kScratchPrefix)) {
        path = std::string("/tmp/") + kScratchPrefix + ".XXXXXX/" + name;
        return false;
    }
    path = dir.File(name);
    if (WriteBufferToFile(path, buffer, length)) return true;
    unlink(path.c_str());
    return false;
}

/// The kept directory is ours only when it is a real directory of this user
/// that no one else can enter; anything else under the name is not touched.
bool IsOwnKeptDir(char const* path) {
    struct stat info {};
    return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

/// Drops the copy an earlier write kept, before the next one is staged, so
/// that no more than one copy is ever held.
void DropKeptNandBuffer() {
    if (!IsOwnKeptDir(kKeptNandDir)) return;
    unlink((std::string(kKeptNandDir) + "/" + kNandBufferName).c_str());
    rmdir(kKeptNandDir);
}

}  // namespace

std::string NorReadCommand(std::string const& device, unsigned int offset,
                           std::string const& destination, unsigned int length) {
    return "mtd_debug read " + ShellQuote(device) + " " + std::to_string(offset) + " " +
           std::to_string(length) + " " + ShellQuote(destination);
}

std::string NorWriteCommand(std::string const& device, unsigned int offset,
                            std::string const& source, unsigned int length) {
    return "mtd_debug write " + ShellQuote(device) + " " + std::to_string(offset) + " " +
           std::to_string(length) + " " + ShellQuote(source);
}

std::string NorEraseCommand(std::string const& device, unsigned int offset, unsigned int length) {
    return "mtd_debug erase " + ShellQuote(device) + " " + std::to_string(offset) + " " +
           std::to_string(length);
}

std::string NandReadCommand(std::string const& device, unsigned int offset,
                            std::string const& destination, unsigned int length) {
    return "nanddump -f " + ShellQuote(destination) + " --omitoob " + " -l " +
           std::to_string(length) + " -s " + std::to_string(offset) + " " + ShellQuote(device);
}

std::string NandWriteCommand(std::string const& device, unsigned int offset,
                             std::string const& source) {
    return std::string("nandwrite -p -m ") + " -s " + std::to_string(offset) + " " +
           ShellQuote(device) + " " + ShellQuote(source);
}

std::string NandEraseCommand(std::string const& device, unsigned int offset, unsigned int count) {
    return "flash_erase " + ShellQuote(device) + " " + std::to_string(offset) + " " +
           std::to_string(count);
}

std::string ToolRunReport(std::string const& command, int status) {
    return "Ran " + command + " retval " + std::to_string(status);
}

bool ToolSucceeded(int status) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ReadFromNORPart(std::string const& device, unsigned int offset, std::string const& destination,
                     unsigned int length) {
    Announce("Reading from NOR");
    return RunTool(NorReadCommand(device, offset, destination, length), Report::kFull);
}

bool WriteFileToNORPart(std::string const& device, unsigned int offset, std::string const& source,
                        unsigned int length) {
    Announce("Writing to NOR");
    return RunTool(NorWriteCommand(device, offset, source, length), Report::kFull);
}

bool WriteBufferToNORPart(std::string const& device, unsigned int offset,
                          unsigned char const* buffer, unsigned int length) {
    PrivateTempDir dir;
    std::string path;
    if (!WriteScratchBuffer(dir, kNorBufferName, buffer, length, path)) {
        ReportScratchFailure(path);
        return false;
    }
    bool written = WriteFileToNORPart(device, offset, path, length);
    unlink(path.c_str());
    return written;
}

bool EraseNORPart(std::string const& device, unsigned int offset, unsigned int length) {
    return RunTool(NorEraseCommand(device, offset, length), Report::kFull);
}

bool ReadFromNANDPart(std::string const& device, unsigned int offset,
                      std::string const& destination, unsigned int length) {
    Announce("Reading from NAND");
    return RunTool(NandReadCommand(device, offset, destination, length), Report::kFull);
}

bool WriteFileToNANDPart(std::string const& device, unsigned int offset, std::string const& source,
                         unsigned int /*length*/) {
    Announce("Writing to NAND");
    bool written = RunTool(NandWriteCommand(device, offset, source), Report::kFull);
    syslog(LOG_INFO, "Updated filePath\n");
    LogToUpgradeLog("Updated filePath");
    return written;
}

bool WriteBufferToNANDPart(std::string const& device, unsigned int offset,
                           unsigned char const* buffer, unsigned int length) {
    DropKeptNandBuffer();
    PrivateTempDir dir;
    std::string path;
    if (!WriteScratchBuffer(dir, kNandBufferName, buffer, length, path)) {
        ReportScratchFailure(path);
        return false;
    }
    if (!WriteFileToNANDPart(device, offset, path, length)) return false;
    // The staged directory becomes the kept one. rename never follows a link
    // and replaces nothing but an empty directory: when the name is held by
    // anything else, no copy stays.
    if (std::rename(dir.path().c_str(), kKeptNandDir) == 0) dir.Keep();
    return true;
}

bool EraseNANDPart(std::string const& device, unsigned int offset, unsigned int count) {
    return RunTool(NandEraseCommand(device, offset, count), Report::kCommandOnly);
}

}  // namespace zel::upgrader::utils
