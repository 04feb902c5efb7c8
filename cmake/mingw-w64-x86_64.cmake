# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (package
# g++-mingw-w64-x86-64-win32, win32 threads), linked statically so that the
# executables need no DLL beyond the system's own.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_FIND_ROOT_PATH=/prefix/of/windows/libraries ...
#
# Libraries are looked for only under CMAKE_FIND_ROOT_PATH and the MinGW-w64
# tree, and pkg-config reads only their lib/pkgconfig folders, never the
# host's .pc files.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QRBMP_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QRBMP_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${QRBMP_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${QRBMP_MINGW_TRIPLE}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QRBMP_MINGW_TRIPLE})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# try_compile reads this file again, in the same process but without the
# cache's CMAKE_FIND_ROOT_PATH, and must leave the project's setting alone.
get_property(qrbmp_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT qrbmp_in_try_compile)
  set(qrbmp_pkgconfig_dirs "")
  foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
    list(APPEND qrbmp_pkgconfig_dirs "${root}/lib/pkgconfig")
  endforeach()
  string(REPLACE ";" ":" qrbmp_pkgconfig_dirs "${qrbmp_pkgconfig_dirs}")
  set(ENV{PKG_CONFIG_LIBDIR} "${qrbmp_pkgconfig_dirs}")
  set(ENV{PKG_CONFIG_PATH} "")
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The same bytes from any folder at any time: no time stamp in the PE header,
# and no path of the source or build folder in what is compiled.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--no-insert-timestamp")
# Each executable's link map, <TARGET>.map in the folder it is linked in
# (ld's -Map with a folder), says which members of the MinGW-w64 runtime it
# links: scripts/lib/release-manifest.py lists their licenses from it. It
# changes nothing in the executable.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-Map=.")
# The flags are command-line text, so each path in them is quoted: a folder
# may be called "My Downloads".
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_INIT
      "\"-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.\" \"-ffile-prefix-map=${CMAKE_BINARY_DIR}=.\"")
endforeach()

# Lets CTest run the Windows executables here, under Wine.
find_program(QRBMP_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QRBMP_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QRBMP_WINE64})
endif()
