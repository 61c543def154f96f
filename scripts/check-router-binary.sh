#!/usr/bin/env bash
# Checks the binary that goes onto the router and prints its size.
#   scripts/check-router-binary.sh [BINARY]   (default build/router/upgrader)
# Fails unless it is a statically linked ARMv5TE soft-float EABI executable
# (no program interpreter, no libraries), stripped and without the sandbox
# guard; unless the C library's fstat has the fallback for kernels before
# 2.6.39 and nothing needs the 64-bit atomic helper of Linux 3.1; and unless
# the program's own objects (libzel.a and the upgrader's, beside BINARY) call
# the file functions in their large-file forms only (the 32-bit forms fail on
# files and windows beyond 2 GiB).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$root/build/router/upgrader}
build=$(dirname "$binary")
readelf=arm-linux-gnueabi-readelf
nm=arm-linux-gnueabi-nm
failed=0
fail() {
  echo "check-router-binary: $*" >&2
  failed=1
}

header=$("$readelf" -h "$binary")
grep -q 'Machine: *ARM$' <<<"$header" || fail "not an ARM binary"
grep -q 'Type: *EXEC ' <<<"$header" || fail "not a fixed-address executable"
grep -q 'soft-float ABI' <<<"$header" || fail "not the soft-float EABI"
"$readelf" -A "$binary" | grep -q 'Tag_CPU_arch: v5TE$' || fail "not built for ARMv5TE"
if "$readelf" -l "$binary" | grep -q 'INTERP'; then fail "needs a program interpreter"; fi
if "$readelf" -d "$binary" | grep -q 'NEEDED'; then fail "needs shared libraries"; fi
if "$readelf" -S "$binary" | grep -q '\.symtab'; then fail "not stripped"; fi
if grep -q 'outside the device sandbox' "$binary"; then fail "carries the sandbox guard"; fi
# libgcc's 64-bit atomics refuse to start without the kernel helper of 3.1.
if grep -q 'A newer kernel is required' "$binary"; then fail "needs Linux 3.1 (__kernel_cmpxchg64)"; fi
# The fallback's own text is there only when the linker routed fstat to it.
grep -q '/proc/self/fd/%d' "$binary" || fail "no fstat fallback for Linux before 2.6.39"

# Without _FILE_OFFSET_BITS=64 these resolve to their 32-bit forms.
narrow=(open openat creat lseek pread pwrite truncate ftruncate stat lstat fstat fstatat
        statvfs fstatvfs statfs mmap readdir nftw ftw fopen freopen fseeko ftello
        mkstemp mkostemp tmpfile scandir glob)
objects=("$build/libzel.a" $(find "$build/CMakeFiles/$(basename "$binary").dir" -name '*.o' 2>/dev/null))
if [ -f "$build/libzel.a" ]; then
  imports=$("$nm" -u "${objects[@]}" 2>/dev/null | awk 'NF == 2 {print $2}' | sort -u)
  for f in "${narrow[@]}"; do
    if grep -qxF "$f" <<<"$imports"; then fail "calls $f without large-file support"; fi
  done
else
  fail "no libzel.a beside $binary: its calls cannot be checked"
fi

openssl=$(sed -n 's/^libssl-dev:armel /OpenSSL /p' "$root/build/armel-sysroot/packages" 2>/dev/null || true)
echo "$(basename "$binary"): $(stat -c %s "$binary") bytes"
((failed == 0)) &&
  echo "$(basename "$binary"): statically linked (glibc, libstdc++, libcrypto${openssl:+ of $openssl})," \
    "ARMv5TE soft-float EABI, stripped, no guard, large-file calls only"
exit $failed
