# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# libqrencode for the target qrbmp_qrencode, from one of two places:
#
# - QRBMP_QRENCODE_TARBALL names libqrencode's source tarball (Debian's
#   qrencode_4.1.1.orig.tar.bz2, whose SHA-256 cmake/qrencode.sha256 holds,
#   as the scripts read it too): it is unpacked and built
#   into the build folder as a static library, for the build's compiler or
#   toolchain file, with no tools, tests, PNG or threads, and linked in. Its
#   steps are CMake's own: one that was cut off is run again, never taken for
#   done, and the tarball is checked before anything is built from it.
# - Unset: the system's libqrencode, through pkg-config.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/qrencode.sha256 qrbmp_qrencode_sum LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/qrencode.sha256)
if(NOT qrbmp_qrencode_sum MATCHES "^([0-9a-f]+)  qrencode_([0-9.]+)\\.orig\\.tar\\.bz2$")
  message(FATAL_ERROR "cmake/qrencode.sha256 holds no SHA-256 and tarball name")
endif()
set(QRBMP_QRENCODE_SHA256 ${CMAKE_MATCH_1})
set(QRBMP_QRENCODE_VERSION ${CMAKE_MATCH_2})
set(QRBMP_QRENCODE_TARBALL "" CACHE FILEPATH
    "libqrencode's source tarball (qrencode_${QRBMP_QRENCODE_VERSION}.orig.tar.bz2) to build it from, statically; empty: the system's, through pkg-config")

add_library(qrbmp_qrencode INTERFACE)

if(NOT QRBMP_QRENCODE_TARBALL)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
  target_link_libraries(qrbmp_qrencode INTERFACE PkgConfig::QRENCODE)
  return()
endif()

# A missing tarball stops the configure step with its name rather than the
# build with ExternalProject's; its SHA-256 is checked there (URL_HASH).
if(NOT EXISTS "${QRBMP_QRENCODE_TARBALL}")
  message(FATAL_ERROR "QRBMP_QRENCODE_TARBALL names ${QRBMP_QRENCODE_TARBALL}, which does not "
                      "exist")
endif()

set(qrbmp_qrencode_prefix ${CMAKE_CURRENT_BINARY_DIR}/qrencode)
set(qrbmp_qrencode_library
    ${qrbmp_qrencode_prefix}/lib/${CMAKE_STATIC_LIBRARY_PREFIX}qrencode${CMAKE_STATIC_LIBRARY_SUFFIX})
# --fresh: the step runs only when what it is given changed, and then starts
# from scratch, also in a build folder copied from another place.
set(qrbmp_qrencode_args
    --fresh -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR> -DCMAKE_INSTALL_LIBDIR=lib
    -DCMAKE_INSTALL_INCLUDEDIR=include -DBUILD_SHARED_LIBS=NO -DWITH_TOOLS=NO -DWITH_TESTS=NO
    -DWITHOUT_PNG=YES -DCMAKE_DISABLE_FIND_PACKAGE_Threads=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_Iconv=ON)
# Hardened as qrbmp's own targets are: cmake/harden-qrencode.cmake, read by
# libqrencode's build, applies cmake/hardening.cmake to its library. The
# two files' hash goes with it, so that a change of either builds the
# library again.
file(READ ${PROJECT_SOURCE_DIR}/cmake/hardening.cmake qrbmp_hardening)
file(READ ${PROJECT_SOURCE_DIR}/cmake/harden-qrencode.cmake qrbmp_harden_qrencode)
string(SHA256 qrbmp_hardening_sha256 "${qrbmp_hardening}${qrbmp_harden_qrencode}")
list(APPEND qrbmp_qrencode_args -DCMAKE_PROJECT_INCLUDE=${PROJECT_SOURCE_DIR}/cmake/harden-qrencode.cmake
     -DQRBMP_HARDENING_SHA256=${qrbmp_hardening_sha256})
if(CMAKE_TOOLCHAIN_FILE)
  # The toolchain file names the compiler and the flags, its own folders'
  # -ffile-prefix-map among them.
  list(APPEND qrbmp_qrencode_args -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
else()
  # A native build: the project's C compiler and flags (CC, CFLAGS or the
  # cache's CMAKE_C_*) and code that can go into a position-independent
  # executable; cmake/harden-qrencode.cmake keeps the library's folders out
  # of what is compiled.
  enable_language(C)
  # A sanitizer build's flags (the fuzzing preset's CMAKE_C_FLAGS) go in
  # without _FORTIFY_SOURCE, as for qrbmp's own targets.
  list(APPEND qrbmp_qrencode_args
       -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_POSITION_INDEPENDENT_CODE=ON
       -DQRBMP_SANITIZE=${QRBMP_SANITIZE} "-DCMAKE_C_FLAGS=${CMAKE_C_FLAGS}")
endif()

include(ExternalProject)
ExternalProject_Add(
  qrencode_build
  PREFIX ${CMAKE_CURRENT_BINARY_DIR}/qrencode-build
  INSTALL_DIR ${qrbmp_qrencode_prefix}
  URL ${QRBMP_QRENCODE_TARBALL}
  URL_HASH SHA256=${QRBMP_QRENCODE_SHA256}
  DOWNLOAD_EXTRACT_TIMESTAMP NO
  CMAKE_ARGS ${qrbmp_qrencode_args}
  BUILD_BYPRODUCTS ${qrbmp_qrencode_library}
  LOG_CONFIGURE YES
  LOG_BUILD YES
  LOG_INSTALL YES
  LOG_OUTPUT_ON_FAILURE YES)

# The include folder is named before the library is installed into it.
file(MAKE_DIRECTORY ${qrbmp_qrencode_prefix}/include)
add_library(qrbmp_qrencode_static STATIC IMPORTED)
set_target_properties(qrbmp_qrencode_static PROPERTIES IMPORTED_LOCATION ${qrbmp_qrencode_library}
                      INTERFACE_INCLUDE_DIRECTORIES ${qrbmp_qrencode_prefix}/include)
target_link_libraries(qrbmp_qrencode INTERFACE qrbmp_qrencode_static)
add_dependencies(qrbmp_qrencode qrencode_build)
