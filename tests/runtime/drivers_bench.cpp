// Frames per second of the interpreter road: four public demos through the
// generic and the beam driver, 600 frames a measurement, each drawn as a host
// would; two SuperFX boards (an instruction test and a 4 bpp filled-polygon
// demo) through the generic driver, the demo also through the beam driver.
// And the rollback case: a snapshot loaded, 8 frames re-simulated without
// drawing and 1 drawn, all through RtlRunFrame on the generic driver.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "runtime/snapshot.h"
#include "tests/support/test_support.h"
#include "tests/tools/romrun_session.h"

namespace {

struct DemoRom {
  const char* name;
  const char* path;  // under peterlemon-snes
};

const DemoRom kDemos[] = {
    {"Rings", "PPU/Rings/Rings.sfc"},
    {"Perspective", "PPU/Mode7/Perspective/Perspective.sfc"},
    {"WaveHDMA", "PPU/HDMA/WaveHDMA/WaveHDMA.sfc"},
    {"CPUADC", "CPUTest/CPU/ADC/CPUADC.sfc"},
};

std::vector<uint8_t> demo_rom(int index) {
  return vtest::read_file(vtest::testdata_dir("peterlemon-snes") + "/" + kDemos[index].path);
}

void BM_Driver(benchmark::State& state, int rom_index, romrun::Driver driver) {
  const auto rom = demo_rom(rom_index);
  for (auto _ : state) {
    romrun::Session session;
    std::string error;
    if (!session.open(rom, driver, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    for (int i = 0; i < 600; i++) session.frame(0);
  }
  state.counters["fps"] = benchmark::Counter(600.0 * state.iterations(), benchmark::Counter::kIsRate);
}

// 8 frames re-simulated and 1 drawn after a rollback load, 120 frames into the
// demo (past its start-up); the time of one iteration is the rollback's.
void BM_Resimulate9(benchmark::State& state, int rom_index) {
  const auto rom = demo_rom(rom_index);
  romrun::Session session;
  std::string error;
  if (!session.open(rom, romrun::Driver::kGeneric, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (int i = 0; i < 120; i++) session.frame(0);
  std::vector<uint8_t> blob(RtlRollbackSnapshotBound());
  const uint64_t n = RtlRollbackSaveToMemory(blob.data(), blob.size());
  if (n == 0) {
    state.SkipWithError("rollback save failed");
    return;
  }
  for (auto _ : state) {
    if (!RtlRollbackLoadFromMemory(blob.data(), n)) {
      state.SkipWithError("rollback load failed");
      return;
    }
    for (int i = 0; i < 8; i++) session.run(0);
    session.frame(0);
  }
}

void run_file(benchmark::State& state, const std::string& path, romrun::Driver driver) {
  const auto rom = vtest::read_file(path);
  for (auto _ : state) {
    romrun::Session session;
    std::string error;
    if (!session.open(rom, driver, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    for (int i = 0; i < 600; i++) session.frame(0);
  }
  state.counters["fps"] = benchmark::Counter(600.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_GenericDriverGsuMult(benchmark::State& state) {
  run_file(state, vtest::testdata_dir("peterlemon-gsu") + "/CHIP/GSU/GSUTest/MULT/GSUMULT.sfc",
           romrun::Driver::kGeneric);
}
BENCHMARK(BM_GenericDriverGsuMult)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 128- and 160-line boards differ only in what their CPU side does besides
// the chip (the 128-line one also starts three stray 64 KiB DMAs every loop,
// some 1.7 million clocks, and the halted CPU waits for them as on the
// console). Both drivers, so that the generic one's cost can be held against
// the beam driver's.
std::string fill_poly_4bpp(int lines) {
  const char* size = lines == 128 ? "256x128" : "256x160";
  return vtest::testdata_dir("peterlemon-gsu") + "/CHIP/GSU/4BPP/FillPoly/" + size + "/GSU4BPP" + size +
         "FillPoly.sfc";
}
void BM_GenericDriverGsuFillPoly4bpp(benchmark::State& state) {
  run_file(state, fill_poly_4bpp((int)state.range(0)), romrun::Driver::kGeneric);
}
void BM_BeamDriverGsuFillPoly4bpp(benchmark::State& state) {
  run_file(state, fill_poly_4bpp((int)state.range(0)), romrun::Driver::kBeam);
}
BENCHMARK(BM_GenericDriverGsuFillPoly4bpp)->Arg(128)->Arg(160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BeamDriverGsuFillPoly4bpp)->Arg(128)->Arg(160)->Unit(benchmark::kMillisecond)->UseRealTime();

bool register_all() {
  for (int i = 0; i < (int)(sizeof kDemos / sizeof kDemos[0]); i++) {
    benchmark::RegisterBenchmark((std::string("BM_GenericDriver/") + kDemos[i].name).c_str(), BM_Driver, i,
                                 romrun::Driver::kGeneric)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("BM_BeamDriver/") + kDemos[i].name).c_str(), BM_Driver, i,
                                 romrun::Driver::kBeam)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (int i = 0; i < (int)(sizeof kDemos / sizeof kDemos[0]); i++)
    benchmark::RegisterBenchmark((std::string("BM_Resimulate8Plus1Drawn/") + kDemos[i].name).c_str(),
                                 BM_Resimulate9, i)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  return true;
}

const bool s_registered = register_all();

}  // namespace
