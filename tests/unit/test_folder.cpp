// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

#include "test_folder.h"

#include <stdlib.h>

#include <string>
#include <system_error>
#include <vector>

std::filesystem::path TestFolder_make(const char *label) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return {};
  const std::string pattern = (base / ("qrbmp-" + std::string(label) + "-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return {};
  return std::filesystem::path(name.data());
}

void TestFolder_remove(const std::filesystem::path &folder) {
  if (folder.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(folder, error);
}
