# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# The Linux release binary for 32-bit ARM, ARMv6 and later (every Raspberry
# Pi on a 32-bit system, Pi 1 and Zero included): static, on musl
# (cmake/musl.cmake), built with Debian's armel compiler and musl-dev, whose
# code is ARMv5TE without Thumb-2 and takes floating point from libgcc, so
# that it runs with either float ABI of the system.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/musl-armv6.cmake ...   (preset linux-armv6)
set(QRBMP_MUSL_ARCH armv6)
set(CMAKE_SYSTEM_PROCESSOR arm)
include("${CMAKE_CURRENT_LIST_DIR}/musl.cmake")
