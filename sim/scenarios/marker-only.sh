# A 1.9.6.2 router after an upgrade that ended, but not in success: the
# marker stays, nothing else of the run is left.
. "$ZEL_SCENARIOS/device.sh"
touch /etc/upgrade_started
