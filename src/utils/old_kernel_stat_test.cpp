/*
 * Tests FstatatOnOldKernels by handing it fake fstatat functions that record every call in a
 * global list. One fake refuses any flag but AT_SYMLINK_NOFOLLOW with EINVAL, as the old kernel
 * does; the other passes everything through. The fallback's answers are compared with the host's
 * own fstat and stat. The recorded calls show what the retry asked for, and that calls with other
 * answers or path forms are not retried. SetUp empties the list, so call counts hold per test.
 */
#include "utils/old_kernel_stat.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace zel::upgrader::utils {
namespace {

using zel::test::TempDir;
using zel::test::WriteFile;

// One recorded fstatat call; the path is copied into a string so it outlives the caller's buffer.
struct Call {
    int dirfd;
    std::string path;
    int flags;
};
// Global because the fakes are passed as plain function pointers (FstatatCall) and cannot capture
// state.
std::vector<Call> calls;

// fstatat as Linux 2.6.35 answers it: any flag but AT_SYMLINK_NOFOLLOW is
// refused with EINVAL.
int OldKernelFstatat(int dirfd, char const* path, void* buf, int flags) {
    calls.push_back({dirfd, path, flags});
    // AT_EMPTY_PATH is refused here, so an fstat-style first call fails and the fallback must
    // retry; a call with flags 0 is answered by the real fstatat.
    if ((flags & ~AT_SYMLINK_NOFOLLOW) != 0) {
        errno = EINVAL;
        return -1;
    }
    return fstatat(dirfd, path, static_cast<struct stat*>(buf), flags);
}

int CurrentKernelFstatat(int dirfd, char const* path, void* buf, int flags) {
    calls.push_back({dirfd, path, flags});
    return fstatat(dirfd, path, static_cast<struct stat*>(buf), flags);
}

class OldKernelStat : public ::testing::Test {
  protected:
    void SetUp() override { calls.clear(); }

    // fstat through the fallback on the old kernel, checked against the
    // machine's own fstat of the same descriptor.
    void ExpectSameAsFstat(int fd) {
        struct stat expected {};
        ASSERT_EQ(fstat(fd, &expected), 0);
        struct stat got {};
        // The first call is the refused "" with AT_EMPTY_PATH; success can only come from the
        // retry.
        ASSERT_EQ(FstatatOnOldKernels(OldKernelFstatat, fd, "", &got, AT_EMPTY_PATH), 0)
            << std::strerror(errno);
        EXPECT_EQ(got.st_dev, expected.st_dev);
        EXPECT_EQ(got.st_ino, expected.st_ino);
        EXPECT_EQ(got.st_mode, expected.st_mode);
        EXPECT_EQ(got.st_size, expected.st_size);
        // Exactly two calls: the refused original and one retry of the /proc/self/fd link,
        // followed (flags 0).
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].path, "/proc/self/fd/" + std::to_string(fd));
        EXPECT_EQ(calls[1].flags, 0);
    }

    TempDir dir_;
};

TEST_F(OldKernelStat, FstatOfFilesDirectoriesAndDeletedFiles) {
    WriteFile(dir_ / "file", "twelve bytes");
    int file = open((dir_ / "file").c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    ExpectSameAsFstat(file);

    calls.clear();
    // The descriptor stays open after unlink, so the fallback must still reach the same inode.
    ASSERT_EQ(unlink((dir_ / "file").c_str()), 0);
    ExpectSameAsFstat(file);  // the link names "file (deleted)", stat still reaches it
    close(file);

    calls.clear();
    int directory = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    ExpectSameAsFstat(directory);
    close(directory);
}

TEST_F(OldKernelStat, CurrentDirectoryAndClosedDescriptor) {
    struct stat expected {};
    ASSERT_EQ(stat(".", &expected), 0);
    struct stat got {};
    // For AT_FDCWD the retry stats "." instead of a /proc/self/fd link.
    ASSERT_EQ(FstatatOnOldKernels(OldKernelFstatat, AT_FDCWD, "", &got, AT_EMPTY_PATH), 0);
    EXPECT_EQ(got.st_ino, expected.st_ino);

    int fd = open(dir_.path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Once closed, the number names no open descriptor, and the fallback must give -1 with EBADF.
    close(fd);
    errno = 0;
    EXPECT_EQ(FstatatOnOldKernels(OldKernelFstatat, fd, "", &got, AT_EMPTY_PATH), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(OldKernelStat, OtherAnswersAndPathFormsAreLeftAlone) {
    WriteFile(dir_ / "file", "x");
    struct stat got {};
    // A kernel that knows AT_EMPTY_PATH answers by itself.
    int fd = open((dir_ / "file").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The first call succeeds, so nothing is retried.
    EXPECT_EQ(FstatatOnOldKernels(CurrentKernelFstatat, fd, "", &got, AT_EMPTY_PATH), 0);
    close(fd);
    EXPECT_EQ(got.st_size, 1);
    // Paths: the answer stands, failures included.
    EXPECT_EQ(FstatatOnOldKernels(OldKernelFstatat, AT_FDCWD, (dir_ / "file").c_str(), &got, 0), 0);
    errno = 0;
    EXPECT_EQ(FstatatOnOldKernels(OldKernelFstatat, AT_FDCWD, (dir_ / "none").c_str(), &got, 0),
              -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    // A non-empty path refused with EINVAL is passed back as it is: only the empty path is
    // retried.
    EXPECT_EQ(FstatatOnOldKernels(OldKernelFstatat, AT_FDCWD, (dir_ / "file").c_str(), &got,
                                  AT_EMPTY_PATH),
              -1);
    EXPECT_EQ(errno, EINVAL);
    // Four invocations in this test, four calls: each answered by its first call.
    EXPECT_EQ(calls.size(), 4u) << "no call retried";
}

}  // namespace
}  // namespace zel::upgrader::utils
