// Rollback blob save and load, as run-ahead and netplay run them every frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/runtime/snapshot_fixture.h"

namespace {

// The buffer is sized once from the bound and each pass writes over it, so no allocation of the
// benchmark's own falls inside the timed loop.
void BM_RollbackSave(benchmark::State& state) {
  snaptest::Game g;
  g.frames(2);
  std::vector<uint8_t> buf(RtlRollbackSnapshotBound());
  for (auto _ : state) benchmark::DoNotOptimize(RtlRollbackSaveToMemory(buf.data(), buf.size()));
  // One more save, after timing has ended, gives the number of bytes really written; the buffer's
  // size is just an upper bound.
  state.SetBytesProcessed(state.iterations() * (int64_t)RtlRollbackSaveToMemory(buf.data(), buf.size()));
}
BENCHMARK(BM_RollbackSave)->Unit(benchmark::kMicrosecond);

void BM_RollbackLoad(benchmark::State& state) {
  snaptest::Game g;
  g.frames(2);
  std::vector<uint8_t> buf(RtlRollbackSnapshotBound());
  const uint64_t n = RtlRollbackSaveToMemory(buf.data(), buf.size());
  // The same blob is loaded each time, so from the second pass on the machine already holds the
  // state being loaded.
  for (auto _ : state) benchmark::DoNotOptimize(RtlRollbackLoadFromMemory(buf.data(), n));
  state.SetBytesProcessed(state.iterations() * (int64_t)n);
}
BENCHMARK(BM_RollbackLoad)->Unit(benchmark::kMicrosecond);

void BM_NetplaySnapshot(benchmark::State& state) {
  snaptest::Game g;
  g.frames(2);
  std::vector<uint8_t> buf(RtlRollbackSnapshotBound());
  for (auto _ : state) benchmark::DoNotOptimize(RtlNetplaySnapshotToMemory(buf.data(), buf.size()));
}
BENCHMARK(BM_NetplaySnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
