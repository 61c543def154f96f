# What the kernel shows of the router's flash at every boot: /dev/mtdN for
# each partition the MTD stand-ins keep (/devsim/mtd/mtdN) and its attributes
# under /sys/class/mtd/mtdN. Sourced by flash.sh, and by device.sh at each
# later boot of a kept device state.
mkdir -p /devsim/mtd /sys/class/mtd
# Sets partition/content/... per row and runs $1 for each.
flash_partitions() {
    # device name           type  size     erasesize writesize content
    while read -r device name type size erasesize writesize content; do
        partition=/devsim/mtd/$device
        "$1"
    done <<'PARTITIONS'
mtd0 u-boot         nor  524288  65536  1    zel boot loader 2014.10
mtd1 u-boot-env     nor  131072  65536  1    -
mtd2 kernel         nand 4194304 131072 2048 zel kernel 2.6.35.3-00295-gbbbf593
mtd3 kernel-backup  nand 4194304 131072 2048 zel kernel 2.6.35.3-00247-g3567f66
mtd4 config         nand 1048576 131072 2048 -
PARTITIONS
}
flash_show() {
    ln -sf "$partition" "/dev/$device"
    mkdir -p "/sys/class/mtd/$device"
    echo "$name" > "/sys/class/mtd/$device/name"
    echo "$type" > "/sys/class/mtd/$device/type"
    echo "$size" > "/sys/class/mtd/$device/size"
    echo "$erasesize" > "/sys/class/mtd/$device/erasesize"
    echo "$writesize" > "/sys/class/mtd/$device/writesize"
}
flash_partitions flash_show
