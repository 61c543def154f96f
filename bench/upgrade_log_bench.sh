#!/usr/bin/env bash
# upgrade-log over a fleet, against grep -c -r over the same files in the same
# run, on one core (taskset), page cache warm:
#   - 10,000 logs of about 50 KB (half a gigabyte) in 100 sites, each log a
#     history of mixed runs
#   - 100,000 logs of about 2 KB, where the cost per file dominates
# Each pair runs upgrade-log's summary, then grep -c -r of a run's first line;
# the ratios (upgrade-log / grep, of wall and of CPU time) are the medians of
# the pairs'. Then the peak resident memory, and the page for 10,000 routers:
# its size, the time to write it and the memory that takes.
#   bench/upgrade_log_bench.sh [pairs]
# The fleets (about 1 GB) are made under $UPGRADE_LOG_BENCH_DIR and kept
# there for the next run, or in a temporary directory under ${TMPDIR:-/var/tmp}
# removed at the end. Keep them out of the clone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pairs=${1:-5}
build=$root/build/normal
tool=$build/tools/upgrade-log
if [ ! -x "$tool" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j 2 --target upgrade-log >/dev/null
fi
if [ -n "${UPGRADE_LOG_BENCH_DIR:-}" ]; then
  work=$UPGRADE_LOG_BENCH_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/var/tmp}/zel-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
case "$work" in "$root"/*) echo "keep the fleets out of the clone: $work" >&2; exit 2 ;; esac

make_fleet() {  # LOGS BYTES DIR, made once
  if [ ! -f "$3.done" ]; then
    echo "writing $1 logs of about $2 bytes in $3"
    rm -rf "$3"
    "$root/bench/make_fleet.sh" "$1" "$3" "$2"
    touch "$3.done"
  fi
}
make_fleet 10000 50000 "$work/large"
make_fleet 100000 2000 "$work/small"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
measure() {  # prints "wall cpu" seconds of the command on core 0
  # Into a file, not /dev/null: GNU grep that writes to /dev/null stops at a
  # file's first match, and would count nothing.
  /usr/bin/time -f '%e %U %S' -o "$work/time.txt" taskset -c 0 "$@" >"$work/out.txt" || true
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time.txt"
}
pattern="Upg: V0.1.0: Beginning upgrade"

compare() {  # FLEET LABEL
  local fleet=$1 pairs_file=$work/pairs.txt
  grep -c -r "$pattern" "$fleet" >/dev/null || true  # warm the page cache
  "$tool" "$fleet" >/dev/null
  : >"$pairs_file"
  for ((i = 0; i < pairs; i++)); do
    echo "$(measure "$tool" "$fleet") $(measure grep -c -r "$pattern" "$fleet")" >>"$pairs_file"
  done
  printf '%s: upgrade-log %s s wall, %s s CPU; grep -c -r %s s wall, %s s CPU\n' "$2" \
    "$(cut -d' ' -f1 "$pairs_file" | median)" "$(cut -d' ' -f2 "$pairs_file" | median)" \
    "$(cut -d' ' -f3 "$pairs_file" | median)" "$(cut -d' ' -f4 "$pairs_file" | median)"
  printf '  ratio, median of %d pairs: %.2f wall, %.2f CPU\n' "$pairs" \
    "$(awk '{ print $1 / $3 }' "$pairs_file" | median)" \
    "$(awk '{ print $2 / $4 }' "$pairs_file" | median)"
}
compare "$work/large" "10,000 logs of 50 KB ($(du -sh "$work/large" | cut -f1))"
compare "$work/small" "100,000 logs of 2 KB ($(du -sh "$work/small" | cut -f1))"

peak() { /usr/bin/time -f '%M' -o "$work/peak.txt" "$tool" "$@" >/dev/null; cat "$work/peak.txt"; }
echo "peak resident memory, summary: $(peak "$work/large/site0" "$work/large/site1" \
  "$work/large/site2" "$work/large/site3" "$work/large/site4" "$work/large/site5" \
  "$work/large/site6" "$work/large/site7" "$work/large/site8" "$work/large/site9") KiB on" \
  "1,000 of the large logs, $(peak "$work/large") KiB on 10,000"
start=$(date +%s%N)
page_peak=$(peak --html "$work/page.html" "$work/large")
end=$(date +%s%N)
echo "page for 10,000 routers: $(stat -c %s "$work/page.html") bytes, written in" \
  "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", (b - a) / 1e9 }') s," \
  "peak resident memory $page_peak KiB"
rm -f "$work/page.html" "$work/pairs.txt" "$work/time.txt" "$work/peak.txt" "$work/out.txt"
