// Frames per second of a busy PPU demo through the generic driver (600 frames
// a measurement, drawn as a host would).
#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/test_support.h"
#include "tests/tools/romrun_session.h"

namespace {

void BM_GenericDriverRings(benchmark::State& state) {
  const std::string path = vtest::testdata_dir("peterlemon-snes") + "/PPU/Rings/Rings.sfc";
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
BENCHMARK(BM_GenericDriverRings)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
