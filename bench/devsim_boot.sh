#!/usr/bin/env bash
# What a boot on a kept device state costs devsim, for power-cut sweeps that
# boot the simulated router three times per cut point. Medians of runs of
# `true` on the scenarios' device (sim/scenarios/upgrade.sh, no upload):
#   fresh        no state: the device installed and started (today's runs)
#   state        --state: a later boot, its processes started again
#   state+cut    --state --power-cut exec:true:1 (the crash model and the
#                system-call watch added; the cut comes at `true`'s start)
#   bare         --state with no setup: devsim's own share (load, save)
#   bench/devsim_boot.sh [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-9}
build=$root/build/normal
if [ ! -x "$build/sim/devsim" ] || [ ! -x "$build/sim/scenarios/zel-companion" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j 2 --target devsim zel-companion >/dev/null
fi
# In the build tree: the sandbox hides the machine's /tmp.
work=$(mktemp -d "$build/devsim-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export ZEL_SCENARIOS=$root/sim/scenarios ZEL_COMPANION=$build/sim/scenarios/zel-companion
export ZEL_CONTAINER=''
devsim=$build/sim/devsim
setup=(--setup "$root/sim/scenarios/upgrade.sh")
"$devsim" --quiet --state "$work/state" "${setup[@]}" -- true

median() {  # label, then the command
  local label=$1; shift
  local times=() start end
  for ((k = 0; k < runs; k++)); do
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
  done
  printf '%-10s %5d ms  (median of %d)\n' "$label" \
    "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$((runs / 2 + 1))p")" "$runs"
}
median fresh "$devsim" --quiet "${setup[@]}" -- true
median state "$devsim" --quiet --state "$work/state" "${setup[@]}" -- true
median state+cut "$devsim" --quiet --state "$work/state" --power-cut exec:true:1 "${setup[@]}" -- true
median bare "$devsim" --quiet --state "$work/state" -- true
echo "kept state: $(du -sk "$work/state" | cut -f1) KiB"
