# A router on 1.8.0: neither gate knows its software.
. "$ZEL_SCENARIOS/device.sh"
echo "1.8.0.0" > /etc/zel_version
echo "vyr 1.8.0.0 (management software of the demo router)" > /usr/bin/vyr
