#!/usr/bin/env bash
# The whole power-cut sweep: a successful upgrade on each origin (1.9 and
# 1.8.8.9), under the machine's tools and under busybox, cut at every line of
# its working log, at every program it starts and at every rename, unlink
# and fsync it makes on flash; after each cut the device boots into
# upgrade-recover, then runs the upgrade again. Also the row where the
# watchdog runs out during the validator. Prints each run's table.
#   scripts/power-cut-sweep.sh [--router]
# --router: the router binary (and upgrade-recover) under the emulator that
# plays the router, from the armel build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=normal
case "${1:-}" in
  "") ;;
  --router) flavour=armel ;;
  -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "usage: $0 [--router]" >&2; exit 2 ;;
esac
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$flavour"
start=$SECONDS
# The runs mostly wait on the upgrader's sleeps: three shards per core.
ZEL_SWEEP=full ctest --test-dir "$root/build/$flavour" -j "$((3 * $(nproc)))" --timeout 3600 \
  -R "PowerCutSweep|WatchdogRunningOutDuringTheValidator" --output-on-failure -V |
  grep -v '^[0-9]*: \(Note\|Running main\|\[ *\(RUN\|OK\) \)' || status=$?
echo "power-cut sweep ($flavour): $((SECONDS - start)) s"
exit "${status:-0}"
