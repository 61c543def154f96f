// The root file system's per-file compression flag (read, set, audited over a
// tree) and the two plain file operations used around it: copying a file's
// content and moving a new file over an old one. The upgrade sequence flags
// its staging directory and copies the upgrade log back with DuplicateFile.
#pragma once

#include <string>

namespace zel::upgrader::utils::filesystem {

/// The inode attribute bit that makes the file system store data compressed.
inline constexpr unsigned int kCompressionFlag = 0x4;

/// The attribute word with only the compression bit changed.
constexpr unsigned int WithCompressionFlag(unsigned int word, bool enable) {
    return enable ? (word | kCompressionFlag) : (word & ~kCompressionFlag);
}

/// True when the path could be opened and its attribute word read; only then
/// is `compressed` written. File systems without inode flags answer false.
bool CheckForCompressionFlag(std::string const& path, bool& compressed);

/// Sets or clears the compression bit, keeping every other bit as read. False
/// when the path cannot be opened or either attribute request fails; a word
/// that could not be read is never written back.
bool ModifyCompressionFlag(std::string const& path, bool enable);

/// True when the flag was already set (nothing is written) or has been set.
bool EnableCompressionFlag(std::string const& path);

/// Logs whether a regular file is stored compressed; changes nothing.
bool CompressFile(std::string const& path);

/// Logs every entry of the tree (links not followed, other mounts not
/// entered) and the compression state of each regular file. False only when
/// the walk itself fails, e.g. on a missing root.
bool CompressDirectory(std::string const& path);

/// Copies exactly the bytes the source holds when the copy starts, in chunks
/// of 32768. The source must be a regular file and is not reached through a
/// link. A partly written destination stays when the copy fails.
bool DuplicateFile(std::string const& source, std::string const& destination);

/// Moves `new_file` over `replaced`. False, with nothing touched, unless
/// `new_file` is a regular file; the unlink and rename results are not examined.
bool ReplaceFile(std::string const& new_file, std::string const& replaced);

}  // namespace zel::upgrader::utils::filesystem

namespace zel::upgrader::utils {

/// The older twin of filesystem::CheckForCompressionFlag: its open failure
/// also goes to syslog, with a blank before the colon.
bool CheckForCompressionFlag(std::string const& path, bool& compressed);

}  // namespace zel::upgrader::utils
