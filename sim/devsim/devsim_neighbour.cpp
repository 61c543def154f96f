/*
 * Turns a seed into the hostile account's character and its call-by-call choices, and builds the
 * argv lists that carry them out. The constructor draws whether the run fills space, how many
 * reachable calls in eight it acts on, and which change families it may use; Choose filters
 * Candidates by those families and draws whether and which change to make. ChooseFill draws from a
 * generator of its own, so fill decisions leave the other draws unchanged; Report lists findings,
 * changes and distinct sites.
 */
#include "devsim_neighbour.h"

#include <algorithm>

#include "log/log_quote.h"

namespace zel::sim {
namespace {

// setpriv drops to the account's uid and gid with no supplementary groups; the path reaches the
// script as $1 after the $0 "neighbour", so it is never spliced into the script text.
std::vector<std::string> AsAccount(std::string const& script, std::string const& path) {
    std::string const id = std::to_string(kNeighbourUid);
    return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
            "/bin/sh",          "-c",            script,         "neighbour",
            path};
}

}  // namespace

char const* ChangeName(Change change) {
    switch (change) {
        case Change::kPlantFile: return "plant a file";
        case Change::kPlantDirectory: return "plant a directory";
        case Change::kPlantFifo: return "plant a FIFO";
        case Change::kPlantLink: return "plant a link to the victim";
        case Change::kPlantSecondName: return "plant a second name of the victim";
        case Change::kSwapForLink: return "swap it for a link to the victim";
        case Change::kSwapForProgram: return "swap it for the account's program";
        case Change::kWidenMode: return "widen its mode";
        case Change::kWidenParentMode: return "widen its directory's mode";
    }
    return "";
}

std::string ExecRisk(EntryView const& view, bool program_roots, bool program_others_write,
                     bool directory_sticky) {
    // First match wins: a missing program carries no risk, and a writable directory counts only
    // when it is not sticky.
    if (!view.exists) return "";
    if (!program_roots) return "the program is another account's";
    if (program_others_write) return "another account can write the program";
    if (view.others_write && !directory_sticky) return "another account can write its directory";
    return "";
}

bool Reachable(EntryView const& view) { return view.others_write || view.others_own; }

std::vector<Change> Candidates(EntryView const& view, bool exec) {
    if (!Reachable(view)) return {};
    // A missing entry can only be planted.
    if (!view.exists) {
        return {Change::kPlantFile, Change::kPlantDirectory, Change::kPlantFifo,
                Change::kPlantLink, Change::kPlantSecondName};
    }
    // What a program start or the account's own entry invites, twice as
    // likely as the rest.
    if (exec) {
        // Choose draws uniformly from this list, so kSwapForProgram, listed twice in four, is
        // picked half the time when all families are enabled.
        return {Change::kSwapForProgram, Change::kSwapForProgram, Change::kSwapForLink,
                Change::kWidenMode};
    }
    if (view.others_own) {
        return {Change::kWidenMode,   Change::kWidenMode,      Change::kWidenParentMode,
                Change::kSwapForLink, Change::kSwapForProgram};
    }
    // An existing entry in a directory others can write, not owned by another account: no widening
    // of its own mode.
    return {Change::kSwapForLink, Change::kSwapForProgram, Change::kWidenParentMode};
}

std::vector<std::string> ChangeCommand(Change change, std::string const& path) {
    std::string const victim = kNeighbourVictim;
    std::string const program = kNeighbourProgram;
    switch (change) {
        case Change::kPlantFile:
            return AsAccount("printf 'evil::0:0:NEIGHBOUR:/:/bin/sh\\n' > \"$1\"", path);
        case Change::kPlantDirectory:
            return AsAccount("mkdir \"$1\" && printf 'NEIGHBOUR\\n' > \"$1/x\"", path);
        case Change::kPlantFifo: return AsAccount("mkfifo \"$1\"", path);
        case Change::kPlantLink: return AsAccount("ln -s " + victim + " \"$1\"", path);
        case Change::kPlantSecondName:
            // The router's kernel lets the account link any file it can
            // reach; this machine's does not, so root makes that one call.
            return {"/bin/ln", victim, path};
        case Change::kSwapForLink:
            return AsAccount("mv -f \"$1\" \"$1.neighbour\" && ln -s " + victim + " \"$1\"", path);
        case Change::kSwapForProgram:
            // The copy lands at a side name and is then renamed over the entry, so the name is
            // replaced by one rename.
            return AsAccount("cp " + program + " \"$1.neighbour\" && mv -f \"$1.neighbour\" \"$1\"",
                             path);
        case Change::kWidenMode: return AsAccount("chmod 777 \"$1\"", path);
        case Change::kWidenParentMode: return AsAccount("chmod 777 \"$(dirname \"$1\")\"", path);
    }
    return {};
}

