// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// A folder of its own for one test, made fresh under the system's temporary
// folder (TMPDIR or /tmp) by mkdtemp, so that runs at once never share one.
#pragma once

#include <filesystem>

// Makes a new folder named after `label` with a unique suffix. Returns its
// path, or an empty path when it cannot be made.
std::filesystem::path TestFolder_make(const char *label);

// Removes the folder and all it holds; an empty path is harmless.
void TestFolder_remove(const std::filesystem::path &folder);
