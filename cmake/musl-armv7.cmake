# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# The Linux release binary for 32-bit ARM with hardware floating point
# (armhf: ARMv7-A, VFP and Thumb-2, as Debian's cross compiler builds by
# default): static, on musl (cmake/musl.cmake).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/musl-armv7.cmake ...   (preset linux-armv7)
set(QRBMP_MUSL_ARCH armv7)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QRBMP_GNU_TRIPLE arm-linux-gnueabihf)
set(QRBMP_MUSL_EMULATOR qemu-arm-static)
include("${CMAKE_CURRENT_LIST_DIR}/musl.cmake")
