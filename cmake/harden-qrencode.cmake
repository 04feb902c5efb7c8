# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Given to libqrencode's own build as CMAKE_PROJECT_INCLUDE (cmake/qrencode.cmake):
# read right after its project(), it hardens its library target, once that
# exists, as qrbmp's own targets are (cmake/hardening.cmake), whose hash
# cmake/qrencode.cmake passes, so that a change of it configures this build
# again. The library's own folders are kept out of what is compiled, so that
# its bytes do not depend on where the build runs; given as a list, each
# path is quoted on the command line by CMake, whatever characters it holds.
message(STATUS "Hardening libqrencode (cmake/hardening.cmake ${QRBMP_HARDENING_SHA256})")
include(${CMAKE_CURRENT_LIST_DIR}/hardening.cmake)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qrbmp_harden qrencode)
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=.")
