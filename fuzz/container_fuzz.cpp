// Arbitrary bytes as a container file on disk: whatever the reader accepts
// must agree with the bytes themselves, and every inner file it lists must
// extract to exactly the bytes at its offset.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <fcntl.h>
#include <openssl/md5.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "container/upgrade_file.h"
#include "log/upgrade_log.h"

namespace {

using zel::upgradeFile::InnerFile;
using zel::upgradeFile::UpgradeFile;

// Each input is written to g_container in a private mkdtemp directory made once in
// LLVMFuzzerInitialize, so every run overwrites the same file; g_extracted is likewise reused by
// every ExtractFile call.
std::string g_container;
std::string g_extracted;

bool DiscardLog(std::string const&) { return true; }

// Traps rather than asserting, so a failed condition is reported as a crash with its input even in
// builds with NDEBUG defined.
void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Loops because write may store fewer bytes than asked; an empty input gives an empty file, since
// the loop never runs for size 0.
void WriteWhole(std::string const& path, uint8_t const* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Check(fd >= 0);
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        Check(n > 0);
        done += static_cast<size_t>(n);
    }
    close(fd);
}

std::string ReadWhole(std::string const& path) {
    std::string content;
    int fd = open(path.c_str(), O_RDONLY);
    Check(fd >= 0);
    char buffer[4096];
    // Stops at end of file (read returns 0) or at the first error, keeping whatever was read until
    // then.
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, n);
    close(fd);
    return content;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader's log lines must never reach the device log path.
    zel::upgrader::utils::SetLogSink(&DiscardLog);
    // An unset or empty TMPDIR falls back to /tmp.
    char const* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/zel-container-fuzz.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    Check(mkdtemp(buffer.data()) != nullptr);
    g_container = std::string(buffer.data()) + "/ud.bin";
    g_extracted = std::string(buffer.data()) + "/extracted";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    WriteWhole(g_container, data, size);
    UpgradeFile reader;
    bool ok = reader.ParseFile(g_container);
    // Success and Valid must agree, and a rejected file must always carry a message.
    Check(ok == reader.Valid());
    Check(ok || !reader.ErrorMessage().empty());
    size_t const count = reader.InnerFileCount();
    Check(reader.DataOffsets().size() == count);
    Check(!ok || count >= 1);

    // The region before the first inner header is 128 bytes, and every inner file has its own
    // 128-byte header before its data; e.g. sizes 10 and 20 give offsets 256 and 394.
    uint64_t end = 128;
    for (size_t k = 0; k < count; ++k) {
        InnerFile const& inner = *reader.InnerFileAt(k);
        uint64_t offset = reader.DataOffsets()[k];
        Check(offset == end + 128);
        end = offset + inner.FileSize();
        Check(end <= size);
        Check(std::memcmp(data + offset - 128, "\xF1\xE2\xD3\xC4", 4) == 0);

        unsigned char digest[16];
        MD5_CTX context;
        MD5_Init(&context);
        // The stored digest covers the first 112 of the inner header's 128 bytes followed by the
        // file's data.
        MD5_Update(&context, data + offset - 128, 112);
        MD5_Update(&context, data + offset, inner.FileSize());
        MD5_Final(digest, &context);
        Check(std::memcmp(digest, inner.InnerDigest().data(), 16) == 0);

        Check(reader.ExtractFile(static_cast<unsigned int>(k), g_extracted));
        Check(ReadWhole(g_extracted) ==
              std::string(reinterpret_cast<char const*>(data + offset), inner.FileSize()));
    }
    if (ok) {
        // For an accepted file the outer header's size must equal the sum of the inner sizes: two
        // files of 10 and 20 bytes end at 128 * 3 + 30 = 414, so FileSize must be 30.
        Check(end == 128 * (count + 1) + uint64_t{reader.Header().FileSize()});
    }
    // Index count is one past the last inner file, so this must fail even when no inner file was
    // listed.
    Check(!reader.ExtractFile(static_cast<unsigned int>(count), g_extracted));
    Check(reader.ErrorMessage() == "Invalid offset");
    return 0;
}
