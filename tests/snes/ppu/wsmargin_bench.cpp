// Whole frames of a mode-1 scene (BG1-BG3 drawn through the margin policy
// entry points) at side margins of 43 and 272 under each margin policy of
// BG1 and BG2; the tile shadow benchmark adds a mapped BG1 world; the legacy
// per-pixel renderer is measured at E = 0 for reference.
#include <benchmark/benchmark.h>

#include <vector>

#include "snes/ppu/ppu.h"
#include "snes/ppu/ws_shadow.h"

namespace {

// Xorshift generator. The state must start non-zero, since zero would only ever yield zero; a
// fixed seed gives the same sequence on every run.
uint32_t Next(uint32_t* s) {
  *s ^= *s << 13;
  *s ^= *s >> 17;
  *s ^= *s << 5;
  return *s;
}

// The values index kPolicyNames and are passed as benchmark arguments, so both lists must keep the
// same order.
enum Policy { kPlain, kElastic, kWorldMirror, kStretch, kRepeat, kMirror, kShadow };
const char* const kPolicyNames[] = {"plain", "elastic", "world_mirror", "stretch", "repeat", "mirror", "shadow"};

// Reseeds on each call, so every policy draws identical tiles and colours and the timings differ
// only by margin handling. kPlain and kShadow take the default case; the shadow's own work is done
// per frame in RenderFrames.
void Scene(Ppu* ppu, int extra, int policy) {
  uint32_t seed = 0x2468ACE;
  for (int w = 0; w < 0x8000; w++) ppu->vram[w] = (uint16_t)Next(&seed);
  for (int i = 0; i < 256; i++) ppu->cgram[i] = (uint16_t)(Next(&seed) & 0x7FFF);
  PpuRegs& r = ppu->regs;
  r.inidisp = 0x0F;
  r.bgmode = 0x09;
  r.bgsc[0] = 0x01;
  r.bgsc[1] = 0x08;
  r.bgsc[2] = 0x0C;
  r.bg12nba = 0x21;
  r.bg34nba = 0x03;
  r.hofs[0] = 37;
  r.vofs[0] = 5;
  r.hofs[1] = 300;
  r.vofs[1] = 100;
  r.tm = 0x07;
  r.ts = 0x04;
  r.cgwsel = 0x02;
  r.cgadsub = 0x41;
  PpuSetExtraSpace(ppu, extra);
  PpuSetWidescreenBg3Widen(ppu, 1);
  switch (policy) {
    case kElastic:
      for (int layer = 0; layer < 2; layer++)
        PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 0, layer, 0, 225, 32, 96, 160, 224);
      break;
    case kWorldMirror:
      // The band's limits follow each layer's scroll: BG1 at 37 gets 53 to 277, BG2 at 300 gets
      // 316 to 540.
      for (int layer = 0; layer < 2; layer++)
        PpuSetWidescreenLayerWorldMirrorBand(ppu, layer, 0, 225, (uint16_t)(r.hofs[layer] + 16),
                                             (uint16_t)(r.hofs[layer] + 240));
      break;
    case kStretch:
      for (int layer = 0; layer < 2; layer++) PpuSetWidescreenLayerStretchBand(ppu, layer, 0, 225);
      break;
    case kRepeat: PpuSetWidescreenLayerRepeat(ppu, 3); break;
    case kMirror: PpuSetWidescreenLayerMirror(ppu, 3); break;
    default: break;
  }
}

void RenderFrames(benchmark::State& state, int extra, int policy, uint32_t flags) {
  Ppu* ppu = ppu_init();
  Scene(ppu, extra, policy);
  const int width = 256 + 2 * extra;
  std::vector<uint32_t> frame((size_t)width * 224);
  PpuBeginDrawing(ppu, frame.data(), frame.size() * 4, (uint32_t)width * 4, flags);
  int x = 0;
  for (auto _ : state) {
    // The world position is given anew before each WsShadowFrame, because a frame without one
    // leaves the layer unmapped. It advances one 8-pixel tile per frame and wraps after 256
    // frames, running from 4000 to 6040.
    if (policy == kShadow) {
      WsShadowSetWorld(0, 4000 + x, 0);
      // The 0 is the layer index (BG1), not an off switch.
      WsShadowSetPeriodicFold(0);
      WsShadowFrame(ppu);
      x = (x + 8) % 2048;
    }
    for (int line = 0; line <= 224; line++) ppu_runLine(ppu, line);
    benchmark::DoNotOptimize(frame.data());
  }
  // One item is one whole frame, so items per second reads as frames per second.
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::string(kPolicyNames[policy]) + " E=" + std::to_string(extra));
  ppu_free(ppu);
}

void BM_MarginPolicy(benchmark::State& state) {
  RenderFrames(state, (int)state.range(0), (int)state.range(1), kPpuRenderLineRenderer);
}
// Two margins times seven policies gives 14 runs.
BENCHMARK(BM_MarginPolicy)
    ->ArgsProduct({{43, 272}, {kPlain, kElastic, kWorldMirror, kStretch, kRepeat, kMirror, kShadow}})
    ->Unit(benchmark::kMicrosecond);

// Flags of 0 leave out kPpuRenderLineRenderer, which selects the per-pixel path.
void BM_LegacyRenderer(benchmark::State& state) { RenderFrames(state, (int)state.range(0), kPlain, 0); }
BENCHMARK(BM_LegacyRenderer)->Arg(0)->Arg(43)->Unit(benchmark::kMicrosecond);

}  // namespace
