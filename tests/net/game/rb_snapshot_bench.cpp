// One rollback snapshot round trip through the binding's ring on the fixture
// title's machine, 60 frames in: serialize into the scratch buffer, copy into
// the ring, deserialize back into the machine. The goal is under 0.5 ms in
// the release build.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "net/game/snes_rb_host.h"
#include "tests/support/test_support.h"
#include "tests/tools/romrun_session.h"

namespace {

VornSession* s_no_session = nullptr;
int32_t s_slot = 0, s_slots = 2, s_delay = 2, s_prediction = 0;

void BM_RollbackSnapshotRoundTrip(benchmark::State& state) {
  const std::vector<uint8_t> rom = vtest::read_file(vtest::rom_path("program_fixture"));
  romrun::Session game;
  std::string error;
  if (!game.open(rom, romrun::Driver::kGeneric, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (int i = 0; i < 60; i++) game.run(0);
  const SnesRbBinding b{&s_no_session, &s_slot, &s_slots, &s_delay, &s_prediction, 0, nullptr, nullptr};
  snes_netplay_rb_bind(&b);
  if (!snes_netplay_rb_start()) {
    state.SkipWithError("the rollback host did not start");
    return;
  }
  uint32_t tick = 0;
  for (auto _ : state) {
    if (!rb_host_snap_save(nullptr, tick) || !rb_host_snap_load(nullptr, tick)) {
      state.SkipWithError("round trip refused");
      break;
    }
    tick++;
  }
  uint64_t size = 0;
  rbe_snap_ring_peek(g_rb.ring, tick - 1, &size);
  state.counters["snapshot_bytes"] = (double)size;
  snes_netplay_rb_shutdown();
  snes_netplay_rb_bind(nullptr);
}
BENCHMARK(BM_RollbackSnapshotRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
