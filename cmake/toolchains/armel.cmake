# The router's target: ARM926 (ARMv5TE), 32-bit Linux, soft float, built with
# Debian's arm-linux-gnueabi cross compiler (armv5te is its default target).
# Libraries come from the armel multiarch packages in /usr/lib/arm-linux-gnueabi,
# which that compiler searches by itself.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv5te)

set(ZEL_CROSS_TRIPLE arm-linux-gnueabi)
set(CMAKE_C_COMPILER ${ZEL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZEL_CROSS_TRIPLE}-g++)
set(CMAKE_C_FLAGS_INIT "-march=armv5te")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te")
set(CMAKE_LIBRARY_ARCHITECTURE ${ZEL_CROSS_TRIPLE})

# Find armel libraries and headers only (never the host's x86-64 ones); host
# programs (the sandbox, qemu) are found on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZEL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ZEL_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(OPENSSL_CRYPTO_LIBRARY /usr/lib/${ZEL_CROSS_TRIPLE}/libcrypto.so CACHE FILEPATH "armel libcrypto")
set(OPENSSL_SSL_LIBRARY /usr/lib/${ZEL_CROSS_TRIPLE}/libssl.so CACHE FILEPATH "armel libssl")

# User-mode emulation for the test binaries. Their loader and libraries are
# the armel multiarch packages (/lib/ld-linux.so.3, /usr/lib/arm-linux-gnueabi).
# No -L sysroot: qemu would then serve any path that also exists under it
# (/bin, /lib, /include) from there instead of the machine's root.
find_program(ZEL_QEMU_ARM qemu-arm-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEL_QEMU_ARM})
