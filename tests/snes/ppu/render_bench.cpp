// Whole 224-line frames of a busy mode-1 scene: three layers with scrolls,
// 64 sprites of mixed sizes, colour math against a sub screen. Reports frames
// per second for no margins (256 wide) and 43-column margins (342 wide).
#include <benchmark/benchmark.h>

#include <vector>

#include "snes/ppu/ppu.h"

namespace {

uint32_t Next(uint32_t* s) {
  *s ^= *s << 13;
  *s ^= *s >> 17;
  *s ^= *s << 5;
  return *s;
}

void BusyScene(Ppu* ppu) {
  uint32_t seed = 0x1234567;
  for (int w = 0; w < 0x8000; w++) ppu->vram[w] = (uint16_t)Next(&seed);
  // Tilemaps: BG1 at $0000 (64 x 32), BG2 at $0800, BG3 at $0C00; entries keep
  // tiles, palettes, flips and priorities random.
  PpuRegs& r = ppu->regs;
  r.bgmode = 0x09;
  r.bgsc[0] = 0x01;
  r.bgsc[1] = 0x08;
  r.bgsc[2] = 0x0C;
  r.bg12nba = 0x21;  // BG1 characters at $1000, BG2 at $2000
  r.bg34nba = 0x03;  // BG3 at $3000
  r.obsel = 0x62 & 0x1F;  // sprites at $4000, sizes 8/16
  r.hofs[0] = 37;
  r.vofs[0] = 5;
  r.hofs[1] = 300;
  r.vofs[1] = 100;
  r.hofs[2] = 3;
  r.vofs[2] = 0;
  r.tm = 0x17;
  r.ts = 0x06;
  r.cgwsel = 0x02;
  r.cgadsub = 0x25;
  r.inidisp = 0x0F;
  r.fixedColor = 0x0421;
  for (int i = 0; i < 256; i++) ppu->cgram[i] = (uint16_t)(Next(&seed) & 0x7FFF);
  for (int n = 0; n < 128; n++) {
    const bool shown = n < 64;
    const int x = (int)(Next(&seed) % 300);
    const int y = shown ? (int)(Next(&seed) % 224) : 240;
    ppu->oam[2 * n] = (uint16_t)((x & 0xFF) | (y << 8));
    ppu->oam[2 * n + 1] = (uint16_t)(Next(&seed) & 0xFFFF);
    if (x & 0x100) ppu->highOam[n >> 2] |= (uint8_t)(1 << (2 * (n & 3)));
    if (Next(&seed) & 1) ppu->highOam[n >> 2] |= (uint8_t)(2 << (2 * (n & 3)));
  }
}

void BM_RenderFrame(benchmark::State& state) {
  const int extra = (int)state.range(0);
  Ppu* ppu = ppu_init();
  BusyScene(ppu);
  PpuSetExtraSpace(ppu, extra);
  std::vector<uint32_t> fb((size_t)224 * (256 + 2 * extra));
  PpuBeginDrawing(ppu, fb.data(), fb.size() * 4, (uint32_t)(256 + 2 * extra) * 4, kPpuRenderLineRenderer);
  for (auto _ : state) {
    for (int line = 0; line <= 224; line++) ppu_runLine(ppu, line);
    benchmark::DoNotOptimize(fb.data());
    benchmark::ClobberMemory();
  }
  state.counters["frames_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["width"] = 256 + 2 * extra;
  ppu_free(ppu);
}
BENCHMARK(BM_RenderFrame)->Arg(0)->Arg(43)->Unit(benchmark::kMicrosecond);

}  // namespace
