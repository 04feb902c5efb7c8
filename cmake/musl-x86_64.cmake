# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# The Linux release binary for x86-64 (amd64): static, on musl (cmake/musl.cmake).
#
#   QRBMP_MACHINE=x86_64 cmake --preset linux-release   (build-linux-x86_64/)
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/musl-x86_64.cmake ...
set(QRBMP_MUSL_ARCH x86_64)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include("${CMAKE_CURRENT_LIST_DIR}/musl.cmake")
