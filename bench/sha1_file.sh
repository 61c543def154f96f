#!/usr/bin/env bash
# SHA-1 of a file: GenerateSHA1HashFromFile (1024-byte reads) against
# sha1sum on the same input in the same run; prints the time ratio.
#   bench/sha1_file.sh [build-dir] [size-MiB] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/normal}
size_mib=${2:-256}
rounds=${3:-5}
bench=$build/bench/sha1_file_bench
[ -x "$bench" ] || { echo "build $bench first (scripts/build.sh normal)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((size_mib * 1048576)) /dev/urandom >"$work/input"

# Best of `rounds` wall-clock runs, in seconds; the file stays in the page cache.
best() {
  local best_ns=
  for _ in $(seq "$rounds"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    local ns=$((end - start))
    if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
  done
  echo "$best_ns"
}

ours=$("$bench" "$work/input" | cut -d' ' -f1)
theirs=$(sha1sum "$work/input" | cut -d' ' -f1)
[ "$ours" = "$theirs" ] || { echo "digests differ: $ours vs $theirs" >&2; exit 1; }

ours_ns=$(best "$bench" "$work/input")
theirs_ns=$(best sha1sum "$work/input")
awk -v o="$ours_ns" -v t="$theirs_ns" -v m="$size_mib" 'BEGIN {
  printf "sha1 of %d MiB: GenerateSHA1HashFromFile %.3f s, sha1sum %.3f s, ratio %.2f\n",
         m, o / 1e9, t / 1e9, o / t }'
