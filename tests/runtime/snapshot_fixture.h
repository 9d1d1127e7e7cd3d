// A play session whose game carries the runtime's execution record in its
// snapshots the way the game program does (save_extra / load_extra /
// on_state_loaded), and a frame body that changes work RAM, the CPU registers
// and makes the sound unit run, so that a snapshot taken earlier differs from
// the running state in every part.
#pragma once
#include <cstring>
#include <vector>

#include "runtime/rtl_regs.h"
#include "runtime/snapshot.h"
#include "tests/runtime/runtime_fixture.h"

namespace snaptest {

inline void save_exec(SaveLoadInfo* sli) { RtlSaveExecutionState(sli); }
inline void load_exec(SaveLoadInfo* sli, uint32_t) {
  (void)RtlLoadExecutionState(sli);
}
inline void apply_exec(uint32_t) { RtlApplyExecutionState(); }

// One emulated frame of "game": WRAM, registers, clock and a port read that
// brings the SPC700 (and so the S-DSP's output ring) up to the CPU.
inline void busy_frame() {
  const uint32_t f = snes_frame_counter;
  for (uint32_t i = 0; i < 64; i++) g_ram[(f * 131 + i * 977) & 0x1FFFF] = (uint8_t)(f + i);
  g_cpu->A = (uint16_t)(0x1000 + f);
  g_cpu->X = (uint16_t)(f * 3);
  g_cpu->flag_c = (uint8_t)(f & 1);
  g_cpu->master_clock += 357368;
  snes_sync_master_clock(g_snes, g_cpu->master_clock);  // as the frame's register writes do
  (void)ReadReg(0x2140);
}

struct Game : rtltest::Session {
  explicit Game(bool exec_hooks = true, bool hirom = false, uint8_t sram_byte = 3) : Session(hirom, sram_byte) {
    info.run_frame = busy_frame;
    if (exec_hooks) {
      info.save_extra = save_exec;
      info.load_extra = load_exec;
      info.on_state_loaded = apply_exec;
    }
    if (g_sram)
      for (uint32_t i = 0; i < g_sram_size; i++) g_sram[i] = (uint8_t)(i * 5 + 1);
  }
  ~Game() { RtlSetSpeculativeFrame(0); }

  void frames(int n) {
    for (int i = 0; i < n; i++) RtlRunFrame(0);
  }
};

inline std::vector<uint8_t> snapshot() {
  std::vector<uint8_t> out(RtlSaveSnapshotToMemory(nullptr, 0));
  if (out.empty()) return out;
  const uint64_t n = RtlSaveSnapshotToMemory(out.data(), out.size());
  out.resize(n);
  return out;
}

inline std::vector<uint8_t> rollback_blob() {
  std::vector<uint8_t> out(RtlRollbackSnapshotBound());
  out.resize(RtlRollbackSaveToMemory(out.data(), out.size()));
  return out;
}

inline std::vector<uint8_t> netplay_blob() {
  std::vector<uint8_t> out(RtlRollbackSnapshotBound());
  out.resize(RtlNetplaySnapshotToMemory(out.data(), out.size()));
  return out;
}

// Everything a refused load must leave alone, as bytes: a fresh snapshot of the
// machine and game, generated code's registers (WRAM pointer included), the
// frame counter and the state generation.
struct LiveState {
  std::vector<uint8_t> snap;
  CpuState cpu;
  uint32_t frame;
  uint64_t generation;
  static LiveState take() {
    LiveState s;
    s.snap = rollback_blob();
    s.cpu = *g_cpu;
    s.frame = snes_frame_counter;
    s.generation = RtlStateGeneration();
    return s;
  }
  bool operator==(const LiveState& o) const {
    return snap == o.snap && memcmp(&cpu, &o.cpu, sizeof cpu) == 0 && frame == o.frame &&
           generation == o.generation;
  }
};

}  // namespace snaptest
