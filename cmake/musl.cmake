# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# What the Linux release toolchain files (cmake/musl-ARCH.cmake) share: one
# static executable on musl for the machine ARCH, with GCC (Debian's own for
# x86-64, its cross compilers for ARM) and musl's headers, C library and
# start files from build-musl/ARCH/, which prepare_musl in scripts/lib/lib.sh
# makes from Debian's musl-dev for that machine:
#
#   include/  musl's headers, with the kernel's linux/, asm/ and asm-generic/
#   lib/      libc.a and the start files
#
# The including file sets QRBMP_MUSL_ARCH and CMAKE_SYSTEM_PROCESSOR; the
# machine's line in cmake/linux-machines.txt gives QRBMP_GNU_TRIPLE (the
# prefix of GCC's commands), QRBMP_MUSL_EMULATOR (qemu-user for another
# machine, empty for this one) and QRBMP_MUSL_CPUS (the CPUs its tests run
# on under qemu-user, a list; empty for qemu-user's default).
#
# Nothing of GCC's C library comes in: no header (-nostdinc, then musl's and
# GCC's own, such as <stddef.h>), no start file and no library (-nostdlib);
# the link names musl's and GCC's ones itself. C++ is compiled by g++ with
# the same headers and linked the same way: the sources take nothing from
# the C++ library. The libraries are those that GCC's -static links: libc,
# libgcc and libgcc_eh (on 32-bit ARM, C++ code's unwinding tables name a
# routine of the latter's, __aeabi_unwind_cpp_pr0).
#
# Where musl has rcrt1.o, the executable is a static PIE (loaded anywhere,
# relocated by itself, no interpreter), linked as GCC's -static-pie would
# link it: GCC's own -static-pie and -pie drop out beside -static, so ld is
# told -pie and --no-dynamic-linker directly. Without rcrt1.o it is static
# and loaded at a fixed address.
set(CMAKE_SYSTEM_NAME Linux)
set(QRBMP_MUSL ON)

file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/linux-machines.txt" qrbmp_machines
     REGEX "^${QRBMP_MUSL_ARCH} ")
if(NOT qrbmp_machines MATCHES "^[^ ]+ +[^ ]+ +([^ ]+) +[^ ]+ +[^ ]+ +([^ ]+) +([^ ]+) +[^ ]")
  message(FATAL_ERROR "cmake/linux-machines.txt has no line for the machine ${QRBMP_MUSL_ARCH}")
endif()
set(QRBMP_GNU_TRIPLE ${CMAKE_MATCH_1})
set(QRBMP_MUSL_EMULATOR ${CMAKE_MATCH_2})
string(REPLACE "," ";" QRBMP_MUSL_CPUS "${CMAKE_MATCH_3}")
foreach(column QRBMP_MUSL_EMULATOR QRBMP_MUSL_CPUS)
  if("${${column}}" STREQUAL "-")
    set(${column} "")
  endif()
endforeach()

set(qrbmp_musl "${CMAKE_CURRENT_LIST_DIR}/../build-musl/${QRBMP_MUSL_ARCH}")
get_filename_component(qrbmp_musl "${qrbmp_musl}" ABSOLUTE)
if(NOT EXISTS "${qrbmp_musl}/lib/libc.a" OR NOT EXISTS "${qrbmp_musl}/include/linux/magic.h")
  message(FATAL_ERROR "No musl for ${QRBMP_MUSL_ARCH} in ${qrbmp_musl}: scripts/build-release.sh "
                      "makes it (prepare_musl ${QRBMP_MUSL_ARCH} in scripts/lib/lib.sh)")
endif()

set(CMAKE_C_COMPILER ${QRBMP_GNU_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QRBMP_GNU_TRIPLE}-g++)

# Libraries, headers and packages only from musl's folder, never the host's;
# pkg-config reads no .pc file of the host's either.
set(CMAKE_FIND_ROOT_PATH "${qrbmp_musl}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${qrbmp_musl}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# gcc_file NAME VARIABLE: the path of GCC's own file NAME for this machine.
function(qrbmp_gcc_file name variable)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${name}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT IS_ABSOLUTE "${path}")
    message(FATAL_ERROR "${CMAKE_C_COMPILER} has no ${name}: is it installed?")
  endif()
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()
qrbmp_gcc_file(include qrbmp_gcc_include)
qrbmp_gcc_file(libgcc.a qrbmp_libgcc)
qrbmp_gcc_file(libgcc_eh.a qrbmp_libgcc_eh)

if(EXISTS "${qrbmp_musl}/lib/rcrt1.o")
  set(QRBMP_MUSL_STATIC_PIE ON)
  set(qrbmp_start rcrt1.o)
  set(qrbmp_begin crtbeginS.o)
  set(qrbmp_end crtendS.o)
  set(qrbmp_link_flags "-static -Wl,-pie,--no-dynamic-linker,-z,text")
else()
  set(QRBMP_MUSL_STATIC_PIE OFF)
  set(qrbmp_start crt1.o)
  set(qrbmp_begin crtbeginT.o)
  set(qrbmp_end crtend.o)
  set(qrbmp_link_flags "-static")
endif()
qrbmp_gcc_file(${qrbmp_begin} qrbmp_begin)
qrbmp_gcc_file(${qrbmp_end} qrbmp_end)

# Each executable's link map, <TARGET>.map beside it, says which of musl's
# files it links (scripts/lib/release-manifest.py lists their licenses from it).
#
# The same bytes from any folder: no path of the source or build folder in
# what is compiled (a file name in an assertion's message).
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_INIT
      "-nostdinc -isystem \"${qrbmp_musl}/include\" -isystem \"${qrbmp_gcc_include}\" \"-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.\" \"-ffile-prefix-map=${CMAKE_BINARY_DIR}=.\"")
  set(CMAKE_${lang}_LINK_EXECUTABLE
      "<CMAKE_${lang}_COMPILER> <FLAGS> <CMAKE_${lang}_LINK_FLAGS> <LINK_FLAGS> \"${qrbmp_musl}/lib/${qrbmp_start}\" \"${qrbmp_musl}/lib/crti.o\" \"${qrbmp_begin}\" <OBJECTS> -o <TARGET> -Wl,-Map=<TARGET>.map <LINK_LIBRARIES> -Wl,--start-group \"${qrbmp_musl}/lib/libc.a\" \"${qrbmp_libgcc}\" \"${qrbmp_libgcc_eh}\" -Wl,--end-group \"${qrbmp_end}\" \"${qrbmp_musl}/lib/crtn.o\"")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib ${qrbmp_link_flags}")
# musl's start files bring debug sections; a build with optimisation drops
# them but keeps the symbol table, from which tests/release/hardening_test.py reads
# which functions the stack protector guards.
foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
  set(CMAKE_EXE_LINKER_FLAGS_${config}_INIT "-Wl,--strip-debug")
endforeach()

# Lets CTest run the executables of another machine here, under qemu-user.
if(QRBMP_MUSL_EMULATOR)
  find_program(QRBMP_EMULATOR ${QRBMP_MUSL_EMULATOR} NO_CMAKE_FIND_ROOT_PATH)
  if(QRBMP_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${QRBMP_EMULATOR}")
  endif()
endif()
