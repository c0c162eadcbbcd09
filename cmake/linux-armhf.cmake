# Static cross build for 32-bit ARM Linux with hardware floating point (armhf, ARMv7) with
# Debian's g++-arm-linux-gnueabihf: -DCMAKE_TOOLCHAIN_FILE=cmake/linux-armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TACHLINE_CROSS_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-static.cmake)
