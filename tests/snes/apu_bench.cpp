// Sound-unit throughput: the machine runs apu_cycle about 1.02 million times per
// emulated second, so one cycle has to stay far below a microsecond.
#include <benchmark/benchmark.h>

#include <cstring>

#include "snes/apu.h"
#include "snes/spc.h"

namespace {

// A busy program: arithmetic, memory traffic and a branch in a tight loop.
const uint8_t kLoop[] = {
    0xE8, 0x00,        // MOV A,#0
    0x8D, 0x10,        // MOV Y,#$10
    0x7A, 0x20,        // ADDW YA,$20
    0xDA, 0x20,        // MOVW $20,YA
    0xAB, 0x22,        // INC $22
    0xE4, 0xFD,        // MOV A,$FD
    0x2F, 0xF2,        // BRA $0200
};

void BM_ApuCycle(benchmark::State& state) {
  Apu* apu = apu_init();
  apu_reset(apu);
  memcpy(apu->ram + 0x0200, kLoop, sizeof kLoop);
  apu->spc->pc = 0x0200;
  apu->wait = 0;
  apu_cpuWrite(apu, 0xF1, 0x07);
  uint64_t guest = 0;
  for (auto _ : state) {
    for (int k = 0; k < 17088; k++) apu_cycle(apu);  // one emulated frame
    apu_schedulePortWrite(apu, 0, (uint8_t)guest, guest);
    guest += 17088;
  }
  state.SetItemsProcessed(state.iterations() * 17088);
  apu_free(apu);
}
BENCHMARK(BM_ApuCycle);

void BM_ApuIplWait(benchmark::State& state) {
  Apu* apu = apu_init();
  apu_reset(apu);
  for (auto _ : state)
    for (int k = 0; k < 17088; k++) apu_cycle(apu);
  state.SetItemsProcessed(state.iterations() * 17088);
  apu_free(apu);
}
BENCHMARK(BM_ApuIplWait);

}  // namespace
