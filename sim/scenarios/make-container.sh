#!/bin/sh
# Makes a demo upgrade container with udtool: five inner files (kernel,
# boot loader, root file system image, the validator and its database).
#   make-container.sh UDTOOL KIND OUT [TOTAL_BYTES]
# KIND: good | corrupt (one data byte changed after packing) | bad-database
# (the validator refuses it) | big-database (64 MiB: extraction runs out of
# space on a nearly full device). TOTAL_BYTES sets the container's exact size
# through the root file system image (default: 22 MiB in all).
set -eu
udtool=$1 kind=$2 out=$3 total=${4:-23068672}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${out}.parts.XXXXXX")
trap 'rm -rf "$work"' EXIT

pattern() { # FILE BYTES TEXT: BYTES bytes of TEXT repeated
    yes "$3" | head -c "$2" > "$1"
}
pattern "$work/zImage" 2097152 "zel kernel 2.6.35.3-00295-gbbbf593"
pattern "$work/u-boot.sb" 327680 "zel boot loader 2014.10"
cp "$here/fs-validator" "$work/fs-validator"
case $kind in
good | corrupt) cp "$here/filesystem.db" "$work/filesystem.db" ;;
bad-database) sed 's/^zel-filesystem-db/zel-config-db/' "$here/filesystem.db" > "$work/filesystem.db" ;;
big-database)
    cp "$here/filesystem.db" "$work/filesystem.db"
    pattern "$work/padding" 67108864 "/usr/share/zel/blob 0644 00000000"
    cat "$work/padding" >> "$work/filesystem.db"
    rm "$work/padding"
    ;;
*) echo "make-container.sh: unknown kind $kind" >&2; exit 2 ;;
esac
fixed=$((128 + 5 * 128))
for f in zImage u-boot.sb fs-validator filesystem.db; do
    fixed=$((fixed + $(wc -c < "$work/$f")))
done
rootfs=$((total - fixed))
[ "$rootfs" -ge 0 ] || rootfs=1048576
pattern "$work/rootfs.ubifs" "$rootfs" "zel root file system 2.0.1.4"

# A cross build's udtool runs under the target's emulator (set by the tests).
${ZEL_TARGET_EMULATOR:-} "$udtool" pack -o "$out" --version 2 --name "ZEL 2.0.1.4 upgrade" --release "2.0.1.4" \
    --date "20261201" --id 20104 \
    "$work/zImage" "$work/u-boot.sb" "$work/rootfs.ubifs" "$work/fs-validator" "$work/filesystem.db"
if [ "$kind" = corrupt ]; then
    # A byte in the middle of the root file system image.
    offset=$((128 + 128 + 2097152 + 128 + 327680 + 128 + rootfs / 2))
    printf 'X' | dd of="$out" bs=1 seek="$offset" conv=notrunc 2> /dev/null
fi
