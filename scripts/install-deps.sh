#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the sandbox need.
# Idempotent: does nothing (and asks no registry) when all is present.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang                # libFuzzer targets
  # The router's userland for sandbox runs: Debian's plain busybox, whose
  # shell looks commands up in PATH (so the sandbox's stand-ins are found);
  # busybox-static's shell prefers its own applets, mount among them.
  busybox
  util-linux procps psmisc findutils coreutils
  # upgrade-log: gzip-compressed logs, the charting and table libraries its
  # page carries inline, and the browser its page is checked in
  zlib1g-dev libjs-chart.js libjs-jquery libjs-jquery-datatables chromium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
