// The SuperFX core on its own, busy for whole frames: a cached loop that plots
// every pixel of a 4 bpp 256 x 192 frame over and over at the fast clock,
// synced one frame of master clocks (357,368) at a time. Reports emulated
// frames per second of a chip that never stops.
#include <benchmark/benchmark.h>

#include "snes/superfx.h"
#include "tests/snes/support/superfx_rig.h"

namespace {

void BM_SuperFxPlotWholeFrames(benchmark::State& state) {
  vtest::Gsu g({
      0x02,                    // CACHE
      0xA0, 0x01, 0x4E,        // frame: IBT R0,#1; COLOR
      0xF2, 0x00, 0x00,        // IWT R2,#0
      0xA1, 0x00,              // line: IBT R1,#0
      0xFC, 0x00, 0x01,        // IWT R12,#256
      0x2F, 0x1D,              // R13 = the LOOP below
      0x3C, 0x4C,              // LOOP; PLOT
      0xD2,                    // INC R2
      0xF3, 0xC0, 0x00,        // IWT R3,#192
      0xB2, 0x3F, 0x63,        // FROM R2; CMP R3
      0x08, 0xEE, 0x01,        // BNE line; NOP
      0x05, 0xE5, 0x01,        // BRA frame; NOP
  });
  g.io(0x3039, 1);     // fast clock
  g.io(0x303A, 0x21);  // 4 bpp, 192 lines
  g.io(0x3037, 0x20);  // fast multiplier
  g.start();
  uint64_t frames = 0;
  for (auto _ : state) {
    for (int i = 0; i < 600; i++) {
      g.clock += 357368;
      superfx_sync(g.fx, g.clock);
    }
    frames += 600;
  }
  if (!superfx_is_running(g.fx)) state.SkipWithError("the loop stopped");
  state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SuperFxPlotWholeFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
