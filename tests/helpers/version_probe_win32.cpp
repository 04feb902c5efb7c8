// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// version_probe: a program that does nothing, linked as qrbmp.exe is with
// qrbmp.exe's resources configured for a version whose three numbers differ
// (tests/CMakeLists.txt), so that its checks see each number in its place.
int main() { return 0; }
