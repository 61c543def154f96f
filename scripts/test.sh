#!/usr/bin/env bash
# The whole test suite: a normal build and a sanitizer build, each run by
# ctest, then the suite cross-built for the router (armel) and run under
# qemu-arm-static, as the router's CPU and kernel, inside the host-built
# sandbox: its end-to-end scenarios and container rehearsals run the router
# binary itself, whose system calls are then audited against the router's
# kernel. Fuzzing and the check of the router binary close the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/install-router-deps.sh"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

status=0
passed=0
failed=0
# One ctest run; its counts join the suite's. TIMEOUT: seconds per test.
run_ctest() { # BUILD-DIR LOG TIMEOUT CTEST-ARGS...
  local dir=$1 log=$2 timeout=$3 f total
  shift 3
  ctest --test-dir "$dir" --output-on-failure --timeout "$timeout" "$@" | tee "$log" || status=1
  # "97% tests passed, 3 tests failed out of 209"
  read -r f total < <(sed -n 's/.* \([0-9][0-9]*\) tests* failed out of \([0-9][0-9]*\).*/\1 \2/p' "$log" | tail -n 1) ||
    { f=1; total=1; status=1; }
  passed=$((passed + total - f))
  failed=$((failed + f))
}

for flavour in normal asan armel; do
  start=$SECONDS
  echo "=== $flavour build"
  "$root/scripts/build.sh" "$flavour"
  echo "=== $flavour tests"
  dir=$root/build/$flavour
  if [ "$flavour" = normal ]; then
    ZEL_SWEEP=off run_ctest "$dir" "$dir/ctest-summary.log" 300 -j "$(nproc)" \
      -E "PowerCutSweep|FaultSweep"
    # The power-cut sweep: the cut points of the 1.9 origin under the
    # machine's tools (but the unlinks inside a run of them), a sample of the
    # others (scripts/power-cut-sweep.sh runs them all); and a sample of the
    # fault sweep (scripts/fault-sweep.sh runs it all). Their runs mostly wait
    # on the upgrader's sleeps, so more of them share the cores. A shard of
    # 1.9 is some 30 boots: about 100 s on a quiet machine, several times
    # that on a busy one.
    echo "=== power-cut and fault sweeps"
    ZEL_SWEEP=ci run_ctest "$dir" "$dir/ctest-sweep.log" 1200 -j "$((3 * $(nproc)))" \
      -R "PowerCutSweep|FaultSweep"
  else
    ZEL_SWEEP=off run_ctest "$dir" "$dir/ctest-summary.log" 300 -j "$(nproc)"
  fi
  echo "=== $flavour: $((SECONDS - start)) s"
done

start=$SECONDS
echo "=== fuzz: container reader and header decoders (clang, libFuzzer, ASan, UBSan)"
"$root/scripts/fuzz.sh" || status=1
echo "=== fuzz: $((SECONDS - start)) s"

start=$SECONDS
echo "=== router binary"
"$root/scripts/build.sh" router
for program in upgrader upgrade-recover; do
  "$root/scripts/check-router-binary.sh" "$root/build/router/$program" || status=1
done
echo "=== router binary: $((SECONDS - start)) s"
echo "=== total: $SECONDS s"

# One closing line for the three test runs together.
echo "suite: $passed passed, $failed failed"
exit $status
