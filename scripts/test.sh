#!/usr/bin/env bash
# The whole test suite: a normal build and a sanitizer build, each run by
# ctest, then the suite cross-built for the router (armel) and run under
# qemu-arm-static, as the router's CPU and kernel, inside the host-built
# sandbox: its end-to-end scenarios and container rehearsals run the router
# binary itself, whose system calls are then audited against the router's
# kernel. Fuzzing, the check of the router binary and power cuts on the
# virtual router (a real ARM926 kernel with UBIFS on flash) close the run.
#
# What mostly waits shares the cores with what computes: the tests (their
# end-to-end runs and sweeps mostly wait on the upgrader's sleeps) run while
# the next flavours build and the fuzzers run, ctest runs twice as many tests
# as there are cores, and the virtual router's kernel builds from the start
# at the lowest priority (cached outside the clone: a fresh machine builds
# it once).
#   scripts/test.sh [--help]
# Exit status 0 when everything passed, 1 otherwise.
set -euo pipefail
case "${1:-}" in
  "") ;;
  --help | -h) sed -n '2,17s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) echo "usage: $0 [--help]" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/install-router-deps.sh"
"$root/scripts/install-router-vm-deps.sh" >/dev/null

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

status=0
passed=0
failed=0
jobs=$((2 * $(nproc)))
mkdir -p "$root/build"

# The virtual router's kernel, in a session of its own so that it can be
# stopped as a whole when the suite ends early. A new session is a new
# scheduling group where the kernel groups sessions (autogroup): the group's
# own niceness is what yields the cores to the suite.
kernel_log=$root/build/router-vm-kernel.log
setsid sh -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null; exec nice -n 19 "$0"' \
  "$root/sim/router-vm/kernel.sh" >"$kernel_log" 2>&1 &
kernel_pid=$!
stop_kernel_build() { kill -- "-$kernel_pid" 2>/dev/null || true; }
trap stop_kernel_build EXIT

# A ctest run's counts join the suite's.
tally() { # LOG
  local f total
  # "97% tests passed, 3 tests failed out of 209"
  read -r f total < <(sed -n 's/.* \([0-9][0-9]*\) tests* failed out of \([0-9][0-9]*\).*/\1 \2/p' "$1" | tail -n 1) ||
    { f=1; total=1; }
  ((f == 0)) || status=1
  passed=$((passed + total - f))
  failed=$((failed + f))
}
# One ctest run, its output to LOG: most run in the background beside a
# build (the tests mostly wait, on the upgrader's sleeps and the sandbox; the
# build computes), so their output is shown when they are done.
ctest_to_log() { # BUILD-DIR LOG TIMEOUT CTEST-ARGS...
  local dir=$1 log=$2 timeout=$3
  shift 3
  ctest --test-dir "$dir" --output-on-failure --timeout "$timeout" "$@" >"$log" 2>&1
}
show() { # LOG...: shows and counts each LOG
  local log
  for log in "$@"; do
    cat "$log"
    tally "$log"
  done
}
finish() { # PID LOG...: waits for PID, then shows and counts each LOG
  wait "$1" || status=1
  shift
  show "$@"
}
build() { # FLAVOUR
  echo "=== $1 build"
  "$root/scripts/build.sh" "$1"
}

start=$SECONDS
build normal
echo "=== normal build: $((SECONDS - start)) s"

# The normal tests, then the power-cut sweep: the cut points of the 1.9
# origin under the machine's tools (but the unlinks inside a run of them), a
# sample of the others (scripts/power-cut-sweep.sh runs them all); and a
# sample of the fault sweep (scripts/fault-sweep.sh runs it all). A shard of
# 1.9 is some 30 boots: about 100 s on a quiet machine, several times that
# on a busy one. The sanitizer and armel builds run beside them.
start=$SECONDS
normal=$root/build/normal
echo "=== normal tests, power-cut and fault sweeps (beside the asan and armel builds)"
(
  ZEL_SWEEP=off ctest_to_log "$normal" "$normal/ctest-summary.log" 600 -j "$jobs" \
    -E "PowerCutSweep|FaultSweep" || s=1
  ZEL_SWEEP=ci ctest_to_log "$normal" "$normal/ctest-sweep.log" 1200 -j "$((5 * $(nproc)))" \
    -R "PowerCutSweep|FaultSweep" || s=1
  exit "${s:-0}"
) &
tests_pid=$!
build asan
build armel
finish "$tests_pid" "$normal/ctest-summary.log" "$normal/ctest-sweep.log"
echo "=== normal tests and sweeps, asan and armel builds: $((SECONDS - start)) s"

start=$SECONDS
asan=$root/build/asan
echo "=== asan tests (beside fuzzing)"
ZEL_SWEEP=off ctest_to_log "$asan" "$asan/ctest-summary.log" 600 -j "$jobs" &
tests_pid=$!
echo "=== fuzz: container reader and header decoders (clang, libFuzzer, ASan, UBSan)"
"$root/scripts/fuzz.sh" || status=1
echo "=== router binary"
"$root/scripts/build.sh" router
for program in upgrader upgrade-recover; do
  "$root/scripts/check-router-binary.sh" "$root/build/router/$program" || status=1
done
finish "$tests_pid" "$asan/ctest-summary.log"
echo "=== asan tests, fuzz, router binary: $((SECONDS - start)) s"

start=$SECONDS
armel=$root/build/armel
echo "=== armel tests"
ZEL_SWEEP=off ctest_to_log "$armel" "$armel/ctest-summary.log" 600 -j "$jobs" || status=1
show "$armel/ctest-summary.log"
echo "=== armel tests: $((SECONDS - start)) s"

# A few power cuts on the virtual router, at fixed seeds (scripts/router-vm.sh
# --cuts N --seed S runs any number).
start=$SECONDS
echo "=== virtual router: waiting for its kernel (log: $kernel_log)"
if wait "$kernel_pid"; then
  echo "=== virtual router: power cuts"
  "$root/scripts/router-vm.sh" --cuts 2 --seed 1 || status=1
else
  tail -n 20 "$kernel_log"
  echo "router-vm: the kernel did not build"
  status=1
fi
echo "=== virtual router: $((SECONDS - start)) s"
echo "=== total: $SECONDS s"

# One closing line for the ctest runs together.
echo "suite: $passed passed, $failed failed"
exit $status
