/*
 * Reads a container from disk. ParseFile decodes the outer header, then ParseInnerFiles walks
 * inner headers and data in order, hashing each inner file and recording where its data starts.
 * ExtractFile reopens the container at a recorded offset and copies one inner file to a new
 * destination. It hashes the data again and deletes the copy on a mismatch. Both calls use buffer_
 * as scratch space and share the stored path, and every refusal goes through Fail, which stores
 * the message.
 */
#include "container/upgrade_file.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <fcntl.h>
#include <openssl/md5.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log/upgrade_log.h"
#include "utils/unique_fd.h"

namespace zel::upgradeFile {
namespace {

using zel::upgrader::utils::UniqueFd;

std::string WithError(std::string const& text, std::string const& path, int err) {
    return text + path + ": error: " + std::strerror(err);
}

/// True when one read returned exactly `wanted` bytes.
bool ReadExactly(int fd, unsigned char* buffer, unsigned int wanted) {
    // One read call only: a short read, as at end of file, counts as failure and is not retried.
    ssize_t got = ::read(fd, buffer, wanted);
    return got >= 0 && static_cast<std::size_t>(got) == wanted;
}

/// Writes all of `length` bytes, repeating partial writes. On failure the
/// error number is in `err`.
bool WriteAll(int fd, unsigned char const* bytes, std::size_t length, int& err) {
    while (length > 0) {
        ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            err = errno;
            return false;
        }
        // A write of zero bytes would loop forever, so it is reported as EIO.
        if (written == 0) {
            err = EIO;
            return false;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

bool UpgradeFile::Fail(std::string message) {
    error_ = std::move(message);
    return false;
}

InnerFile const* UpgradeFile::InnerFileAt(std::size_t index) const {
    return index < inner_files_.size() ? inner_files_[index].get() : nullptr;
}

// Clears earlier results first, so a refused file leaves no header, offsets or records from a
// previous one. An empty path reuses the stored path, so the same container can be parsed again.
bool UpgradeFile::ParseFile(std::string const& path) {
    header_ = UpgradeFileInformation();
    data_offsets_.clear();
    inner_files_.clear();
    valid_ = false;

    if (path.empty() && path_.empty()) return Fail("No file specified");
    if (!path.empty()) path_ = path;

    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return Fail(WithError("Couldn't open file ", path_, errno));

    // A single read: fewer than 128 bytes refuses the file before the header parser sees it.
    ssize_t got = ::read(fd.get(), buffer_.data(), kHeaderSize);
    if (got < 0 || static_cast<std::size_t>(got) < kHeaderSize) {
        return Fail("Unable to read header bytes");
    }
    if (!header_.ParseHeader(buffer_.data(), static_cast<unsigned int>(got))) {
        return Fail("Unable to parse header");
    }
    zel::upgrader::utils::LogToUpgradeLog("Upgrade file size " +
                                          std::to_string(header_.FileSize()));
    // The descriptor stays open and positioned at byte 128, so the walk reads the first inner
    // header next.
    return ParseInnerFiles(fd.get());
}

// The walk ends when the bytes consumed equal the outer header, plus one header per inner file,
// plus the outer data size. Example: one inner file of 10 bytes and a data size of 10. Position
// goes 128, 256, 266, while header_total becomes 256, and 256 + 10 = 266 ends the walk.
bool UpgradeFile::ParseInnerFiles(int fd) {
    // 32-bit on purpose: the container's own sizes are 32-bit, and the end
    // test compares against them.
    unsigned int position = kHeaderSize;
    unsigned int header_total = kHeaderSize;
    for (;;) {
        auto record = std::make_unique<InnerFile>();
        MD5_CTX context;
        MD5_Init(&context);

        if (!ReadExactly(fd, buffer_.data(), kHeaderSize)) {
            return Fail("Unable to read inner file header");
        }
        // Only the first 112 header bytes enter the hash; the data is added below, and the stored
        // digest is left out.
        MD5_Update(&context, buffer_.data(), kDigestOffset);
        if (!record->ParseHeader(buffer_.data(), kHeaderSize)) {
            return Fail("Unable to parse inner header");
        }
        // Start of this file's data, just past its header; ExtractFile steps back 128 from it to
        // reach the header.
        unsigned int data_offset = position + kHeaderSize;
        position += kHeaderSize;

        for (unsigned int remaining = record->FileSize(); remaining > 0;) {
            // At most kBufferSize bytes per read into the shared buffer, each chunk fed into the
            // same hash.
            unsigned int chunk = std::min(remaining, kBufferSize);
            if (!ReadExactly(fd, buffer_.data(), chunk)) return Fail("Unable to read bytes");
            remaining -= chunk;
            position += chunk;
            MD5_Update(&context, buffer_.data(), chunk);
        }
        Digest digest{};
        MD5_Final(digest.data(), &context);
        if (!record->ValidateMD5Hash(digest.data(), kDigestSize)) {
            return Fail("Inner header MD5 check failed");
        }

        // Records are kept only after their digest matches, so offsets and records share each
        // index.
        data_offsets_.push_back(data_offset);
        inner_files_.push_back(std::move(record));
        header_total += kHeaderSize;
        if (position == header_total + header_.FileSize()) {
            valid_ = true;
            return true;
        }
    }
}

bool UpgradeFile::ExtractFile(unsigned int index, std::string const& destination,
                              struct stat* extracted) {
    // Also refuses every index when no walk has recorded offsets.
    if (index >= data_offsets_.size()) return Fail("Invalid offset");
    InnerFile const& record = *inner_files_[index];

    UniqueFd container(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!container.valid()) return Fail(WithError("Couldn't open upgrade file ", path_, errno));

    // Start at the inner header: its first 112 bytes open the digest stream.
    off_t header_offset = static_cast<off_t>(data_offsets_[index]) - kHeaderSize;
    if (::lseek(container.get(), header_offset, SEEK_SET) == static_cast<off_t>(-1)) {
        return Fail(WithError("Unable to find internal file in ", path_, errno));
    }
    if (!ReadExactly(container.get(), buffer_.data(), kHeaderSize)) {
        return Fail("Error reading internal file to extract");
    }
    MD5_CTX context;
    MD5_Init(&context);
    MD5_Update(&context, buffer_.data(), kDigestOffset);

    // A fresh file of our own: whatever another user left at this path (a
    // link, a file they can still write through an open descriptor) goes.
    ::unlink(destination.c_str());
    // O_EXCL with O_NOFOLLOW refuses any file or link that reappears between the unlink and this
    // open. The copy is created with mode 0755.
    UniqueFd output(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
    if (!output.valid()) {
        return Fail(WithError("Couldn't open extraction file ", destination, errno));
    }

    for (unsigned int remaining = record.FileSize(); remaining > 0;) {
        ssize_t got = ::read(container.get(), buffer_.data(), std::min(remaining, kBufferSize));
        // Zero means the container ended before the recorded size.
        if (got <= 0) return Fail("Error reading internal file to extract");
        int err = 0;
        if (!WriteAll(output.get(), buffer_.data(), static_cast<std::size_t>(got), err)) {
            return Fail(WithError("Couldn't write extraction file ", destination, err));
        }
        MD5_Update(&context, buffer_.data(), static_cast<std::size_t>(got));
        remaining -= static_cast<unsigned int>(got);
    }
    // Taken before the close, so the caller receives the attributes of the copy as written.
    struct stat written {};
    if (::fstat(output.get(), &written) != 0) {
        return Fail(WithError("Couldn't write extraction file ", destination, errno));
    }
    if (::close(output.Release()) != 0) {  // a failed close can mean lost data
        return Fail(WithError("Couldn't write extraction file ", destination, errno));
    }

    Digest digest{};
    MD5_Final(digest.data(), &context);
    // Checked only after the whole copy is written, so a mismatch deletes the destination.
    if (!record.ValidateMD5Hash(digest.data(), kDigestSize)) {
        ::unlink(destination.c_str());
        return Fail("Inner header MD5 check failed");
    }
    if (extracted != nullptr) *extracted = written;
    return true;
}

}  // namespace zel::upgradeFile
