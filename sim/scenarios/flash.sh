# The router's flash, for rehearsals: its NOR and NAND partitions as the MTD
# stand-ins keep them (/devsim/mtd/mtdN, reached as /dev/mtdN) and the
# attributes the kernel publishes under /sys/class/mtd/mtdN. Sourced after
# device.sh. Partitions with content hold the line given, repeated; the
# others are erased (all bytes 0xFF). The root file system's own UBI
# partition is not among them: the sandbox's root stands for it.
mkdir -p /devsim/mtd /sys/class/mtd
# device name           type  size     erasesize writesize content
while read -r device name type size erasesize writesize content; do
    partition=/devsim/mtd/$device
    if [ "$content" = - ]; then
        head -c "$size" /dev/zero | tr '\000' '\377' > "$partition"
    else
        yes "$content" | head -c "$size" > "$partition"
    fi
    ln -sf "$partition" "/dev/$device"
    mkdir -p "/sys/class/mtd/$device"
    echo "$name" > "/sys/class/mtd/$device/name"
    echo "$type" > "/sys/class/mtd/$device/type"
    echo "$size" > "/sys/class/mtd/$device/size"
    echo "$erasesize" > "/sys/class/mtd/$device/erasesize"
    echo "$writesize" > "/sys/class/mtd/$device/writesize"
done <<'PARTITIONS'
mtd0 u-boot         nor  524288  65536  1    zel boot loader 2014.10
mtd1 u-boot-env     nor  131072  65536  1    -
mtd2 kernel         nand 4194304 131072 2048 zel kernel 2.6.35.3-00295-gbbbf593
mtd3 kernel-backup  nand 4194304 131072 2048 zel kernel 2.6.35.3-00247-g3567f66
mtd4 config         nand 1048576 131072 2048 -
PARTITIONS
