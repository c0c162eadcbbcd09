# Static cross build for 64-bit ARM Linux (arm64, aarch64) with Debian's g++-aarch64-linux-gnu:
# -DCMAKE_TOOLCHAIN_FILE=cmake/linux-arm64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TACHLINE_CROSS_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-static.cmake)
