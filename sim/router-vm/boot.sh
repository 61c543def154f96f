#!/usr/bin/env bash
# One boot of the virtual router: QEMU's versatilepb (an ARM926EJ-S) with the
# router-vm kernel, the NOR flash kept in FLASH across boots, and a RAM file
# system carrying this boot's job (sim/router-vm/guest/first-stage). Watches
# the console as it comes and can cut the power (SIGKILL to QEMU) at a chosen
# moment; the next boot on the same FLASH then mounts what the cut left,
# through UBIFS's own recovery.
#   sim/router-vm/boot.sh [OPTIONS] JOB
#   --kernel DIR      the kernel's folder (sim/router-vm/kernel.sh prints it)
#   --flash FILE      the NOR flash image (sim/router-vm/image.sh makes it)
#   --guest DIR       the guest's harness programs (board, log-echo, zel-companion)
#   --out DIR         console (the console's lines), data (the second serial
#                     port: snapshots), times (milestones), ending,
#                     seconds (the boot's),
#                     run-seconds (from the upgrader's start to the end)
#   --container FILE  the upload for this boot (device.sh puts it in /tmp/ramdisk)
#   --tmp ram|ubifs   /tmp in RAM (current lines, default) or on the root
#   --cut WHEN        log:N     right after the upgrader's Nth working-log line
#                               shows on the console
#                     time:S    S seconds (fractions allowed) after the
#                               upgrader starts
#                     marker:T  when a console line holds the text T
#   --timeout S       give up after S seconds (default 240)
#   --unarmed         the board does not reset when the watchdog runs out
#   --listing         snapshots list every entry of the root (slow)
#   --inject CALLS    (audit) the system calls (a comma list) that strace
#                     answers with ENOSYS instead of the kernel
# JOB: install (the device's first boot), upgrade (run the upgrader), after
# (recover, take a snapshot, run the upgrader again), report (take a
# snapshot), audit (run the upgrader under strace, whose log goes to data).
# OUT/ending: reset (the watchdog reset the board), halt (the job ended),
# cut, timeout or crash (QEMU ended otherwise). Exit status 0 when the boot
# ended as reset, halt or cut; 1 otherwise; 2 on misuse.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() { sed -n '2,28s/^# \{0,1\}//p' "$0"; }
kernel='' flash='' guest='' out='' container='' tmp=ram cut='' timeout=240 watchdog=armed inject='' listing=no
while (($#)); do
  case $1 in
    --kernel) kernel=$2; shift 2 ;;
    --flash) flash=$2; shift 2 ;;
    --guest) guest=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --container) container=$2; shift 2 ;;
    --tmp) tmp=$2; shift 2 ;;
    --cut) cut=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --unarmed) watchdog=unarmed; shift ;;
    --listing) listing=yes; shift ;;
    --inject) inject=$2; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] && [ -n "$kernel" ] && [ -n "$flash" ] && [ -n "$guest" ] && [ -n "$out" ] || { usage >&2; exit 2; }
job=$1
case $job in install | upgrade | after | report | audit) ;; *) usage >&2; exit 2 ;; esac
case $tmp in ram | ubifs) ;; *) usage >&2; exit 2 ;; esac
case $cut in '' | log:[0-9]* | time:[0-9]* | marker:?*) ;; *) usage >&2; exit 2 ;; esac
[[ $inject =~ ^[a-z0-9_,]*$ ]] || { usage >&2; exit 2; }
. "$here/layout.sh"
. "$here/sysroot.sh"

mkdir -p "$out"
rm -f "$out/console" "$out/times" "$out/data" "$out/ending" "$out/seconds" "$out/run-seconds" "$out/.cut" "$out/.timeout" "$out/.started"

# The RAM file system: busybox for the first stage, the job beside it.
ram=$(mktemp -d)
fifo=$ram.console
timers=()
# A timer is a subshell and its sleep: both go.
stop_timers() {
  local pid
  for pid in "${timers[@]}"; do
    pkill -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
  done
  timers=()
}
cleanup() {
  local pid
  stop_timers
  rm -rf "$ram" "$fifo" "$ram.cpio"
}
trap cleanup EXIT
sysroot=$(cat "$guest/sysroot")
mkdir -p "$ram/bin" "$ram/job/bin" "$ram/job/scenarios"
install -m 0755 "$sysroot/bin/busybox" "$ram/bin/busybox"
install -m 0755 "$here/guest/first-stage" "$ram/init"
install -m 0755 "$guest/board" "$guest/log-echo" "$guest/zel-companion" "$ram/job/bin/"
install -m 0755 "$here/guest/snapshot" "$here/guest/facts" "$ram/job/"
for script in device.sh device-install.sh device-boot.sh post.sh; do
  install -m 0644 "$here/../scenarios/$script" "$ram/job/scenarios/"
