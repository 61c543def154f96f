# The router's target: ARM926EJ-S (ARMv5TE), 32-bit Linux 2.6.35, soft float,
# built with Debian's arm-linux-gnueabi cross compiler.
#
# Every program is linked statically: the C library and the C++ runtime come
# from the cross compiler's own armel packages, libcrypto from the private
# sysroot that scripts/install-router-deps.sh unpacks. Nothing armel is looked
# up at run time, neither on the device nor under the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv5te)

set(ZEL_CROSS_TRIPLE arm-linux-gnueabi)
set(CMAKE_C_COMPILER ${ZEL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZEL_CROSS_TRIPLE}-g++)

if(NOT ZEL_ARMEL_SYSROOT)
  get_filename_component(ZEL_ARMEL_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../../build/armel-sysroot
                         ABSOLUTE)
endif()
set(ZEL_ARMEL_OPENSSL_LIB ${ZEL_ARMEL_SYSROOT}/usr/lib/${ZEL_CROSS_TRIPLE})
if(NOT EXISTS ${ZEL_ARMEL_OPENSSL_LIB}/libcrypto.a)
  message(FATAL_ERROR "no armel OpenSSL in ${ZEL_ARMEL_SYSROOT}: run scripts/install-router-deps.sh")
endif()

set(CMAKE_C_FLAGS_INIT "-march=armv5te")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te")
# The sysroot's headers come before the compiler's multiarch directories, so
# an armel OpenSSL the machine may have installed is never seen (whatever
# CMAKE_CXX_FLAGS a build is given).
foreach(lang C CXX)
  set(CMAKE_${lang}_STANDARD_INCLUDE_DIRECTORIES
      ${ZEL_ARMEL_SYSROOT}/usr/include/${ZEL_CROSS_TRIPLE} ${ZEL_ARMEL_SYSROOT}/usr/include)
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# libcrypto's thread support (which the test support's EVP digests bring in)
# needs 64-bit atomics: ARMv5TE has none, libatomic provides them.
set(CMAKE_C_STANDARD_LIBRARIES_INIT "-latomic")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-latomic")

# Find armel libraries and headers only (never the host's x86-64 ones); host
# programs (the sandbox, qemu) are found on the host.
set(CMAKE_FIND_ROOT_PATH ${ZEL_ARMEL_SYSROOT} /usr/${ZEL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR ${ZEL_ARMEL_SYSROOT}/usr)
set(OPENSSL_INCLUDE_DIR ${ZEL_ARMEL_SYSROOT}/usr/include CACHE PATH "armel OpenSSL headers")
set(OPENSSL_CRYPTO_LIBRARY ${ZEL_ARMEL_OPENSSL_LIB}/libcrypto.a CACHE FILEPATH "armel libcrypto")
set(OPENSSL_SSL_LIBRARY ${ZEL_ARMEL_OPENSSL_LIB}/libssl.a CACHE FILEPATH "armel libssl")

# User-mode emulation for the test binaries, playing the router: its CPU core
# (an instruction beyond ARMv5TE traps) and the kernel release of an old
# device (what uname reports).
find_program(ZEL_QEMU_ARM qemu-arm-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEL_QEMU_ARM} -cpu arm926 -r 2.6.35.3)
