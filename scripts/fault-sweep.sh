#!/usr/bin/env bash
# The whole fault sweep: a successful upgrade on each origin (1.9 and
# 1.8.8.9), every call of it that reaches the router's file systems (a
# write, fsync, rename, create, unlink, ftruncate or mkdir, by any of its
# processes) failed once with ENOSPC and once with EIO, and with a power cut
# right after it (at the next call, at the next cut point); after each, the
# device boots into upgrade-recover, then runs the upgrade again. Prints
# each shard's table and closes with "fault-sweep: P passed, F failed" (a
# row fails on a BROKEN or FALSE column).
#   scripts/fault-sweep.sh [--router]
# --router: the router binary (and upgrade-recover) under the emulator that
# plays the router, from the armel build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=normal
case "${1:-}" in
  "") ;;
  --router) flavour=armel ;;
  -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "usage: $0 [--router]" >&2; exit 2 ;;
esac
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$flavour"
start=$SECONDS
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The runs mostly wait on the upgrader's sleeps: three shards per core.
ZEL_SWEEP=full ctest --test-dir "$root/build/$flavour" -j "$((3 * $(nproc)))" --timeout 7200 \
  -R "FaultSweep" --output-on-failure -V |
  grep -v '^[0-9]*: \(Note\|Running main\|\[ *\(RUN\|OK\) \)' | tee "$log" || status=$?
echo "fault sweep ($flavour): $((SECONDS - start)) s"
# The tables' rows: "NN: KIND:K | ...", as ctest -V prefixes a test's output.
rows='^[0-9]*: [a-z]*:[0-9]* *|'
total=$(grep -c "$rows" "$log" || true)
failed=$(grep "$rows" "$log" | grep -c 'BROKEN\|FALSE' || true)
unreached=$(grep "$rows" "$log" | grep -c 'not reached' || true)
[ "$unreached" -eq 0 ] || echo "fault-sweep: $unreached rows whose call the run did not make"
echo "fault-sweep: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ] && exit "${status:-0}"
exit 1
