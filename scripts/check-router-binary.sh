#!/usr/bin/env bash
# Checks the binary that goes onto the router and prints what it needs there.
#   scripts/check-router-binary.sh [BINARY]   (default build/router/upgrader)
# Fails when it is not an ARMv5TE soft-float executable, still carries symbols
# or the sandbox guard, needs a library beyond libcrypto, libstdc++ and the C
# runtime, or calls a file function without large-file support (whose 32-bit
# offsets and sizes fail on files and windows beyond 2 GiB).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$root/build/router/upgrader}
readelf=arm-linux-gnueabi-readelf
nm=arm-linux-gnueabi-nm
failed=0
fail() {
  echo "check-router-binary: $*" >&2
  failed=1
}

header=$("$readelf" -h "$binary")
grep -q 'Machine: *ARM$' <<<"$header" || fail "not an ARM binary"
grep -q 'soft-float ABI' <<<"$header" || fail "not the soft-float EABI"
"$readelf" -A "$binary" | grep -q 'Tag_CPU_arch: v5TE$' || fail "not built for ARMv5TE"
if "$readelf" -S "$binary" | grep -q '\.symtab'; then fail "not stripped"; fi
if grep -q 'outside the device sandbox' "$binary"; then fail "carries the sandbox guard"; fi

allowed=(libcrypto.so.3 libstdc++.so.6 libgcc_s.so.1 libc.so.6 libm.so.6)
needed=$("$readelf" -d "$binary" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
for lib in $needed; do
  printf '%s\n' "${allowed[@]}" | grep -qxF "$lib" || fail "needs $lib"
done

# Without _FILE_OFFSET_BITS=64 these resolve to their 32-bit forms.
narrow=(open openat creat lseek pread pwrite truncate ftruncate stat lstat fstat fstatat
        statvfs fstatvfs statfs mmap readdir nftw ftw fopen freopen fseeko ftello
        mkstemp mkostemp tmpfile scandir glob)
imports=$("$nm" -D --undefined-only "$binary" | awk '{sub(/@.*/, "", $2); print $2}')
for f in "${narrow[@]}"; do
  if grep -qxF "$f" <<<"$imports"; then fail "calls $f without large-file support"; fi
done

versions=$("$readelf" -V "$binary" | grep -oE '(GLIBC|GLIBCXX|CXXABI|OPENSSL)_[0-9.]+' |
  sort -t_ -k1,1 -k2,2V | awk -F_ '{top[$1] = $0} END {for (k in top) print top[k]}' | sort |
  tr '\n' ' ')
echo "$(basename "$binary"): $(stat -c %s "$binary") bytes;" \
  "needs $(tr '\n' ' ' <<<"$needed")(at least ${versions% })"
((failed == 0)) && echo "$(basename "$binary"): stripped ARMv5TE soft-float EABI, large-file calls only"
exit $failed
