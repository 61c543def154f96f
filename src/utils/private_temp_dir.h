// A directory of our own under /tmp for the scratch files that tools and
// shell redirections write as root. Fixed names directly in /tmp could be
// pre-placed as links by anyone; names inside a fresh mkdtemp directory
// cannot. Used by the flash access and the partition checks.
#pragma once

#include <string>

namespace zel::upgrader::utils {

class PrivateTempDir {
  public:
    PrivateTempDir() = default;
    /// Removes the directory and whatever is left in it, unless Keep() was called.
    ~PrivateTempDir();
    PrivateTempDir(PrivateTempDir const&) = delete;
    PrivateTempDir& operator=(PrivateTempDir const&) = delete;

    /// Creates "/tmp/<prefix>.XXXXXX" with mode 0700. False when it could not
    /// be made; path() is empty then.
    bool Create(std::string const& prefix);
    std::string const& path() const { return path_; }
    /// path() + "/" + name.
    std::string File(std::string const& name) const { return path_ + "/" + name; }
    /// Leaves the directory and its files in place for good.
    void Keep() { kept_ = true; }

  private:
    std::string path_;
    bool kept_ = false;
};

}  // namespace zel::upgrader::utils
