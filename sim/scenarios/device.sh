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
#
# The first boot installs the device's files (device-install.sh), then boots
# it (device-boot.sh). A device state kept across devsim runs (--state)
# remembers that in /var/lib/devsim/boot, which lists the boot scripts of
# the device: a later boot on it runs only those, and the scenario script
# that sourced this file ends here, its own installation already done.
set -e
[ -e /devsim/sandbox ] || { echo "device.sh: only inside devsim" >&2; exit 1; }

ZEL_DAEMONS=''
for daemon in rsyslogd logrotate lldpd snmpd sshd dnsmasq pluto openvpn tcpdump zebra ripd \
    hostapd inadyn diald pppd vrrpd l2tpd pptp msmtp msp-telit msp-quectel; do
    ZEL_DAEMONS="$ZEL_DAEMONS /usr/sbin/$daemon"
done
ZEL_AUTO_START="/sbin/zel_monitor /usr/sbin/zelsshd /sbin/nvlogger"
ZEL_BOOT_LIST=/var/lib/devsim/boot

if [ -f "$ZEL_BOOT_LIST" ]; then
    for script in $(cat "$ZEL_BOOT_LIST"); do
        . "$ZEL_SCENARIOS/$script"
    done
    exit 0
fi
. "$ZEL_SCENARIOS/device-install.sh"
. "$ZEL_SCENARIOS/device-boot.sh"
mkdir -p "${ZEL_BOOT_LIST%/*}"
echo device-boot.sh > "$ZEL_BOOT_LIST"
