# A first-revision board, which this upgrade refuses.
. "$ZEL_SCENARIOS/device.sh"
echo "12" > /sys/kernel/zelfc/board
