# The router without anything the cleanup could free (no archives, no other
# kernel's modules, empty live logs, no stored upgrade log): every measurement
# of the cleanup sees the sandbox's free space less the same few pages the run
# writes itself, so a run can be placed exactly on a free-space threshold.
. "$ZEL_SCENARIOS/device.sh"
rm -f /var/log/*.gz /home/logs/*.gz /var/log/upgrade_log
rm -rf /lib/modules/2.6.35.3-00247-g3567f66
: > /var/log/sys.log
: > /var/log/messages
