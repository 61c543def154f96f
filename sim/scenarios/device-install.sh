# The simulated router's files on its root file system: software 1.9.6.2,
# its kernel modules, service links, logs with archives and the stored
# upgrade log of an earlier run, the daemons' and companions' programs.
# Sourced by device.sh once per device: on a state kept across devsim runs
# (--state), only the first boot installs them.
echo "1.9.6.2" > /etc/zel_version
mkdir -p /home/logs /usr/sbin /sbin /etc/systemd/system/getty.target.wants
echo "vyr 1.9.6.2 (management software of the demo router)" > /usr/bin/vyr
chmod 755 /usr/bin/vyr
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

# The daemons of the kill list and the auto-start programs (copies of sleep
# under their names), the service manager and the companions the management
# software hands to the upgrader (zel-companion).
for daemon in $ZEL_DAEMONS $ZEL_AUTO_START; do
    cp /bin/sleep "$daemon"
done
for program in service-manager zelwdt zelled; do
    cp "$ZEL_COMPANION" "/usr/sbin/$program"
done
