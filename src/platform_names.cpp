// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

#include "platform_names.h"

#include <assert.h>

void PlatformNames_randomLetters(uint64_t *seed, char *out, size_t count) {
  // 32 characters, so that each takes 5 bits of the step's top 60.
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz234567";
  assert(count <= 12);
  *seed = *seed * 6364136223846793005u + 1442695040888963407u;
  for (size_t i = 0; i < count; i++) out[i] = letters[(*seed >> (59 - 5 * i)) & 31];
}

static bool seedFixed = false;
static uint64_t fixedSeed = 0;

uint64_t PlatformNames_seed(uint64_t fromSystem) { return seedFixed ? fixedSeed : fromSystem; }

void PlatformNames_fixSeed(uint64_t seed) {
  fixedSeed = seed;
  seedFixed = true;
}

void PlatformNames_unfixSeed(void) { seedFixed = false; }
