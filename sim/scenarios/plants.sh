# What another local account can leave in /tmp before an upgrade, for the
# planted-*.sh scenarios. Sourced after device.sh; ZEL_PLANT names the kind:
#   directory        another account's directory holding an upload-like file
#                    and a link out
#   directory-link   a link to a directory of root's
#   fifo             a FIFO
#   link             a link to a file only root may read
#   hard-link        a second name of such a file
#   others-file      another account's file
# plant SITE PATH CONTENT puts that kind at PATH, made from CONTENT (an upload
# where the upgrade file is looked for, $forged_line elsewhere). Its victims,
# a root-only copy of CONTENT and a directory of root's holding one as ud1,
# live under /srv/victims/SITE, where the run must change nothing.
# Root makes the plants and hands them to the account (links and FIFOs
# included, with chown -h): the router's kernel has no protected_hardlinks,
# so the account could make the second name itself there.
: "${ZEL_PLANT:?plants.sh: ZEL_PLANT names the kind to plant}"
other=1000

plant() { # SITE PATH CONTENT
    victims=/srv/victims/$1
    mkdir -p "$victims/dir"
    cp "$3" "$victims/file"
    chmod 600 "$victims/file"
    cp "$3" "$victims/dir/ud1"
    rm -rf "$2"
    case $ZEL_PLANT in
    directory)
        mkdir "$2"
        cp "$3" "$2/ud1"
        ln -s "$victims/dir" "$2/out"
        chown -R "$other:$other" "$2"
        ;;
    directory-link) ln -s "$victims/dir" "$2" && chown -h "$other:$other" "$2" ;;
    fifo) mkfifo "$2" && chown "$other:$other" "$2" ;;
    link) ln -s "$victims/file" "$2" && chown -h "$other:$other" "$2" ;;
    hard-link) ln "$victims/file" "$2" ;;
    others-file)
        cp "$3" "$2"
        chown "$other:$other" "$2"
        chmod 666 "$2"
        ;;
    *) echo "plants.sh: unknown kind $ZEL_PLANT" >&2; exit 2 ;;
    esac
}

# A log line that must never reach the stored log.
forged_line=/srv/forged-line
mkdir -p /srv
echo "2025061 09:00:00 - forged by another account" > "$forged_line"
