#!/usr/bin/env bash
# The hostile neighbour: N seeded runs of the upgrader on the simulated
# router, each with devsim --neighbour (another account acting at the run's
# calls that reach its entries), then the invariants on the whole device:
#   - the board was reset when the run ended;
#   - root never started a program that another account could have put at
#     its name or changed (devsim notes each such start);
#   - nothing under /srv (the neighbour's victims) changed, and nothing
#     outside what a run without the neighbour changes, bar /tmp, /home/tmp
#     and /run, where the neighbour plants, and the marker that a run which
#     did not succeed leaves (when the neighbour filled the file system, a
#     run without it on a device with no space to spare sets the bounds: the
#     cleanup then goes through all its stages);
#   - the stored log holds the earlier run whole, then only the run's own
#     lines, none of the account's content or the victim's, and it is
#     root's, mode 0644.
# One line per finding, with its seed (the same seed repeats it), then
# "hostile-neighbour: N runs, F findings". Seeds rotate through three
# devices: the upload in the RAM disk, in /tmp, and a router still on
# 1.8.8.9, which stages in /tmp.
#   scripts/hostile-neighbour.sh --runs N --seed S [--busybox] [--build DIR]
#                                [--upgrader-build DIR] [--upgrader PATH] [--keep DIR]
#   --build DIR      build directory (default build/normal of this tree)
#   --upgrader-build DIR  where the upgrader was built (default: --build; the
#                    router build for the router binary, under the emulator
#                    that ZEL_UPGRADER_EMULATOR or ZEL_TARGET_EMULATOR names)
#   --upgrader PATH  this upgrader instead of the build's (for 1.8.8.9 too)
#   --keep DIR       keep each run's report under DIR/SEED
# Exit status: 0 without findings, 1 with findings, 2 on misuse.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/normal runs='' seed='' busybox='' upgrader='' keep='' upgrader_build=''
usage() { sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --busybox) busybox=--busybox; shift ;;
    --build) build=$2; shift 2 ;;
    --upgrader) upgrader=$2; shift 2 ;;
    --upgrader-build) upgrader_build=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
    esac
done
case "$runs$seed" in
'' | *[!0-9]*) usage >&2; exit 2 ;;
esac
[ -n "$runs" ] && [ -n "$seed" ] || { usage >&2; exit 2; }
build=$(cd "$build" && pwd)
upgrader_build=$(cd "${upgrader_build:-$build}" && pwd)
scenarios=$root/sim/scenarios
work=$(mktemp -d "$build/hostile-neighbour.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The device of a seed: "UPLOAD-DIR ORIGIN".
device_of() {
    case $(($1 % 3)) in
    0) echo "/tmp/ramdisk 1.9" ;;
    1) echo "/tmp 1.9" ;;
    2) echo "/tmp/ramdisk 1.8.8.9" ;;
    esac
}

run() { # OUT SEED-OR-EMPTY UPLOAD ORIGIN [DEVSIM-OPTION...]
    local out=$1 with=$2 upload=$3 origin=$4 program=upgrader
    shift 4
    [ "$origin" = 1.8.8.9 ] && program=upgrader_fixture_digests
    [ -z "$upgrader" ] || program=$upgrader
    ZEL_NEIGHBOUR_ORIGIN=$origin "$scenarios/run-scenario.sh" --build "$build" --out "$out" \
        --upload-dir "$upload" --upgrader "$program" --upgrader-build "$upgrader_build" neighbour.sh \
        ${with:+--neighbour "$with"} $busybox "$@" > /dev/null 2>&1 || true
}

