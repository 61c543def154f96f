# A directory left where the database is to be extracted: the validator is
# extracted, the database cannot be.
. "$ZEL_SCENARIOS/device.sh"
mkdir -p /home/tmp/filesystem.db/left-over
