#!/usr/bin/env bash
# The whole test suite: a normal build and a sanitizer build, each run by ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

status=0
for flavour in normal asan; do
  echo "=== $flavour build"
  "$root/scripts/build.sh" "$flavour"
  echo "=== $flavour tests"
  ctest --test-dir "$root/build/$flavour" -j "$(nproc)" --output-on-failure --timeout 300 || status=1
done
exit $status
