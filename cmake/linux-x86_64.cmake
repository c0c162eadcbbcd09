# Static build for 64-bit x86 Linux with the host's g++: -DCMAKE_TOOLCHAIN_FILE=cmake/linux-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER g++)
include(${CMAKE_CURRENT_LIST_DIR}/linux-static.cmake)
