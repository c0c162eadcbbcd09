# What every static Linux build shares; included by linux-x86_64.cmake, linux-arm64.cmake,
# linux-armhf.cmake and linux-armel.cmake after they name the compiler.
#
# One executable per program with nothing beside it: the C, C++ and thread runtimes are
# linked in, and no part of the program loads a library at run time (the terminal client
# looks names up itself, see src/client/lookup/name_lookup.hpp), so it runs in a root holding only
# itself, /etc/hosts and /etc/resolv.conf.

set(CMAKE_SYSTEM_NAME Linux)
set(TACHLINE_STATIC ON CACHE BOOL "Static executables" FORCE)

if(TACHLINE_CROSS_TRIPLE)
    set(CMAKE_C_COMPILER ${TACHLINE_CROSS_TRIPLE}-gcc)
    set(CMAKE_CXX_COMPILER ${TACHLINE_CROSS_TRIPLE}-g++)
    set(CMAKE_FIND_ROOT_PATH /usr/${TACHLINE_CROSS_TRIPLE})
    set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
    set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
    set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
    set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
    include(${CMAKE_CURRENT_LIST_DIR}/header_only_boost.cmake)
endif()

# Unused functions and data are dropped one section at a time; the checkout's path is left
# out of the executables, so another clone of the same commit builds the same bytes.
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections")
# The shipped build carries no symbol tables.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
