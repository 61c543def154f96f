/*
 * Carries out the lists of removal_lists.h in their written order: trees go through
 * CarryOutRemoval, single paths through unlink, and each superseded rule or net-snmp generation
 * deletes older files only when its newer file is present. Compile-time checks reject a list with
 * an entry left out, and no removal result is looked at.
 */
#include "cleanup/removal_lists.h"

#include <unistd.h>

#include <string>

#include "cleanup/removal_command.h"
#include "utils/file_utils.h"
#include "utils/safe_files.h"

namespace zel::upgrader::cleanup {
namespace {

/// A std::array pads missing initializers with null: every entry must be given.
template <std::size_t N>
constexpr bool AllGiven(std::array<char const*, N> const& entries) {
    for (char const* entry : entries) {
        if (entry == nullptr) return false;
    }
    return true;
}
// older[0] must be given; older[1] may stay null, which Apply skips.
constexpr bool AllRulesGiven() {
    for (SupersededRule const& rule : kExtraSupersededRules) {
        if (rule.newer == nullptr || rule.older[0] == nullptr) return false;
    }
    return true;
}
static_assert(AllGiven(kStaticShellRemovals) && AllGiven(kStaticDeletions) &&
              AllGiven(kExtraDeletions) && AllGiven(kNetSnmpLibraries) &&
              AllGiven(kNewerPppdPlugins) && AllRulesGiven());

// The unlink result is dropped, and a directory at the path is not removed.
void Delete(char const* path) { unlink(path); }

void Apply(SupersededRule const& rule) {
    if (!upgrader::utils::FileExists(rule.newer)) return;
    for (char const* older : rule.older) {
        if (older != nullptr) Delete(older);
    }
}

void RemoveOlderNetSnmpGenerations(std::string const& library) {
    std::string const base = kNetSnmpDirectory + library;
    // The oldest generation has nothing older to delete, so it is never tested.
    for (std::size_t newer = 0; newer + 1 < kNetSnmpGenerations.size(); ++newer) {
        // Generations run newest first: if .so.35.0.0 is present (newer 1), .so.30.0.3, .so.30,
        // .so.15.1.3 and .so.15 are deleted; if only .so.15.1.3 is present, nothing is.
        if (!upgrader::utils::FileExists(base + kNetSnmpGenerations[newer].full_version)) continue;
        for (std::size_t older = newer + 1; older < kNetSnmpGenerations.size(); ++older) {
            Delete((base + kNetSnmpGenerations[older].full_version).c_str());
            if (kNetSnmpGenerations[older].short_name != nullptr)
                Delete((base + kNetSnmpGenerations[older].short_name).c_str());
        }
    }
}

}  // namespace

void RemoveStaticFiles() {
    upgrader::utils::UniqueFd tmp;
    // The /tmp entry is removed relative to a descriptor for /tmp, and skipped when that directory
    // cannot be opened.
    if (upgrader::utils::OpenRootsDirectory(kStaticTmpDirectory, tmp)) {
        upgrader::utils::RemoveEntryAt(tmp.get(), kStaticTmpRemoval);
    }
    for (char const* command : kStaticShellRemovals) CarryOutRemoval(command);
    for (char const* path : kStaticDeletions) Delete(path);
    Apply(kStaticSupersededRule);
}

void RemoveExtraFiles() {
    CarryOutRemoval(kExtraShellRemoval);
    for (char const* path : kExtraDeletions) Delete(path);
    for (SupersededRule const& rule : kExtraSupersededRules) Apply(rule);
    for (char const* library : kNetSnmpLibraries) RemoveOlderNetSnmpGenerations(library);
    for (char const* plugin : kNewerPppdPlugins) {
        if (upgrader::utils::FileExists(plugin)) {
            CarryOutRemoval(kOldPppdPluginsRemoval);
            // The 2.4.4 removal runs once even when both newer sets are present.
            break;
        }
    }
}

}  // namespace zel::upgrader::cleanup
