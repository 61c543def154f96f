// udtool check over containers of every kind the router decides about: one
// container per finding, each through the router's own reader, and the
// command's output and exit status. In the sandbox: the reader logs through
// the upgrade log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "container/container_format.h"
#include "log_capture.h"
#include "test_support.h"
#include "udtool/check.h"
#include "udtool/elf_fixture.h"
#include "udtool/udtool.h"

namespace zel::udtool {
namespace {

using zel::test::TempDir;
using zel::test::WriteFile;
namespace format = zel::upgradeFile;

// Byte sizes; the size finding fails at exactly 20 MiB (20971520) and passes one byte past it, as
// the cases below expect.
constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t k20MiB = 20 * kMiB;

std::string ReadAll(std::string const& path) { return zel::test::ReadFile(path); }

// Adds bytes after the current end and keeps what is there, which is how data gets placed after
// the last inner file.
void Append(std::string const& path, std::string const& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Replaces bytes in place at `offset` and does not truncate, so the container keeps its length;
// there is no O_CREAT, so the file must already exist.
void Overwrite(std::string const& path, std::size_t offset, std::string const& bytes) {
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Creates or empties the file, then extends it with truncate, which leaves a hole: a 22 MiB or 80
// MiB image takes next to no disk and reads back as zero bytes.
void SparseFile(std::string const& path, std::uint64_t size) {
    WriteFile(path, "");
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
}

// Gives the raw MD5 digest through OpenSSL's one-shot EVP_Digest, not hex, so it can be copied
// straight into a header's digest field.
std::string Md5(std::string const& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

std::string Bytes(format::HeaderBytes const& header) {
    return std::string(header.begin(), header.end());
}

// Each test gets a fresh TempDir holding the default inputs; the root file system image is written
// by Pack itself.
class CheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile(kernel_, "zel kernel 2.6.35.3");
        WriteFile(boot_, "zel boot loader");
        // Mode 0755 so the validator is executable; its 17 bytes are the first part of the staging
        // sums the checks print.
        WriteFile(validator_, "#!/bin/sh\nexit 0\n", 0755);
        // 26 bytes; together with the 17-byte validator this gives the 43 staging bytes that the
        // JSON output expects.
        WriteFile(database_, "zel-filesystem-db 2.0.1.4\n");
    }

    /// The inputs of a container for the router, with `validator` as inner
    /// file 3; the root file system image (inner file 2) is sized later.
    std::vector<std::string> Standard(std::string const& validator) const {
        return {kernel_, boot_, rootfs_, validator, database_};
    }

    /// Packs `inputs` as `name`, with the root file system image sized so
    /// that the container is `total` bytes long.
    std::string Pack(std::string const& name, std::vector<std::string> const& inputs,
                     std::uint64_t total = 22 * kMiB) {
        // One outer header plus one inner header per input, plus the bytes of every input except
        // the root file system image, whose size is what is being chosen. Five inputs give six
        // headers.
        std::uint64_t fixed = format::kHeaderSize * (inputs.size() + 1);
        for (auto const& input : inputs) {
            if (input != rootfs_) fixed += ReadAll(input).size();
        }
        // total must exceed fixed, or the unsigned subtraction wraps; the image is rewritten on
        // every call, so each Pack sizes it afresh.
        SparseFile(rootfs_, total - fixed);
        std::vector<std::string> args = {"pack",     "-o",   dir_ / name, "--version", "2",
                                         "--name",   kName,  "--release", "2.0.1.4",   "--date",
                                         "20261201", "--id", "20104"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        std::ostringstream out, err;
        // EXPECT rather than ASSERT, so a failed pack still reports stderr and returns the path,
        // and the case then fails at CheckContainer.
        EXPECT_EQ(RunUdtool(args, out, err), 0) << err.str();
        return dir_ / name;
    }

    /// A validator of its own, to pack as inner file 3.
    std::string Validator(std::string const& kind, std::string const& bytes) const {
        // A subdirectory per kind keeps the basename fs-validator for each validator without one
        // overwriting another.
        std::string const path = dir_ / (kind + "/fs-validator");
        WriteFile(path, bytes, 0755);
        return path;
    }

    static constexpr char kName[] = "ZEL 2.0.1.4 upgrade";
    /// Named as an upload of this moment: "ud" and the time.
    std::string const upload_ = "ud" + std::to_string(std::time(nullptr));
    TempDir dir_;
    std::string const kernel_ = dir_ / "zImage";
    std::string const boot_ = dir_ / "u-boot.sb";
    std::string const rootfs_ = dir_ / "rootfs.ubifs";
    std::string const validator_ = dir_ / "fs-validator";
    std::string const database_ = dir_ / "filesystem.db";
};

// Turns a report into "check:level" strings in finding order, so a whole report compares as one
// vector.
std::vector<std::string> Levels(CheckReport const& report) {
    // Indexed by the Level value, so this list must follow the enum order kOk, kInfo, kWarning,
    // kFail, kSkipped.
    char const* const names[] = {"ok", "info", "warn", "fail", "skip"};
    std::vector<std::string> levels;
    for (auto const& f : report.findings) {
        levels.push_back(f.check + ":" + names[static_cast<int>(f.level)]);
    }
    return levels;
}

// The findings for a container the router takes as is: no header or trailing finding, and staging
// only as info.
std::vector<std::string> const kReady = {"name:ok",    "size:ok",      "container:ok", "inner-3:ok",
                                         "inner-4:ok", "validator:ok", "staging:info"};

/// kReady with `check`'s level replaced, or a finding inserted before it.
std::vector<std::string> ReadyBut(std::string const& replaced, std::string const& with,
                                  std::string const& inserted = "") {
    // Example: ReadyBut("size:ok", "size:ok", "name:warn") keeps every entry but puts name:warn
    // between name:ok and size:ok; a `replaced` that is not in kReady leaves the list unchanged.
    std::vector<std::string> levels;
    for (auto const& level : kReady) {
        if (level == replaced) {
            if (!inserted.empty()) levels.push_back(inserted);
            levels.push_back(with);
        } else {
            levels.push_back(level);
        }
    }
    return levels;
}

// Each case builds one container, checks it the way the router reads it, and compares the full
// list of findings; it then looks closer at the one finding the case is about.
TEST_F(CheckTest, EveryFindingOnAContainerThatShowsIt) {
    // Class 2 and machine 62 make the ELF header declare a 64-bit x86-64 program, which the router
    // cannot run.
    std::string const x86 = fixture::BuildElf([] {
        fixture::ElfShape shape;
        shape.elf_class = 2;
        shape.machine = 62;
        return shape;
    }());
    // An ABI tag of 3.2.0 makes the note ask for Linux 3.2.0 or newer, which gives a warning
    // rather than a failure.
    std::string const arm_newer_libc = fixture::BuildElf([] {
        fixture::ElfShape shape;
        shape.abi_tag = {3, 2, 0};
        return shape;
    }());

    struct Case {
        char const* label;
        std::function<std::string()> make;  // the container's path
        std::vector<std::string> levels;    // "check:level" of every finding, in order
        std::string finding;                // the one the case is about, "check:level"
        std::string text;                   // a part of its text
        std::string router_log;             // its router line, exactly
    };
    // Exactly 20 MiB fails and one byte more passes, because the size rule wants more than
    // 20971520 bytes.
    Case const cases[] = {
        {"ready", [&] { return Pack(upload_, Standard(validator_)); }, kReady, "validator:ok",
         "a script for /bin/sh", ""},
        {"name without the upload time", [&] { return Pack("ud20104", Standard(validator_)); },
         ReadyBut("size:ok", "size:ok", "name:warn"), "name:warn",
         "in /tmp/ the upgrade sweeps it away as a stale upload before it searches", ""},
        {"name too long for either directory",
         [&] { return Pack("ud20104-release-2.0.1.4-final", Standard(validator_)); },
         ReadyBut("name:ok", "name:fail"), "name:fail", "is too long",
         "Unable to locate upgrade file"},
        {"name without ud", [&] { return Pack("zel-2.0.1.4.bin", Standard(validator_)); },
         ReadyBut("name:ok", "name:fail"), "name:fail", "does not begin with \"ud\"",
         "Unable to locate upgrade file"},
        {"exactly 20 MiB", [&] { return Pack(upload_, Standard(validator_), k20MiB); },
         ReadyBut("size:ok", "size:fail"), "size:fail", "20971520 bytes, not more than 20971520",
         "Unable to locate upgrade file"},
        {"20 MiB and one byte", [&] { return Pack(upload_, Standard(validator_), k20MiB + 1); },
         kReady, "size:ok", "20971521 bytes, more than 20971520", ""},
        {"one byte changed",
         [&] {
             std::string path = Pack(upload_, Standard(validator_));
             // One byte 5 MiB in falls inside the root file system image, so the reader refuses
             // the container and every later finding is skipped.
             Overwrite(path, 5 * kMiB, "X");
             return path;
         },
         {"name:ok", "size:ok", "container:fail", "inner-3:skip", "inner-4:skip", "validator:skip",
          "staging:skip"},
         "container:fail",
         "does not verify: Inner header MD5 check failed",
         "Unable to parse file: Inner header MD5 check failed"},
        {"no inner file 4",
         [&] {
             // Four inputs leave out the database, so the reader lists inner files 0 to 3 and
             // extracting inner file 4 fails.
             return Pack(upload_, {kernel_, boot_, rootfs_, validator_});
         },
         ReadyBut("inner-4:ok", "inner-4:fail"), "inner-4:fail",
         "missing: the reader lists inner files 0 to 3", "Unable to extract files: Invalid offset"},
        // What an earlier pack wrote for an empty database: its inner header
        // after the end the data size sets.
        {"empty last inner file",
         [&] {
             std::string path = Pack(upload_, {kernel_, boot_, rootfs_, validator_});
             format::HeaderBytes header{};
             // A zero-size inner header named filesystem.db is appended to a four-file container;
             // the outer data size does not count it, so the reader sees trailing bytes rather
             // than a fifth file.
             format::EncodeInnerHeader({0, 0, 0, "filesystem.db"}, header);
             // The digest covers the header's first 112 bytes and goes at kDigestOffset, so the
             // appended header is well formed in itself.
             std::string const digest = Md5(Bytes(header).substr(0, 112));
             std::copy(digest.begin(), digest.end(), header.begin() + format::kDigestOffset);
             Append(path, Bytes(header));
             return path;
         },
         {"name:ok", "size:ok", "container:ok", "trailing:warn", "inner-3:ok", "inner-4:fail",
          "validator:ok", "staging:info"},
         "trailing:warn",
         "128 bytes follow inner file 3",
         ""},
        {"no inner files 3 and 4",
         [&] {
             // Three inputs stop at the root file system image; with no inner file 3 there is
             // nothing for the validator check to read, so it is skipped.
             return Pack(upload_, {kernel_, boot_, rootfs_});
         },
         {"name:ok", "size:ok", "container:ok", "inner-3:fail", "inner-4:fail", "validator:skip",
          "staging:info"},
         "inner-3:fail",
         "missing: the reader lists inner files 0 to 2",
         "Unable to extract files: Invalid offset"},
        {"x86-64 validator", [&] { return Pack(upload_, Standard(Validator("x86", x86))); },
         ReadyBut("validator:ok", "validator:fail"), "validator:fail",
         "a 64-bit ELF program for x86-64", "Unsuccessful firmware upgrade"},
        {"ARM validator for a newer kernel",
         [&] { return Pack(upload_, Standard(Validator("arm", arm_newer_libc))); },
         ReadyBut("staging:info", "staging:info", "validator:warn"), "validator:warn",
         "built for Linux 3.2.0 or newer", ""},
        {"empty validator", [&] { return Pack(upload_, Standard(Validator("empty", ""))); },
         ReadyBut("validator:ok", "validator:fail"), "validator:fail", "empty",
         "Successful firmware upgrade"},
        {"line feed in the upgrade name",
         [&] {
             std::string path = Pack(upload_, Standard(validator_));
             format::OuterHeaderFields fields;
             fields.version = 2;
             // A line feed inside the name splits the router's "Upgrade Name:" log line in two;
             // the header finding quotes that line as the router would write it.
             fields.upgrade_name = "ZEL 2.0.1.4\nForged line";
             fields.release_name = "2.0.1.4";
             fields.file_date = "20261201";
             fields.upgrade_id = 20104;
             // Bytes 88 to 91 of the packed outer header are read as a big-endian word and reused
             // as the data size, so the rewritten header still matches the inner files and only
             // the name differs.
             fields.data_size = format::DecodeBigEndian32(
                 reinterpret_cast<unsigned char const*>(ReadAll(path).substr(88, 4).data()));
             format::HeaderBytes header{};
             format::EncodeOuterHeader(fields, header);
             // The case still expects container:ok, so the header re-encoded here must verify on
             // its own.
             Overwrite(path, 0, Bytes(header));
             return path;
         },
         ReadyBut("inner-3:ok", "inner-3:ok", "header:warn"), "header:warn",
         "the upgrade name holds a control character at byte 12",
         "Upgrade Name: ZEL 2.0.1.4\nForged line"},
        {"bytes after the last inner file",
         [&] {
             std::string path = Pack(upload_, Standard(validator_));
             // Four bytes past the end that the data size sets give a trailing warning but leave
             // the container ready.
             Append(path, "junk");
             return path;
         },
         ReadyBut("inner-3:ok", "inner-3:ok", "trailing:warn"), "trailing:warn",
         "4 bytes follow inner file 4", ""},
        {"staging beyond 50 MiB",
         [&] {
             std::string const big = dir_ / "big.db";
             // A sparse database one byte over 50 MiB makes staging 52428818 bytes with the
             // 17-byte validator; the container is packed to 80 MiB because the default 22 MiB
             // would leave Pack a negative image size.
             SparseFile(big, 50 * kMiB + 1);
             return Pack(upload_, {kernel_, boot_, rootfs_, validator_, big}, 80 * kMiB);
         },
         ReadyBut("staging:info", "staging:warn"), "staging:warn",
         "take 52428818 bytes (17 + 52428801) in /home/tmp (/tmp on routers still on 1.8.8.9): "
         "more "
         "than the 52428800 bytes (50 MiB) of free space",
         ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The container is built inside the loop, so each case packs after the previous container
        // was unlinked; every Pack resizes rootfs_.
        std::string const path = c.make();
        CheckReport report;
        std::string error;
        {
            // The capture lives only as long as CheckContainer runs, so whatever the reader writes
            // to the upgrade log during this call goes into it.
            zel::test::LogCapture log;
            ASSERT_TRUE(CheckContainer(path, report, error)) << error;
        }
        EXPECT_EQ(Levels(report), c.levels);
        // Ready() must agree with the case's list: it is true exactly when no level is fail, and
        // warnings alone do not stop it.
        EXPECT_EQ(report.Ready(), std::none_of(c.levels.begin(), c.levels.end(), [](auto& l) {
                      return l.find(":fail") != std::string::npos;
                  }));
        auto const levels = Levels(report);
        // The case's finding is looked up by its "check:level" string and the first match is used;
        // for name:warn that is the second name finding.
        auto const at = std::find(levels.begin(), levels.end(), c.finding);
        ASSERT_NE(at, levels.end()) << c.finding;
        Finding const& finding = report.findings[at - levels.begin()];
        EXPECT_NE(finding.text.find(c.text), std::string::npos) << finding.text;
        // router_log is compared whole, so an empty expectation means the router logs nothing for
        // that finding.
        EXPECT_EQ(finding.router_log, c.router_log);
        // Removes the container so the next case, packing under the same upload_ name, starts
        // clean.
        unlink(path.c_str());
    }
}

// Exit status is 0 for a ready container, 1 for one that is refused or cannot be read, and 2 for a
// usage error.
TEST_F(CheckTest, CommandOutputAndExitStatus) {
    std::string const ready = Pack(upload_, Standard(validator_));
    // The name zel.bin lacks the ud prefix, so the report is not ready and the command exits with
    // 1.
    std::string const refused = Pack("zel.bin", Standard(validator_));
    auto run = [](std::vector<std::string> const& args) {
        std::ostringstream out, err;
        int status = RunUdtool(args, out, err);
        return std::make_tuple(status, out.str(), err.str());
    };

    auto [status, out, err] = run({"check", ready});
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(out.substr(0, out.find('\n')),
              ready +
                  ": ready: the router picks it up, verifies it, extracts inner files 3 and 4 "
                  "and can start the validator");
    // 23067904 is 768 bytes less than the 23068672-byte container that Pack makes by default.
    EXPECT_NE(out.find("\n  ok    container  verifies: 5 inner files, 23067904 bytes of data; the "
                       "router logs \"Upgrade file size 23067904\"\n"),
              std::string::npos)
        << out;

    std::tie(status, out, err) = run({"check", "--json", refused});
    EXPECT_EQ(status, 1);
    // JSON output must begin with this object: path, ready, staging_bytes 43 (17 for the validator
    // plus 26 for the database), then the findings in check order, with quotes escaped.
    EXPECT_EQ(out.find("{\"path\":\"" + refused +
                       "\",\"ready\":false,\"staging_bytes\":43,"
                       "\"findings\":[{\"check\":\"name\",\"level\":\"fail\",\"text\":\"\\\"zel."
                       "bin\\\" does not begin with \\\"ud\\\": the upgrade file search passes it "
                       "over\",\"router_log\":\"Unable to locate upgrade file\"},"
                       "{\"check\":\"size\",\"level\":\"ok\""),
              0u)
        << out;
    // The findings array and the object close the output, followed by one line feed.
    EXPECT_EQ(out.substr(out.size() - 4), "}]}\n");

    std::tie(status, out, err) = run({"check", "-v", ready});
    // -v writes the reader's Version line to stderr ahead of the result.
    EXPECT_EQ(err.substr(0, err.find('\n')), "Version 2");
    std::tie(status, out, err) = run({"check", dir_ / "missing"});
    EXPECT_EQ(status, 1);
    // A missing path is reported with the system's error text and exit status 1, before any
    // finding is made.
    EXPECT_EQ(err, "udtool check: " + (dir_ / "missing") + ": No such file or directory\n");
    std::tie(status, out, err) = run({"check", dir_.path()});
    EXPECT_EQ(status, 1);
    // A directory is refused as not a regular file, also with exit status 1.
    EXPECT_EQ(err, "udtool check: " + dir_.path() + ": not a regular file\n");
    std::tie(status, out, err) = run({"check"});
    // With no path it is a usage error: status 2 and nothing on stdout.
    EXPECT_EQ(status, 2);
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace zel::udtool
