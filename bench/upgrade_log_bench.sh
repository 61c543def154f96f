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
# Each run as the upgrader logs it; the kinds rotate from log to log.
awk -v files="$logs" -v out="$work/fleet" '
function stamp(month, day, t) {
  return sprintf("2026%02d%d %02d:%02d:%02d - ", month, day, 8 + int(t / 3600) % 16, int(t / 60) % 60, t % 60)
}
function line(text) { block = block stamp(month, day, t) text "\n"; t += 1 + (t % 3) }
function cleanup() {
  line("Running cleanup to allow for upgrade"); line("Beginning file system cleanup")
  line("FreeSpace: 104857600"); line("Required free space: 157286400")
  line("Clearing unused static files"); line("FreeSpace: 115343360")
  line("Clearing unused kernel modules"); line("FreeSpace: 136314880")
  line("Clearing logs files"); t += 20; line("Enough space created after clearing old logs")
  line("FreeSpace: 167772160"); line("Required: 157286400")
}
function header() {
  line("Version 2"); line("Upgrade Name: ZEL 2.0.1.4 upgrade"); line("Release Name: 2.0.1.4")
  line("File Date: 20261201"); line("Upgrade ID: 20104"); line("Upgrade file size 23067904")
}
BEGIN {
  kinds = split("success validator rejected no-upload success origin interrupted success", kind, " ")
  for (i = 0; i < files; i++) {
    if (i % 100 == 0) { dir = out "/site" int(i / 100); system("mkdir -p " dir) }
    file = dir "/router" i
    size = 0
    for (run = 0; size < 50000; run++) {
      block = ""; month = 10 + run % 3; day = 1 + (i + run) % 28; t = (i * 7 + run * 3600) % 50000
      k = kind[(i + run) % kinds + 1]
      line("Upg: V0.1.0: Beginning upgrade")
      if (k == "origin") { line("Upgrade Error: Modem is not running valid origin version") }
      else {
        cleanup()
        if (k == "no-upload") { line("Unable to locate upgrade file in ramdisk"); line("Unable to locate upgrade file") }
        else if (k != "interrupted") {
          header()
          if (k == "rejected") line("Unable to parse file: Inner header MD5 check failed")
          else {
            line("Remounted FS as non compression"); t += 40; line("Remounted FS as zlib compression"); t += 90
            line(k == "success" ? "Successful firmware upgrade\n" : "Unsuccessful firmware upgrade\n")
          }
        }
      }
      printf "%s", block > file
      size += length(block)
    }
    close(file)
  }
}'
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
