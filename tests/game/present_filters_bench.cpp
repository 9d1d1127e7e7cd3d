// The present filters on the widest frame (800 x 224) and a rebuild of the
// save-state menu panel. Goals: blend and flash guard under 0.3 ms a frame,
// the panel under 1 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "game/savestate_menu.h"
#include "launcher/ui/flash_guard.h"
#include "launcher/ui/frame_blend.h"
#include "runtime/battery_save.h"

namespace {

constexpr int kW = 800, kH = 224;

std::vector<uint32_t> noise(uint32_t seed) {
  std::vector<uint32_t> f((size_t)kW * kH);
  for (uint32_t& p : f) {
    seed = seed * 1664525u + 1013904223u;
    p = seed;
  }
  return f;
}

void BM_FrameBlend(benchmark::State& state) {
  RecompFrameBlend* b = recomp_frame_blend_create();
  std::vector<uint32_t> a = noise(1), c = noise(2);
  recomp_frame_blend_apply(b, a.data(), kW, kH, kW * 4);
  bool flip = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(recomp_frame_blend_apply(b, (flip ? a : c).data(), kW, kH, kW * 4));
    flip = !flip;
  }
  recomp_frame_blend_destroy(b);
}
BENCHMARK(BM_FrameBlend)->Unit(benchmark::kMicrosecond);

// A steady picture: measured and passed through.
void BM_FlashGuardPass(benchmark::State& state) {
  RecompFlashGuard* g = recomp_flash_guard_create();
  std::vector<uint32_t> f = noise(3);
  for (auto _ : state) benchmark::DoNotOptimize(recomp_flash_guard_apply(g, f.data(), kW, kH, kW * 4));
  recomp_flash_guard_destroy(g);
}
BENCHMARK(BM_FlashGuardPass)->Unit(benchmark::kMicrosecond);

// Alternating black and white frames: every white frame is limited (blended
// towards the last output and measured again), every black one passes.
void BM_FlashGuardAlternating(benchmark::State& state) {
  RecompFlashGuard* g = recomp_flash_guard_create();
  std::vector<uint32_t> frame((size_t)kW * kH);
  bool white = false;
  for (auto _ : state) {
    state.PauseTiming();
    for (uint32_t& p : frame) p = white ? 0xFFFFFFFFu : 0xFF000000u;
    state.ResumeTiming();
    benchmark::DoNotOptimize(recomp_flash_guard_apply(g, frame.data(), kW, kH, kW * 4));
    white = !white;
  }
  recomp_flash_guard_destroy(g);
}
BENCHMARK(BM_FlashGuardAlternating)->Unit(benchmark::kMicrosecond);

void BM_SaveStatePanelRebuild(benchmark::State& state) {
  char tmpl[] = "/tmp/vantaris-panel-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  RtlSetSaveRoot(tmpl);
  std::vector<uint32_t> picture = noise(4);
  snes_savestate_menu_note_frame(picture.data(), 256, 224);
  snes_savestate_menu_poll_open(0);
  snes_savestate_menu_poll_open(kSnesMenuChord);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  int slot = 0;
  for (auto _ : state) {
    snes_savestate_menu_netplay_cursor(slot);  // any change makes the panel stale
    slot = (slot + 1) % 12;
    benchmark::DoNotOptimize(snes_savestate_menu_overlay_image(&px, &w, &h));
  }
  snes_savestate_menu_close();
  RtlSetSaveRoot(nullptr);
  rmdir(tmpl);
}
BENCHMARK(BM_SaveStatePanelRebuild)->Unit(benchmark::kMicrosecond);

}  // namespace
