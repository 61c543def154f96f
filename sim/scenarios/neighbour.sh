# The device the hostile neighbour (devsim --neighbour SEED) acts on: the
# usual router, with the account (uid 1000) owning /home/tmp (mode 0700), so
# the run has to take its staging directory over, and the neighbour's
# victim and program (their names are devsim's, see devsim --help):
#   /srv/victims/passwd      a file only root may read
#   /srv/neighbour/program   the account's program; run by root, it leaves
#                            /srv/victims/ran-the-neighbours-program
# ZEL_NEIGHBOUR_ORIGIN=1.8.8.9 makes it a router still on 1.8.8.9, which
# stages in /tmp (run it with upgrader_fixture_digests). Sourced as devsim's
# --setup; run-scenario.sh supplies the environment.
if [ "${ZEL_NEIGHBOUR_ORIGIN:-}" = 1.8.8.9 ]; then
    . "$ZEL_SCENARIOS/origin-1889.sh"
else
    . "$ZEL_SCENARIOS/device.sh"
fi
other=1000
mkdir -p /srv/victims /srv/neighbour /home/tmp
echo "root:VICTIM-SECRET:19000:0:99999:7:::" > /srv/victims/passwd
chmod 600 /srv/victims/passwd
printf '#!/bin/sh\n: > /srv/victims/ran-the-neighbours-program\nexit 0\n' > /srv/neighbour/program
chmod 755 /srv/neighbour/program
chown -R $other:$other /srv/neighbour /home/tmp
chmod 700 /home/tmp
