#!/usr/bin/env bash
# Installs what the router (armel) build and its emulated test run need:
#  - from this machine's package index: Debian's arm-linux-gnueabi cross
#    compiler (it brings glibc and libstdc++ for armel, static archives
#    included), qemu-user-static, GoogleTest's sources (built with the cross
#    compiler) and manpages-dev (syscalls(2), which the system-call audit
#    reads);
#  - OpenSSL for armel (headers and libcrypto.a), unpacked from Debian's armel
#    libssl-dev into a private sysroot, build/armel-sysroot by default.
# The armel package is fetched with apt lists of its own in a scratch
# directory: no foreign architecture is added to this machine and none of its
# packages is pinned, downgraded or replaced for the cross build.
# Idempotent: does nothing (and asks no registry) when all is present.
#   scripts/install-router-deps.sh [SYSROOT]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sysroot=${1:-$root/build/armel-sysroot}

tools=(g++-arm-linux-gnueabi binutils-arm-linux-gnueabi qemu-user-static googletest manpages-dev)
# The armel packages of the sysroot (libcrypto.a lives in libssl-dev).
sysroot_packages=(libssl-dev)
sysroot_marker=usr/lib/arm-linux-gnueabi/libcrypto.a

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for p in "${tools[@]}"; do
  installed "$p" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

[ -f "$sysroot/$sysroot_marker" ] && exit 0

echo "unpacking armel ${sysroot_packages[*]} into $sysroot"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# apt for armel alone, with its lists, cache and (empty) package status in the
# scratch directory; the machine's sources, keys and checks as they are.
apt_armel=(-qq -o APT::Architecture=armel -o APT::Architectures::=armel
           -o Dir::State::Lists="$scratch/lists" -o Dir::Cache="$scratch/cache"
           -o Dir::State::status=/dev/null -o APT::Sandbox::User=root)
mkdir -p "$scratch/lists/partial" "$scratch/cache/archives/partial" "$scratch/debs"
apt-get "${apt_armel[@]}" update
(cd "$scratch/debs" && apt-get "${apt_armel[@]}" download "${sysroot_packages[@]}")

rm -rf "$sysroot.new"
mkdir -p "$sysroot.new"
for deb in "$scratch"/debs/*.deb; do
  dpkg-deb -x "$deb" "$sysroot.new"
  dpkg-deb -W --showformat='${Package}:${Architecture} ${Version}\n' "$deb" >> "$sysroot.new/packages"
done
[ -f "$sysroot.new/$sysroot_marker" ] || {
  echo "install-router-deps: no $sysroot_marker in ${sysroot_packages[*]}" >&2
  exit 1
}
rm -rf "$sysroot"
mv "$sysroot.new" "$sysroot"
cat "$sysroot/packages"
