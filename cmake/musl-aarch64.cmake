# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# The Linux release binary for 64-bit ARM (arm64, AArch64): static, on musl (cmake/musl.cmake).
#
#   QRBMP_MACHINE=aarch64 cmake --preset linux-release   (build-linux-aarch64/)
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/musl-aarch64.cmake ...
set(QRBMP_MUSL_ARCH aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/musl.cmake")
