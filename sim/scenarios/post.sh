# After the run: what the scenario's witnesses recorded and where the
# auto-start programs are. One fact per line.
sed 's/^/event /' /devsim/events
for program in /sbin/zel_monitor /usr/sbin/zelsshd /sbin/nvlogger; do
    [ -e "$program" ] && echo "program $program"
    [ -e "$program.disabled" ] && echo "program $program.disabled"
done
for link in /etc/systemd/system/user@example.com; do
    [ -L "$link" ] && echo "link $link -> $(readlink "$link")"
done
for dir in /tmp /tmp/ramdisk /home/tmp; do
    [ -d "$dir" ] && (cd "$dir" && for entry in * .[!.]*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        printf 'entry %s/%s\n' "$dir" "$entry" | tr '\n' '?' | sed 's/?$//'
        echo
    done)
done
exit 0
