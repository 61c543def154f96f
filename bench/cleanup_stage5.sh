#!/usr/bin/env bash
# Stage 5 of the cleanup (old log archives), timed per pass inside the device
# sandbox with no archives and with 1,000 archives, against `find` over the
# same directories in the same run.
#   bench/cleanup_stage5.sh [build-dir]     (default build/normal)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/normal}
[[ -x $build/sim/devsim && -f $build/libzel.a ]] || "$root/scripts/build.sh" normal "$build"
mkdir -p "$build/bench"
bin=$build/bench/cleanup_stage5_bench
c++ -std=c++17 -O2 -Wall -Wextra -Werror -D_FILE_OFFSET_BITS=64 -I"$root/src" -I"$root/sim" \
  "$root/bench/cleanup_stage5_bench.cpp" "$root/sim/guard.cpp" "$build/libzel.a" -lcrypto -o "$bin"
"$build/sim/devsim" --quiet --timeout 1200 -- "$bin"
