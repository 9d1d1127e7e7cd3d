// SA-1 instructions per second on a tight arithmetic loop (the multiplier fed
// from I-RAM, its result read back, an index counted and a branch taken), next
// to the same loop on a bare interpreter over a flat memory bus: the SA-1 adds
// its own bus decoding, wait states, timer and clock sync per instruction.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "snes/interp816.h"
#include "snes/sa1.h"
#include "snes/sdd1.h"

namespace {

// Native mode, 16-bit A and X; $00:8000:
//   CLC / XCE / REP #$30 / LDA #$FFFF / STA $222A (and $222B) / LDX #0
// loop ($800D):
//   LDA $10 / CLC / ADC #$0003 / STA $10 / STA $2251 / LDA #$0005 / STA $2253
//   LDA $2306 / STA $12 / INX / BRA loop
const uint8_t kProgram[] = {0x18, 0xFB, 0xC2, 0x30, 0xA9, 0xFF, 0xFF, 0x8D, 0x2A, 0x22, 0xA2, 0x00,
                            0x00, 0xA5, 0x10, 0x18, 0x69, 0x03, 0x00, 0x85, 0x10, 0x8D, 0x51, 0x22,
                            0xA9, 0x05, 0x00, 0x8D, 0x53, 0x22, 0xAD, 0x06, 0x23, 0x85, 0x12, 0xE8,
                            0x80, 0xE7};

struct Board {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000, 0xEA);
  std::vector<uint8_t> bwram = std::vector<uint8_t>(0x10000);
  Sa1* s;
  Board() {
    memcpy(rom.data(), kProgram, sizeof kProgram);
    s = sa1_create(rom.data(), (uint32_t)rom.size(), bwram.data(), (uint32_t)bwram.size());
    sa1_cpu_write(s, 0, 0x2203, 0x00);
    sa1_cpu_write(s, 0, 0x2204, 0x80);
    sa1_cpu_write(s, 0, 0x2200, 0x00);
    sa1_sync(s, 1000);
  }
  ~Board() { sa1_destroy(s); }
};

void BM_Sa1ArithmeticLoop(benchmark::State& state) {
  Board b;
  Sa1* s = b.s;
  const uint64_t start = sa1_instructions_executed(s);
  for (auto _ : state) sa1_sync(s, sa1_master_clock(s) + 100000);
  state.SetItemsProcessed((int64_t)(sa1_instructions_executed(s) - start));
  benchmark::DoNotOptimize(s->iram[0x12]);
}
BENCHMARK(BM_Sa1ArithmeticLoop);

struct Flat {
  std::unique_ptr<uint8_t[]> mem{new uint8_t[1u << 24]()};
  static uint8_t read8(void* u, uint32_t a) { return ((Flat*)u)->mem[a & 0xFFFFFF]; }
  static void write8(void* u, uint32_t a, uint8_t v) { ((Flat*)u)->mem[a & 0xFFFFFF] = v; }
};

void BM_FlatInterpreterSameLoop(benchmark::State& state) {
  Flat bus;
  memcpy(&bus.mem[0x8000], kProgram, sizeof kProgram);
  Interp816* c = interp816_init(&bus, Flat::read8, Flat::write8);
  interp816_set_brk_hook_enabled(c, 0);
  c->PC = 0x8000;
  for (int k = 0; k < 6; k++) interp816_runOpcode(c);
  uint64_t insns = 0;
  for (auto _ : state) {
    for (int k = 0; k < 1000; k++) interp816_runOpcode(c);
    insns += 1000;
  }
  state.SetItemsProcessed((int64_t)insns);
  benchmark::DoNotOptimize(c->A);
  interp816_free(c);
}
BENCHMARK(BM_FlatInterpreterSameLoop);

// Both in alternating slices, so that a machine whose load changes over the run
// weighs on both alike: "ratio" is the SA-1's cost per instruction over the
// bare interpreter's.
void BM_Sa1CostOverBareInterpreter(benchmark::State& state) {
  Board b;
  Flat bus;
  memcpy(&bus.mem[0x8000], kProgram, sizeof kProgram);
  Interp816* c = interp816_init(&bus, Flat::read8, Flat::write8);
  interp816_set_brk_hook_enabled(c, 0);
  c->PC = 0x8000;
  using Clock = std::chrono::steady_clock;
  double sa1_ns = 0, flat_ns = 0;
  uint64_t sa1_insns = 0, flat_insns = 0;
  for (auto _ : state) {
    const uint64_t before = sa1_instructions_executed(b.s);
    auto t0 = Clock::now();
    sa1_sync(b.s, sa1_master_clock(b.s) + 20000);
    auto t1 = Clock::now();
    const uint64_t n = sa1_instructions_executed(b.s) - before;
    for (uint64_t k = 0; k < n; k++) interp816_runOpcode(c);
    auto t2 = Clock::now();
    sa1_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    flat_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    sa1_insns += n;
    flat_insns += n;
  }
  state.counters["sa1_ns_per_insn"] = sa1_ns / (double)sa1_insns;
  state.counters["bare_ns_per_insn"] = flat_ns / (double)flat_insns;
  state.counters["ratio"] = (sa1_ns / (double)sa1_insns) / (flat_ns / (double)flat_insns);
  benchmark::DoNotOptimize(c->A);
  interp816_free(c);
}
BENCHMARK(BM_Sa1CostOverBareInterpreter);

}  // namespace

namespace {

// The S-DD1 decoder on a 64 KiB transfer of pseudo-random input (a worst case:
// noise makes short runs and many codewords). Bytes per second of output.
void BM_Sdd1Decode64KiB(benchmark::State& state) {
  std::vector<uint8_t> in(0x90000);
  uint32_t x = 12345;
  for (auto& b : in) {
    x = x * 1103515245u + 12345u;
    b = (uint8_t)(x >> 24);
  }
  std::vector<uint8_t> out(0x10000);
  for (auto _ : state) {
    sdd1_decompress(out.data(), in.data(), in.size(), 0);
    benchmark::DoNotOptimize(out[0x1234]);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * 0x10000);
}
BENCHMARK(BM_Sdd1Decode64KiB)->Unit(benchmark::kMillisecond);

}  // namespace
