/*
 * Judges an upgrade container file the way the router would treat it and renders the verdict.
 * CheckContainer stats the path, parses it with UpgradeFile, reads the start of inner file 3 and
 * hands everything to Assess, which appends findings in a fixed order: name, size, container,
 * header texts, trailing bytes, inner files 3 and 4, validator, staging. When parsing fails, the
 * later checks are recorded as skipped. Any finding at fail level makes the report not ready, and
 * FormatCheckText and FormatCheckJson render the same report for people and for programs.
 */
#include "udtool/check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/stale_uploads.h"
#include "driver/upgrade.h"
#include "udtool/describe.h"
#include "udtool/pack.h"
#include "udtool/validator_program.h"
#include "utils/unique_fd.h"

namespace zel::udtool {
namespace {

namespace rules = zel::upgrader;
using zel::upgradeFile::kHeaderSize;
using zel::upgradeFile::UpgradeFile;

/// More than enough of inner file 3 to tell what kind of program it is.
constexpr std::size_t kValidatorReadLimit = 64u << 20;

// Router log lines quoted where the router stops: a file its search passes over, and inner files
// it cannot extract.
constexpr char kNotFound[] = "Unable to locate upgrade file";
constexpr char kNotExtracted[] = "Unable to extract files: Invalid offset";

// The log defaults to empty, which both formatters treat as no router log line.
Finding Make(char const* check, Level level, std::string text, std::string log = "") {
    return {check, level, std::move(text), std::move(log)};
}

std::string Quoted(std::string const& text) { return "\"" + Printable(text) + "\""; }

std::string StagedPath(char const* name) {
    return std::string(rules::kStagingDirectory) + "/" + name + " (" +
           rules::kStagingDirectory1889 + "/" + name + " on routers still on 1.8.8.9)";
}

void HeaderTextFindings(UpgradeFile const& reader, std::vector<Finding>& findings) {
    // value refers into the reader's header, so these entries must not outlive reader.
    struct Logged {
        char const* what;
        char const* log_label;
        std::string const& value;
    };
    auto const& header = reader.Header();
    Logged const texts[] = {{"the upgrade name", "Upgrade Name: ", header.UpgradeName()},
                            {"the release name", "Release Name: ", header.ReleaseName()},
                            {"the file date", "File Date: ", header.FileDate()}};
    for (auto const& text : texts) {
        // at is zero-based; the message adds one so the first byte is byte 1.
        std::size_t const at = FirstControlCharacter(text.value);
        if (at == std::string::npos) continue;
        // The log field shows the line as the router would write it: label and raw value together.
        findings.push_back(Make("header", Level::kWarning,
                                std::string(text.what) + " holds a control character at byte " +
                                    std::to_string(at + 1) +
                                    ": the router writes it into its upgrade log as it is, "
                                    "breaking the line or forging new ones",
                                text.log_label + text.value));
    }
}

Finding TrailingFinding(UpgradeFile const& reader, std::uint64_t file_size) {
    std::uint64_t const count = reader.InnerFileCount();
    // Expected end: one header for the container plus one per inner file, then the data size the
    // header declares; with 5 inner files and 1000 data bytes, 6 × kHeaderSize + 1000.
    std::uint64_t const end = kHeaderSize * (count + 1) + reader.Header().FileSize();
    // Nothing trailing gives a default Finding, whose empty check tells Assess to leave it out.
    if (file_size <= end) return {};
    return Make("trailing", Level::kWarning,
                std::to_string(file_size - end) + " bytes follow inner file " +
                    std::to_string(count - 1) + ", which ends at byte " + std::to_string(end) +
                    " where the data sizes add up: the router never reads them, and any inner "
                    "file there does not exist for it");
}

Finding InnerFinding(UpgradeFile const& reader, unsigned int index, char const* staged_name) {
    // Any index other than the validator index is labelled inner-4; only the two indices Assess
    // passes are expected.
    char const* const check = index == rules::kValidatorIndex ? "inner-3" : "inner-4";
    auto const* inner = reader.InnerFileAt(index);
    if (inner == nullptr) {
        return Make(check, Level::kFail,
                    "missing: the reader lists inner files 0 to " +
                        std::to_string(reader.InnerFileCount() - 1),
                    kNotExtracted);
    }
    return Make(check, Level::kOk,
                Quoted(TrimmedInnerName(inner->Name())) + ", " + std::to_string(inner->FileSize()) +
                    " bytes: extracted to " + StagedPath(staged_name));
}

/// What the router logs once it has run a validator that cannot start.
std::string VerdictOfUnrunnable(std::string_view validator) {
    // Empty validator bytes yield the success line.
    if (validator.empty()) return "Successful firmware upgrade";
    // Three starts are recognized: an ELF program, a #! script, and #! behind a three-byte prefix;
    // these yield the unsuccessful-upgrade line.
    bool const program_or_script = validator.substr(0, 4) ==
                                       "\x7f"
                                       "ELF" ||
                                   validator.substr(0, 2) == "#!" ||
                                   validator.substr(0, 5) == "\xef\xbb\xbf#!";
    // Anything else yields an empty string, so the fail finding carries no router log line.
    return program_or_script ? "Unsuccessful firmware upgrade" : "";
}

void ValidatorFindings(std::string_view validator, std::vector<Finding>& findings) {
    ValidatorProgram const program = InspectValidator(validator);
    // Runnable or not, InspectValidator's description is the main finding, and its warnings follow
    // as separate findings in their order.
    findings.push_back(program.runnable ? Make("validator", Level::kOk, program.description)
                                        : Make("validator", Level::kFail, program.description,
                                               VerdictOfUnrunnable(validator)));
    for (auto const& warning : program.warnings) {
        findings.push_back(Make("validator", Level::kWarning, warning));
    }
}

Finding StagingFinding(UpgradeFile const& reader, std::uint64_t& bytes) {
    // A missing inner file counts as zero bytes, so the sum covers only what extraction would
    // write.
    std::uint64_t sizes[2] = {0, 0};
    unsigned int const indices[2] = {rules::kValidatorIndex, rules::kDatabaseIndex};
    for (int k = 0; k < 2; ++k) {
        if (auto const* inner = reader.InnerFileAt(indices[k])) sizes[k] = inner->FileSize();
    }
    bytes = sizes[0] + sizes[1];
    std::string text = "inner files 3 and 4 take " + std::to_string(bytes) + " bytes (" +
                       std::to_string(sizes[0]) + " + " + std::to_string(sizes[1]) + ") in " +
                       rules::kStagingDirectory + " (" + rules::kStagingDirectory1889 +
                       " on routers still on 1.8.8.9)";
    // The limit is inclusive: exactly kMinimumFreeSpace bytes is still info, and one byte more is
    // a warning.
    if (bytes <= rules::kMinimumFreeSpace) return Make("staging", Level::kInfo, text);
    return Make("staging", Level::kWarning,
                text + ": more than the " + std::to_string(rules::kMinimumFreeSpace) +
                    " bytes (50 MiB) of free space the router may go on with, so extraction "
                    "fails on a router that has less than this free");
}

bool ReadValidator(std::string const& path, UpgradeFile const& reader, std::string& bytes,
                   std::string& error) {
    auto const* inner = reader.InnerFileAt(rules::kValidatorIndex);
    // Without inner file 3 there is nothing to read; bytes stays empty and Assess records the
    // validator as skipped.
    if (inner == nullptr) return true;
    // Only the start of inner file 3 is read, at most kValidatorReadLimit bytes, so the validator
    // bytes can be shorter than its declared size.
    std::size_t const size = std::min<std::size_t>(inner->FileSize(), kValidatorReadLimit);
    zel::upgrader::utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string buffer(size, '\0');
    off_t const offset = reader.DataOffsets()[rules::kValidatorIndex];
    // A failed open sets err, so the loop never runs and the message carries open's errno.
    int err = fd.valid() ? 0 : errno;
    std::size_t done = 0;
    // pread can return fewer bytes than asked, so it repeats at an advancing offset from the
    // file's start.
    while (err == 0 && done < size) {
        ssize_t const got =
            ::pread(fd.get(), buffer.data() + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0) err = errno;
        // Zero means end of file: the loop ends with done short and err still zero, which gives
        // "the file ends early".
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    if (done < size) {
        error = path + ": cannot read inner file 3: " +
                (err != 0 ? std::strerror(err) : "the file ends early");
        return false;
    }
    bytes = std::move(buffer);
    return true;
}

char const* LevelText(Level level) {
    switch (level) {
        case Level::kOk:
            return "ok";
        case Level::kInfo:
            return "info";
        case Level::kWarning:
            return "warn";
        case Level::kFail:
            return "fail";
        case Level::kSkipped:
            return "skip";
    }
    // Reached only for a value outside the listed enumerators.
    return "";
}

std::string FileName(std::string const& path) {
    auto const slash = path.rfind('/');
    // Example: "/tmp/a/b.bin" gives "b.bin", and a path without a slash comes back whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool CheckReport::Ready() const {
    for (auto const& finding : findings) {
        // One fail is enough; warnings, info and skipped findings leave the report ready.
        if (finding.level == Level::kFail) return false;
    }
    return true;
}

void NameFindings(std::string const& file_name, std::time_t now, std::vector<Finding>& findings) {
    std::string const prefix = rules::kUpgradeFilePrefix;
    // Comparing the first prefix-length characters tests the start; a name shorter than the prefix
    // compares unequal and fails.
    if (file_name.compare(0, prefix.size(), prefix) != 0) {
        findings.push_back(Make("name", Level::kFail,
                                Quoted(file_name) + " does not begin with \"" + prefix +
                                    "\": the upgrade file search passes it over",
                                kNotFound));
        return;
    }
    // The search takes "directory/name" paths of at most 31 characters.
    std::size_t const ramdisk_room =
        rules::kUpgradeFilePathLimit - std::string(rules::kUploadDirectories[0]).size() - 1;
    std::size_t const tmp_room =
        rules::kUpgradeFilePathLimit - std::string(rules::kUploadDirectories[1]).size() - 1;
    std::string const room = "names of at most " + std::to_string(ramdisk_room) +
                             " characters in " + rules::kUploadDirectories[0] + " and " +
                             std::to_string(tmp_room) + " in " + rules::kUploadDirectories[1];
    // A name too long for the second directory fails outright; one that only exceeds the first
    // directory's room is a warning, and checking goes on.
    if (file_name.size() > tmp_room) {
        findings.push_back(Make("name", Level::kFail,
                                Quoted(file_name) + " is too long: the upgrade file search takes " +
                                    room + " and passes longer ones over",
                                kNotFound));
        return;
    }
    if (file_name.size() > ramdisk_room) {
        findings.push_back(Make("name", Level::kWarning,
                                Quoted(file_name) + " is too long for " +
                                    rules::kUploadDirectories[0] +
                                    ": the upgrade file search takes " + room));
    }
    // The ok finding follows any length warning, so a name can get both.
    findings.push_back(
        Make("name", Level::kOk, Quoted(file_name) + " begins with \"" + prefix + "\""));
    // now comes from the caller, so Assess can be run with a fixed time.
    if (zel::upgrader::IsStaleUpload(file_name, now)) {
        findings.push_back(
            Make("name", Level::kWarning,
                 std::string("in ") + rules::kUploadDirectories[1] +
                     " the upgrade sweeps it away as a stale upload before it searches: only names "
                     "that go on with the upload time (seconds since 1970) are spared there; " +
                     rules::kUploadDirectories[0] + " is not swept"));
    }
}

Finding SizeFinding(std::uint64_t size) {
    std::string const limit = std::to_string(rules::kUpgradeFileMinimumSize) + " (20 MiB)";
    // The size must be strictly greater: a file of exactly kUpgradeFileMinimumSize bytes fails.
    if (size > static_cast<std::uint64_t>(rules::kUpgradeFileMinimumSize)) {
        return Make("size", Level::kOk,
                    std::to_string(size) + " bytes, more than " + limit + ": found in " +
                        rules::kUploadDirectories[0] + " or " + rules::kUploadDirectories[1]);
    }
    return Make("size", Level::kFail,
                std::to_string(size) + " bytes, not more than " + limit +
                    ": the upgrade file search passes it over",
                kNotFound);
}

// Assess is given every input ready-made, the validator bytes and the time included, and reads no
// file itself.
CheckReport Assess(std::string const& path, std::uint64_t file_size, std::time_t now,
                   UpgradeFile const& reader, bool parsed, std::string_view validator) {
    CheckReport report;
    report.path = path;
    auto& findings = report.findings;
    // Name and size findings are made even when parsing failed, as they need only the path and the
    // stat size.
    NameFindings(FileName(path), now, findings);
    findings.push_back(SizeFinding(file_size));
    if (!parsed) {
        findings.push_back(Make("container", Level::kFail,
                                "does not verify: " + reader.ErrorMessage(),
                                "Unable to parse file: " + reader.ErrorMessage()));
        // Each later check gets a skipped finding, so every report names inner-3, inner-4,
        // validator and staging.
        for (char const* check : {"inner-3", "inner-4", "validator", "staging"}) {
            findings.push_back(
                Make(check, Level::kSkipped, "not reached: the router stops at the container"));
        }
        return report;
    }
    std::string const data_size = std::to_string(reader.Header().FileSize());
    findings.push_back(Make("container", Level::kOk,
                            "verifies: " + std::to_string(reader.InnerFileCount()) +
                                " inner files, " + data_size + " bytes of data",
                            "Upgrade file size " + data_size));
    HeaderTextFindings(reader, findings);
    if (Finding trailing = TrailingFinding(reader, file_size); !trailing.check.empty()) {
        findings.push_back(std::move(trailing));
    }
    findings.push_back(InnerFinding(reader, rules::kValidatorIndex, rules::kValidatorName));
    findings.push_back(InnerFinding(reader, rules::kDatabaseIndex, rules::kDatabaseName));
    // Without inner file 3 the validator is recorded as skipped rather than judged on the empty
    // validator bytes.
    if (reader.InnerFileAt(rules::kValidatorIndex) != nullptr) {
        ValidatorFindings(validator, findings);
    } else {
        findings.push_back(Make("validator", Level::kSkipped, "no inner file 3 to run"));
    }
    // staging_bytes is filled through the reference, so the JSON output can report it.
    findings.push_back(StagingFinding(reader, report.staging_bytes));
    return report;
}

bool CheckContainer(std::string const& path, CheckReport& report, std::string& error) {
    struct stat info {};
    // stat follows links, so a link to a regular file is checked as that file.
    if (::stat(path.c_str(), &info) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    UpgradeFile reader;
    bool const parsed = reader.ParseFile(path);
    std::string validator;
    // The validator is read only after a successful parse, since its offset comes from the parsed
    // index; a read failure returns with error set and no report.
    if (parsed && !ReadValidator(path, reader, validator, error)) return false;
    // The current time is taken here, keeping Assess free of clock reads.
    report = Assess(path, static_cast<std::uint64_t>(info.st_size), std::time(nullptr), reader,
                    parsed, validator);
    return true;
}

std::string FormatCheckText(CheckReport const& report) {
    std::size_t failed = 0;
    // Each bool adds as 0 or 1, counting the fail findings.
    for (auto const& finding : report.findings) failed += finding.level == Level::kFail;
    std::string text = Printable(report.path) + ": ";
    text += report.Ready() ? "ready: the router picks it up, verifies it, extracts inner files 3 "
                             "and 4 and can start the validator\n"
                           : "not ready: " + std::to_string(failed) +
                                 (failed == 1 ? " finding fails\n" : " findings fail\n");
    for (auto const& finding : report.findings) {
        std::string level = LevelText(finding.level);
        // Fail is upper-cased in text output only; JSON keeps LevelText's lowercase.
        if (finding.level == Level::kFail) level = "FAIL";
        // Level texts have at most four letters, so six columns leave at least two spaces before
        // the check.
        level.resize(6, ' ');
        std::string check = finding.check;
        // Checks are padded to eleven columns and always keep one space after: "validator" (9
        // letters) gets two spaces, a longer name just one.
        check.resize(std::max<std::size_t>(check.size() + 1, 11), ' ');
        text += "  " + level + check + finding.text;
        if (!finding.router_log.empty()) {
            text += "; the router logs " + Quoted(finding.router_log);
        }
        text += "\n";
    }
    return text;
}

std::string FormatCheckJson(CheckReport const& report) {
    // String values go through JsonString for escaping; level texts and numbers are inserted
    // directly.
    std::string json = "{\"path\":" + JsonString(report.path);
    json += ",\"ready\":" + std::string(report.Ready() ? "true" : "false");
    json += ",\"staging_bytes\":" + std::to_string(report.staging_bytes);
    json += ",\"findings\":[";
    for (std::size_t k = 0; k < report.findings.size(); ++k) {
        auto const& finding = report.findings[k];
        // Every finding after the first is preceded by a comma.
        json += k > 0 ? ",{" : "{";
        json += "\"check\":" + JsonString(finding.check);
        json += ",\"level\":\"" + std::string(LevelText(finding.level)) + "\"";
        json += ",\"text\":" + JsonString(finding.text);
        json += ",\"router_log\":" +
                (finding.router_log.empty() ? "null" : JsonString(finding.router_log));
        json += "}";
    }
    // Closes the array and the object and ends the output with a newline.
    return json + "]}\n";
}

}  // namespace zel::udtool
