#!/usr/bin/env bash
# Builds the container fuzz targets with clang (libFuzzer, ASan, UBSan), makes
# a seed corpus with udtool pack, and runs each target for a short while; the
# same for upgrade-log's run splitter, seeded with a generated history.
# Fails on any crash, sanitizer report or broken invariant.
#   scripts/fuzz.sh [container-seconds] [header-seconds] [log-seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${ZEL_FUZZ_DIR:-$root/build/fuzz}
container_seconds=${1:-40}
header_seconds=${2:-20}
log_seconds=${3:-20}
mkdir -p "$out"

cxx=(clang++ -std=c++17 -D_FILE_OFFSET_BITS=64 -I"$root/src" -I"$root/tools" -Wall -Wextra -Werror)
# The safe file forms, a unit per job.
safe_files=("$root"/src/utils/{trust_rules,trusted_open,name_clearing,tree_removal,root_files}.cpp)
library=("$root/src/container/container_format.cpp" "$root/src/container/upgrade_file.cpp"
         "$root/src/driver/stale_uploads.cpp" "${safe_files[@]}"
         "$root"/src/log/{log_line,upgrade_log,working_log,log_trim,history,log_quote}.cpp)
sanitize=(-g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)

echo "fuzz: building in $out"
for target in container header; do
  "${cxx[@]}" "${sanitize[@]}" "$root/fuzz/${target}_fuzz.cpp" "${library[@]}" -lcrypto \
    -o "$out/${target}_fuzz"
done
"${cxx[@]}" "${sanitize[@]}" "$root/fuzz/log_runs_fuzz.cpp" "$root/tools/upgrade_log/log_runs.cpp" \
  "$root"/src/log/{log_line,upgrade_log,working_log,log_trim,history,log_quote}.cpp "${safe_files[@]}" -o "$out/log_fuzz"
# The seeds come from the tool release engineers use, built plainly.
"${cxx[@]}" -O1 "$root"/tools/udtool/{main,udtool,pack,describe,check,validator_program}.cpp "${library[@]}" -lcrypto -o "$out/udtool"

seeds=$out/seeds
rm -rf "$seeds" && mkdir -p "$seeds/container" "$seeds/header" "$seeds/input" "$seeds/log"
(
  cd "$seeds/input"
  printf 'abc' > a; : > empty; head -c 1025 /dev/zero | tr '\0' 'x' > chunk
  printf '#!/bin/sh\nexit 0\n' > fs-validator; printf 'db' > filesystem.db
  "$out/udtool" pack -o ../container/five --name "Seed upgrade" --release R1 --date 20240131 \
    --id 7 --version 2 a empty chunk fs-validator filesystem.db
  "$out/udtool" pack -o ../container/one-empty empty
  "$out/udtool" pack -o ../container/one a
  "$out/udtool" pack -o ../container/six --name "$(printf 'N%.0s' {1..32})" a a empty a a a
)
for seed in "$seeds"/container/*; do
  head -c 128 "$seed" > "$seeds/header/outer-$(basename "$seed")"
  tail -c +129 "$seed" | head -c 128 > "$seeds/header/inner-$(basename "$seed")"
  cp "$seed" "$seeds/header/whole-$(basename "$seed")"
done

# A history of mixed runs, as the benchmark's fleet writes them, and a log
# whose first lines were cut.
"$root/bench/make_fleet.sh" 1 "$seeds/fleet" 6000 >/dev/null
cp "$seeds/fleet/site0/router0" "$seeds/log/history"
tail -n +5 "$seeds/log/history" > "$seeds/log/cut"
rm -rf "$seeds/fleet"

# Scratch files of the container target go to memory when possible.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

run() {
  local target=$1 seconds=$2 max_len=$3
  local corpus=$out/corpus-$target log=$out/$target.log
  mkdir -p "$corpus"
  echo "fuzz: $target for ${seconds}s"
  if ! "$out/${target}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$out/crash-$target-" \
      "$corpus" "$seeds/$target" > "$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz: $target FAILED (log $log)"
    return 1
  fi
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: $target ran $runs inputs, no failure (corpus $(ls "$corpus" | wc -l) files)"
}

status=0
run container "$container_seconds" 4096 || status=1
run header "$header_seconds" 512 || status=1
run log "$log_seconds" 8192 || status=1
exit $status
