# After the run: what the scenario's witnesses recorded and where the
# auto-start programs are. One fact per line.
sed 's/^/event /' /devsim/events
# The validator's own file and database as it read them, by digest.
for file in /devsim/validated/*; do
    [ -f "$file" ] && echo "validated ${file##*/} $(sha1sum < "$file" | cut -d ' ' -f 1)"
done
for program in /sbin/zel_monitor /usr/sbin/zelsshd /sbin/nvlogger; do
    [ -e "$program" ] && echo "program $program"
    [ -e "$program.disabled" ] && echo "program $program.disabled"
done
for link in /etc/systemd/system/user@example.com; do
    [ -L "$link" ] && echo "link $link -> $(readlink "$link")"
done
# The fixed names of /tmp: what each one is now ("file UID LINKS" for a file).
for name in /tmp/upgrade_log /tmp/vyr-wait-during-startup /tmp/ramdisk \
    /tmp/ramdisk/vyr-wait-during-startup /tmp/fs-validator /tmp/filesystem.db; do
    if [ -L "$name" ]; then
        echo "fixed $name link"
    elif [ -p "$name" ]; then
        echo "fixed $name fifo"
    elif [ -d "$name" ]; then
        echo "fixed $name directory"
    elif [ -f "$name" ]; then
        echo "fixed $name file $(stat -c '%u %h' "$name")"
    fi
done
# Owner and mode of what the run creates or may have to tighten.
for name in /var/log/upgrade_log /tmp/vyr-wait-during-startup /home/tmp /data/home/tmp \
    /data/log/sys.log; do
    [ -e "$name" ] && echo "mode $name $(stat -c '%u %a' "$name")"
done
[ -f /data/log/sys.log ] && echo "size /data/log/sys.log $(stat -c %s /data/log/sys.log)"
[ -d /srv/victims ] && echo "victims $(find /srv/victims | wc -l)"
[ -f /devsim/attack ] && sed "s/^/attack /" /devsim/attack
# What a cut leaves of the upgrade history and the run's marks on flash.
[ -f /var/log/upgrade_log.kept ] && sed 's/^/kept /' /var/log/upgrade_log.kept
[ -e /etc/upgrade_started ] && echo "marker /etc/upgrade_started"
[ -f /etc/zel_version ] && echo "version $(cat /etc/zel_version)"
for dir in /tmp /tmp/ramdisk /home/tmp; do
    [ -d "$dir" ] && (cd "$dir" && for entry in * .[!.]*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        printf 'entry %s/%s\n' "$dir" "$entry" | tr '\n' '?' | sed 's/?$//'
        echo
    done)
done
exit 0
