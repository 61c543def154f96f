# A router on 1.8.8.9 (staging in /tmp) without a stored upgrade log, with
# ZEL_PLANT (plants.sh) at every fixed name the run uses in /tmp and the RAM
# disk: the working log, both markers and both staging files.
. "$ZEL_SCENARIOS/origin-1889.sh"
. "$ZEL_SCENARIOS/plants.sh"
rm -f /var/log/upgrade_log
# The RAM disk as mounted: open to every account, sticky.
chmod 1777 /tmp/ramdisk
plant upgrade_log /tmp/upgrade_log "$forged_line"
plant tmp-marker /tmp/vyr-wait-during-startup "$forged_line"
plant ramdisk-marker /tmp/ramdisk/vyr-wait-during-startup "$forged_line"
plant fs-validator /tmp/fs-validator "$forged_line"
plant filesystem.db /tmp/filesystem.db "$forged_line"
