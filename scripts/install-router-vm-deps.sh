#!/usr/bin/env bash
# Installs what the virtual router (sim/router-vm) needs:
#  - from this machine's package index: qemu-system-arm (the versatilepb
#    machine), linux-source-6.1 with what building it takes (flex, bison, bc,
#    cpio), and mtd-utils (mkfs.ubifs and ubinize, which make the flash image);
#  - the guest's armel user space, unpacked into a folder outside the clone
#    (printed on stdout): Debian's busybox-static (init and the shell tools),
#    mtd-utils (the flash tools, dynamically linked), libc6 (their loader and
#    C library), coreutils (the sleep the device's daemons are copies of),
#    procps (pkill, which Debian's busybox lacks) and strace, with their
#    libraries (strace: the system-call audit on the guest's kernel).
# The armel packages come through apt lists, cache and (empty) status of their
# own in a scratch directory: no foreign architecture is added to this
# machine, none of its packages changes. Idempotent: a folder that is already
# there asks no registry.
#   scripts/install-router-vm-deps.sh [--help]
set -euo pipefail
case "${1:-}" in
  "") ;;
  --help | -h) sed -n '2,15s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) echo "usage: $0 [--help]" >&2; exit 2 ;;
esac

tools=(qemu-system-arm linux-source-6.1 flex bison bc cpio xz-utils mtd-utils make gcc libc6-dev)
# The guest's packages, with the libraries strace and the flash tools load.
armel_packages=(busybox-static mtd-utils libc6 coreutils strace libdw1 libelf1 libunwind8
                zlib1g liblzma5 libbz2-1.0 libzstd1 libgcc-s1 libuuid1 liblzo2-2
                procps libproc2-0 libsystemd0 libcap2 libgcrypt20 liblz4-1 libgpg-error0)
# Bumped when the list or the unpacking changes.
armel_recipe=2

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
missing=()
for p in "${tools[@]}"; do
  installed "$p" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cache_root=${ZEL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zel}/router-vm
sysroot=$cache_root/armel-$armel_recipe
mkdir -p "$cache_root"
exec 9>"$sysroot.lock"
flock 9
if [ -f "$sysroot/packages" ]; then
  echo "$sysroot"
  exit 0
fi

echo "router-vm: unpacking armel ${armel_packages[*]} into $sysroot" >&2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
apt_armel=(-qq -o APT::Architecture=armel -o APT::Architectures::=armel
           -o Dir::State::Lists="$scratch/lists" -o Dir::Cache="$scratch/cache"
           -o Dir::State::status=/dev/null -o APT::Sandbox::User=root)
mkdir -p "$scratch/lists/partial" "$scratch/cache/archives/partial" "$scratch/debs"
apt-get "${apt_armel[@]}" update
(cd "$scratch/debs" && apt-get "${apt_armel[@]}" download "${armel_packages[@]}")

rm -rf "$sysroot.new"
mkdir -p "$sysroot.new"
for deb in "$scratch"/debs/*.deb; do
  dpkg-deb -x "$deb" "$sysroot.new"
  dpkg-deb -W --showformat='${Package}:${Architecture} ${Version}\n' "$deb" >>"$sysroot.new/packages"
done
for needed in bin/busybox usr/sbin/nandwrite lib/ld-linux.so.3 bin/sleep usr/bin/strace usr/bin/pkill; do
  [ -e "$sysroot.new/$needed" ] || { echo "install-router-vm-deps: no $needed in the armel packages" >&2; exit 1; }
done
rm -rf "$sysroot"
mv "$sysroot.new" "$sysroot"
echo "$sysroot"
