/*
 * Measures the throughput of CRC-32 and SHA-256 on a small and a large buffer of one repeated
 * byte. Each buffer is filled before the timed loop, and bytes processed are iterations times
 * buffer size.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/digest.h"

static void BM_Crc32(benchmark::State& state) {
  std::vector<uint8_t> buf((size_t)state.range(0), 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(buf.data(), buf.size()));
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(4096)->Arg(300000);

static void BM_Sha256(benchmark::State& state) {
  std::vector<uint8_t> buf((size_t)state.range(0), 0x5A);
  uint8_t out[32];
  for (auto _ : state) {
    sha256_compute(buf.data(), buf.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(4096)->Arg(1 << 20);
