// Raw NOR and NAND flash partitions: reads into files, writes from files or
// buffers, and erases, each by running one MTD user-space tool through the
// shell. The partition checks read through here.
#pragma once

#include <string>

namespace zel::upgrader::utils {

bool ReadFromNORPart(std::string const& device, unsigned int offset, std::string const& destination,
                     unsigned int length);
bool WriteFileToNORPart(std::string const& device, unsigned int offset, std::string const& source,
                        unsigned int length);
/// The buffer goes through a scratch file that is removed afterwards.
bool WriteBufferToNORPart(std::string const& device, unsigned int offset,
                          unsigned char const* buffer, unsigned int length);
bool EraseNORPart(std::string const& device, unsigned int offset, unsigned int length);

/// Whole pages without out-of-band data: the destination may hold more than
/// `length` bytes, of which the first `length` are the region.
bool ReadFromNANDPart(std::string const& device, unsigned int offset,
                      std::string const& destination, unsigned int length);
/// nandwrite takes the whole source file; `length` is not used.
bool WriteFileToNANDPart(std::string const& device, unsigned int offset, std::string const& source,
                         unsigned int length);
/// On success the buffer stays as /tmp/zelflash/nandBuffer, in place of the
/// one an earlier write left there; on failure no copy stays.
bool WriteBufferToNANDPart(std::string const& device, unsigned int offset,
                           unsigned char const* buffer, unsigned int length);
/// `count` is flash_erase's count of erase blocks, not a byte length.
bool EraseNANDPart(std::string const& device, unsigned int offset, unsigned int count);

// The command lines, built from their fixed pieces. Caller-supplied words are
// shell-quoted where needed (see ShellQuote); the double blanks where two
// literal pieces meet are part of the lines.
std::string NorReadCommand(std::string const& device, unsigned int offset,
                           std::string const& destination, unsigned int length);
std::string NorWriteCommand(std::string const& device, unsigned int offset,
                            std::string const& source, unsigned int length);
std::string NorEraseCommand(std::string const& device, unsigned int offset, unsigned int length);
std::string NandReadCommand(std::string const& device, unsigned int offset,
                            std::string const& destination, unsigned int length);
std::string NandWriteCommand(std::string const& device, unsigned int offset,
                             std::string const& source);
std::string NandEraseCommand(std::string const& device, unsigned int offset, unsigned int count);

/// "Ran <command> retval <status>", the status as system() returned it.
std::string ToolRunReport(std::string const& command, int status);

/// A tool succeeded only when it exited normally with status 0: a failed
/// system() (-1) and a tool ended by a signal are failures.
bool ToolSucceeded(int status);

}  // namespace zel::upgrader::utils
