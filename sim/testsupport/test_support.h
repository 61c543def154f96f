// Helpers shared by the test suites: temporary trees, file fixtures, shell
// commands, and (inside the device sandbox) its records and free space.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zel::test {

/// A fresh directory under `base`, removed with everything in it on destruction.
class TempDir {
  public:
    explicit TempDir(std::string const& base = "/tmp");
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    std::string const& path() const { return path_; }
    std::string operator/(std::string const& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

/// Creates parent directories as needed; aborts the test binary on failure.
void WriteFile(std::string const& path, std::string const& content, mode_t mode = 0644);
/// A file of `size` bytes of a repeating pattern (sparse files would not use space).
void WriteFileOfSize(std::string const& path, std::uint64_t size);
std::string ReadFile(std::string const& path);
void MakeDirs(std::string const& path, mode_t mode = 0755);
bool PathExists(std::string const& path);  // lstat: links count, dangling or not
void RemoveTree(std::string const& path);

/// SHA-1 of `bytes` as 40 lower-case hex digits, computed apart from the
/// system's own digest code so tests can check it.
std::string Sha1Hex(std::string const& bytes);

struct CommandResult {
    int status = -1;     // as returned by system()/pclose()
    std::string output;  // standard output
};
CommandResult RunCommand(std::string const& command);

/// Shell words that start `program`, a binary built for the target: the
/// program itself, behind the target's emulator in cross builds (the shell
/// could not run it otherwise).
std::string TargetCommand(std::string const& program);
/// `path`, a path of this checkout, as programs inside the device sandbox see
/// it (devsim mounts the checkout at a place of its own). Scripts written for
/// the sandbox and tests running inside it name tree paths through this.
std::string SandboxPath(std::string const& path);
/// True in cross builds, whose tests run under user-mode emulation.
bool UnderEmulation();
// Test binaries also export the emulator (empty on the host) as the
// environment variable ZEL_TARGET_EMULATOR for the scripts they start.

// --- inside the device sandbox only ---

/// Makes statvfs("/") report `bytes` free (rounded down to whole pages).
void SetRootFreeSpace(std::uint64_t bytes);
/// Replaces the text of /proc/version.
void SetProcVersion(std::string const& text);
/// Lines the stand-in tools recorded, one per call: "tool arg arg ...".
std::vector<std::string> TraceLines();
/// Syslog messages received so far, one per line: "severity message" (e.g. "err text").
std::vector<std::string> SyslogLines();
/// Forgets what was recorded so far (trace and syslog).
void ClearRecords();

}  // namespace zel::test
