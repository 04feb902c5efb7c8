// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// What both platform layers use to name the new file that replaces the
// picture.
#ifndef QRBMP_PLATFORM_NAMES_H
#define QRBMP_PLATFORM_NAMES_H

#include <stddef.h>
#include <stdint.h>

// Puts `count` (at most 12) random lower-case letters and digits at `out`,
// with no terminator, for the name of a new file: a different run of them
// at each call with the same `seed`, which the caller sets once from what
// differs between runs (process number, clock).
void PlatformNames_randomLetters(uint64_t *seed, char *out, size_t count);

// The seed of a replace's names: `fromSystem`, what the platform layer takes
// from what differs between runs, unless a seed was fixed with
// PlatformNames_fixSeed.
uint64_t PlatformNames_seed(uint64_t fromSystem);

// Makes every later replace of this process start its names from `seed`,
// so that a unit test knows which names it tries and can take them first.
void PlatformNames_fixSeed(uint64_t seed);

// Lets the system's seed be taken again.
void PlatformNames_unfixSeed(void);

#endif
