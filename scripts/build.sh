#!/usr/bin/env bash
# Configures and builds one flavour of the project.
#   scripts/build.sh [normal|asan] [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-normal}
dir=${2:-$root/build/$flavour}
case "$flavour" in
  normal) extra=() ;;
  asan) extra=(-DZEL_SANITIZE=ON) ;;
  *) echo "usage: $0 [normal|asan] [build-dir]" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
