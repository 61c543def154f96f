# Copies programs of the guest's armel sysroot with the libraries they load
# (sourced by image.sh and boot.sh).
#   sysroot_copy SYSROOT DEST PATH   PATH (relative to SYSROOT) and its
#                                    libraries, at the same paths under DEST
sysroot_copy() {
  local sysroot=$1 dest=$2 path=$3 lib found dir
  [ -e "$dest/$path" ] && return 0
  install -D -m 0755 "$(readlink -f "$sysroot/$path")" "$dest/$path"
  for lib in $(arm-linux-gnueabi-readelf -d "$sysroot/$path" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    found=''
    for dir in lib/arm-linux-gnueabi usr/lib/arm-linux-gnueabi; do
      [ -e "$sysroot/$dir/$lib" ] && { found=$dir/$lib; break; }
    done
    [ -n "$found" ] || { echo "sysroot_copy: $path needs $lib, not in $sysroot" >&2; return 1; }
    sysroot_copy "$sysroot" "$dest" "$found" || return 1
  done
}
