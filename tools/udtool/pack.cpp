/*
 * Packs input files into an upgrade container. PackContainer checks the header texts, measures the
 * inputs and refuses inner files the router's reader would never list. It then encodes the outer
 * header and streams each input behind its inner header into a temporary file beside the output.
 * Each inner digest is computed over the header's leading bytes and the data as they are copied,
 * and each header is written after its data. The temporary file is given its final mode, synced,
 * closed and renamed over the output; on any earlier return TemporaryFile's destructor removes it,
 * so the output is left as it was.
 */
#include "udtool/pack.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <fcntl.h>
#include <openssl/md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "utils/unique_fd.h"

namespace zel::udtool {
namespace {

using zel::upgradeFile::EncodeInnerHeader;
using zel::upgradeFile::EncodeOuterHeader;
using zel::upgradeFile::HeaderBytes;
using zel::upgradeFile::kDigestOffset;
using zel::upgradeFile::kHeaderSize;
using zel::upgradeFile::kInnerNameWidth;
using zel::upgrader::utils::UniqueFd;

// Every size and offset in the container is 32-bit, so the whole file, headers included, must stay
// at or below this.
constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
/// A workstation tool: larger chunks than the router's reader uses.
constexpr std::size_t kChunk = 1 << 16;

std::string SystemError(std::string const& what, std::string const& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

// Writes at an explicit offset with pwrite, so the descriptor's file position is never used, and
// loops over short writes. A zero-byte write sets errno to EIO so the caller's SystemError has a
// reason to print.
bool WriteAll(int fd, unsigned char const* bytes, std::size_t length, off_t offset) {
    while (length > 0) {
        ssize_t written = ::pwrite(fd, bytes, length, offset);
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

/// The half-written container: removed unless it was published.
class TemporaryFile {
  public:
    // The temporary name sits in the output's own directory, so the final rename stays within one
    // file system; mkstemp fills in the six X's and opens the file.
    explicit TemporaryFile(std::string const& beside) : path_(beside + ".XXXXXX") {
        fd_ = UniqueFd(::mkstemp(path_.data()));
        // Clearing the path on failure keeps the destructor from unlinking a file that was never
        // created.
        if (!fd_.valid()) path_.clear();
    }
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(TemporaryFile const&) = delete;
    TemporaryFile& operator=(TemporaryFile const&) = delete;

    int fd() const { return fd_.get(); }
    bool valid() const { return fd_.valid(); }
    std::string const& path() const { return path_; }
    int Release() { return fd_.Release(); }
    // Called after the rename: the path now names the published output, which the destructor must
    // not remove.
    void Published() { path_.clear(); }

  private:
    std::string path_;
    UniqueFd fd_;
};

struct Input {
    std::string path;
    std::uint32_t size = 0;
};

// Stats every input and totals the outer header plus one header and the data per input; the
// outputs are assigned only when all inputs pass. Example, with the 128-byte headers the tests lay
// out: a 4294967040-byte input gives 128 + 128 + 4294967040 = 4294967296, one over kLimit, and is
// refused.
bool MeasureInputs(std::vector<std::string> const& paths, std::vector<Input>& inputs,
                   std::uint32_t& data_size, std::string& error) {
    if (paths.empty()) {
        error = "no input files: a container holds at least one inner file";
        return false;
    }
    std::uint64_t total = kHeaderSize;
    std::uint64_t data = 0;
    std::vector<Input> measured;
    for (auto const& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            error = SystemError("cannot read", path, errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = path + " is not a regular file";
            return false;
        }
        // Sizes are measured once here; AppendInner later refuses an input whose size changed
        // since.
        auto size = static_cast<std::uint64_t>(st.st_size);
        data += size;
        total += kHeaderSize + size;
        if (total > kLimit) {
            error = "the container would exceed 4294967295 bytes at " + path +
                    ": its sizes and offsets are 32-bit";
            return false;
        }
        measured.push_back({path, static_cast<std::uint32_t>(size)});
    }
    inputs = std::move(measured);
    // Cannot overflow: data never exceeds total, which was checked against kLimit.
    data_size = static_cast<std::uint32_t>(data);
    return true;
}

/// Copies one input behind its inner header; the header, with the digest
/// of its first 112 bytes and the data, is written last at `offset`.
bool AppendInner(int out, Input const& input, off_t& offset, std::vector<unsigned char>& buffer,
                 std::string const& out_path, std::string& error) {
    // Encoded with zeros before the size and the cut name; the digest bytes are filled in only
    // after the data has been hashed.
    HeaderBytes header{};
    if (!EncodeInnerHeader({0, 0, input.size, InnerNameFor(input.path)}, header)) {
        error = "cannot encode the inner header of " + input.path;
        return false;
    }
    UniqueFd in(::open(input.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        error = SystemError("cannot open", input.path, errno);
        return false;
    }
    MD5_CTX context;
    MD5_Init(&context);
    // The digest covers the header bytes before the digest field, then the data, in that order.
    MD5_Update(&context, header.data(), kDigestOffset);
    // Data goes right after the header slot, and the header is written once the digest is known.
    // Example: a first inner header at 128 puts its data at 256, and 17 bytes leave the next
    // header at 273.
    off_t data_offset = offset + kHeaderSize;
    std::uint64_t copied = 0;
    for (;;) {
        ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            error = SystemError("cannot read", input.path, errno);
            return false;
        }
        if (got == 0) break;
        copied += static_cast<std::uint64_t>(got);
        // A file that grew since MeasureInputs stops here without writing the extra chunk; the
        // size check below then fails.
        if (copied > input.size) break;
        MD5_Update(&context, buffer.data(), static_cast<std::size_t>(got));
        if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(got), data_offset)) {
            error = SystemError("cannot write", out_path, errno);
            return false;
        }
        data_offset += got;
    }
    // Also catches a file that shrank: the read hit end of file early.
    if (copied != input.size) {
        error = input.path + " changed size while being packed";
        return false;
    }
    MD5_Final(&header[kDigestOffset], &context);
    if (!WriteAll(out, header.data(), header.size(), offset)) {
        error = SystemError("cannot write", out_path, errno);
        return false;
    }
    // The next inner header starts where this data ended.
    offset = data_offset;
    return true;
}

struct HeaderText {
    char const* what;
    std::string const* value;
};

/// The first header text the router would log with a control character in it.
bool RefuseControlCharacters(zel::upgradeFile::OuterHeaderFields const& fields,
                             std::string& error) {
    // Checked in this order, so the error names the first field, and within it the first byte,
    // that holds a control character.
    HeaderText const texts[] = {
        {"the upgrade name", &fields.upgrade_name},
        {"the release name", &fields.release_name},
        {"the file date", &fields.file_date},
        {"auxiliary text 1", &fields.auxiliary_text1},
        {"auxiliary text 2", &fields.auxiliary_text2},
    };
    for (auto const& text : texts) {
        std::size_t const at = FirstControlCharacter(*text.value);
        if (at == std::string::npos) continue;
        // Room for a backslash, an x, two hex digits and the terminating NUL.
        char shown[5];
        std::snprintf(shown, sizeof shown, "\\x%02x",
                      static_cast<unsigned char>((*text.value)[at]));
        // The byte position is 1-based: a line feed right after "ZEL 2.0", at index 7, is reported
        // as byte 8.
        error = std::string(text.what) + " holds a control character (" + shown + " at byte " +
                std::to_string(at + 1) +
                "): the router writes it into its upgrade log as it is, where it would break "
                "lines or forge new ones";
        return false;
    }
    return true;
}

/// Refuses inputs the router's reader would never list.
bool RefuseUnlistedInputs(std::vector<Input> const& inputs, std::string& error) {
    std::vector<std::uint32_t> sizes;
    for (auto const& input : inputs) sizes.push_back(input.size);
    // Example: sizes 17, 5000, 0 add up to 5017 after the second input, so listed is 2 and the
    // empty third input is refused as inner file 2.
    std::size_t const listed = InnerFilesListed(sizes);
    if (listed == inputs.size()) return true;
    // listed is at least 1 here because MeasureInputs has already refused an empty list, so listed
    // - 1 below cannot wrap.
    std::size_t const last = inputs.size() - 1;
    std::string names;
    for (std::size_t k = listed; k <= last; ++k) names += (k > listed ? ", " : "") + inputs[k].path;
    std::string const which = listed == last ? "inner file " + std::to_string(listed) + " (" +
                                                   names + ") is empty and no data follows it"
                                             : "inner files " + std::to_string(listed) + " to " +
                                                   std::to_string(last) + " (" + names +
                                                   ") are empty and no data follows them";
    error = which + ": the router's reader stops after inner file " + std::to_string(listed - 1) +
            ", where the data sizes add up, so it could never extract " +
            (listed == last ? "it" : "them") + " (\"Invalid offset\")";
    return false;
}

}  // namespace

// Sums in 64 bits, so adding 32-bit sizes cannot wrap. All-zero sizes list only the first file,
// because the sum equals the total of 0 at once.
std::size_t InnerFilesListed(std::vector<std::uint32_t> const& sizes) {
    std::uint64_t total = 0;
    for (std::uint32_t size : sizes) total += size;
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        sum += sizes[k];
        if (sum == total) return k + 1;
    }
    // Reached only for an empty list, giving 0; for any other list the last step's sum equals the
    // total.
    return sizes.size();
}

std::size_t FirstControlCharacter(std::string const& text) {
    for (std::size_t k = 0; k < text.size(); ++k) {
        unsigned char const c = static_cast<unsigned char>(text[k]);
        // Casting to unsigned char keeps bytes of 0x80 and above, such as UTF-8, from reading as
        // negative and counting as control characters.
        if (c < 0x20 || c == 0x7F) return k;
    }
    return std::string::npos;
}

std::string InnerNameFor(std::string const& path) {
    auto slash = path.rfind('/');
    // A path ending in '/' gives an empty name.
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Cuts by bytes, so a multi-byte character may be split at the width.
    return name.substr(0, kInnerNameWidth);
}

bool PackContainer(PackRequest const& request, std::string& error) {
    std::vector<Input> inputs;
    // A copy, because data_size is filled in from the inputs rather than taken from the request.
    zel::upgradeFile::OuterHeaderFields fields = request.header;
    // Short-circuit order matters: the texts are checked before any input is touched, and
    // RefuseUnlistedInputs needs the list that MeasureInputs fills.
    if (!RefuseControlCharacters(fields, error) ||
        !MeasureInputs(request.inputs, inputs, fields.data_size, error) ||
        !RefuseUnlistedInputs(inputs, error)) {
        return false;
    }
    HeaderBytes outer{};
    // Runs after MeasureInputs so the encoded header carries the data size.
    if (!EncodeOuterHeader(fields, outer)) {
        error = "a header text is longer than its field";
        return false;
    }

    // From here every early return destroys temp, which unlinks the partial file.
    TemporaryFile temp(request.output);
    if (!temp.valid()) {
        error = SystemError("cannot create a temporary file beside", request.output, errno);
        return false;
    }
    if (!WriteAll(temp.fd(), outer.data(), outer.size(), 0)) {
        error = SystemError("cannot write", temp.path(), errno);
        return false;
    }
    off_t offset = kHeaderSize;
    // One buffer reused for every input.
    std::vector<unsigned char> buffer(kChunk);
    for (auto const& input : inputs) {
        if (!AppendInner(temp.fd(), input, offset, buffer, temp.path(), error)) return false;
    }

    // umask can only be read by setting it, so it is set to 0 and at once restored. mkstemp
    // creates the file as 0600; with a mask of 022, fchmod makes it 0644, as a newly created file
    // would be.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // Synced before the rename so the published name never points at data not yet on disk. Release
    // hands the descriptor over so close runs here, its error is reported and it is not closed
    // twice.
    if (::fchmod(temp.fd(), 0644 & ~mask) != 0 || ::fsync(temp.fd()) != 0 ||
        ::close(temp.Release()) != 0) {
        error = SystemError("cannot write", temp.path(), errno);
        return false;
    }
    // rename replaces an existing output in one step, so the output path holds either the old
    // container or the new one.
    if (::rename(temp.path().c_str(), request.output.c_str()) != 0) {
        error = SystemError("cannot rename the finished container to", request.output, errno);
        return false;
    }
    // Must follow the successful rename; before it, the destructor has to remove the temporary
    // file.
    temp.Published();
    return true;
}

}  // namespace zel::udtool
