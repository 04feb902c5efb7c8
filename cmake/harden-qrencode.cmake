# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Given to libqrencode's own build as CMAKE_PROJECT_INCLUDE (cmake/qrencode.cmake):
# read right after its project(), it hardens its library target, once that
# exists, as qrbmp's own targets are (cmake/hardening.cmake), whose hash
# cmake/qrencode.cmake passes, so that a change of it configures this build
# again.
message(STATUS "Hardening libqrencode (cmake/hardening.cmake ${QRBMP_HARDENING_SHA256})")
include(${CMAKE_CURRENT_LIST_DIR}/hardening.cmake)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qrbmp_harden qrencode)
