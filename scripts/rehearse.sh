#!/usr/bin/env bash
# A rehearsal of one upgrade container on the simulated router, before it
# ships. The router binary as it ships (scripts/build.sh router) runs the real
# upgrade of the container under the emulator of the router's CPU and kernel,
# inside devsim, on the device of the scenarios (sim/scenarios/rehearsal.sh)
# with its flash partitions. The container's validator runs as on the router:
# an ARM program through the emulator, a script under the device's shell; it
# sees the flash partitions as /dev/mtdN and the device's files. Prints what
# `udtool check` says, the ending, the upgrade log, the commands run, and
# what the validator did: its status and output, the programs it started,
# those the simulated router lacks, the files it created, changed or deleted
# and the byte ranges of flash it changed. Run as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The router's CPU and kernel release: the router binary and every ARM
# program started inside the sandbox run under this.
emulator=(qemu-arm-static -cpu arm926 -r 2.6.35.3)

usage() {
    cat <<'EOF'
usage: scripts/rehearse.sh CONTAINER [--origin 1.9|1.8.8.9] [--busybox] [--out DIR]
  --origin LINE   the software the router runs: 1.9 (1.9.6.2, the default) or
                  1.8.8.9 (a test build of the router binary that also accepts
                  the fixture's digest of /usr/bin/vyr; staging in /tmp)
  --busybox       busybox's applets as the router's shell and tools
  --out DIR       keep the report files there (default build/normal/rehearsal/NAME)
  --host-build DIR, --router-build DIR
                  use these builds as they are instead of building
The container is uploaded to /tmp/ramdisk/ under its own file name, so the
router's pick-up rules apply to that name. Exit status: 0 when the upgrade
succeeded, 1 when it ended in any other way, 2 on wrong usage, 3 when the
rehearsal itself could not run.
EOF
}

container='' origin=1.9 busybox='' out='' host='' router=''
while (($#)); do
    case $1 in
    --origin) origin=${2:-}; shift 2 ;;
    --busybox) busybox=--busybox; shift ;;
    --out) out=${2:-}; shift 2 ;;
    --host-build) host=${2:-}; shift 2 ;;
    --router-build) router=${2:-}; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *) [ -z "$container" ] || { usage >&2; exit 2; }; container=$1; shift ;;
    esac
done
[ -n "$container" ] || { usage >&2; exit 2; }
[ -f "$container" ] || { echo "rehearse: $container: no such file" >&2; exit 2; }
case $origin in
1.9) upgrader_target=upgrader ;;
1.8.8.9) upgrader_target=upgrader_fixture_digests ;;
*) echo "rehearse: --origin takes 1.9 or 1.8.8.9" >&2; exit 2 ;;
esac

if [ -z "$host" ] || [ -z "$router" ]; then
    # The cross compiler before the host build: it makes the ARM programs'
    # stub of the sandbox's exec interposer.
    "$root/scripts/install-deps.sh"
    "$root/scripts/install-router-deps.sh"
    echo "building (devsim, its programs and udtool; the router binary)..."
    host=${host:-$root/build/normal}
    router=${router:-$root/build/router}
    cmake -S "$root" -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
    cmake --build "$host" -j "$(nproc)" --target zel_host_programs udtool > /dev/null
    "$root/scripts/build.sh" router "$router" > /dev/null
    if [ "$upgrader_target" != upgrader ]; then
        cmake --build "$router" -j "$(nproc)" --target "$upgrader_target" > /dev/null
    fi
fi
host=$(cd "$host" && pwd)
upgrader=$router/$upgrader_target
[ -x "$upgrader" ] || upgrader=$router/sim/scenarios/$upgrader_target
[ -x "$upgrader" ] || { echo "rehearse: no router binary in $router" >&2; exit 3; }
upgrader=$(cd "$(dirname "$upgrader")" && pwd)/$(basename "$upgrader")

name=$(basename "$container")
out=${out:-$root/build/normal/rehearsal/$name}
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/watched"

