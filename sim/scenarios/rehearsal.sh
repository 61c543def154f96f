# The simulated router of a rehearsal (scripts/rehearse.sh): the device of
# the scenarios on the software line ZEL_ORIGIN (1.9, the default, or
# 1.8.8.9), with its flash partitions.
case ${ZEL_ORIGIN:-1.9} in
1.8.8.9) . "$ZEL_SCENARIOS/origin-1889.sh" ;;
*) . "$ZEL_SCENARIOS/device.sh" ;;
esac
. "$ZEL_SCENARIOS/flash.sh"
