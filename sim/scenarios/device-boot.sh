# One boot of the simulated router: what its kernel shows (board revision,
# LEDs, /proc/version), its daemons, auto-start programs and service manager
# started from their files, and (when ZEL_CONTAINER names one) an uploaded
# upgrade file in RAM. Sourced by device.sh at every boot, after
# device-install.sh on the first.
# What the upgrader and its companions did, in order (see zel-companion).
: > /devsim/events
# What the validator was started with (see fs-validator).
mkdir -p /devsim/validated

mkdir -p /tmp/ramdisk /sys/kernel/zelfc /sys/class/leds/status
echo "14" > /sys/kernel/zelfc/board
echo "Linux version 2.6.35.3-00295-gbbbf593 (build@zel) (gcc version 4.9.4) #1 PREEMPT" \
    > /devsim/proc_version

# A watcher shell records how each daemon ended, and whether its file had
# been moved to its ".disabled" name by then (the auto-start programs').
run_daemon() {
    name=${1##*/}
    (
        "$1" 3600 || {
            echo "$name ended by signal $(($? - 128))"
            [ -e "$1.disabled" ] && [ ! -e "$1" ] && echo "$name ended while disabled"
        } >> /devsim/events
    ) > /dev/null 2>&1 &
}
for daemon in $ZEL_DAEMONS; do
    run_daemon "$daemon"
done
# The auto-start programs, running from their own files (a program a cut
# left under its ".disabled" name does not start).
for program in $ZEL_AUTO_START; do
    if [ -x "$program" ]; then run_daemon "$program"; fi
done
/usr/sbin/service-manager > /dev/null 2>&1 &

if [ -n "${ZEL_CONTAINER:-}" ]; then
    upload_dir=${ZEL_UPLOAD_DIR:-/tmp/ramdisk}
    mkdir -p "$upload_dir"
    cp "$ZEL_CONTAINER" "$upload_dir/${ZEL_UPLOAD_NAME:-ud$(date +%s)}"
fi
