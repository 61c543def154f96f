# The flash layout of sim/router-vm/partitions, read once for the host's
# scripts (sourced): arrays part_name, part_chip, part_size (bytes),
# part_offset (bytes into its chip), part_content; nor_size and
# nor_erase_block; and the kernel's arguments that make those partitions
# (mtdparts, nandsim's chip, ubi.mtd) in layout_kernel_args.
nor_size=$((64 * 1024 * 1024))
nor_erase_block=$((256 * 1024))
nor_mtd_id=34000000.flash
# nandsim: a 128 MiB chip with 2 KiB pages and 128 KiB blocks.
nand_id_bytes=0xec,0xa1,0x00,0x15
nand_size=$((128 * 1024 * 1024))
nand_mtd_id="NAND 128MiB 1,8V 8-bit"

layout_bytes() { # 512k | 4m | -: bytes, or the rest (REST)
  case $1 in
    *k) echo $((${1%k} * 1024)) ;;
    *m) echo $((${1%m} * 1024 * 1024)) ;;
    -) echo "$2" ;;
    *) echo "$1" ;;
  esac
}

part_name=() part_chip=() part_size=() part_offset=() part_content=()
layout_nor_parts='' layout_nand_parts=''
layout_read() {
  local name chip size content nor_used=0 nand_used=0 bytes mtdpart
  while read -r name chip size content; do
    case $name in '' | '#'*) continue ;; esac
    if [ "$chip" = nor ]; then
      bytes=$(layout_bytes "$size" $((nor_size - nor_used)))
      part_offset+=("$nor_used")
      nor_used=$((nor_used + bytes))
    else
      bytes=$(layout_bytes "$size" $((nand_size - nand_used)))
      part_offset+=("$nand_used")
      nand_used=$((nand_used + bytes))
    fi
    part_name+=("$name") part_chip+=("$chip") part_size+=("$bytes") part_content+=("$content")
    mtdpart="$size($name)"
    if [ "$chip" = nor ]; then
      layout_nor_parts=${layout_nor_parts:+$layout_nor_parts,}$mtdpart
    else
      layout_nand_parts=${layout_nand_parts:+$layout_nand_parts,}$mtdpart
    fi
  done <"$(dirname "${BASH_SOURCE[0]}")/partitions"
  ((nor_used <= nor_size && nand_used <= nand_size)) || { echo "layout: partitions larger than the flash" >&2; return 1; }
}
layout_read
for i in "${!part_name[@]}"; do
  [ "${part_name[$i]}" = rootfs ] && rootfs_size=${part_size[$i]}
done
layout_kernel_args=("mtdparts=$nor_mtd_id:$layout_nor_parts;$nand_mtd_id:$layout_nand_parts"
  "nandsim.id_bytes=$nand_id_bytes" "ubi.mtd=rootfs")
