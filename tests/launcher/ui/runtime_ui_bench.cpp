// The software menu renderer on every presented frame: the standard menu open
// over a game frame at the console's size and at 1920x1080 (target: under 2 ms
// per frame at 1920x1080 on one core), and the toast alone over a closed menu.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "launcher/ui/recomp_runtime_ui.h"

namespace {

int get_value(void*, const RecompRuntimeUiItem*, int32_t* out) {
  *out = 1;
  return 1;
}

std::vector<uint32_t> game_picture(int w, int h) {
  std::vector<uint32_t> px((size_t)w * h);
  for (size_t i = 0; i < px.size(); i++) px[i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8);
  return px;
}

RecompRuntimeUi* standard_menu() {
  RecompRuntimeUiStandardDesc sd{};
  sd.desc.get_value = get_value;
  sd.capabilities = (1ull << 22) - 1;
  sd.view_modes = RECOMP_RUNTIME_UI_VIEW_FIXED | RECOMP_RUNTIME_UI_VIEW_ADAPTIVE;
  return recomp_runtime_ui_create_standard(&sd);
}

void render(benchmark::State& state, bool open) {
  const int w = (int)state.range(0), h = (int)state.range(1);
  std::vector<uint32_t> game = game_picture(w, h), frame(game.size());
  RecompRuntimeUi* ui = standard_menu();
  if (open) {
    recomp_runtime_ui_open(ui);
    recomp_runtime_ui_enter_section(ui, 0);
  } else {
    recomp_runtime_ui_set_toast(ui, "Saved", "State saved to slot 3\nPress F7 to load it");
  }
  for (auto _ : state) {
    // A fresh game picture each frame, as the game's draw step would leave it.
    std::memcpy(frame.data(), game.data(), game.size() * 4);
    recomp_runtime_ui_render_argb8888(ui, frame.data(), w, h, w * 4);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)w * h);
  recomp_runtime_ui_destroy(ui);
}

void BM_RuntimeUiOpen(benchmark::State& state) { render(state, true); }
void BM_RuntimeUiToast(benchmark::State& state) { render(state, false); }

// Copying the game picture alone, to subtract from the figures above.
void BM_FrameFill(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1);
  std::vector<uint32_t> game = game_picture(w, h), frame(game.size());
  for (auto _ : state) {
    std::memcpy(frame.data(), game.data(), game.size() * 4);
    benchmark::DoNotOptimize(frame.data());
  }
}

}  // namespace

BENCHMARK(BM_RuntimeUiOpen)->Args({256, 224})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RuntimeUiToast)->Args({256, 224})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameFill)->Args({256, 224})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
