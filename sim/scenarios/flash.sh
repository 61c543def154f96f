# The router's flash, for rehearsals: its NOR and NAND partitions as the MTD
# stand-ins keep them (/devsim/mtd/mtdN, reached as /dev/mtdN) and the
# attributes the kernel publishes under /sys/class/mtd/mtdN (flash-boot.sh,
# which a later boot of a kept device state runs again). Sourced after
# device.sh. Partitions with content hold the line given, repeated; the
# others are erased (all bytes 0xFF). The root file system's own UBI
# partition is not among them: the sandbox's root stands for it.
flash_fill() {
    if [ "$content" = - ]; then
        head -c "$size" /dev/zero | tr '\000' '\377' > "$partition"
    else
        yes "$content" | head -c "$size" > "$partition"
    fi
}
. "$ZEL_SCENARIOS/flash-boot.sh"
flash_partitions flash_fill
echo flash-boot.sh >> /var/lib/devsim/boot
