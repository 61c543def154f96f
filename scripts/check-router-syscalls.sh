#!/usr/bin/env bash
# The system-call audit of the router binary: checks every call it made under
# the emulator (qemu's strace logs, as the emulated end-to-end scenarios leave
# them in their reports) against the router's kernel, Linux 2.6.35.
#   scripts/check-router-syscalls.sh [--binary BINARY] LOG-OR-DIR...
# A directory stands for every file named "syscalls" below it that is newer
# than BINARY (default build/router/upgrader). The kernel version of each
# call comes from syscalls(2) (Debian's manpages-dev). A call newer than
# 2.6.35, or one that page does not list, fails the audit unless
# scripts/router-syscalls.allow names it together with the older call that
# takes its place on the router. That list holds for the C library it names:
# the audit also checks that BINARY carries that library's kernel tag.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
router_kernel=2.6.35
allow_file=$root/scripts/router-syscalls.allow
manpage=/usr/share/man/man2/syscalls.2.gz
# qemu names the calls its strace does not know by number.
numbers=/usr/arm-linux-gnueabi/include/asm/unistd-eabi.h
readelf=arm-linux-gnueabi-readelf

binary=$root/build/router/upgrader
if [ "${1:-}" = --binary ]; then
  binary=$2
  shift 2
fi
(($#)) || { echo "usage: $0 [--binary BINARY] LOG-OR-DIR..." >&2; exit 2; }
for f in "$manpage" "$numbers"; do
  [ -r "$f" ] || { echo "check-router-syscalls: no $f (scripts/install-router-deps.sh)" >&2; exit 2; }
done

failed=0
fail() {
  echo "check-router-syscalls: $*" >&2
  failed=1
}

# "name version" for every call of the page's table: \fBstatx\fP(2)<TAB>4.11,
# or a text block whose first version counts (pread64: 'T{', then 'Added as
# "pread" in 2.2; renamed "pread64" in 2.6').
kernel_versions=$(zcat "$manpage" | awk '
  pending != "" {
    if (match($0, /[0-9]+\.[0-9][0-9.]*/)) { print pending, substr($0, RSTART, RLENGTH); pending = "" }
    next
  }
  /^\\fB[a-z0-9_]*\\fP\(2\)\t/ {
    name = $0; sub(/^\\fB/, "", name); sub(/\\fP.*/, "", name)
    rest = $0; sub(/^[^\t]*\t+/, "", rest)
    if (rest ~ /^T\{/) { pending = name; next }
    if (match(rest, /^[0-9][0-9.]*/)) print name, substr(rest, RSTART, RLENGTH)
  }')
since() { awk -v c="$1" '$1 == c { print $2; exit }' <<<"$kernel_versions"; }
older_than_router() { dpkg --compare-versions "$1" le "$router_kernel"; }

# The allow list: "call kernel replacement evidence...", and the C library's
# kernel tag ("abi-tag X.Y.Z").
entries=$(grep -v '^[[:space:]]*\(#\|$\)' "$allow_file")
abi_tag=$(awk '$1 == "abi-tag" { print $2 }' <<<"$entries")
entries=$(awk '$1 != "abi-tag"' <<<"$entries")
allowed() { awk -v c="$1" '$1 == c { print $3; found = 1 } END { exit !found }' <<<"$entries"; }

# Each entry's own claims: newer than the router's kernel, an older
# replacement that the router has, and a reason.
while read -r call kernel replacement evidence; do
  [ -n "$evidence" ] || fail "allow list: $call gives no reason"
  listed=$(since "$call")
  if [ -n "$listed" ] && [ "$listed" != "$kernel" ]; then
    fail "allow list: $call came with Linux $listed (syscalls(2)), not $kernel"
  fi
  if older_than_router "$kernel"; then fail "allow list: $call ($kernel) needs no entry"; fi
  if [ "$replacement" != none ]; then
    version=$(since "$replacement")
    if [ -z "$version" ] || ! older_than_router "$version"; then
      fail "allow list: the replacement of $call, $replacement, is not a Linux $router_kernel call"
    fi
  fi
done <<<"$entries"

# The list was worked out for a C library built for kernels from abi-tag on:
# one built for a later kernel assumes more calls and retries fewer.
tag=$("$readelf" -n "$binary" | sed -n 's/.*OS: Linux, ABI: \([0-9.]*\).*/\1/p')
[ "$tag" = "$abi_tag" ] ||
  fail "$binary: C library built for Linux ${tag:-?}, the allow list holds for $abi_tag"

logs=()
for arg in "$@"; do
  if [ -d "$arg" ]; then
    # Only logs of this build of the binary: older ones may hold calls it no longer makes.
    while IFS= read -r -d '' f; do logs+=("$f"); done < <(find "$arg" -type f -name syscalls \
      -newer "$binary" -print0)
  else
    logs+=("$arg")
  fi
done
# "1234 openat(...)", and "1234 Unknown syscall 398" for a call qemu cannot name.
name_of() {
  sed -n "s/^#define __NR_\([a-z0-9_]*\) (__NR_SYSCALL_BASE + $1)$/\1/p" "$numbers" | grep . ||
    echo "syscall_$1"
}
calls=''
if ((${#logs[@]})); then
  calls=$(sed -n -e 's/^[0-9][0-9]* \([a-z_][a-z0-9_]*\)(.*/\1/p' \
    -e 's/^[0-9][0-9]* Unknown syscall \([0-9][0-9]*\).*/#\1/p' "${logs[@]}" | sort -u |
    while read -r c; do
      case $c in
      '#'*) name_of "${c#\#}" ;;
      *) echo "$c" ;;
      esac
    done | sort -u)
fi
if [ -z "$calls" ]; then
  echo "check-router-syscalls: no system calls recorded in ${#logs[@]} logs under $*" >&2
  exit 1
fi

newer=()
for call in $calls; do
  version=$(since "$call")
  if [ -n "$version" ] && older_than_router "$version"; then continue; fi
  if replacement=$(allowed "$call"); then
    newer+=("$call (Linux ${version:-$(awk -v c="$call" '$1 == c { print $2 }' <<<"$entries")}) -> $replacement")
  elif [ -z "$version" ]; then
    fail "$call: not in syscalls(2) and not on the allow list"
  else
    fail "$call: Linux $version, newer than $router_kernel, and not on the allow list"
  fi
done

echo "check-router-syscalls: $(wc -w <<<"$calls") calls in ${#logs[@]} logs:" $calls
echo "check-router-syscalls: newer than Linux $router_kernel, with the router's fallback:"
printf '  %s\n' "${newer[@]:-(none)}"
((failed == 0)) && echo "check-router-syscalls: every call is one Linux $router_kernel has or replaces"
exit $failed
