# Cross build of tachline.exe for 64-bit Windows with Debian's mingw-w64: -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix flavour, because C++ threads and Asio's thread support need its winpthreads runtime.
set(TACHLINE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TACHLINE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TACHLINE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TACHLINE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TACHLINE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 is the oldest system the server is built for.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
# mingw declares localtime_r and gmtime_r only when asked to.
string(APPEND CMAKE_CXX_FLAGS_INIT " -D_POSIX_THREAD_SAFE_FUNCTIONS=200112L")
# The Beast units need more sections than a plain COFF object holds.
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wa,-mbig-obj")
# The checkout's path is left out of the executables, so another clone builds the same bytes.
string(APPEND CMAKE_CXX_FLAGS_INIT " -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")

# One .exe with nothing beside it: the C, C++ and thread runtimes are linked in. The PE
# header gets no link time, so the same commit links the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
# The shipped build carries no symbol tables, which halves its size.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

include(${CMAKE_CURRENT_LIST_DIR}/header_only_boost.cmake)
