// Frames per second through the generic driver (600 frames a measurement,
// drawn as a host would): a busy PPU demo, and two SuperFX boards (an
// instruction test and a 4 bpp filled-polygon demo).
#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/test_support.h"
#include "tests/tools/romrun_session.h"

namespace {

void run_generic(benchmark::State& state, const std::string& path) {
  const auto rom = vtest::read_file(path);
  for (auto _ : state) {
    romrun::Session session;
    std::string error;
    if (!session.open(rom, romrun::Driver::kGeneric, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    for (int i = 0; i < 600; i++) session.frame(0);
  }
  state.counters["fps"] = benchmark::Counter(600.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_GenericDriverRings(benchmark::State& state) {
  run_generic(state, vtest::testdata_dir("peterlemon-snes") + "/PPU/Rings/Rings.sfc");
}
BENCHMARK(BM_GenericDriverRings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GenericDriverGsuMult(benchmark::State& state) {
  run_generic(state, vtest::testdata_dir("peterlemon-gsu") + "/CHIP/GSU/GSUTest/MULT/GSUMULT.sfc");
}
BENCHMARK(BM_GenericDriverGsuMult)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 128- and 160-line boards differ only in what their CPU side does besides
// the chip (the 128-line one also starts three stray 64 KiB DMAs a frame).
void BM_GenericDriverGsuFillPoly4bpp(benchmark::State& state) {
  const char* size = state.range(0) == 128 ? "256x128" : "256x160";
  run_generic(state, vtest::testdata_dir("peterlemon-gsu") + "/CHIP/GSU/4BPP/FillPoly/" + size + "/GSU4BPP" + size +
                         "FillPoly.sfc");
}
BENCHMARK(BM_GenericDriverGsuFillPoly4bpp)->Arg(128)->Arg(160)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
