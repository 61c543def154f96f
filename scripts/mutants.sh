#!/usr/bin/env bash
# Do the tests notice when a safety goes? Each mutant below breaks one
# safety-critical line: it is applied in a scratch copy of the tree (never
# in the clone), the tests that should catch it run there, and it is
# "killed" when one of them fails, "survived" when all pass. The scratch copy
# is built once; each mutant then costs an incremental build and its tests.
# Runs outside CI: the sweeps among the tests take minutes.
#
#   scripts/mutants.sh [--only NAME] [--list]
#
# Prints one line per mutant and last "mutants: K killed, S survived".
# Exit status 0 when every mutant was killed, 1 otherwise, 2 on misuse.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=${ZEL_MUTANTS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zel/mutants}
only=
list=0
while [ $# -gt 0 ]; do
  case $1 in
    --only) only=${2:?--only needs a name}; shift 2 ;;
    --list) list=1; shift ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "mutants: unknown argument $1" >&2; exit 2 ;;
  esac
done

# NAME @@ TESTS @@ FILE @@ FROM @@ TO, a line each. TESTS: a ctest -R
# pattern, after any VAR=VALUE settings for the tests (ZEL_SWEEP=full with
# ZEL_SWEEP_LAST=N sweeps a run's last N cut points alone).
# FROM and TO are exact texts (\n for a line feed). A mutant of several
# lines repeats NAME and TESTS on each.
mutants=$(cat <<'LIST'
publish-syncs @@ ZEL_SWEEP=full ZEL_SWEEP_LAST=12 PowerCutSweep.*/Origin19_ @@ src/log/history.cpp @@ write_body(out.get()) && fsync(out.get()) == 0 && out.Close() @@ write_body(out.get()) && out.Close()
publish-syncs @@ ZEL_SWEEP=full ZEL_SWEEP_LAST=12 PowerCutSweep.*/Origin19_ @@ src/log/history.cpp @@ return fsync(dir) == 0 ? Published::kSynced @@ return true ? Published::kSynced
in-place-trim-truncates @@ LogHandoverTest.Trim @@ src/log/log_trim.cpp @@ return ftruncate(fd, st.st_size - start) == 0; @@ return true;
kept-copy-stamped @@ LogHandoverTest @@ src/log/history.cpp @@ futimens(history.get(), nullptr); @@ (void)0;
removals-in-code @@ RmRace @@ src/cleanup/removal_command.cpp @@ utils::RemoveEntryAt(parent.get(), name.c_str()); @@ if (std::system(command) < 0) return;
removals-in-code @@ RmRace @@ src/cleanup/removal_command.cpp @@ #include <fcntl.h> @@ #include <fcntl.h>\n#include <cstdlib>
recover-sees-a-running-upgrader @@ UpgraderRunning @@ src/driver/recover.cpp @@ found.upgrader_running = UpgraderLockHeld(); @@ found.upgrader_running = false;
second-names-refused @@ LogHandoverTest.Foreign @@ src/utils/trust_rules.cpp @@ info.st_uid == kRoot && info.st_nlink == 1; @@ info.st_uid == kRoot;
history-opened-without-following @@ LogHandoverTest.Foreign @@ src/log/history.cpp @@ openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK @@ openat(dir, name, O_RDONLY | O_NONBLOCK
history-owner-checked @@ LogHandoverTest.Foreign @@ src/log/history.cpp @@ { return utils::IsRootsPlainFile(info); } @@ { return S_ISREG(info.st_mode); }
run-lines-kept-on-flash @@ LogHandoverTest.FailedPublish @@ src/log/history.cpp @@ if (t.unpublished.present && !earlier.valid()) return false; @@ if (t.unpublished.present || !earlier.valid()) return false;
history-from-flash @@ LogHandoverTest.HistoryComesFromFlash @@ src/log/working_log.cpp @@ if (end >= 0) log.run_start = end; @@ if (end >= 0) log.run_start = 0;
recover-acts-on-programs-alone @@ UpgradeWasInterrupted @@ src/driver/recover.cpp @@ (found.history_kept || found.disabled_programs) @@ (found.history_kept || (found.marker && found.disabled_programs))
links-not-followed-where-others-write @@ SharedDirTest @@ src/utils/trust_rules.cpp @@ { return !OthersCanWrite(dir); } @@ { return dir.st_ino != 0 || true; }
LIST
)

names=$(sed 's/ @@ .*//' <<<"$mutants" | uniq)
if [ "$list" = 1 ]; then echo "$names"; exit 0; fi
if [ -n "$only" ] && ! grep -qx -- "$only" <<<"$names"; then
  echo "mutants: no mutant named $only" >&2
  exit 2
fi

# The scratch copy: the tree as it is now, tracked and new files alike. Only
# files whose content differs are copied, with a new time stamp: a file a
# mutant changed and that went back must be rebuilt, and an older stamp
# would leave the mutant's object in place.
rm -rf "$scratch/incoming" && mkdir -p "$scratch/tree" "$scratch/incoming"
(cd "$root" && git ls-files -z --cached --others --exclude-standard) |
  (cd "$root" && xargs -0 tar -cf - --) | tar -C "$scratch/incoming" -xf -
(cd "$scratch/incoming" && find . -type f -print0) | while IFS= read -r -d '' file; do
  if ! cmp -s "$scratch/incoming/$file" "$scratch/tree/$file"; then
    mkdir -p "$(dirname "$scratch/tree/$file")"
    cp "$scratch/incoming/$file" "$scratch/tree/$file"
    chmod --reference="$scratch/incoming/$file" "$scratch/tree/$file"
  fi
done
rm -rf "$scratch/incoming"
tree=$scratch/tree
build=$scratch/build
echo "mutants: building the scratch copy in $build"
"$tree/scripts/build.sh" normal "$build" >"$scratch/build.log" 2>&1 ||
  { echo "mutants: the unmutated copy does not build (see $scratch/build.log)" >&2; exit 1; }

# Replaces the first FROM in FILE by TO (perl, literal texts); false when
# FROM is not there, which means the list is out of date.
apply() { # FILE FROM TO
  FROM=$(printf '%b' "$2") TO=$(printf '%b' "$3") perl -0777 -i -pe \
    'BEGIN { $n = 0 } $n += s/\Q$ENV{FROM}\E/$ENV{TO}/; END { exit($n ? 0 : 3) }' "$tree/$1"
}

killed=0
survived=0
for name in $names; do
  [ -n "$only" ] && [ "$name" != "$only" ] && continue
  tests=
  files=()
  status=ok
  while IFS= read -r line; do
    [ "${line%% @@ *}" = "$name" ] || continue
    rest=${line#* @@ }
    tests=${rest%% @@ *}; rest=${rest#* @@ }
    file=${rest%% @@ *}; rest=${rest#* @@ }
    from=${rest%% @@ *}; to=${rest#* @@ }
    [ -f "$tree/$file.orig" ] || cp -p "$tree/$file" "$tree/$file.orig"
    files+=("$file")
    apply "$file" "$from" "$to" || status=stale
  done <<<"$mutants"
  result=
  if [ "$status" = stale ]; then
    result="stale (its line is not in the tree)"
  elif ! "$tree/scripts/build.sh" normal "$build" >"$scratch/$name.build.log" 2>&1; then
    result="killed (does not build)"
  elif (read -ra words <<<"$tests"; export ZEL_SWEEP=ci
         for word in "${words[@]:0:${#words[@]}-1}"; do export "${word?}"; done
         ctest --test-dir "$build" -j "$((3 * $(nproc)))" --timeout 3600 -R "${words[-1]}" \
           >"$scratch/$name.test.log" 2>&1); then
    result=survived
  else
    result=killed
  fi
  for file in "${files[@]}"; do
    if [ -f "$tree/$file.orig" ]; then mv "$tree/$file.orig" "$tree/$file"; touch "$tree/$file"; fi
  done
  case $result in killed*) killed=$((killed + 1)) ;; *) survived=$((survived + 1)) ;; esac
  printf '%-40s %-30s %s\n' "$name" "${tests##* }" "$result"
done
echo "mutants: $killed killed, $survived survived"
[ "$survived" = 0 ]