# The upload, where the sandbox sees it (it empties /tmp, /home and /var/log).
stage=$(mktemp -d /var/tmp/zel-rehearsal.XXXXXX)
trap 'rm -rf "$stage"' EXIT
cp "$container" "$stage/$name"

"$host/tools/udtool" check "$container" > "$out/check" 2>&1 || true

echo "rehearsing $name on the simulated router (software $origin)..."
status=0
ZEL_TARGET_EMULATOR="${emulator[*]}" ZEL_ORIGIN=$origin ZEL_UPLOAD_NAME=$name \
    "$root/sim/scenarios/run-scenario.sh" --build "$host" --out "$out" \
    --container-file "$stage/$name" --upgrader "$upgrader" rehearsal.sh \
    --arm-emulator "${emulator[*]}" --watch /home/tmp/fs-validator --watch /tmp/fs-validator \
    $busybox || status=$?
if [ ! -s "$out/result" ]; then
    echo "rehearse: the sandbox did not report (status $status); see $out/console" >&2
    exit 3
fi

section() { printf '\n== %s\n' "$1"; }
field() { sed -n "s/^$1 //p" "$out/result"; }
indented() { sed 's/^/  /' "$@"; }
# A file's lines indented, or a note when it is empty or missing.
listing() {
    if [ -s "$1" ]; then indented "$1"; else echo "  ($2)"; fi
}

section "udtool check"
indented "$out/check"

log=$out/stored_upgrade_log
[ -s "$log" ] || log=$out/upgrade_log
# This run's lines: from its first line on, earlier runs' lines stay above.
awk '/ - Upg: V0.1.0: Beginning upgrade$/ { n = NR } { line[NR] = $0 }
     END { if (n) for (i = n; i <= NR; i++) print line[i] }' "$log" 2> /dev/null > "$out/run_log" || true
# The line that names the ending: the run's last line with text.
outcome=$(sed -n 's/^[0-9]* [0-9:]* - //p' "$out/run_log" | sed '/^$/d' | tail -n 1)

section "Ending"
case $(field ending) in
reset) echo "  the watchdog reset the board $(field reset_count) ms after the upgrader set it" ;;
exit) echo "  no reset came: the upgrader exited with status $(field status)" ;;
*) echo "  $(field ending) (status $(field status))" ;;
esac
echo "  the upgrade log ends with: ${outcome:-(nothing)}"

section "Upgrade log of this run"
listing "$out/run_log" "no upgrade log"

section "Commands run (stand-in tools)"
listing "$out/trace" "none"

section "Syslog"
sed '/^$/d' "$out/syslog" > "$out/syslog.lines" || true
listing "$out/syslog.lines" "nothing"

watched=$out/watched
section "The validator"
if [ ! -s "$watched/status" ]; then
    echo "  it did not run"
elif [ "$(cat "$watched/status")" = running ]; then
    echo "  it was still running when the run ended"
else
    echo "  ended with: $(cat "$watched/status")"
    if [ -s "$watched/missing" ]; then
        echo "  MISSING on the simulated router:"
        sed 's/^/    /' "$watched/missing"
    fi
    echo "  -- its output"
    listing "$watched/output" "none"
    echo "  -- programs it started"
    listing "$watched/execs" "none"
    echo "  -- files it created, changed or deleted"
    listing "$watched/changes" "none"
    echo "  -- flash it changed"
    listing "$watched/flash" "none"
fi

section "What the upgrader changed around it"
if [ -s "$watched/changes" ]; then
    grep -vxF -f "$watched/changes" "$out/changes" > "$out/upgrader_changes" || true
else
    cp "$out/changes" "$out/upgrader_changes"
fi
listing "$out/upgrader_changes" "nothing"

echo
echo "report files: $out"
if [ "$outcome" = "Successful firmware upgrade" ]; then
    echo "rehearsal: the upgrade succeeded"
    exit 0
fi
echo "rehearsal: the upgrade did not succeed (${outcome:-no upgrade log})"
exit 1
