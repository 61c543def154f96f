# A 1.9.6.2 router with an upgrade under way: a process of root's holds the
# run lock, /var/run/upgrader.lock, as a running upgrader does. Another
# upgrader started now must refuse and change nothing.
. "$ZEL_SCENARIOS/device.sh"
(umask 077 && exec /usr/bin/flock /var/run/upgrader.lock sleep 3600) > /dev/null 2>&1 &
until [ -e /var/run/upgrader.lock ] && ! /usr/bin/flock -n /var/run/upgrader.lock true; do
    sleep 0.05
done