done
[ -z "$container" ] || cp "$container" "$ram/job/container"
# procps' pkill with its libraries (guest/pkill), and strace with its
# libraries for the audit: in RAM, never on the flash.
sysroot_copy "$sysroot" "$ram/job/procps" usr/bin/pkill
[ "$job" != audit ] || sysroot_copy "$sysroot" "$ram/job/strace" usr/bin/strace
printf 'ZEL_VM_JOB=%s\nZEL_VM_TMP=%s\nZEL_VM_WATCHDOG=%s\nZEL_VM_INJECT=%s\nZEL_VM_LISTING=%s\n' \
  "$job" "$tmp" "$watchdog" "$inject" "$listing" >"$ram/job/env"
(cd "$ram" && find . | cpio -o -H newc --quiet) >"$ram.cpio"

# The kernel's own quoting: a parameter with blanks in double quotes.
append="console=ttyAMA0 panic=-1"
for arg in "${layout_kernel_args[@]}"; do
  case $arg in *" "*) append="$append \"$arg\"" ;; *) append="$append $arg" ;; esac
done

mkfifo "$fifo"
start=$EPOCHREALTIME
QEMU_AUDIO_DRV=none qemu-system-arm -M versatilepb -m 256 -no-reboot \
  -kernel "$kernel/zImage" -dtb "$kernel/versatile-pb.dtb" -initrd "$ram.cpio" \
  -append "$append" \
  -drive if=pflash,format=raw,file="$flash" \
  -display none -monitor none -net none -serial stdio -serial file:"$out/data" \
  </dev/null >"$fifo" 2>"$out/qemu.err" &
qemu=$!
# Not a job of this shell's: a QEMU the cut killed is no news.
disown "$qemu"

# Kills QEMU after SECONDS, leaving FLAG behind.
kill_after() { # SECONDS FLAG
  (sleep "$1" && : >"$2" && kill -KILL "$qemu" 2>/dev/null) 2>/dev/null &
  timers+=($!)
  disown $!
}
cut_now() {
  : >"$out/.cut"
  kill -KILL "$qemu" 2>/dev/null || true
}
kill_after "$timeout" "$out/.timeout"
while IFS= read -r line; do
  line=${line%$'\r'}
  printf '%s\n' "$line" >>"$out/console"
  # When the milestones came, in seconds from QEMU's start.
  case $line in "Run /init"* | "router-vm: "[!lse]*) echo "$(bc <<<"$EPOCHREALTIME - $start") $line" >>"$out/times" ;; esac
  case $cut in
    log:*) [[ $line == "router-vm: log ${cut#log:}: "* ]] && cut_now ;;
    marker:*) [[ $line == *"${cut#marker:}"* ]] && cut_now ;;
    time:*) [ "$line" = "router-vm: upgrader starts" ] && kill_after "${cut#time:}" "$out/.cut" ;;
  esac
  [ "$line" = "router-vm: upgrader starts" ] && date +%s.%N >"$out/.started"
done <"$fifo"
while kill -0 "$qemu" 2>/dev/null; do sleep 0.05; done
stop_timers
end=$(date +%s.%N)
echo "$end - $start" | bc >"$out/seconds"
# From the upgrader's start to the end of the boot.
[ ! -e "$out/.started" ] || echo "$end - $(cat "$out/.started")" | bc >"$out/run-seconds"
if [ -e "$out/.cut" ]; then
  ending=cut
elif [ -e "$out/.timeout" ]; then
  ending=timeout
elif grep -qx 'router-vm: watchdog reset' "$out/console"; then
  ending=reset
elif grep -qx 'router-vm: halt' "$out/console"; then
  ending=halt
else
  ending=crash
fi
rm -f "$out/.cut" "$out/.timeout" "$out/.started"
echo "$ending" >"$out/ending"
sed -i 's/\r$//' "$out/data" 2>/dev/null || true
case $ending in
  reset | halt | cut) exit 0 ;;
  *) echo "router-vm: boot '$job' ended: $ending; see $out/console" >&2; exit 1 ;;
esac
