// Speed of the CPU bus for the accesses generated code makes most: WRAM and a
// CPU register.
#include <benchmark/benchmark.h>

#include <vector>

#include "snes/ppu/ppu.h"
#include "snes/snes.h"

namespace {

// Each benchmark builds one of these before its timed loop, so setup and teardown are not
// measured. No cartridge is loaded, since the accesses go only to WRAM and CPU registers. The
// globals hold one machine at a time, so two must not overlap.
struct BenchMachine {
  std::vector<uint8_t> wram = std::vector<uint8_t>(kSnesWramSize);
  Snes* snes = nullptr;
  BenchMachine() {
    snes = snes_init(wram.data());
    snes_reset(snes, 1);
    g_snes = snes;
    g_ppu = snes->ppu;
  }
  // Clears the globals before the free so neither is left pointing at a dead machine. The wram
  // vector is destroyed after this body, so its buffer still exists during snes_free.
  ~BenchMachine() {
    g_snes = nullptr;
    g_ppu = nullptr;
    snes_free(snes);
  }
};

void BM_ReadWram(benchmark::State& state) {
  BenchMachine m;
  uint32_t addr = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(snes_read(m.snes, 0x7E0000 | (addr & 0x1FFFF)));
    // Seven is odd, so the masked address visits all 0x20000 bytes before repeating: offset
    // 0x1FFFF is followed by 0x00006.
    addr += 7;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadWram);

void BM_ReadWramLowMirror(benchmark::State& state) {
  BenchMachine m;
  uint32_t addr = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(snes_read(m.snes, 0x800000 | (addr & 0x1FFF)));
    addr += 7;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadWramLowMirror);

void BM_WriteWram(benchmark::State& state) {
  BenchMachine m;
  uint32_t addr = 0;
  for (auto _ : state) {
    snes_write(m.snes, 0x7E0000 | (addr & 0x1FFFF), (uint8_t)addr);
    addr += 7;
  }
  benchmark::DoNotOptimize(m.wram.data());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteWram);

void BM_ReadRegisterQuotient(benchmark::State& state) {
  BenchMachine m;
  for (auto _ : state) benchmark::DoNotOptimize(snes_read(m.snes, 0x004214));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadRegisterQuotient);

void BM_WriteRegisterMultiply(benchmark::State& state) {
  BenchMachine m;
  uint8_t v = 0;
  for (auto _ : state) {
    // v wraps from 255 to 0, so the written factor changes on each pass.
    snes_write(m.snes, 0x004203, v++);
  }
  benchmark::DoNotOptimize(m.snes->timing.multiplyResult);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteRegisterMultiply);

}  // namespace
