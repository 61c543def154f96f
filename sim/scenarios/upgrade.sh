# A 1.9.6.2 router with a good upload in the RAM disk.
. "$ZEL_SCENARIOS/device.sh"
