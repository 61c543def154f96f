#!/usr/bin/env bash
# Installs what the router (armel) build and its emulated test run need: the
# arm-linux-gnueabi cross compiler, qemu-arm-static and the armel OpenSSL.
# Idempotent: does nothing (and asks no registry) when all is present.
#
# A foreign-architecture library installs only at exactly the version of its
# native twin (Multi-Arch: same), and the security suite may carry a native
# version that the armel index lacks. So each such package is pinned, on both
# architectures, to a version that both offer.
set -euo pipefail

tools=(g++-arm-linux-gnueabi binutils-arm-linux-gnueabi qemu-user-static googletest)
# Multi-Arch: same packages for armel: OpenSSL and what it brings in (the
# first two are the ones whose native version drifts ahead), and libstdc++,
# so that emulated programs find all their libraries in the multiarch
# directories, as on the device, with no emulator sysroot (which would
# shadow the machine's /bin and /lib for them).
twins=(libssl-dev libssl3 libstdc++6 libc6 libgcc-s1 libatomic1 gcc-12-base)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

ready() {
  dpkg --print-foreign-architectures | grep -qx armel || return 1
  for p in "${tools[@]}" libssl-dev:armel libssl-dev libstdc++6:armel; do
    installed "$p" || return 1
  done
}

if ready; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx armel; then
  dpkg --add-architecture armel
fi
apt-get update -qq

# Versions one architecture offers (index and installed), one a line.
offered() {
  apt-cache madison "$1" | awk -F'|' '{gsub(/ /, "", $2); print $2}'
  dpkg-query -W -f='${Version}\n' "$1" 2>/dev/null || true
}

# Prints the version to install both twins at: the native installed version
# when the armel index has it (nothing native changes), otherwise the highest
# version both architectures offer.
common_version() {
  local pkg=$1 native_now both
  native_now=$(dpkg-query -W -f='${Version}' "$pkg:amd64" 2>/dev/null || true)
  both=$(comm -12 <(offered "$pkg:amd64" | sort -u) <(offered "$pkg:armel" | sort -u))
  if [[ -n "$native_now" ]] && grep -qxF "$native_now" <<<"$both"; then
    echo "$native_now"
    return
  fi
  local best=""
  while read -r v; do
    [[ -z "$v" ]] && continue
    if [[ -z "$best" ]] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done <<<"$both"
  echo "$best"
}

pins=()
for p in "${twins[@]}"; do
  v=$(common_version "$p")
  if [[ -z "$v" ]]; then
    echo "install-router-deps: no version of $p is offered for both amd64 and armel" >&2
    exit 1
  fi
  pins+=("$p:amd64=$v" "$p:armel=$v")
done
# The native openssl tool must follow a pinned libssl3 down if it was newer.
if installed openssl; then
  pins+=("openssl=$(common_version libssl3)")
fi

echo "installing: ${tools[*]} ${pins[*]}"
apt-get install -y -qq --no-install-recommends --allow-downgrades "${tools[@]}" "${pins[@]}" >/dev/null
