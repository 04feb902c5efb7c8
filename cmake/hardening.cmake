# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# The hardening that Debian's packages get (dpkg-buildflags with
# hardening=+all), for the targets named, so that the executables, the
# library beside them and any dependency built here are all built alike:
#
#   qrbmp_harden(TARGET...)
#
# - position-independent code and executables (PIE), so that the system can
#   load them anywhere (the musl toolchain files, cmake/musl.cmake, link them
#   as static PIEs);
# - -fstack-protector-strong, and on ELF targets -fstack-clash-protection
#   (a large frame is probed page by page, so that it cannot jump the guard
#   page). Windows probes large frames itself (___chkstk_ms), and MinGW-w64's
#   GCC 12 fails with an internal error on the flag (seh_emit_stackalloc);
# - _FORTIFY_SOURCE: glibc checks the sizes of the buffers that calls such
#   as memcpy and snprintf write where the compiler knows them; 3 with GCC 12
#   or clang 12 and later (__builtin_dynamic_object_size), 2 with MinGW-w64,
#   whose headers know no more. It needs optimisation, so a Debug build and
#   the sanitizer build (QRBMP_SANITIZE), which check more themselves, go
#   without, and so does musl (QRBMP_MUSL), which has no fortified calls;
# - -Wformat -Werror=format-security;
# - -fcf-protection where the target has it (x86 CET: endbr64 at every
#   indirect branch target);
# - ELF: full RELRO and immediate binding (-z relro -z now), so that the
#   relocated tables are read-only before main runs;
# - PE (MinGW-w64): DYNAMIC_BASE, NX_COMPAT and HIGH_ENTROPY_VA stated
#   rather than left to the linker's defaults, and -fstack-protector-strong
#   at link time too, which links libssp (the stack guard, __stack_chk_fail
#   and the fortified calls) statically, as -static does everything else.
#
# tests/release/hardening_test.py reads these properties back from the binaries.

# The checks use the project's C++ compiler, or its C compiler in a C project
# (libqrencode, cmake/harden-qrencode.cmake).
if(CMAKE_CXX_COMPILER_LOADED)
  set(qrbmp_hardening_language CXX)
else()
  set(qrbmp_hardening_language C)
endif()
set(qrbmp_compiler_id ${CMAKE_${qrbmp_hardening_language}_COMPILER_ID})
set(qrbmp_compiler_version ${CMAKE_${qrbmp_hardening_language}_COMPILER_VERSION})

include(CheckCompilerFlag)
include(CheckPIESupported)
# Without policy CMP0083 (a project that asks for an older CMake) CMake links
# no executable as PIE whatever is checked; the libraries are PIC anyway.
cmake_policy(GET CMP0083 qrbmp_pie_policy)
if(qrbmp_pie_policy STREQUAL "NEW")
  check_pie_supported(LANGUAGES ${qrbmp_hardening_language})
endif()

set(qrbmp_hardening_compile -fstack-protector-strong -Wformat -Werror=format-security)
set(qrbmp_hardening_link)

set(qrbmp_fortify_level 2)
if(WIN32)
  list(APPEND qrbmp_hardening_link -fstack-protector-strong
       -Wl,--dynamicbase,--nxcompat,--high-entropy-va)
else()
  if((qrbmp_compiler_id STREQUAL "GNU" OR qrbmp_compiler_id STREQUAL "Clang")
     AND qrbmp_compiler_version VERSION_GREATER_EQUAL 12)
    set(qrbmp_fortify_level 3)
  endif()
  list(APPEND qrbmp_hardening_link -Wl,-z,relro,-z,now)
  set(qrbmp_hardening_checked -fstack-clash-protection)
endif()

foreach(flag ${qrbmp_hardening_checked} -fcf-protection)
  string(MAKE_C_IDENTIFIER "QRBMP_HAS${flag}" variable)
  check_compiler_flag(${qrbmp_hardening_language} ${flag} ${variable})
  if(${variable})
    list(APPEND qrbmp_hardening_compile ${flag})
  endif()
endforeach()

if(NOT QRBMP_SANITIZE AND NOT QRBMP_MUSL)
  # The compiler may define a level of its own: this one replaces it.
  list(APPEND qrbmp_hardening_compile
       $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE$<SEMICOLON>-D_FORTIFY_SOURCE=${qrbmp_fortify_level}>)
endif()

function(qrbmp_harden)
  foreach(target IN LISTS ARGN)
    get_target_property(type ${target} TYPE)
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${target} PRIVATE ${qrbmp_hardening_compile})
    if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY"
       OR type STREQUAL "MODULE_LIBRARY")
      target_link_options(${target} PRIVATE ${qrbmp_hardening_link})
    endif()
  endforeach()
endfunction()
