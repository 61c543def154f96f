/*
 * Turns a finished run's records into its report. TakeSnapshot walks the overlay's upper layer
 * into a snapshot keyed by path, and Report takes a second one after the run and formats what
 * changed since the first, asking HostHas about paths on the machine itself. Report then copies
 * the result and other record files into the out directory, clearing old copies first, and prints
 * them unless quiet. ReadFlash loads each flash image in a directory under its file name.
 */
#include "devsim_records.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <iostream>

#include "devsim_io.h"

namespace zel::sim {
namespace {

bool HostHas(std::string const& path) {
    // lstat rather than stat, so a symlink counts as present even when its target is missing.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// What a watched program did (devsim-watch), into OUT/watched.
void ReportWatched(std::string const& records, std::string const& out) {
    constexpr char const* kNames[] = {"status",  "output", "execs", "missing",
                                      "changes", "flash",  "trace"};
    std::string const from = records + "/watched", to = out + "/watched";
    // Old copies go first, so a run that watched nothing leaves none of an earlier run's files
    // behind.
    for (char const* name : kNames) unlink((to + "/" + name).c_str());
    struct stat st {};
    if (stat(from.c_str(), &st) != 0) return;
    MakeDirs(to);
    for (char const* name : kNames) CopyFileIfPresent(from + "/" + name, to + "/" + name);
}

}  // namespace

Snapshot TakeSnapshot(std::string const& upper) {
    // nftw takes a plain function pointer, so the lambda cannot capture; it reaches snap and upper
    // through these statics, and two snapshots must not run at once.
    static Snapshot* out;
    static std::string const* prefix;
    Snapshot snap;
    out = &snap;
    prefix = &upper;
    nftw(
        upper.c_str(),
        [](char const* p, struct stat const* st, int, struct FTW*) {
            // Keys are relative to the upper layer with a leading slash: upper "/u" and entry
            // "/u/etc/a" give "/etc/a"; the root itself gives "" and is skipped.
            std::string path = std::string(p).substr(prefix->size());
            if (path.empty()) return 0;
            Entry e;
            e.mode = st->st_mode;
            e.size = st->st_size;
            e.mtime_ns =
                static_cast<std::int64_t>(st->st_mtim.tv_sec) * 1000000000 + st->st_mtim.tv_nsec;
            // In an overlay's upper layer, a character device 0:0 marks a lower file as deleted.
            e.whiteout = S_ISCHR(st->st_mode) && st->st_rdev == makedev(0, 0);
            char v = 0;
            // An opaque directory, marked by the xattr value 'y', hides the lower layer's contents
            // under it.
            e.opaque = S_ISDIR(st->st_mode) && getxattr(p, "trusted.overlay.opaque", &v, 1) == 1 &&
                       v == 'y';
            (*out)[path] = e;
            return 0;
        },
        32, FTW_PHYS);
    return snap;
}

FlashImages ReadFlash(std::string const& dir_path) {
    FlashImages images;
    DIR* dir = opendir(dir_path.c_str());
    if (dir == nullptr) return images;
    while (dirent* e = readdir(dir)) {
        std::string const name = e->d_name;
        struct stat st {};
        std::string const path = dir_path + "/" + name;
        // Hidden names, "fail-" files and anything not a regular file are not images.
        if (name[0] == '.' || name.compare(0, 5, "fail-") == 0 || stat(path.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        ReadText(path, images[name]);
    }
    closedir(dir);
    return images;
}

void Report(Options const& o, RunRecords const& r, Snapshot const& before, int exit_code) {
    Snapshot after = TakeSnapshot(r.upper);
    std::string changes = FormatChanges(before, after, HostHas);
    std::string result;
    ReadText(r.records + "/result", result);
    if (!o.out.empty()) {
        MakeDirs(o.out);
        WriteText(o.out + "/changes", changes);
        WriteText(o.out + "/result", result);
        // Each stale copy is unlinked first, so a record this run did not make does not survive
        // from the last one.
        for (char const* name : {"trace", "syslog", "post", "flash", "lost", "cut_points",
                                 "fail_points", "neighbour"}) {
            unlink((o.out + "/" + name).c_str());
            CopyFileIfPresent(r.records + "/" + name, o.out + "/" + name);
        }
        for (char const* name : {"upgrade_log", "stored_upgrade_log"})
            unlink((o.out + "/" + name).c_str());
        CopyFileIfPresent(r.root + "/tmp/upgrade_log", o.out + "/upgrade_log");
        CopyFileIfPresent(r.root + "/var/log/upgrade_log", o.out + "/stored_upgrade_log");
        ReportWatched(r.records, o.out);
    }
    if (o.quiet) return;
    std::string trace, flash, cut_points, fail_points;
    ReadText(r.records + "/trace", trace);
    ReadText(r.records + "/flash", flash);
    ReadText(r.records + "/cut_points", cut_points);
    ReadText(r.records + "/fail_points", fail_points);
    // The flash header appears only when there is flash output, and the cut and fail point headers
    // only with their counting options.
    std::cout << "--- devsim report\n"
              << result << "--- commands\n"
              << trace << "--- changes\n"
              << changes << (flash.empty() ? "" : "--- flash\n") << flash
              << (o.count_cut_points ? "--- cut points\n" : "") << cut_points
              << (o.count_fail_points ? "--- fail points\n" : "") << fail_points << "--- exit "
              << exit_code << "\n";
}

}  // namespace zel::sim
