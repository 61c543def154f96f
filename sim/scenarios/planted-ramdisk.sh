# ZEL_PLANT (plants.sh) in place of the RAM disk itself and at the working
# log, beside the stored log of an earlier run; the upload is in /tmp.
. "$ZEL_SCENARIOS/device.sh"
. "$ZEL_SCENARIOS/plants.sh"
plant ramdisk /tmp/ramdisk "$ZEL_CONTAINER"
plant upgrade_log /tmp/upgrade_log "$forged_line"
