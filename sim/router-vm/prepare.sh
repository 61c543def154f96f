#!/usr/bin/env bash
# Gets everything a virtual router needs, each step only when missing or out
# of date: the host's packages and the guest's armel user space
# (scripts/install-router-vm-deps.sh), the kernel (kernel.sh, cached outside
# the clone), the router binaries (scripts/build.sh router), udtool (for the
# demo container), the guest's harness programs, the flash image, and a
# device after its first boot (the device fixture installs its files there).
#   sim/router-vm/prepare.sh [--no-kernel] DIR
# DIR receives: guest/ (board, log-echo, zel-companion, sysroot), base.flash
# (the image as made), device.flash (after the first boot), container.ud (the
# demo's good container), kernel (the kernel's folder), install/ (the first
# boot's console and snapshot). --no-kernel does all but the kernel and the
# first boot (for running it beside the kernel's build). Exit status 0, 1 on
# failure, 2 on misuse.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
kernel_too=yes
case "${1:-}" in
  --help | -h) sed -n '2,14s/^# \{0,1\}//p' "$0"; exit 0 ;;
  --no-kernel) kernel_too=no; shift ;;
esac
[ $# -eq 1 ] || { echo "usage: $0 [--no-kernel] DIR" >&2; exit 2; }
dir=$1
mkdir -p "$dir/guest"
# One preparer at a time: a second waits, then finds everything made.
exec 8>"$dir/lock"
flock 8

sysroot=$("$root/scripts/install-router-vm-deps.sh")
echo "$sysroot" >"$dir/guest/sysroot"

"$root/scripts/build.sh" router >"$dir/build-router.log" 2>&1 ||
  { echo "prepare: scripts/build.sh router failed, see $dir/build-router.log" >&2; exit 1; }
router=$root/build/router
host=$root/build/normal
cmake -S "$root" -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$host" -j 2 --target udtool >"$dir/build-udtool.log" 2>&1 ||
  { echo "prepare: udtool did not build, see $dir/build-udtool.log" >&2; exit 1; }

# The harness's programs, static for ARMv5TE soft float like the router
# binary (they run from RAM). The fixtures' companion is installed on the
# device's flash three times, so it loads the device's C library instead
# (glibc 2.36, the cross compiler's and the guest's); it is built without the
# devsim guard: the virtual router is not devsim's sandbox.
cross=(arm-linux-gnueabi-gcc -static -Os -s -Wall -Wextra -Werror -march=armv5te -mfloat-abi=soft -D_FILE_OFFSET_BITS=64)
build_guest() { # OUT SOURCE COMPILER...
  local out=$1 source=$2
  shift 2
  "$@" -o "$dir/guest/$out" "$source"
}
build_guest board "$here/board.c" "${cross[@]}"
build_guest log-echo "$here/log-echo.c" "${cross[@]}"
build_guest zel-companion "$root/sim/scenarios/companion.cpp" arm-linux-gnueabi-g++ -std=c++17 \
  -static-libstdc++ -static-libgcc "${cross[@]:2}"

[ -f "$dir/container.ud" ] ||
  "$root/sim/scenarios/make-container.sh" "$host/tools/udtool" good "$dir/container.ud" >/dev/null

# The image and the first boot are made again only when what they are made
# of changed: a digest of it is kept beside them.
digest() { # FILES...: one digest of their contents
  cat "$@" | sha256sum | cut -c1-16
}
image_inputs=("$here"/image.sh "$here"/layout.sh "$here"/sysroot.sh "$here"/partitions "$here"/guest/*
              "$router/upgrader" "$router/upgrade-recover" "$sysroot/packages"
              "$root/sim/standins/systemctl" "$root/sim/standins/devsim-trace")
image_key=$(digest "${image_inputs[@]}")
if [ "$(cat "$dir/base.key" 2>/dev/null)" != "$image_key" ] || [ ! -f "$dir/base.flash" ]; then
  "$here/image.sh" "$sysroot" "$router" "$dir/base.flash"
  echo "$image_key" >"$dir/base.key"
fi

[ "$kernel_too" = yes ] || exit 0
kernel=$("$here/kernel.sh")
echo "$kernel" >"$dir/kernel"
device_key=$( { echo "$image_key $kernel"; cat "$here/boot.sh" "$dir"/guest/board "$dir"/guest/log-echo \
  "$dir"/guest/zel-companion "$root"/sim/scenarios/device*.sh "$root/sim/scenarios/post.sh"; } | sha256sum | cut -c1-16)
[ "$(cat "$dir/device.key" 2>/dev/null)" != "$device_key" ] || [ ! -f "$dir/device.flash" ] || exit 0
cp "$dir/base.flash" "$dir/device.flash.new"
"$here/boot.sh" --kernel "$kernel" --flash "$dir/device.flash.new" --guest "$dir/guest" \
  --out "$dir/install" --listing install 8>&-
grep -q '^=== installed end' "$dir/install/data" ||
  { echo "prepare: the first boot took no snapshot, see $dir/install/console" >&2; exit 1; }
mv "$dir/device.flash.new" "$dir/device.flash"
echo "$device_key" >"$dir/device.key"
