// MTD checks against attribute fixtures under the sandbox's /sys/class/mtd/.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "log_capture.h"
#include "mtd_fixture.h"
#include "test_support.h"
#include "utils/mtd_validation.h"

namespace zel::upgrader::utils {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

// The path ends in a slash so attribute names append directly, giving /sys/class/mtd/mtd3/size and
// the other paths the expected log lines spell out.
constexpr char kDir[] = "/sys/class/mtd/mtd3/";

class MtdValidationSandboxTest : public ::testing::Test {
  protected:
    // Starts each test from cleared records; the case loop clears them again after writing
    // fixtures.
    void SetUp() override { test::ClearRecords(); }

    /// Writes the attributes that are given; a missing one stays absent.
    static void Attributes(std::optional<std::string> const& name,
                           std::optional<std::string> const& size,
                           std::optional<std::string> const& type) {
        // Removing the whole class directory means no attribute survives from an earlier case, so
        // a std::nullopt argument really leaves the file absent.
        test::RemoveTree("/sys/class/mtd");
        test::MakeDirs(kDir);
        if (name) test::WriteFile(std::string(kDir) + "name", *name);
        if (size) test::WriteFile(std::string(kDir) + "size", *size);
        if (type) test::WriteFile(std::string(kDir) + "type", *type);
    }

    /// The syslog errors that mirror the log lines.
    static Lines AsSyslogErrors(Lines const& lines) {
        Lines errors;
        // Each logged line is expected at syslog with an "err " prefix: "failed to validate mtd
        // mtd3size" becomes "err failed to validate mtd mtd3size".
        for (auto const& line : lines) errors.push_back("err " + line);
        return errors;
    }

    // Holds the upgrade-log lines; cleared per case so lines() shows only that case's output.
    test::LogCapture log_;
};

// Each case rewrites the attribute files and then checks the result, the log lines and the
// matching syslog errors. The wrong-name case has no size or type files, yet logs only the name
// failure, which shows the order: name, then size, then type.
TEST_F(MtdValidationSandboxTest, ChecksNameThenSizeThenType) {
    std::string const open_size = "Unable to open device path: /sys/class/mtd/mtd3/size";
    std::string const empty_type = "Unsuccessful read from /sys/class/mtd/mtd3/type";
    struct Case {
        char const* what;
        std::optional<std::string> name, size, type;
        unsigned int expected_size;
        bool exact;
        bool result;
        Lines logged;
    } const cases[] = {
        {"all match", "kernel\n", "8388608\n", "nand\n", 8388608, true, true, {}},
        {"larger than the minimum", "kernel\n", "8388608\n", "nand\n", 4194304, false, true, {}},
        {"not the exact size",
         "kernel\n",
         "8388608\n",
         "nand\n",
         4194304,
         true,
         false,
         {"failed to validate mtd mtd3size"}},
        {"below the minimum",
         "kernel\n",
         "4194304\n",
         "nand\n",
         8388608,
         false,
         false,
         {"failed to validate mtd mtd3size"}},
        {"minimum 0 takes any readable size", "kernel", "no digits", "nand", 0, false, true, {}},
        {"digits up to the first other character",
         "kernel",
         " 4096kB",
         "nand",
         4096,
         true,
         true,
         {}},
        // strtoul saturates on the device, where unsigned long has 32 bits.
        {"beyond 32 bits", "kernel", "8589934592", "nand", 4294967295u, true, true, {}},
        {"trailing blank in the name",
         "kernel \n",
         "8388608\n",
         "nand\n",
         8388608,
         true,
         false,
         {"failed to validate mtd mtd3name"}},
        {"name in another case",
         "Kernel\n",
         "8388608\n",
         "nand\n",
         8388608,
         true,
         false,
         {"failed to validate mtd mtd3name"}},
        // A wrong name stops before the size and type are read at all.
        {"wrong name, nothing else there",
         "rootfs\n",
         std::nullopt,
         std::nullopt,
         0,
         false,
         false,
         {"failed to validate mtd mtd3name"}},
        {"type after name and size passed",
         "kernel\n",
         "8388608\n",
         "nor\n",
         8388608,
         true,
         false,
         {"failed to validate mtd mtd3type"}},
        {"missing size",
         "kernel\n",
         std::nullopt,
         "nand\n",
         0,
         false,
         false,
         {open_size, "failed to validate mtd mtd3size"}},
        {"empty type",
         "kernel\n",
         "8388608\n",
         "",
         0,
         false,
         false,
         {empty_type, "failed to validate mtd mtd3type"}},
        {"missing device",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         0,
         false,
         false,
         {"Unable to open device path: /sys/class/mtd/mtd3/name",
          "failed to validate mtd mtd3name"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Attributes(c.name, c.size, c.type);
        // Clearing after Attributes, not before, keeps any messages from writing the fixtures out
        // of the comparison.
        test::ClearRecords();
        log_.Clear();
        // Name "kernel" and type "nand" are fixed; only the size expectation varies. With exact
        // false the size is a minimum, so 8388608 passes against 4194304 but fails when exact is
        // true. " 4096kB" reads as 4096, and 8589934592 is expected to read as 4294967295.
        EXPECT_EQ(ValidateMTD("mtd3", "kernel", c.expected_size, c.exact, "nand"), c.result);
        EXPECT_EQ(log_.lines(), c.logged);
        // As many syslog messages are fetched as lines were logged, so two-line cases such as
        // "missing size" need the open error and the validation failure, in that order.
        EXPECT_EQ(test::SyslogMessages(c.logged.size()), AsSyslogErrors(c.logged));
    }
}

TEST_F(MtdValidationSandboxTest, ReaderTakesOneBoundedReadUpToNulAndNewline) {
    std::string const path = "/sys/class/mtd/mtd0/name";
    struct Case {
        std::string content;
        char const* value;
    } const cases[] = {
        {"nand0\n", "nand0"},
        {"two\nlines\n", "two"},
        {"nul\0after"s, "nul"},
        {"no newline", "no newline"},
        {"\n", ""},
        {std::string(128, 'a') + "bc", nullptr},  // only the first 128 bytes
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.content);
        test::WriteFile(path, c.content);
        std::string value = "preset";
        EXPECT_TRUE(ReadStringFromSysFSHandle(path, value));
        EXPECT_EQ(value, c.value ? std::string(c.value) : std::string(128, 'a'));
    }
    EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(MtdValidationSandboxTest, ReaderFailureLeavesTheValueAlone) {
    test::WriteFile("/sys/class/mtd/mtd0/empty", "");
    std::string value = "preset";
    EXPECT_FALSE(ReadStringFromSysFSHandle("/sys/class/mtd/mtd0/empty", value));
    EXPECT_FALSE(ReadStringFromSysFSHandle("/sys/class/mtd/mtd9/name", value));
    EXPECT_EQ(value, "preset");
    Lines const expected = {"Unsuccessful read from /sys/class/mtd/mtd0/empty",
                            "Unable to open device path: /sys/class/mtd/mtd9/name"};
    EXPECT_EQ(log_.lines(), expected);
    EXPECT_EQ(test::SyslogMessages(2), AsSyslogErrors(expected));
}

}  // namespace
}  // namespace zel::upgrader::utils
