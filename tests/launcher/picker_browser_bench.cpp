// The built-in file browser on a folder of 50,000 game files: one frame of the
// open browser once its listing is kept (target: under 2 ms in the release
// build), and the listing itself, which the browser redoes only when the
// folder changes or every few seconds. Peak memory is reported as a counter.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "launcher/ui/launcher_pick.h"
#include "launcher/ui/launcher_theme.h"
#include "tests/launcher/ui_frame.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kFiles = 50000;

// The folder, made once for every benchmark of the run.
const std::string& big_folder() {
  static vtest::TempDir dir;
  static bool made = false;
  if (!made) {
    for (int i = 0; i < kFiles; i++) {
      char name[48];
      std::snprintf(name, sizeof name, "/Game %05d (Rev %d).sfc", (i * 7919) % kFiles, i % 3);
      std::FILE* f = std::fopen((dir.path() + name).c_str(), "w");
      if (f) std::fclose(f);
    }
    made = true;
  }
  return dir.path();
}

void open_on(const std::string& folder) {
  PickRequest r;
  r.kind = PICK_OPEN_FILE;
  r.patterns = {"*.sfc", "*.smc"};
  r.filter_label = "SNES ROM (.sfc .smc)";
  r.start_path = folder;
  open_builtin_picker(nullptr, std::move(r));
}

double peak_rss_mb() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (double)u.ru_maxrss / 1024.0;
}

void BM_BrowserFrame(benchmark::State& state) {
  const std::string& folder = big_folder();
  uitest::UiFrames frames;
  GImGui->TestEngineHookItems = false;  // the product draws without the test's item hooks
  open_on(folder);
  auto draw = [&] { draw_builtin_rom_picker_contents(nullptr, frames.theme(), false); };
  frames.frame(draw, 720);  // lists the folder and builds the font atlas
  for (auto _ : state) frames.frame(draw, 720);
  state.counters["entries"] = (double)builtin_picker_entries().size();
  state.counters["peak_rss_mb"] = peak_rss_mb();
  builtin_picker_discard();
}
BENCHMARK(BM_BrowserFrame)->Unit(benchmark::kMicrosecond);

void BM_BrowserListing(benchmark::State& state) {
  open_on(big_folder());
  size_t n = 0;
  for (auto _ : state) {
    n = builtin_picker_listing().size();
    benchmark::DoNotOptimize(n);
  }
  state.counters["entries"] = (double)n;
  builtin_picker_discard();
}
BENCHMARK(BM_BrowserListing)->Unit(benchmark::kMillisecond);

}  // namespace
