// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// TestFolder (test_folder.h) on Windows, which has no mkdtemp: a name with
// the process's id and a random suffix under the user's temporary folder,
// made by CreateDirectoryW, which fails where anything has that name already;
// tried again under another suffix then.
#include <windows.h>

#include <string>
#include <system_error>

#include "test_folder.h"

std::filesystem::path TestFolder_make(const char *label) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return {};
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  unsigned long long seed = (unsigned long long)counter.QuadPart;
  for (int attempt = 0; attempt < 100; attempt++) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const std::wstring name = L"qrbmp-" + std::filesystem::path(label).wstring() + L"-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(seed >> 40);
    const std::filesystem::path folder = base / name;
    if (CreateDirectoryW(folder.c_str(), NULL)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

void TestFolder_remove(const std::filesystem::path &folder) {
  if (folder.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(folder, error);
}
