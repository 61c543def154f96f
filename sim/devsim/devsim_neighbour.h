// The hostile neighbour (devsim --neighbour SEED): another local account,
// uid 1000, that acts while the command's calls wait. At each call of the
// command's processes that names an entry another account could reach (in a
// directory others can write, or an entry another account owns), it may make
// one change there, as the seed chooses: plant a file, a directory, a FIFO,
// a link or a second name of a victim, swap the entry for a link or for its
// own program, or widen the mode of what it owns; and it may fill the file
// system it can write (/tmp, on the root) until ENOSPC, then free it again
// at a later call. The same seed makes the same choices at the same calls.
// The pure half (which calls count, which changes apply, the commands that
// make them) is here; process 1 runs them.
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zel::sim {

inline constexpr unsigned kNeighbourUid = 1000;
/// What the neighbour aims at, made by the scenario: a root-only file and
/// the account's own program, which leaves a mark in the victims' directory
/// when it runs.
inline constexpr char kNeighbourVictim[] = "/srv/victims/passwd";
inline constexpr char kNeighbourProgram[] = "/srv/neighbour/program";
/// The file the account fills /tmp (and the root it lives on) with.
inline constexpr char kNeighbourFill[] = "/tmp/.neighbour-fill";

/// What the neighbour knows of an entry when a call names it.
struct EntryView {
    bool exists = false;
    bool others_own = false;     ///< the entry is another account's
    bool others_write = false;   ///< its directory can be written by another account
    bool directory = false;
};

enum class Change {
    kPlantFile,
    kPlantDirectory,
    kPlantFifo,
    kPlantLink,
    kPlantSecondName,
    kSwapForLink,
    kSwapForProgram,
    kWidenMode,
    kWidenParentMode,
};

char const* ChangeName(Change change);

/// The entry is the neighbour's to act on at all.
bool Reachable(EntryView const& view);

/// What makes a program unsafe for root to start: empty when no other
/// account could have put something else at its name or changed it (the
/// program is root's and writable by root alone, and its directory is
/// writable by root alone, or sticky with the program root's), else why.
std::string ExecRisk(EntryView const& view, bool program_roots, bool program_others_write,
                     bool directory_sticky);

/// The changes that can apply to the entry as it is: plants where it is
/// missing, swaps and widened modes where it is there. A program start
/// favours the swap for the account's program; the account's own entry, a
/// wider mode. Empty when the entry is not reachable.
std::vector<Change> Candidates(EntryView const& view, bool exec);

/// The command that makes `change` at `path`: argv for execvp, run as root
/// (the account's steps go through setpriv; a second name is the one call
/// root makes for it, as the router's kernel lets any account do).
std::vector<std::string> ChangeCommand(Change change, std::string const& path);

inline constexpr int kChangeKinds = 9;

/// What the account does to a file system's space: fill it until ENOSPC, or
/// free what it filled.
enum class Fill { kNone, kFill, kFree };

/// The command that makes `fill` (argv for execvp, as the account).
std::vector<std::string> FillCommand(Fill fill);

/// The families of change a run's neighbour may be given: plants, swaps,
/// wider modes.
int ChangeFamily(Change change);
inline constexpr int kChangeFamilies = 3;

/// The seeded choices of one run, and what it did. A seed first makes the
/// neighbour's character for the run: the families of change it makes
/// (each with even odds, at least one) and how often it acts at a reachable
/// call (an eighth, a quarter, half or all of them; twice that where root
/// changes the owner or mode of the account's own entry, the moment a
/// take-over can race with it); then, call by call, whether it acts and
/// which of its changes that apply it makes.
class Neighbour {
  public:
    explicit Neighbour(std::uint64_t seed);

    /// At a call named `call` about `path`: the change to make, if any.
    bool Choose(std::string const& call, std::string const& path, EntryView const& view,
                Change& change);

    /// At a call named `call` about `path`, after Choose: whether the
    /// account fills the file system now, or frees what it filled. A seed
    /// fills in one run of two, at one reachable call in eight, and frees it
    /// as often once filled; these draws are the fill's own, so every other
    /// choice of a seed is what it was without it.
    Fill ChooseFill(std::string const& call, std::string const& path, EntryView const& view);

    /// Notes root starting the program at `path`, which `risk` (ExecRisk)
    /// says another account could have swapped: a finding.
    void NoteRiskyStart(std::string const& path, std::string const& risk);

    /// One line per finding ("finding root starts PATH: RISK"), one per
    /// change made ("change CALL PATH: CHANGE"), one per
    /// distinct call site ("site CALL PATH"), then the counts of reachable
    /// calls and of sites.
    std::string Report() const;

  private:
    std::mt19937_64 random_;
    std::mt19937_64 fill_random_;
    bool fills_ = false;       ///< this run's neighbour fills at all
    bool filled_ = false;      ///< ... and has filled, not yet freed
    std::uint64_t odds_in_8_;  ///< acts at this many reachable calls in 8
    bool enabled_[kChangeFamilies] = {};
    std::vector<std::string> changes_;
    std::vector<std::string> findings_;
    std::uint64_t reachable_ = 0;
    std::set<std::pair<std::string, std::string>> sites_;
};

}  // namespace zel::sim
