# The simulated router every scenario starts from: software 1.9.6.2 on a board
# the upgrade accepts, its daemons and auto-start programs running, log
# archives, module directories of two kernels, the stored upgrade log of an
# earlier run, and (when ZEL_CONTAINER names one) an uploaded upgrade file.
# Sourced by the scenario scripts, which devsim runs as --setup; the
# environment comes from run-scenario.sh:
#   ZEL_COMPANION   the zel-companion binary
#   ZEL_CONTAINER   container to upload (empty: no upload)
#   ZEL_UPLOAD_DIR  where the upload lands (default /tmp/ramdisk)
#   ZEL_UPLOAD_NAME its name there (default ud and the time, as uploads are named)
set -e
[ -e /devsim/sandbox ] || { echo "device.sh: only inside devsim" >&2; exit 1; }

# What the upgrader and its companions did, in order (see zel-companion).
: > /devsim/events

mkdir -p /tmp/ramdisk /home/logs /sys/kernel/zelfc /sys/class/leds/status /usr/sbin /sbin \
    /etc/systemd/system/getty.target.wants
echo "1.9.6.2" > /etc/zel_version
echo "vyr 1.9.6.2 (management software of the demo router)" > /usr/bin/vyr
chmod 755 /usr/bin/vyr
echo "14" > /sys/kernel/zelfc/board
echo "Linux version 2.6.35.3-00295-gbbbf593 (build@zel) (gcc version 4.9.4) #1 PREEMPT" \
    > /devsim/proc_version
for release in 2.6.35.3-00295-gbbbf593 2.6.35.3-00247-g3567f66; do
    mkdir -p "/lib/modules/$release/kernel/drivers"
    echo "module" > "/lib/modules/$release/kernel/drivers/zel_gpio.ko"
done
ln -sf /lib/systemd/system/multi-user.target /etc/systemd/system/default.target
ln -sf /lib/systemd/system/user@example.com /etc/systemd/system/getty.target.wants/user@example.com

# Logs: live logs, rotated archives, and the upgrade log of an earlier run.
echo "Dec  3 10:00:01 router syslogd: started" > /var/log/sys.log
echo "Dec  3 10:00:01 router kernel: booted" > /var/log/messages
for i in 1 2 3; do
    echo "old system log $i" | gzip > "/var/log/sys.log.$i.gz"
    echo "old messages $i" | gzip > "/var/log/messages.$i.gz"
    echo "old home log $i" | gzip > "/home/logs/log-0000$i.txt.gz"
done
cat > /var/log/upgrade_log <<'LOG'
2025061 09:14:02 - Upg: V0.1.0: Beginning upgrade
2025061 09:14:09 - Running cleanup to allow for upgrade
2025061 09:15:40 - Successful firmware upgrade

LOG

# Daemons of the kill list: copies of sleep under their names. A watcher
# shell records how each one ended, and whether its file had been moved to
# its ".disabled" name by then (the auto-start programs').
run_daemon() {
    cp /bin/sleep "$1"
    name=${1##*/}
    (
        "$1" 3600 || {
            echo "$name ended by signal $(($? - 128))"
            [ -e "$1.disabled" ] && [ ! -e "$1" ] && echo "$name ended while disabled"
        } >> /devsim/events
    ) > /dev/null 2>&1 &
}
for daemon in rsyslogd logrotate lldpd snmpd sshd dnsmasq pluto openvpn tcpdump zebra ripd \
    hostapd inadyn diald pppd vrrpd l2tpd pptp msmtp msp-telit msp-quectel; do
    run_daemon "/usr/sbin/$daemon"
done
# The auto-start programs, running from their own files.
for program in /sbin/zel_monitor /usr/sbin/zelsshd /sbin/nvlogger; do
    run_daemon "$program"
done

# The service manager, and the companions the management software hands to
# the upgrader.
for program in service-manager zelwdt zelled; do
    cp "$ZEL_COMPANION" "/usr/sbin/$program"
done
/usr/sbin/service-manager > /dev/null 2>&1 &

if [ -n "${ZEL_CONTAINER:-}" ]; then
    upload_dir=${ZEL_UPLOAD_DIR:-/tmp/ramdisk}
    mkdir -p "$upload_dir"
    cp "$ZEL_CONTAINER" "$upload_dir/${ZEL_UPLOAD_NAME:-ud$(date +%s)}"
fi
