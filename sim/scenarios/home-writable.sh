# A /home that every account can write: the staging directory under it could
# be swapped after its checks, so nothing is extracted.
. "$ZEL_SCENARIOS/device.sh"
chmod 1777 /home