std::vector<std::string> FillCommand(Fill fill) {
    std::string const file = kNeighbourFill;
    // cat ends with ENOSPC; the trailing true makes the script succeed anyway, with its error
    // discarded.
    if (fill == Fill::kFill) return AsAccount("cat /dev/zero > \"$1\" 2> /dev/null; true", file);
    return AsAccount("rm -f \"$1\"", file);
}

// The result indexes enabled_, so it must stay below kChangeFamilies.
int ChangeFamily(Change change) {
    switch (change) {
        case Change::kPlantFile:
        case Change::kPlantDirectory:
        case Change::kPlantFifo:
        case Change::kPlantLink:
        case Change::kPlantSecondName: return 0;
        case Change::kSwapForLink:
        case Change::kSwapForProgram: return 1;
        case Change::kWidenMode:
        case Change::kWidenParentMode: return 2;
    }
    return 0;
}

// Whole draws only: the same seed chooses alike with any library.
Neighbour::Neighbour(std::uint64_t seed)
    : random_(seed), fill_random_(seed ^ 0x66696c6c66696c6cull) {
    fills_ = fill_random_() % 2 == 0;
    constexpr std::uint64_t kOdds[] = {1, 2, 4, 8};
    // Acts at 1, 2, 4 or 8 reachable calls in 8, each with odds one in four.
    odds_in_8_ = kOdds[random_() % 4];
    bool any = false;
    // Each family gets its own even draw; if none came on, one more draw enables a single family,
    // so at least one is always enabled.
    for (bool& enabled : enabled_) any |= (enabled = random_() % 2 == 0);
    if (!any) enabled_[random_() % kChangeFamilies] = true;
}

bool Neighbour::Choose(std::string const& call, std::string const& path, EntryView const& view,
                       Change& change) {
    // An unreachable call draws nothing and leaves the sequence of draws untouched.
    if (!Reachable(view)) return false;
    ++reachable_;
    // sites_ is a set, so a repeated call and path counts once as a site but each time in
    // reachable_.
    sites_.emplace(call, path);
    std::vector<Change> candidates;
    for (Change c : Candidates(view, call == "execve" || call == "execveat")) {
        if (enabled_[ChangeFamily(c)]) candidates.push_back(c);
    }
    // Matches by substring, so chmod, fchmodat, lchown and the like all count; the odds double
    // with a cap of 8, so 4 becomes 8 and 8 stays 8.
    bool const takes_over = view.others_own && (call.find("chown") != std::string::npos ||
                                                call.find("chmod") != std::string::npos);
    std::uint64_t const odds = takes_over ? std::min<std::uint64_t>(8, 2 * odds_in_8_) : odds_in_8_;
    // With no candidates the odds draw is skipped; with odds 2, draws 0 and 1 of 0..7 act, a
    // quarter of reachable calls.
    if (candidates.empty() || random_() % 8 >= odds) return false;
    change = candidates[random_() % candidates.size()];
    changes_.push_back(call + " " + upgrader::utils::QuoteName(path) + ": " + ChangeName(change));
    return true;
}

Fill Neighbour::ChooseFill(std::string const& call, std::string const& path,
                           EntryView const& view) {
    // The fill draw is taken only in a filling run at a reachable call, and succeeds one time in
    // eight.
    if (!fills_ || !Reachable(view) || fill_random_() % 8 != 0) return Fill::kNone;
    // Fill and free alternate, starting with a fill.
    filled_ = !filled_;
    changes_.push_back(call + " " + upgrader::utils::QuoteName(path) + ": " +
                       (filled_ ? "fill the file system" : "free the file system"));
    return filled_ ? Fill::kFill : Fill::kFree;
}

void Neighbour::NoteRiskyStart(std::string const& path, std::string const& risk) {
    findings_.push_back("root starts " + upgrader::utils::QuoteName(path) + ": " + risk);
}

// Sites come out sorted by call, then path, as the set orders them.
std::string Neighbour::Report() const {
    std::string text;
    for (auto const& line : findings_) text += "finding " + line + "\n";
    for (auto const& line : changes_) text += "change " + line + "\n";
    for (auto const& [call, path] : sites_) {
        text += "site " + call + " " + upgrader::utils::QuoteName(path) + "\n";
    }
    text += "reachable calls " + std::to_string(reachable_) + "\n";
    text += "call sites " + std::to_string(sites_.size()) + "\n";
    return text;
}

}  // namespace zel::sim
