# A router still on 1.8.8.9: no version file, the release told by the digest
# of /usr/bin/vyr (accepted only by the upgrader_fixture_digests build).
. "$ZEL_SCENARIOS/device.sh"
rm -f /etc/zel_version
cp "$ZEL_SCENARIOS/vyr-1.8.8.9" /usr/bin/vyr
