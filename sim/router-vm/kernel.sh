#!/usr/bin/env bash
# The virtual router's kernel: Debian's linux-source-6.1 built with Debian's
# arm-linux-gnueabi cross compiler from versatile_defconfig and kernel.config.
# The result (zImage, versatile-pb.dtb, .config) is cached outside the clone,
# in a folder named after a digest of what decides it: the fragment, the
# source package's version, the compiler's version and this recipe's. A cache
# hit asks for nothing; a miss builds once (about 20 minutes on 2 busy cores)
# while other callers wait on the same lock.
#   sim/router-vm/kernel.sh [--key | --help]
# Prints the folder that holds the kernel (or, with --key, only its key).
# Exit status 0, 1 when the build fails, 2 on misuse.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Bumped whenever the steps below change what they make.
recipe=1
source_tarball=/usr/src/linux-source-6.1.tar.xz
cross=arm-linux-gnueabi-

usage() { sed -n '2,12s/^# \{0,1\}//p' "$0"; }
mode=build
case "${1:-}" in
  "") ;;
  --key) mode=key ;;
  --help | -h) usage; exit 0 ;;
  *) usage >&2; exit 2 ;;
esac

[ -f "$source_tarball" ] || { echo "kernel.sh: $source_tarball missing (scripts/install-router-vm-deps.sh)" >&2; exit 1; }
source_version=$(dpkg-query -W -f='${Version}' linux-source-6.1)
compiler_version=$("${cross}gcc" --version | head -n 1)
key=$( { echo "recipe $recipe"; echo "source $source_version"; echo "compiler $compiler_version"; cat "$here/kernel.config"; } |
  sha256sum | cut -c1-16)
[ "$mode" = key ] && { echo "$key"; exit 0; }

cache_root=${ZEL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zel}/router-vm
out=$cache_root/kernel-$key
mkdir -p "$cache_root"
exec 9>"$cache_root/kernel-$key.lock"
flock 9
if [ -f "$out/zImage" ] && [ -f "$out/versatile-pb.dtb" ]; then
  echo "$out"
  exit 0
fi

work=$cache_root/kernel-$key.build
log=$cache_root/kernel-$key.log
rm -rf "$work"
mkdir -p "$work"
echo "router-vm: building the kernel $key (log: $log)" >&2
start=$SECONDS
{
  tar -xJf "$source_tarball" -C "$work" --strip-components=1
  cd "$work"
  make_arm=(make ARCH=arm CROSS_COMPILE="$cross" -j2)
  "${make_arm[@]}" versatile_defconfig
  scripts/kconfig/merge_config.sh -m .config "$here/kernel.config"
  "${make_arm[@]}" olddefconfig
} >"$log" 2>&1 || { echo "kernel.sh: configuring failed, see $log" >&2; exit 1; }

# Every line of the fragment must hold in the result: a symbol whose
# dependencies are missing would be dropped silently by olddefconfig.
dropped=0
while IFS= read -r line; do
  case "$line" in
    CONFIG_*=*) grep -qxF "$line" "$work/.config" || { echo "kernel.sh: not in the result: $line" >&2; dropped=1; } ;;
    "# CONFIG_"*" is not set")
      symbol=${line#\# }
      symbol=${symbol%% *}
      ! grep -q "^$symbol=" "$work/.config" || { echo "kernel.sh: still set: $symbol" >&2; dropped=1; } ;;
  esac
done <"$here/kernel.config"
[ "$dropped" = 0 ] || exit 1

(cd "$work" && nice -n 10 make ARCH=arm CROSS_COMPILE="$cross" -j2 zImage versatile-pb.dtb) >>"$log" 2>&1 ||
  { echo "kernel.sh: the build failed, see $log" >&2; exit 1; }

rm -rf "$out.new"
mkdir -p "$out.new"
cp "$work/arch/arm/boot/zImage" "$work/arch/arm/boot/dts/versatile-pb.dtb" "$out.new/"
cp "$work/.config" "$out.new/config"
{
  echo "key $key"
  echo "recipe $recipe"
  echo "source linux-source-6.1 $source_version"
  echo "compiler $compiler_version"
  echo "built in $((SECONDS - start)) s"
} >"$out.new/about"
sync
mv "$out.new" "$out"
rm -rf "$work"
echo "router-vm: kernel built in $((SECONDS - start)) s" >&2
echo "$out"
