#!/bin/sh
# Runs the upgrader once on the simulated router and leaves devsim's report
# in OUT (result, trace, syslog, changes, upgrade_log, stored_upgrade_log,
# post) plus the console output (console) and the container used.
#   run-scenario.sh [OPTIONS] SCENARIO [DEVSIM-OPTION...]
#   --build DIR        build directory (default: build/normal of this tree)
#   --out DIR          report directory (required)
#   --container KIND   good (default), corrupt, bad-database, big-database, none
#   --container-file F this container instead (left in place; where the sandbox sees it)
#   --container-size N exact size of the container in bytes
#   --upload-dir DIR   where the container is uploaded (default /tmp/ramdisk)
#   --upgrader NAME    upgrader (default) or upgrader_fixture_digests, or a path
#   --upgrader-build DIR  where the upgrader was built (default: --build);
#                      the router build for the router binary
#   --misuse           start the upgrader without its two companion commands
#   --runs N           run the upgrader N times in a row in the same sandbox
#                      (with devsim's --mem absent: no reset ends the first)
#   --between CMD      with --runs: a shell command run in the sandbox after
#                      each run but the last, with the run's number as $1
# SCENARIO is a file name under sim/scenarios (e.g. upgrade.sh). Relative
# paths, here and in devsim's options (--state, --out, --setup, --post,
# --tree), are taken from the caller's directory. Exit status: devsim's.
# ZEL_TARGET_EMULATOR (set by the tests of a cross build) is the
# emulator of udtool; ZEL_UPGRADER_EMULATOR, when set, that of the upgrader
# (default: ZEL_TARGET_EMULATOR). An emulated upgrader's system calls are
# recorded in OUT/syscalls (qemu's strace).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$here/../../build/normal out='' kind=good container='' size='' upload=/tmp/ramdisk upgrader=upgrader
misuse=no runs=1 upgrader_build='' between=''
while [ $# -gt 0 ]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --container) kind=$2; shift 2 ;;
    --container-file) kind=file container=$2; shift 2 ;;
    --container-size) size=$2; shift 2 ;;
    --upload-dir) upload=$2; shift 2 ;;
    --upgrader) upgrader=$2; shift 2 ;;
    --upgrader-build) upgrader_build=$2; shift 2 ;;
    --misuse) misuse=yes; shift ;;
    --runs) runs=$2; shift 2 ;;
    --between) between=$2; shift 2 ;;
    -*) echo "run-scenario.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
[ $# -ge 1 ] && [ -n "$out" ] || { echo "usage: run-scenario.sh --out DIR [OPTIONS] SCENARIO [DEVSIM-OPTION...]" >&2; exit 2; }
scenario=$1
shift
# The runs start from / (see below): a path the caller named is taken from
# the caller's directory first.
absolute() {
    case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s/%s\n' "$PWD" "$1" ;;
    esac
}
[ "$kind" != file ] || container=$(absolute "$container")
case $upgrader in */*) upgrader=$(absolute "$upgrader") ;; esac
# devsim's options, rebuilt with their paths made absolute; the values of
# its other options pass as they are.
left=$#
while [ "$left" -gt 0 ]; do
    option=$1
    shift
    left=$((left - 1))
    case $option in
    --state | --out | --setup | --post | --tree)
        [ "$left" -gt 0 ] || { set -- "$@" "$option"; continue; }
        set -- "$@" "$option" "$(absolute "$1")"
        shift
        left=$((left - 1))
        ;;
    --free | --watchdog | --mem | --wdog-count | --time-scale | --timeout | --power-cut | \
        --at-call | --neighbour | --arm-emulator | --watch | --fail-call)
        [ "$left" -gt 0 ] || { set -- "$@" "$option"; continue; }
        set -- "$@" "$option" "$1"
        shift
        left=$((left - 1))
        ;;
    *) set -- "$@" "$option" ;;
    esac
done
build=$(cd "$build" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)

case $kind in
none) container='' ;;
file) ;;
*)
    # A container of one kind and size is the same bytes every time: made
    # once for what goes into it (the fixtures, the tool that packs it) and
    # shared by every run, read-only. In the build tree, which the sandbox
    # shows (unlike, say, the machine's /tmp).
    udtool=${ZEL_UDTOOL:-$build/tools/udtool}
    inputs=$(cat "$here/make-container.sh" "$here/fs-validator" "$here/filesystem.db" "$udtool" |
        cksum | cut -d ' ' -f 1)
    cache=$build/containers
    container=$cache/$kind-${size:-default}-$inputs.ud
    if [ ! -f "$container" ]; then
        mkdir -p "$cache"
        made=$(mktemp "$container.XXXXXX")
        "$here/make-container.sh" "$udtool" "$kind" "$made" $size
        chmod 644 "$made"
        # Those of other inputs are stale: runs of this tree make this one.
        for stale in "$cache/$kind-${size:-default}-"*.ud; do
            [ "$stale" = "$container" ] || rm -f "$stale"
        done
        mv "$made" "$container"
    fi
    ;;
esac
upgrader_build=$(cd "${upgrader_build:-$build}" && pwd)
case $upgrader in
*/*) upgrader_path=$upgrader ;;
*)
    upgrader_path=$upgrader_build/$upgrader
    [ -x "$upgrader_path" ] || upgrader_path=$upgrader_build/sim/scenarios/$upgrader
    ;;
esac

# The upgrader of a cross build runs under its emulator (set by the tests).
# qemu records the upgrader's system calls for scripts/check-router-syscalls.sh
# on descriptor 3, a file outside the sandbox (with --runs, the last run's).
emulator=${ZEL_UPGRADER_EMULATOR-${ZEL_TARGET_EMULATOR:-}}
syscalls=/dev/null
if [ -n "$emulator" ]; then
    emulator="$emulator -strace -D /proc/self/fd/3"
    syscalls=$out/syscalls
fi
export ZEL_SCENARIOS="$here" ZEL_COMPANION="$build/sim/scenarios/zel-companion"
export ZEL_CONTAINER="$container" ZEL_UPLOAD_DIR="$upload"
# From /, so that relative names a stale upload might smuggle in point at the
# root.
cd /
run_devsim() {
    "$build/sim/devsim" --quiet --setup "$here/$scenario" --post "$here/post.sh" --out "$out" \
        "$@" > "$out/console" 2>&1 3> "$syscalls"
}
# Several runs: a shell runs them one after another; the last one's status is
# the command's.
loop='i=0; while [ "$i" -lt "$0" ]; do i=$((i + 1)); "$@"; s=$?; echo "upgrader exit $s"
  [ -z "$ZEL_BETWEEN" ] || [ "$i" -ge "$0" ] || sh -c "$ZEL_BETWEEN" between "$i"; done; exit $s'
export ZEL_BETWEEN="$between"
wrapper=''
[ "$runs" -gt 1 ] && wrapper=yes
# ZEL_UMASK: the file-creation mask the upgrader inherits (the setup keeps its own).
masked=''
[ -z "${ZEL_UMASK:-}" ] || masked=$here/with-umask.sh
status=0
if [ "$misuse" = yes ]; then
    run_devsim "$@" -- ${wrapper:+sh -c "$loop" "$runs"} $emulator "$upgrader_path" || status=$?
else
    run_devsim "$@" -- ${wrapper:+sh -c "$loop" "$runs"} $masked $emulator "$upgrader_path" \
        "/usr/sbin/zelwdt --kick-watchdog" "/usr/sbin/zelled --led status" || status=$?
fi
exit $status
