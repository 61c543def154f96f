# The same upgrade uploaded twice: into the RAM disk and into /tmp.
. "$ZEL_SCENARIOS/device.sh"
cp "$ZEL_CONTAINER" "/tmp/ud$(date +%s)"
