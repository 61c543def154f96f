# A 1.9.6.2 router whose validator outlives the watchdog: the count runs
# out while it runs, and the board resets.
. "$ZEL_SCENARIOS/device.sh"
touch /devsim/validator-outlives-watchdog
