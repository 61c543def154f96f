#!/usr/bin/env bash
# An upgrade on the simulated router: builds the project, makes a demo
# upgrade container with udtool, sets up a router running 1.9.6.2 (its
# daemons, auto-start programs, logs and the stored upgrade log of an earlier
# run) in the device sandbox, uploads the container to /tmp/ramdisk/, runs
# the upgrader with the watchdog and LED flasher companions and reports what
# happened. With --router, the upgrader is the binary for the router
# (scripts/build.sh router) under the emulator that plays the router's CPU
# and kernel. Run as root (the sandbox needs namespaces and mounts).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
    cat <<'EOF'
usage: scripts/demo.sh [--scenario NAME] [--router] [--busybox] [--unarmed] [--out DIR]
  --scenario NAME  what to run (default upgrade):
      upgrade          a good container: the validator installs 2.0.1.4
      rejected         a container with one byte changed: refused
      validator-fails  a database the validator refuses: the upgrade fails
      full-disk        10 MiB free even after the cleanup: refused
      board-12         a first-revision board: refused
      unknown-origin   software 1.8.0.0: refused
      origin-1889      software 1.8.8.9 (test build with its digest): staging
                       in /tmp, the getty masked by hand
      hostile-uploads  stale uploads in /tmp with names built to steer a shell
      log-copy-blocked the final copy of the upgrade log fails
  --router         run build/router/upgrader, the binary for the router, under
                   qemu as an ARM926 with Linux 2.6.35.3, and audit its system
                   calls
  --busybox        busybox's applets as the shell and tools
  --unarmed        the watchdog does not reset the board: see the exit status
  --out DIR        keep the sandbox's report files there (default
                   build/normal/demo/NAME, or router-NAME)
EOF
}

scenario=upgrade devsim_options=() out='' router=no
while (($#)); do
    case $1 in
    --scenario) scenario=$2; shift 2 ;;
    --router) router=yes; shift ;;
    --busybox) devsim_options+=(--busybox); shift ;;
    --unarmed) devsim_options+=(--watchdog unarmed); shift ;;
    --out) out=$2; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
    esac
done

run_options=()
case $scenario in
upgrade) setup=upgrade.sh ;;
rejected) setup=upgrade.sh run_options+=(--container corrupt) ;;
validator-fails) setup=upgrade.sh run_options+=(--container bad-database) ;;
full-disk) setup=upgrade.sh devsim_options+=(--free 10485760) ;;
board-12) setup=board-12.sh ;;
unknown-origin) setup=unknown-origin.sh ;;
origin-1889) setup=origin-1889.sh run_options+=(--upgrader upgrader_fixture_digests) ;;
hostile-uploads) setup=hostile-uploads.sh ;;
log-copy-blocked) setup=log-copy-blocked.sh ;;
*) echo "demo: unknown scenario $scenario" >&2; usage >&2; exit 2 ;;
esac

"$root/scripts/install-deps.sh"
echo "building (scripts/build.sh normal)..."
"$root/scripts/build.sh" normal > /dev/null
build=$root/build/normal
demo=$scenario
[ "$router" = yes ] && demo=router-$scenario
out=${out:-$build/demo/$demo}
if [ "$router" = yes ]; then
    echo "building the router binary (scripts/build.sh router)..."
    "$root/scripts/build.sh" router > /dev/null
    run_options+=(--upgrader-build "$root/build/router")
    # udtool and the sandbox stay the machine's; only the upgrader is emulated.
    export ZEL_UPGRADER_EMULATOR
    ZEL_UPGRADER_EMULATOR=$(cat "$root/build/router/target-emulator")
fi

echo "running scenario '$scenario' on the simulated router..."
[ "$router" = yes ] && echo "(the upgrader: build/router/upgrader under $ZEL_UPGRADER_EMULATOR)"
status=0
"$root/sim/scenarios/run-scenario.sh" --build "$build" --out "$out" "${run_options[@]}" \
    "$setup" "${devsim_options[@]}" || status=$?
if [ ! -s "$out/result" ]; then
    echo "demo: the sandbox did not report (status $status); see $out/console" >&2
    exit 1
fi

section() { printf '\n== %s\n' "$1"; }
field() { sed -n "s/^$1 //p" "$out/result"; }

section "Ending"
case $(field ending) in
reset) echo "the watchdog reset the board $(field reset_count) ms after the upgrader set it" ;;
exit) echo "no reset came: the upgrader exited with status $(field status)" ;;
*) echo "$(field ending) (status $(field status))" ;;
esac
echo "watchdog count register at the end: $(field register) (the upgrader writes 5000)"

section "Upgrade log of this run"
log=$out/stored_upgrade_log
[ -s "$log" ] || log=$out/upgrade_log
if [ -s "$log" ]; then
    # From this run's first line; earlier runs' lines stay above it in the file.
    awk '/ - Upg: V0.1.0: Beginning upgrade$/ { n = NR } { line[NR] = $0 }
         END { for (i = n; i <= NR; i++) print "  " line[i] }' "$log"
    echo "  ($(grep -c ' - Upg: V0.1.0: Beginning upgrade$' "$log") runs in $( [ "$log" = "$out/upgrade_log" ] && echo /tmp/upgrade_log || echo /var/log/upgrade_log))"
fi

section "Commands run (stand-in tools)"
sed 's/^/  /' "$out/trace"
[ -s "$out/trace" ] || echo "  (none)"

section "Syslog"
sed '/^$/d; s/^/  /' "$out/syslog"

section "What the device's programs saw"
# The daemons' kills, one line in the place of the first.
sed -n 's/^event /  /p' "$out/post" |
    awk '/ ended by signal 9$/ { if (!at) at = ++n; killed = killed " " $1; next }
         { line[++n] = $0 }
         END { for (i = 1; i <= n; i++) print (i == at ? "  killed with SIGKILL:" killed : line[i]) }' |
    fold -s -w 100
sed -n 's/^program /  auto-start program at /p' "$out/post"

section "What changed on the device"
sed 's/^/  /' "$out/changes"

if [ "$router" = yes ]; then
    section "System calls of the router binary (against Linux 2.6.35)"
    "$root/scripts/check-router-syscalls.sh" "$out/syscalls" 2>&1 |
        sed 's/^  /    /; s/^check-router-syscalls: /  /' || true
fi

echo
echo "report files: $out"
