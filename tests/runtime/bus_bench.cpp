// Cost of the guest-bus paths generated code takes on every access.
#include <benchmark/benchmark.h>

#include "tests/runtime/runtime_fixture.h"

namespace {

void BM_WramRead8(benchmark::State& state) {
  rtltest::Session s;
  // The 16-bit counter wraps from 0xFFFF to 0, so the reads sweep the whole 64 KiB bank again and
  // again.
  uint16_t a = 0;
  for (auto _ : state) benchmark::DoNotOptimize(cpu_read8(g_cpu, 0x7E, a++));
}
BENCHMARK(BM_WramRead8);

void BM_WramWrite16(benchmark::State& state) {
  rtltest::Session s;
  uint16_t a = 0;
  for (auto _ : state) {
    // The mask clears bits 0 and 15, so words stay even and end at 0x7FFF at the latest; counters
    // 6 and 7 both write 0x0006.
    cpu_write16(g_cpu, 0x7E, (uint16_t)(a & 0x7FFE), a);
    a++;
  }
}
BENCHMARK(BM_WramWrite16);

void BM_RomRead16(benchmark::State& state) {
  rtltest::Session s;
  uint16_t a = 0x8000;
  // The OR keeps the address in the upper half after the counter wraps to 0.
  for (auto _ : state) benchmark::DoNotOptimize(cpu_read16(g_cpu, 0x01, (uint16_t)(0x8000 | a++)));
}
BENCHMARK(BM_RomRead16);

void BM_PacedRead8(benchmark::State& state) {
  rtltest::Session s;
  uint16_t a = 0;
  for (auto _ : state) benchmark::DoNotOptimize(cpu_read8_paced(g_cpu, 0x7E, a++));
}
BENCHMARK(BM_PacedRead8);

void BM_WatchdogCheck(benchmark::State& state) {
  rtltest::Session s;
  for (auto _ : state) {
    // The clock moves between checks; this addition is timed too.
    g_cpu->master_clock += 6;
    WatchdogCheck();
  }
}
BENCHMARK(BM_WatchdogCheck);

}  // namespace
