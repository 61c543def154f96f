/*
 * Answers the installed-version gates of the upgrade. Parse4PartVersion reads a dotted four-number
 * version, and IsUpgradeInMajorBranch compares two of them. The 1.9 gate applies that comparison
 * to each line of the version file against kV19ReferenceVersion before it falls back to the
 * executable's digest. Both gates end in InstalledVyrDigestIn, which hashes kVyrPath once per call
 * and looks for an exact text match in one table.
 */
#include "checks/version_gates.h"

#include <climits>
#include <fstream>
#include <iostream>

#include "checks/sha1.h"
#include "checks/version_digests.h"
#include "utils/file_utils.h"

namespace zel::upgrader::utils {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the digits at text[pos...]; false when the number exceeds INT_MAX.
bool ReadNumber(std::string const& text, std::size_t& pos, int& value) {
    // Accumulated in long long so the check below sees the value before it could wrap, since the
    // largest step, INT_MAX * 10 + 9, still fits. Leading zeros add nothing, so "002" reads as 2.
    long long number = 0;
    for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
        number = number * 10 + (text[pos] - '0');
        if (number > INT_MAX) return false;
    }
    value = static_cast<int>(number);
    return true;
}

}  // namespace

bool Parse4PartVersion(std::string const& text, int* parts) {
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == 'v' || text[pos] == 'V')) ++pos;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        if (pos >= text.size() || !IsDigit(text[pos])) return false;
        int value = 0;
        if (!ReadNumber(text, pos, value)) return false;
        parts[part] = value;
    }
    return true;
}

bool IsUpgradeInMajorBranch(std::string const& version, std::string const& reference,
                            bool& in_branch) {
    int ref[4] = {};
    int ver[4] = {};
    if (!Parse4PartVersion(reference, ref)) return false;
    if (!Parse4PartVersion(version, ver)) return false;
    in_branch = ver[0] == ref[0] && ver[1] == ref[1] &&
                (ver[2] > ref[2] || (ver[2] == ref[2] && ver[3] >= ref[3]));
    return true;
}

}  // namespace zel::upgrader::utils

namespace zel::upgrader::utils::sha1 {
namespace {

// An executable that cannot be read leaves the digest empty, which no table holds.
bool InstalledVyrDigestIn(DigestTable const& table) {
    std::string digest;
    GenerateSHA1HashFromFile(kVyrPath, digest);
    // A linear scan with exact string comparison, so a difference in case or length never matches.
    for (char const* accepted : table) {
        if (digest == accepted) return true;
    }
    return false;
}

}  // namespace

bool ValidateVYRV1889Version(bool& is_v1889) {
    is_v1889 = InstalledVyrDigestIn(kVyrV1889Digests);
    return true;
}

bool ValidateVYRV19xxVersion(bool& is_v19xx) {
    if (FileExists(kVersionFilePath)) {
        std::ifstream in(kVersionFilePath);
        if (in.is_open()) {
            std::cout << "Found version file" << std::endl;
            std::string line;
            // The version lines end at the first empty line.
            while (read_line_until_eof(in, line) && !line.empty()) {
                std::cout << "Line: " << line << std::endl;
                bool in_branch = false;
                if (IsUpgradeInMajorBranch(line, kV19ReferenceVersion, in_branch) && in_branch) {
                    is_v19xx = true;
                    return true;
                }
            }
        }
    }
    std::cout << "Checking Hash Files" << std::endl;
    is_v19xx = InstalledVyrDigestIn(kVyrV19xxDigests);
    return true;
}

}  // namespace zel::upgrader::utils::sha1
