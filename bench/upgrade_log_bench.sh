#!/usr/bin/env bash
# upgrade-log over a fleet, against grep -c over the same files in the same run:
#   - 10,000 logs of about 50 KB (half a gigabyte) in a tree of 100 sites,
#     each log a history of mixed runs; page cache warm, one core (taskset)
#   - upgrade-log's summary vs grep -c -r of the first line of a run
#   - peak resident memory of upgrade-log on 1,000 and on 10,000 of the logs
# Ratios are medians of paired runs (upgrade-log / grep).
#   bench/upgrade_log_bench.sh [logs] [pairs]      (needs ~600 MB in ${TMPDIR:-/tmp})
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
logs=${1:-10000}
pairs=${2:-3}
build=$root/build/normal
tool=$build/tools/upgrade-log
if [ ! -x "$tool" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j 2 --target upgrade-log >/dev/null
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "writing $logs logs of about 50 KB in $work"
"$root/bench/make_fleet.sh" "$logs" "$work/fleet"
du -sh "$work/fleet" | cut -f1 | sed 's/^/fleet size: /'
mkdir -p "$work/small"
cp -r "$work/fleet/site0" "$work/fleet/site1" "$work/fleet/site2" "$work/fleet/site3" \
  "$work/fleet/site4" "$work/fleet/site5" "$work/fleet/site6" "$work/fleet/site7" \
  "$work/fleet/site8" "$work/fleet/site9" "$work/small/" 2>/dev/null || true

now() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
elapsed() {  # runs the command on one core, prints seconds
  local start end
  start=$(now); taskset -c 0 "$@" >/dev/null; end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'
}

# Warm the page cache, then paired runs.
grep -c -r "Upg: V0.1.0: Beginning upgrade" "$work/fleet" >/dev/null || true
"$tool" "$work/fleet" >/dev/null
: > "$work/times.txt"
for ((i = 0; i < pairs; i++)); do
  u=$(elapsed "$tool" "$work/fleet")
  g=$(elapsed grep -c -r "Upg: V0.1.0: Beginning upgrade" "$work/fleet")
  echo "$u $g" >> "$work/times.txt"
done
tool_s=$(cut -d' ' -f1 "$work/times.txt" | median)
grep_s=$(cut -d' ' -f2 "$work/times.txt" | median)
ratio=$(awk '{ print $1 / $2 }' "$work/times.txt" | median)
runs=$("$tool" --csv "$work/fleet" | tail -n +2 | wc -l)
echo "runs in the fleet: $runs"
printf 'upgrade-log summary: %s s   grep -c: %s s   ratio (median of %d pairs): %.2f\n' \
  "$tool_s" "$grep_s" "$pairs" "$ratio"

peak() { /usr/bin/time -f %M "$tool" --json "$1" 2>&1 >/dev/null | tail -n 1; }
echo "peak resident memory (--json): $(peak "$work/small") KiB on 1,000 logs," \
  "$(peak "$work/fleet") KiB on $logs logs"
