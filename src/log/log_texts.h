// The upgrade log's fixed texts: the first line of a run, every ending's line
// and the progress lines that mark a stage. The upgrader writes them and the
// upgrade-log tool reads them back, so a message is changed here or nowhere;
// the end-to-end scenarios check that the upgrader's logs carry exactly these.
#pragma once

namespace zel::upgrader {

/// The first line of every run.
inline constexpr char kBeginningUpgrade[] = "Upg: V0.1.0: Beginning upgrade";

/// Written by the next run, or a recovery program, for a run that never
/// ended; the stamp of that run's first line ("2026124 09:05:03") follows.
inline constexpr char kInterruptedRunLine[] = "Upg: earlier upgrade interrupted; it began ";

// --- the endings: each run has at most one of these ---

/// The validator's verdict; both texts end in a line feed, which leaves an
/// empty line after the entry.
inline constexpr char kSuccessfulUpgrade[] = "Successful firmware upgrade\n";
inline constexpr char kUnsuccessfulUpgrade[] = "Unsuccessful firmware upgrade\n";
/// Followed by the reader's error or the staging refusal.
inline constexpr char kUnableToExtract[] = "Unable to extract files: ";
/// After kUnableToExtract: the staging directory could not be made root's
/// alone (its path follows), or a staged file was no longer the one
/// extracted when the validator was to run (its path follows).
inline constexpr char kUnsafeStagingDirectory[] = "unsafe staging directory ";
inline constexpr char kStagedFileChanged[] = "staged file changed before it ran: ";
/// After kUnableToExtract: the working log's usual name, where the validator
/// may append, is kept by another account; the validator does not run.
inline constexpr char kWorkingLogNameTaken[] =
    "working log name held by another account: /tmp/upgrade_log";
/// Followed by the reader's error.
inline constexpr char kUnableToParse[] = "Unable to parse file: ";
/// The second search, in /tmp, found nothing either.
inline constexpr char kUnableToLocate[] = "Unable to locate upgrade file";
inline constexpr char kNotEnoughSpace[] = "Unable to sufficiently cleanup the OS";
inline constexpr char kCleanupFailed[] = "Failed during OS cleanup";
inline constexpr char kRefusedBoard[] = "This upgrade does not work on R52/R62 Rev1 units";
inline constexpr char kInvalidOrigin[] = "Upgrade Error: Modem is not running valid origin version";
/// Preceded by the program's own name (argv[0]).
inline constexpr char kMissingCompanions[] = ": Both watchdog and led flasher are required";

// --- the history on flash ---

/// After "/tmp/upgrade_log": the usual name was kept by another account; the
/// run's log is in a private directory, whose path follows.
inline constexpr char kWorkingLogTaken[] = " was taken by another account; this run's log is ";
/// The log's directory is not root's: nothing is taken over or published.
inline constexpr char kLogDirectoryRefused[] =
    "Unable to keep the upgrade history: /var/log is not root's directory";
/// Something other than root's plain file stood at one of the log's names
/// (the name follows); it is moved aside, never read or removed.
inline constexpr char kLogSetAside[] = "Upgrade log: not root's plain file: /var/log/";
/// Then the name it was moved to, or that it stays.
inline constexpr char kLogSetAsideAs[] = "; set aside as /var/log/";
inline constexpr char kLogNotSetAside[] = "; left in place";
/// The directory sync after the new stored log's rename failed; the name
/// follows. The rename stands.
inline constexpr char kLogUnsynced[] = "Unable to sync /var/log after publishing ";
/// To syslog: the run's lines could not be kept on flash after a failed
/// publish; they stay in the working log.
inline constexpr char kRunLinesNotKept[] =
    "Upgrade log: this run's lines could not be kept on flash; they stay in /tmp";

// --- after an ending ---

/// The final copy of the working log to the stored log failed.
inline constexpr char kFinalCopyFailed[] = "Unable to move upgrade_log back to /var/log/";

// --- progress lines that open or close a stage ---

/// The stale-upload sweep used up its budget and left the rest in /tmp; no
/// name follows.
inline constexpr char kStaleSweepStopped[] = "Stale upload sweep stopped: budget spent";
inline constexpr char kUnableToLocateInRamdisk[] = "Unable to locate upgrade file in ramdisk";
inline constexpr char kRunningCleanup[] = "Running cleanup to allow for upgrade";
/// The cleanup's measurements, each followed by a byte count in decimal.
inline constexpr char kFreeSpace[] = "FreeSpace: ";
inline constexpr char kRequiredFreeSpace[] = "Required free space: ";
inline constexpr char kRequired[] = "Required: ";
/// The cleanup cut the working log to its last lines; the size follows.
inline constexpr char kUpgradeLogTrimmed[] = "Clearing upgrade_log because too large. Size: ";
/// Before the extraction; with compression off, the second remount follows
/// the extraction and precedes the validator.
inline constexpr char kRemountedUncompressed[] = "Remounted FS as non compression";
inline constexpr char kRemountedZlib[] = "Remounted FS as zlib compression";

// --- the container's header, as the reader logs it ---

inline constexpr char kUpgradeName[] = "Upgrade Name: ";
inline constexpr char kReleaseName[] = "Release Name: ";
inline constexpr char kUpgradeId[] = "Upgrade ID: ";

}  // namespace zel::upgrader
