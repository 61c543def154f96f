/*
 * Reads single sysfs attribute files and checks an MTD device against an expected name, size and
 * type. ValidateMTD reads each attribute through ReadStringFromSysFSHandle, in that order, and
 * returns at the first read failure or mismatch. Each failure is logged to both syslog and the
 * upgrade log. The attribute name is appended to the device with no separator, so "mtd3" failing
 * its size logs "failed to validate mtd mtd3size".
 */
#include "utils/mtd_validation.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "log/upgrade_log.h"
#include "utils/unique_fd.h"

namespace zel::upgrader::utils {
namespace {

constexpr char kMtdClassDir[] = "/sys/class/mtd/";
constexpr std::size_t kAttributeBufferSize = 128;

void ReportError(std::string const& message) {
    syslog(LOG_ERR, "%s\n", message.c_str());
    LogToUpgradeLog(message);
}

bool Fail(std::string const& device, char const* attribute) {
    ReportError("failed to validate mtd " + device + attribute);
    return false;
}

}  // namespace

bool ReadStringFromSysFSHandle(std::string const& path, std::string& value) {
    UniqueFd fd(open(path.c_str(), O_RDONLY));
    if (!fd.valid()) {
        ReportError("Unable to open device path: " + path);
        return false;
    }
    // The buffer is zeroed and filled by a single read of at most 128 bytes. Longer content is cut
    // to 128 bytes.
    char buffer[kAttributeBufferSize] = {};
    ssize_t const count = read(fd.get(), buffer, sizeof buffer);
    // The descriptor is closed right after the read, before any report is written.
    fd.Reset();
    if (count <= 0) {
        ReportError("Unsuccessful read from " + path);
        return false;
    }
    // strnlen stops at the first NUL but never goes past the bytes read, so a full 128-byte read
    // needs no terminator.
    std::string text(buffer, strnlen(buffer, static_cast<std::size_t>(count)));
    std::size_t const newline = text.find('\n');
    if (newline != std::string::npos) text.erase(newline);
    value = text;
    return true;
}

bool ValidateMTD(std::string const& device, std::string const& name, unsigned int size,
                 bool exact_size, std::string const& type) {
    std::string const dir = kMtdClassDir + device;

    std::string value;
    if (!ReadStringFromSysFSHandle(dir + "/name", value) || value != name) {
        return Fail(device, "name");
    }

    if (!ReadStringFromSysFSHandle(dir + "/size", value)) return Fail(device, "size");
    // On the device unsigned long is 32 bits and strtoul saturates there; do
    // the same on wider hosts rather than keep the low bits.
    unsigned long const converted = std::strtoul(value.c_str(), nullptr, 10);
    // For example, "4294967296" converts to 4294967296 on a 64-bit host and is clamped to
    // 4294967295.
    unsigned int const reported =
        converted > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(converted);
    // With exact_size false, a partition reporting 262144 passes a wanted 131072. With exact_size
    // true, the same partition fails.
    if (exact_size ? reported != size : reported < size) return Fail(device, "size");

    if (!ReadStringFromSysFSHandle(dir + "/type", value) || value != type) {
        return Fail(device, "type");
    }
    return true;
}

}  // namespace zel::upgrader::utils
