#!/usr/bin/env bash
# Container reader speed and memory, against standard tools on the same input
# in the same run:
#   - udtool verify of a 256 MiB container vs md5sum of the same file
#   - udtool extract of its 128 MiB inner file 3 vs dd bs=1024 of the same bytes
#   - peak resident memory of udtool verify on a 32 MiB and a 256 MiB container
# Ratios are medians of paired runs (tool / reference), page cache warm.
#   bench/container_bench.sh [pairs]      (needs ~1 GiB in ${TMPDIR:-/tmp})
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pairs=${1:-7}
build=$root/build/normal
udtool=$build/tools/udtool
if [ ! -x "$udtool" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j 2 --target udtool >/dev/null
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
MiB=1048576

make_container() {  # name, then the sizes of its inner files in MiB
  local name=$1; shift
  local dir=$work/in-$name k=0
  mkdir -p "$dir"
  for size in "$@"; do
    head -c $((size * MiB)) /dev/urandom > "$dir/part$k"
    k=$((k + 1))
  done
  "$udtool" pack -o "$work/$name" --name "bench $name" "$dir"/part*
  rm -rf "$dir"
}

now() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
elapsed() {  # runs the command, prints seconds
  local start end
  start=$(now); "$@" >/dev/null; end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }'
}

echo "building inputs in $work"
make_container c256 1 1 2 128 124     # inner file 3: 128 MiB
make_container c32 1 1 2 16 12
for c in c256 c32; do cat "$work/$c" > /dev/null; done
"$udtool" verify "$work/c256" >/dev/null

json=$("$udtool" info --json "$work/c256")
offset=$(printf '%s' "$json" | sed 's/.*"index":3,"offset":\([0-9]*\),"size":\([0-9]*\).*/\1/')
size=$(printf '%s' "$json" | sed 's/.*"index":3,"offset":\([0-9]*\),"size":\([0-9]*\).*/\2/')

: > "$work/verify.txt"; : > "$work/extract.txt"
for ((i = 0; i < pairs; i++)); do
  v=$(elapsed "$udtool" verify "$work/c256")
  m=$(elapsed md5sum "$work/c256")
  echo "$v $m" >> "$work/verify.txt"
  rm -f "$work/x" "$work/d"
  e=$(elapsed "$udtool" extract "$work/c256" 3 "$work/x")
  d=$(elapsed dd if="$work/c256" of="$work/d" bs=1024 iflag=skip_bytes,count_bytes \
      skip="$offset" count="$size" status=none)
  echo "$e $d $v" >> "$work/extract.txt"
done
cmp "$work/x" "$work/d"

verify_ratio=$(awk '{ print $1 / $2 }' "$work/verify.txt" | median)
verify_s=$(awk '{ print $1 }' "$work/verify.txt" | median)
md5_s=$(awk '{ print $2 }' "$work/verify.txt" | median)
extract_ratio=$(awk '{ print $1 / $2 }' "$work/extract.txt" | median)
extract_s=$(awk '{ print $1 }' "$work/extract.txt" | median)
dd_s=$(awk '{ print $2 }' "$work/extract.txt" | median)
copy_ratio=$(awk '{ print ($1 - $3) / $2 }' "$work/extract.txt" | median)
rss32=$(/usr/bin/time -f %M "$udtool" verify "$work/c32" 2>&1 >/dev/null | tail -1)
rss256=$(/usr/bin/time -f %M "$udtool" verify "$work/c256" 2>&1 >/dev/null | tail -1)
rss_md5=$(/usr/bin/time -f %M md5sum "$work/c256" 2>&1 >/dev/null | tail -1)

cat <<REPORT
container reader benchmark ($pairs paired runs, medians)
  verify 256 MiB:  udtool ${verify_s}s  md5sum ${md5_s}s  ratio ${verify_ratio} (target <= 1.15)
  extract 128 MiB: udtool ${extract_s}s (whole command: verify + copy)  dd bs=1024 ${dd_s}s  ratio ${extract_ratio}
                   copy part alone (extract - verify of the same pair) / dd: ${copy_ratio}
  peak RSS udtool verify: 32 MiB container ${rss32} KiB, 256 MiB container ${rss256} KiB (md5sum ${rss_md5} KiB)
REPORT
