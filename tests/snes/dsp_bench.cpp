// S-DSP throughput: 32,000 samples per emulated second with all eight voices
// playing, pitch modulation, noise and the echo unit on, and (separately) with
// the shadow mixer and its verifier armed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "snes/dsp.h"
#include "snes/dsp_shadow.h"

namespace {

// Measures how fast the generator makes samples under full load. The setup fills memory with a
// fixed pattern, points the directory at eight self-looping sources, programs the generator and
// keys all voices on; the timed loop then runs a frame of cycles and discards the output. The
// caller owns the memory, which must outlive the generator.
Dsp* busy_dsp(std::vector<uint8_t>& ram, bool shadow) {
  for (size_t i = 0; i < ram.size(); i++) ram[i] = (uint8_t)(i * 73 + (i >> 7));
  for (int s = 0; s < 8; s++) {
    ram[0x200 + 4 * s] = 0x00;
    ram[0x201 + 4 * s] = (uint8_t)(0x10 + s);
    ram[0x202 + 4 * s] = 0x00;
    ram[0x203 + 4 * s] = (uint8_t)(0x10 + s);
  }
  // Set only around dsp_init, so a later plain run does not inherit it.
  if (shadow) setenv("CORVANE_AUDIO_SHADOW", "1", 1);
  Dsp* dsp = dsp_init(ram.data());
  unsetenv("CORVANE_AUDIO_SHADOW");
  dsp_reset(dsp);
  const uint8_t regs[][2] = {{0x6C, 0x1A}, {0x0C, 0x7F}, {0x1C, 0x7F}, {0x2C, 0x40}, {0x3C, 0x40},
                             {0x0D, 0x40}, {0x5D, 0x02}, {0x6D, 0x80}, {0x7D, 0x04}, {0x4D, 0xFF},
                             {0x2D, 0x0C}, {0x3D, 0x80}, {0x0F, 0x7F}, {0x7F, 0x20}};
  for (const auto& r : regs) dsp_write(dsp, r[0], r[1]);
  for (int v = 0; v < 8; v++) {
    const uint8_t x = (uint8_t)(v << 4);
    dsp_write(dsp, x | 0, 0x40);
    dsp_write(dsp, x | 1, 0x40);
    // The cast keeps the low byte: voice 7 gives 0x157, stored as 0x57, for a pitch of 0x0D57.
    dsp_write(dsp, x | 2, (uint8_t)(0x31 * v));
    dsp_write(dsp, x | 3, (uint8_t)(0x06 + v));
    dsp_write(dsp, x | 4, (uint8_t)v);
    dsp_write(dsp, x | 5, 0x8F);
    dsp_write(dsp, x | 6, 0xE0);
  }
  dsp_write(dsp, 0x4C, 0xFF);
  return dsp;
}

void run(benchmark::State& state, bool shadow) {
  std::vector<uint8_t> ram(65536);
  Dsp* dsp = busy_dsp(ram, shadow);
  for (auto _ : state) {
    for (int k = 0; k < 534; k++) dsp_cycle(dsp);  // one emulated frame
    dsp_advance(dsp, dsp_available(dsp));
  }
  // One item is one dsp_cycle; 60 frames of 534 make 32,040, about one emulated second.
  state.SetItemsProcessed(state.iterations() * 534);
  dsp_free(dsp);
}

void BM_DspCycle(benchmark::State& state) { run(state, false); }
void BM_DspCycleWithShadow(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_DspCycle);
BENCHMARK(BM_DspCycleWithShadow);

}  // namespace

