// UpgradeFile: verifies an upgrade container on disk (outer header, every
// inner header and inner digest, total length) and extracts inner files by
// index. The upgrade sequence parses once and extracts the validator and its
// database; udtool uses it to show, verify and extract containers.
#pragma once

#include <sys/stat.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "container/container_format.h"

namespace zel::upgradeFile {

class UpgradeFile {
  public:
    UpgradeFile() = default;
    explicit UpgradeFile(std::string const& path) : path_(path) {}
    UpgradeFile(UpgradeFile const&) = delete;
    UpgradeFile& operator=(UpgradeFile const&) = delete;

    /// Verifies the container at `path` (the stored path when empty). Every
    /// call starts afresh: the inner files listed afterwards are those this
    /// call verified, so an index always means the same inner file.
    bool ParseFile(std::string const& path);
    bool ParseFile() { return ParseFile(std::string()); }

    /// Writes inner file `index`, as verified by the last parse, to a new
    /// file at `destination` (mode 0755), replacing whatever entry was there.
    /// The copied bytes are hashed again: the container may have changed
    /// since it was parsed, and what is extracted may be run as root.
    /// `extracted`, when given, receives the status of the file written (its
    /// device and inode name that very file), on success only.
    bool ExtractFile(unsigned int index, std::string const& destination,
                     struct stat* extracted = nullptr);

    bool Valid() const { return valid_; }
    std::string const& ErrorMessage() const { return error_; }

    std::string const& Path() const { return path_; }
    UpgradeFileInformation const& Header() const { return header_; }
    /// Verified inner files, in file order.
    std::size_t InnerFileCount() const { return inner_files_.size(); }
    /// Null when `index` is not a verified inner file.
    InnerFile const* InnerFileAt(std::size_t index) const;
    /// Container offset of the first data byte of each verified inner file.
    std::vector<unsigned int> const& DataOffsets() const { return data_offsets_; }

  private:
    /// Every read asks for at most this much: headers and data chunks alike.
    static constexpr unsigned int kBufferSize = 1024;

    bool Fail(std::string message);
    bool ParseInnerFiles(int fd);

    std::string path_;
    UpgradeFileInformation header_;
    std::vector<unsigned int> data_offsets_;
    std::vector<std::unique_ptr<InnerFile>> inner_files_;
    bool valid_ = false;
    std::string error_;
    std::array<unsigned char, kBufferSize> buffer_{};
};

}  // namespace zel::upgradeFile
