# Boost is header-only here. A cross compiler does not search the host's /usr/include, and
# adding that directory would bring the host's C headers in; a directory holding only boost/
# gives the cross build Boost alone. Included by the cross toolchain files.
set(TACHLINE_HOST_BOOST_HEADERS /usr/include/boost CACHE PATH "Boost headers for the cross build")
if(NOT EXISTS "${TACHLINE_HOST_BOOST_HEADERS}/version.hpp")
    message(FATAL_ERROR "No Boost headers at ${TACHLINE_HOST_BOOST_HEADERS} (install libboost1.81-dev)")
endif()
set(TACHLINE_BOOST_ONLY_DIR ${CMAKE_BINARY_DIR}/boost-headers-only)
if(NOT EXISTS ${TACHLINE_BOOST_ONLY_DIR}/boost)
    file(MAKE_DIRECTORY ${TACHLINE_BOOST_ONLY_DIR})
    file(CREATE_LINK ${TACHLINE_HOST_BOOST_HEADERS} ${TACHLINE_BOOST_ONLY_DIR}/boost SYMBOLIC)
endif()
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_NO_SYSTEM_PATHS ON)
set(Boost_INCLUDE_DIR ${TACHLINE_BOOST_ONLY_DIR} CACHE PATH "Boost headers only" FORCE)
