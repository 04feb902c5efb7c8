// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// Building the picture, allocation and release included, for the smallest,
// two middle and the largest symbol sizes.
#include <benchmark/benchmark.h>

#include <vector>

#include "symbol_bitmap.h"

namespace {

void BM_SymbolBitmap_new(benchmark::State &state) {
  const int width = (int)state.range(0);
  // A checkerboard with a stripe every third row, so that neither colour
  // runs long.
  std::vector<unsigned char> modules((size_t)width * (size_t)width);
  for (size_t i = 0; i < modules.size(); i++)
    modules[i] = (unsigned char)(((i % (size_t)width) + i / (size_t)width) % 2 |
                                 (i / (size_t)width % 3 == 0));
  QRcode code = {0, width, modules.data()};

  for (auto _ : state) {
    SymbolBitmap bitmap;
    if (SymbolBitmap_new(&bitmap, &code) != SYMBOLBITMAP_NEW_OK) {
      state.SkipWithError("SymbolBitmap_new failed");
      break;
    }
    benchmark::DoNotOptimize(bitmap.pixels);
    benchmark::ClobberMemory();
    SymbolBitmap_free(&bitmap);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * 256 * width * width);
}

BENCHMARK(BM_SymbolBitmap_new)->Arg(21)->Arg(57)->Arg(101)->Arg(177)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
