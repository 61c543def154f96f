/*
 * Checks a flash region by copying it into a private scratch directory with the flash read
 * helpers, then comparing the copy's lower-case hex SHA-1 with the expected text. NOR copies are
 * hashed as read. NAND copies first pass through a shell head command that cuts them to the
 * requested size. Each path logs its own failure line to the upgrade log and unlinks every copy it
 * made before returning.
 */
#include "checks/partition_hash.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdlib>

#include "checks/sha1.h"
#include "log/upgrade_log.h"
#include "utils/flash.h"
#include "utils/private_temp_dir.h"
#include "utils/shell_quote.h"

namespace zel::upgrader::utils::sha1 {
namespace {

// The copies live in a private directory so that no pre-placed link can
// redirect what the tools and the shell write as root.
constexpr char kScratchPrefix[] = "zelpart";
constexpr char kNorCopyName[] = "tmpNORFile";
constexpr char kNandCopyName[] = "tmpNANDFile";
constexpr char kNandCutName[] = "tmpNANDFile.concat";

}  // namespace

// The size is a byte count for head -c, and both paths are shell-quoted because the shell runs the
// command: size 1000, raw "/tmp/d/raw" and cut "/tmp/d/cut" give "head -c 1000 /tmp/d/raw >
// /tmp/d/cut".
std::string NandCutCommand(std::string const& raw_copy, unsigned int size,
                           std::string const& cut_copy) {
    return "head -c " + std::to_string(size) + " " + ShellQuote(raw_copy) + " > " +
           ShellQuote(cut_copy);
}

bool ValidateNORPart(std::string const& device, unsigned int offset, unsigned int size,
                     std::string const& expected) {
    PrivateTempDir dir;
    // A failed directory creation logs the same line as a failed read.
    if (!dir.Create(kScratchPrefix)) {
        LogToUpgradeLog("Failed reading from NOR partition");
        return false;
    }
    std::string const copy = dir.File(kNorCopyName);
    if (!ReadFromNORPart(device, offset, copy, size)) {
        LogToUpgradeLog("Failed reading from NOR partition");
        // Unlinks even on failure, since the reader may have left a partial file.
        unlink(copy.c_str());
        return false;
    }
    // Passing true makes VerifyFileHash log the mismatch details before this function adds its own
    // line.
    bool const matches = VerifyFileHash(copy, expected, true);
    if (!matches) LogToUpgradeLog("Failed verifying hash of NOR partition");
    unlink(copy.c_str());
    return matches;
}

bool ValidateNANDPart(std::string const& device, unsigned int offset, unsigned int size,
                      std::string const& expected) {
    PrivateTempDir dir;
    if (!dir.Create(kScratchPrefix)) {
        LogToUpgradeLog("Failed reading from NAND partition");
        return false;
    }
    std::string const copy = dir.File(kNandCopyName);
    std::string const cut = dir.File(kNandCutName);
    if (!ReadFromNANDPart(device, offset, copy, size)) {
        LogToUpgradeLog("Failed reading from NAND partition");
        unlink(copy.c_str());
        return false;
    }

    // nanddump copies whole pages; the digest covers only the region asked for.
    std::string const command = NandCutCommand(copy, size, cut);
    // std::system returns the raw wait status, which ToolSucceeded judges.
    int const status = std::system(command.c_str());
    syslog(LOG_DEBUG, "Ran %s retval %d\n", command.c_str(), status);
    LogToUpgradeLog(command);
    // A failed cut only goes to syslog. The shell redirection has already created the cut file,
    // and its digest alone decides.
    if (!ToolSucceeded(status)) syslog(LOG_DEBUG, "Unable to truncate the temp file\n");
    // The raw copy is removed before hashing because only the cut is compared.
    unlink(copy.c_str());

    bool const matches = VerifyFileHash(cut, expected, true);
    if (!matches) LogToUpgradeLog("Failed verifying hash of NAND partition");
    unlink(cut.c_str());
    return matches;
}

}  // namespace zel::upgrader::utils::sha1
