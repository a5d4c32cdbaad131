# Cross-compiling for the station's ARM920T (ARMv4T) board with Debian's armel toolchain.
#
# Our own code is compiled for ARMv4T. Debian's armel C and C++ libraries are built for
# ARMv5TE, so the tests run under qemu-arm with the ARM926 core, the nearest one they
# support. For the board itself, point STATION_ARM_SYSROOT at the sysroot of the board's
# own ARMv4T toolchain.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)

set(STATION_ARM_SYSROOT "" CACHE PATH "Sysroot with an ARMv4T C library (the board's toolchain)")
if(STATION_ARM_SYSROOT)
    set(CMAKE_SYSROOT ${STATION_ARM_SYSROOT})
endif()

# 64-bit file offsets: a 32-bit readdir/stat without them fails with EOVERFLOW on file
# systems with 64-bit inode numbers or directory cookies (qemu-arm on a 64-bit host's disk).
# A section per function and datum, so that the station's link can drop what it never uses.
set(CMAKE_C_FLAGS_INIT "-march=armv4t -marm -D_FILE_OFFSET_BITS=64 -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-march=armv4t -marm -D_FILE_OFFSET_BITS=64 -ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(STATION_QEMU_CPU "arm926" CACHE STRING "qemu-arm core that runs the tests")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static -cpu ${STATION_QEMU_CPU})

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
