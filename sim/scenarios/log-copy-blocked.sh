# Something in the way of the stored log's new copy: the final log copy fails.
. "$ZEL_SCENARIOS/device.sh"
mkdir -p /var/log/upgrade_log.tmp/in-the-way
