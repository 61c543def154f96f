# A 1.9.6.2 router as an upgrade cut short leaves it at start-up: the
# auto-start programs under their ".disabled" names, the stored log's history
# kept aside (stamped with the cut run's start, 1 December 2026 10:00:00),
# the marker, and a partly extracted validator in the staging directory. The
# upload is there again, as the management software would retry.
. "$ZEL_SCENARIOS/device.sh"
for program in /sbin/zel_monitor /usr/sbin/zelsshd /sbin/nvlogger; do
    mv "$program" "$program.disabled"
done
mv /var/log/upgrade_log /var/log/upgrade_log.kept
touch -d "2026-12-01 10:00:00" /var/log/upgrade_log.kept
touch /etc/upgrade_started
mkdir -p /home/tmp
head -c 1000 /bin/sh > /home/tmp/fs-validator
chmod 755 /home/tmp/fs-validator
