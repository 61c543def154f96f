# ZEL_PLANT (plants.sh) where the upgrade file is looked for, in the RAM disk
# and in /tmp (named to survive the stale-upload sweep); the real upload is
# elsewhere, so every planted name is examined.
. "$ZEL_SCENARIOS/device.sh"
. "$ZEL_SCENARIOS/plants.sh"
# The RAM disk as mounted: open to every account, sticky.
chmod 1777 /tmp/ramdisk
plant ramdisk-upload /tmp/ramdisk/ud1_planted "$ZEL_CONTAINER"
plant tmp-upload "/tmp/ud$(($(date +%s) / 1000))_planted" "$ZEL_CONTAINER"
