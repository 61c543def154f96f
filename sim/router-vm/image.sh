#!/usr/bin/env bash
# Makes the virtual router's flash: a 64 MiB file for QEMU's NOR flash
# (-drive if=pflash), laid out as sim/router-vm/partitions says, with the
# root file system as UBIFS in a UBI image (Debian's mkfs.ubifs and ubinize)
# in its partition. The root holds the router's user space: busybox-static
# (init, shell and tools), the flash tools of mtd-utils with the C library
# they load, coreutils' sleep (the device's daemons are copies of it), the
# router binaries as shipped, the start-up (guest/init), a systemctl that
# records its calls, and the way to procps' pkill (guest/pkill). The device's own files come at the first boot, from the
# device fixture (sim/scenarios/device.sh).
#   sim/router-vm/image.sh ARMEL-SYSROOT ROUTER-BUILD OUT
# ARMEL-SYSROOT: scripts/install-router-vm-deps.sh's folder; ROUTER-BUILD:
# build/router (upgrader, upgrade-recover). Exit status 0, 1 on failure,
# 2 on misuse.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "${1:-}" = --help ] && { sed -n '2,15s/^# \{0,1\}//p' "$0"; exit 0; }
[ $# -eq 3 ] || { echo "usage: $0 ARMEL-SYSROOT ROUTER-BUILD OUT" >&2; exit 2; }
sysroot=$1 router=$2 out=$3
. "$here/layout.sh"
. "$here/sysroot.sh"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/root
mkdir -p "$root"/{bin,sbin,lib,usr/bin,usr/sbin,usr/local/sbin,etc,var/log,home,root,tmp,run,dev,proc,sys,devsim}
chmod 1777 "$root/tmp"
chmod 0700 "$root/root"

install -m 0755 "$sysroot/bin/busybox" "$root/bin/busybox"
ln -s busybox "$root/bin/sh"
for program in usr/sbin/flash_erase usr/sbin/mtd_debug usr/sbin/nanddump usr/sbin/nandwrite \
  usr/sbin/mtdinfo usr/sbin/ubinfo bin/sleep; do
  sysroot_copy "$sysroot" "$root" "$program"
done
sysroot_copy "$sysroot" "$root" lib/arm-linux-gnueabi/ld-linux.so.3
ln -s arm-linux-gnueabi/ld-linux.so.3 "$root/lib/ld-linux.so.3"

for program in upgrader upgrade-recover; do
  install -m 0755 "$router/$program" "$root/usr/sbin/$program"
done
install -m 0755 "$here/guest/init" "$root/sbin/init"
install -m 0755 "$here/guest/pkill" "$root/usr/bin/pkill"
install -m 0755 "$here/../standins/systemctl" "$here/../standins/devsim-trace" "$root/usr/local/sbin/"
ln -s ../run "$root/var/run"
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\n' >"$root/etc/group"
echo router >"$root/etc/hostname"

# UBIFS for the partition's erase blocks, less UBI's two headers (NOR
# programs single bytes, so each takes 64 bytes). zlib, as the router's root
# is mounted, packs the programs tighter than the default LZO: an upgrade
# needs 50 MiB free, and the partition has little more.
mkfs.ubifs --root="$root" --min-io-size=1 --leb-size="$((nor_erase_block - 128))" --compr=zlib \
  --max-leb-cnt="$((rootfs_size / nor_erase_block))" --output="$stage/rootfs.ubifs"
(cd "$stage" && ubinize -o ubi.img --peb-size="$nor_erase_block" --min-io-size=1 "$here/guest/ubinize.cfg" >/dev/null)

# The NOR flash: erased (all 0xFF), then each partition's first content.
head -c "$nor_size" /dev/zero | tr '\000' '\377' >"$out.new"
write_partition() { # OFFSET FILE
  dd if="$2" of="$out.new" bs=64k seek="$1" oflag=seek_bytes conv=notrunc status=none
}
for i in "${!part_name[@]}"; do
  [ "${part_chip[$i]}" = nor ] || continue
  case ${part_content[$i]} in
    -) ;;
    ubi) write_partition "${part_offset[$i]}" "$stage/ubi.img" ;;
    *)
      (yes "${part_content[$i]}" || true) | head -c "${part_size[$i]}" >"$stage/content"
      write_partition "${part_offset[$i]}" "$stage/content"
      ;;
  esac
done
mv "$out.new" "$out"
