# Static cross build for 32-bit ARM Linux with software floating point (armel: ARMv5TE code,
# which every ARMv6 board runs too, the Raspberry Pi 1 and Zero among them) with Debian's
# g++-arm-linux-gnueabi, whose defaults are that ABI: -DCMAKE_TOOLCHAIN_FILE=cmake/linux-armel.cmake
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(TACHLINE_CROSS_TRIPLE arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/linux-static.cmake)
# ARMv5TE has no 64-bit atomic instructions: std::atomic<std::uint64_t> calls libatomic.
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-latomic")
