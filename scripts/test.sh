#!/usr/bin/env bash
# The whole test suite: the router binary built and checked, a normal build
# and a sanitizer build, each run by ctest, then the suite cross-built for the
# router (armel) and run under qemu-arm-static inside the host-built sandbox
# (with rehearsals of containers through the router binary), and fuzzing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/install-router-deps.sh"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

status=0
passed=0
failed=0

# The router binary first: the armel stage rehearses containers with it (and
# with its 1.8.8.9 test build).
echo "=== router binary"
"$root/scripts/build.sh" router
cmake --build "$root/build/router" -j "$(nproc)" --target upgrader_fixture_digests
"$root/scripts/check-router-binary.sh" "$root/build/router/upgrader" || status=1

for flavour in normal asan armel; do
  start=$SECONDS
  echo "=== $flavour build"
  "$root/scripts/build.sh" "$flavour"
  echo "=== $flavour tests"
  log="$root/build/$flavour/ctest-summary.log"
  ctest --test-dir "$root/build/$flavour" -j "$(nproc)" --output-on-failure --timeout 300 | tee "$log" ||
    status=1
  # "97% tests passed, 3 tests failed out of 209"
  read -r f total < <(sed -n 's/.* \([0-9][0-9]*\) tests* failed out of \([0-9][0-9]*\).*/\1 \2/p' "$log" | tail -n 1) ||
    { f=1; total=1; status=1; }
  passed=$((passed + total - f))
  failed=$((failed + f))
  echo "=== $flavour: $((SECONDS - start)) s"
done

echo "=== fuzz: container reader and header decoders (clang, libFuzzer, ASan, UBSan)"
"$root/scripts/fuzz.sh" || status=1

# One closing line for the three test runs together.
echo "suite: $passed passed, $failed failed"
exit $status
