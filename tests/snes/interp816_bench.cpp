// Instructions per second of the interpreter on a tight mixed loop over a flat
// memory bus: loads, ALU, stores, index arithmetic and a taken branch.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "snes/interp816.h"

namespace {

struct Flat {
  std::unique_ptr<uint8_t[]> mem{new uint8_t[1u << 24]()};
  static uint8_t read8(void* u, uint32_t a) { return ((Flat*)u)->mem[a & 0xFFFFFF]; }
  static void write8(void* u, uint32_t a, uint8_t v) { ((Flat*)u)->mem[a & 0xFFFFFF] = v; }
};

void run_loop(benchmark::State& state, bool wide) {
  Flat bus;
  // $00:8000 loop:
  //   LDA #$05; CLC; ADC $10; STA $12; INX; AND #$0F; LDA $7E2000,X; INY; BRA loop
  const uint8_t narrow_prog[] = {0xA9, 0x05, 0x18, 0x65, 0x10, 0x85, 0x12, 0xE8, 0x29, 0x0F,
                                 0xBF, 0x00, 0x20, 0x7E, 0xC8, 0x80, 0xEF};
  const uint8_t wide_prog[] = {0xA9, 0x05, 0x00, 0x18, 0x65, 0x10, 0x85, 0x12, 0xE8, 0x29, 0x0F, 0x00,
                               0xBF, 0x00, 0x20, 0x7E, 0xC8, 0x80, 0xED};
  const uint8_t* prog = wide ? wide_prog : narrow_prog;
  size_t len = wide ? sizeof wide_prog : sizeof narrow_prog;
  memcpy(&bus.mem[0x8000], prog, len);
  Interp816* c = interp816_init(&bus, Flat::read8, Flat::write8);
  interp816_set_brk_hook_enabled(c, 0);
  c->e = 0;
  c->m = c->x = wide ? 0 : 1;
  c->PC = 0x8000;
  c->SP = 0x1FFF;
  uint64_t insns = 0;
  for (auto _ : state) {
    for (int k = 0; k < 1000; k++) interp816_runOpcode(c);
    insns += 1000;
  }
  benchmark::DoNotOptimize(c->A);
  state.SetItemsProcessed((int64_t)insns);
  interp816_free(c);
}

void BM_Interp816MixedLoop8(benchmark::State& state) { run_loop(state, false); }
void BM_Interp816MixedLoop16(benchmark::State& state) { run_loop(state, true); }
BENCHMARK(BM_Interp816MixedLoop8);
BENCHMARK(BM_Interp816MixedLoop16);

}  // namespace