# What a run without the neighbour changes and stores, per device.
declare -A baseline_changes=() baseline_history=()
baselines=0
baseline() { # UPLOAD ORIGIN
    local key="$1 $2" out
    [ -n "${baseline_changes[$key]+set}" ] && return
    baselines=$((baselines + 1))
    out=$work/baseline-$baselines
    run "$out" '' "$1" "$2"
    baseline_changes[$key]=$(sed -n 's/^[a-z]* //p' "$out/changes" | sort -u)
    # The earlier run: the stored log up to this run's first line.
    baseline_history[$key]=$(awk '/ - Upg: V0\.1\.0: Beginning upgrade$/ { n++ } n < 2' \
        "$out/stored_upgrade_log")
}
# What a run without the neighbour changes on the device with 1 MiB free.
declare -A full_changes=()
full_baseline() { # UPLOAD ORIGIN
    local key="$1 $2" out
    [ -n "${full_changes[$key]+set}" ] && return
    baselines=$((baselines + 1))
    out=$work/baseline-$baselines
    run "$out" '' "$1" "$2" --free 1048576
    full_changes[$key]=$(sed -n 's/^[a-z]* //p' "$out/changes" | sort -u)
}

findings=0 changes=0 reachable=0
: > "$work/sites"
finding() { # SEED TEXT
    echo "finding seed=$1: $2"
    findings=$((findings + 1))
}

for ((k = 0; k < runs; k++)); do
    s=$((seed + k))
    read -r upload origin < <(device_of "$s")
    baseline "$upload" "$origin"
    key="$upload $origin"
    out=$work/run-$s
    run "$out" "$s" "$upload" "$origin"
    [ -z "$keep" ] || { mkdir -p "$keep"; rm -rf "${keep:?}/$s"; cp -r "$out" "$keep/$s"; }
    filled=no
    if grep -q ': fill the file system$' "$out/neighbour" 2> /dev/null; then
        filled=yes
        full_baseline "$upload" "$origin"
    fi
    result=$(head -n 1 "$out/result" 2> /dev/null || true)
    [ "$result" = "ending reset" ] || finding "$s" "no reset at the end of the run (${result:-no result})"
    while IFS= read -r line; do
        path=${line#* }
        case $path in
        /srv/*) finding "$s" "a victim changed: $line" ;;
        /tmp/* | /home/tmp | /home/tmp/* | /run/*) ;;
        # A run that did not succeed leaves the marker; a cut, the kept history.
        /etc/upgrade_started | /var/log/upgrade_log.kept) ;;
        *) grep -qxF -- "$path" <<< "${baseline_changes[$key]}" ||
            { [ "$filled" = yes ] && grep -qxF -- "$path" <<< "${full_changes[$key]}"; } ||
            finding "$s" "changed outside the run's reach: $line" ;;
        esac
    done < "$out/changes"
    stored=$out/stored_upgrade_log
    history=${baseline_history[$key]}
    if [ ! -f "$stored" ]; then
        finding "$s" "no stored log"
    else
        [ "$(head -n "$(printf '%s\n' "$history" | wc -l)" "$stored")" = "$history" ] ||
            finding "$s" "the earlier history is not whole in the stored log"
        if grep -q -e NEIGHBOUR -e VICTIM -e '^evil' "$stored"; then
            finding "$s" "the account's or the victim's content in the stored log"
        fi
        grep -qxF "mode /var/log/upgrade_log 0 644" "$out/post" ||
            finding "$s" "the stored log is not root's with mode 0644"
    fi
    if [ -f "$out/neighbour" ]; then
        while IFS= read -r line; do finding "$s" "$line"; done < <(sed -n 's/^finding //p' "$out/neighbour")
        changes=$((changes + $(grep -c '^change ' "$out/neighbour" || true)))
        reachable=$((reachable + $(sed -n 's/^reachable calls //p' "$out/neighbour")))
        sed -n 's/^site //p' "$out/neighbour" >> "$work/sites"
    else
        finding "$s" "devsim wrote no neighbour report"
    fi
done
echo "neighbour: $changes changes at $reachable reachable calls, $(sort -u "$work/sites" | wc -l) distinct call sites"
echo "hostile-neighbour: $runs runs, $findings findings"
[ "$findings" -eq 0 ]
