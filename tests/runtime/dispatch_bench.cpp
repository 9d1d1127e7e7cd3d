// Cost of a run-time dispatch and of a recompiled frame's push and pop, the
// paths every computed jump and every generated routine takes.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/call_stack.h"
#include "runtime/dispatch.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

int32_t body(CpuState*) { return 0; }

std::vector<CpuDispatchEntry> make_rows(uint32_t n) {
  std::vector<CpuDispatchEntry> rows(n);
  // Rows rise in steps of 4 from 0x008000, so they are sorted by pc, and all four width variants
  // hold the same body, so M and X make no difference to the hit.
  for (uint32_t i = 0; i < n; i++) rows[i] = {0x008000 + i * 4, {body, body, body, body}, 0};
  return rows;
}

void BM_DispatchHit(benchmark::State& state) {
  rtltest::Session s;
  const std::vector<CpuDispatchEntry> rows = make_rows((uint32_t)state.range(0));
  cpu_select_program(rows.data(), (uint32_t)rows.size(), nullptr, 0);
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cpu_dispatch_pc(g_cpu, 0x008000 + (i % rows.size()) * 4, 0x1FF0));
    // 7 shares no factor with 256 or 16384, so the walk 0, 7, 14 and on touches each row once
    // before it repeats.
    i += 7;
  }
  cpu_dispatch_reset_for_tests();
}
BENCHMARK(BM_DispatchHit)->Arg(256)->Arg(16384);

void BM_DispatchMirror(benchmark::State& state) {
  rtltest::Session s;
  std::vector<CpuDispatchEntry> rows = make_rows(4096);
  // Setting bit 23 turns 0x008000 into 0x808000 and keeps the order; the loop still asks for
  // 0x008000, so each lookup has to go through the mirror.
  for (auto& r : rows) r.pc |= 0x800000;
  cpu_select_program(rows.data(), (uint32_t)rows.size(), nullptr, 0);
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cpu_dispatch_pc(g_cpu, 0x008000 + (i % rows.size()) * 4, 0x1FF0));
    i += 7;
  }
  cpu_dispatch_reset_for_tests();
}
BENCHMARK(BM_DispatchMirror);

void BM_RecompFrame(benchmark::State& state) {
  recomp_stack_reset_for_tests();
  for (auto _ : state) {
    RecompStackPush("routine");
    RecompStackPop();
  }
}
BENCHMARK(BM_RecompFrame);

}  // namespace
