# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# The Linux release binary for 32-bit ARM, ARMv6 and later (every Raspberry
# Pi on a 32-bit system, Pi 1 and Zero included): static, on musl
# (cmake/musl.cmake), built with Debian's armel compiler and musl-dev, whose
# code is ARMv5TE in ARM state, without Thumb-2 or VFP instructions. Being
# static, it runs on an armhf system as on an armel one: the float ABI is
# that of the calls inside it alone.
#
#   QRBMP_MACHINE=armv6 cmake --preset linux-release   (build-linux-armv6/)
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/musl-armv6.cmake ...
set(QRBMP_MUSL_ARCH armv6)
set(CMAKE_SYSTEM_PROCESSOR arm)
include("${CMAKE_CURRENT_LIST_DIR}/musl.cmake")
