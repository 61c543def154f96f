// Plain file questions and file output used by every other unit: line
// reading, buffer writing, free space, permissions, existence, size, mtime.
#pragma once

#include <istream>
#include <string>

namespace zel::upgrader::utils {

/// One line without its terminator (LF, CR, LF CR or CR LF). False at end of
/// input; an unterminated last line is left unread.
bool read_line(std::istream& in, std::string& line);
/// As read_line, but also returns an unterminated last line.
bool read_line_until_eof(std::istream& in, std::string& line);

/// Writes the buffer in chunks of at most 1024 bytes; failures go to syslog.
bool WriteBufferToFile(std::string const& path, unsigned char const* buffer, unsigned int length);

/// Free bytes for unprivileged users; saturates at 4294967295.
bool MountFreeSpace(std::string path, unsigned int& free_bytes);

bool SetPermissions(std::string const& path, unsigned int mode);

/// st_mtime, or 0 when the path cannot be examined. Where long has 32 bits, a
/// time after January 2038 comes back as the largest long.
long FileModificationTime(std::string const& path);

/// Size of a regular file; saturates at 4294967295.
bool FileSize(std::string const& path, unsigned int& size);

bool FileExists(std::string const& path);
bool DirectoryExists(std::string const& path);

}  // namespace zel::upgrader::utils
