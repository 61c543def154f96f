# Stale uploads in /tmp whose names would steer a shell pipeline (blanks, line
# feeds, quotes, leading dashes) and links out of /tmp. Each "victim" must
# survive the sweep; only the entries the rule names may go.
. "$ZEL_SCENARIOS/device.sh"
mkdir -p /srv/victim
echo "keep" > /srv/victim/file
cd /tmp
# Spared names are stamped with the sweep's window: start well inside one.
while [ $(($(date +%s) % 1000)) -ge 990 ]; do sleep 1; done
window=$(($(date +%s) / 1000))
# Split at blanks, line feeds or quotes, these would name /srv and /etc
# (relative to the upgrader's working directory, /).
touch "ud1 srv" "ud1 etc" "ud1
srv" "ud'1' srv" 'ud"1" etc' "ud1 -rf srv" "ud-rf" "udev"
mkdir -p "ud_old_tree/sub"
echo "x" > "ud_old_tree/sub/file"
ln -s /srv/victim "ud_old_tree/sub/out"
ln -s /srv/victim "ud_link_to_dir"
ln -s /srv/victim/file "ud_link_to_file"
ln -s /nonexistent "ud_dangling"
touch "ud${window}_current" "ud$((window - 1))_previous" "ud$((window + 1))_next" ./-ud1 Ud1
touch /tmp/ramdisk/ud1_old
