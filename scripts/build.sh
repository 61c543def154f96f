#!/usr/bin/env bash
# Configures and builds one flavour of the project.
#   scripts/build.sh [normal|asan|armel|router] [build-dir]
#   normal, asan  host builds with the test suite
#   router        the upgrader for the router: armel, statically linked,
#                 stripped, no sandbox guard; the binary is build/router/upgrader
#                 (beside it, sim/scenarios/upgrader_fixture_digests: the same
#                 build with the scenarios' 1.8.8.9 digest, never shipped)
#   armel         the test suite cross-built for the router's CPU, run under
#                 qemu-arm-static inside the host-built sandbox; its end-to-end
#                 scenarios run the router flavour's binaries (built first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-normal}
dir=${2:-$root/build/$flavour}
toolchain=$root/cmake/toolchains/armel.cmake
targets=()
case "$flavour" in
  normal) extra=() ;;
  asan) extra=(-DZEL_SANITIZE=ON) ;;
  armel)
    "$root/scripts/install-router-deps.sh"
    # The sandbox and the simulated router's programs run on the host: build
    # them there and hand them over.
    host=$root/build/normal
    cmake -S "$root" -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$host" -j "$(nproc)" --target zel_host_programs
    # What ships is what the scenarios run.
    router=$root/build/router
    "$root/scripts/build.sh" router "$router"
    extra=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZEL_HOST_BINARY_DIR="$host"
           -DZEL_ROUTER_BINARY_DIR="$router")
    ;;
  router)
    "$root/scripts/install-router-deps.sh"
    extra=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZEL_ROUTER_BUILD=ON -DZEL_BUILD_TESTS=OFF)
    targets=(--target upgrader upgrade-recover upgrader_fixture_digests)
    ;;
  *) echo "usage: $0 [normal|asan|armel|router] [build-dir]" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
