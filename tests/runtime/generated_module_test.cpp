// A hand-written "generated" module for tests/runtime/dispatch_program.s,
// written as the code generator would emit it: registers in g_cpu, every guest
// access through the bus functions, frames on the recompiled call stack,
// run-time targets through the dispatch, selected by ROM identity. Run under
// RtlRunFrame, its work RAM must equal the interpreter's on the same ROM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/digest.h"
#include "runtime/call_stack.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "snes/cart.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"
#include "tests/snes/support/bare_driver.h"
#include "tests/support/test_support.h"

namespace {

// What the generator saw at $7E:2000 (copied there by the boot code).
constexpr uint8_t kRamRoutineBytes[6] = {0xA9, 0x5A, 0x8D, 0x02, 0x02, 0x6B};

constexpr uint32_t fnv1a32_const(const uint8_t* p, size_t n) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x01000193u;
  return h;
}

// Guest stack helpers of the generated code.
void push8(CpuState* c, uint8_t v) {
  cpu_write8(c, 0, c->S, v);
  c->S = (uint16_t)(c->S - 1);
}
uint16_t pull16(CpuState* c) {
  const uint16_t v = cpu_read16(c, 0, (uint16_t)(c->S + 1));
  c->S = (uint16_t)(c->S + 2);
  return v;
}
void set_nz8(CpuState* c, uint8_t v) {
  c->flag_n = v >> 7;
  c->flag_z = v == 0;
}
void set_nz16(CpuState* c, uint16_t v) {
  c->flag_n = v >> 15;
  c->flag_z = v == 0;
}
void lda8(CpuState* c, uint8_t v) {
  c->A = (uint16_t)((c->A & 0xFF00) | v);
  set_nz8(c, v);
}

// $00:8180
int32_t sub_a_M1X0(CpuState* c) {
  RecompStackPush("sub_a_M1X0");
  lda8(c, 0xAA);
  cpu_write8(c, c->DB, 0x0200, (uint8_t)c->A);
  pull16(c);  // rts
  RecompStackPop();
  return 0;
}

// $00:81A0
int32_t sub_b_M1X0(CpuState* c) {
  RecompStackPush("sub_b_M1X0");
  lda8(c, 0xBB);
  cpu_write8(c, c->DB, 0x0201, (uint8_t)c->A);
  lda8(c, cpu_read8(c, c->DB, 0x0200));
  cpu_write8(c, c->DB, 0x0203, (uint8_t)c->A);
  pull16(c);
  RecompStackPop();
  return 0;
}

// $7E:2000, guarded by the bytes above.
int32_t ram_routine_M1X0(CpuState* c) {
  RecompStackPush("ram_routine_M1X0");
  lda8(c, 0x5A);
  cpu_write8(c, c->DB, 0x0202, (uint8_t)c->A);
  c->S = (uint16_t)(c->S + 3);  // rtl
  RecompStackPop();
  return 0;
}

// $00:8100
int32_t main_work_M1X0(CpuState* c) {
  RecompStackPush("main_work_M1X0");
  c->flag_m = 0;  // rep #$20
  c->A = 0x0001;
  set_nz16(c, c->A);
  cpu_write16(c, c->DB, 0x0100, c->A);
  cpu_write16(c, c->DB, 0x0102, c->A);
  c->X = 0x0004;
  do {
    c->A = cpu_read16(c, c->DB, (uint16_t)(0x00FC + c->X));
    const uint32_t sum = (uint32_t)c->A + cpu_read16(c, c->DB, (uint16_t)(0x00FE + c->X));
    c->A = (uint16_t)sum;
    c->flag_c = sum > 0xFFFF;
    set_nz16(c, c->A);
    cpu_write16(c, c->DB, (uint16_t)(0x0100 + c->X), c->A);
    c->X = (uint16_t)(c->X + 2);
  } while (c->X != 0x0020);
  c->flag_m = 1;  // sep #$20
  static const uint32_t kSites[2] = {0x008124, 0x00812A};
  for (uint16_t x = 0; x <= 2; x += 2) {
    c->X = x;
    const uint16_t target = cpu_read16(c, c->PB, (uint16_t)(0x81C0 + c->X));  // jsr (calltab,x)
    const int32_t r = cpu_dispatch_call_pc(c, (uint32_t)c->PB << 16 | target, kSites[x / 2]);
    if (r) {
      RecompStackPop();
      return r;
    }
  }
  // jsl $7E2000: the long return frame, then the dispatch of a pushed call.
  push8(c, c->PB);
  push8(c, 0x81);
  push8(c, 0x30);
  const int32_t r = cpu_dispatch_call_pc_pushed(c, 0x7E2000, 0x00812D, 3, nullptr);
  if (r) {
    RecompStackPop();
    return r;
  }
  pull16(c);  // rts
  RecompStackPop();
  return 0;
}

// $00:8000 to the spin at $00:808A, as the frame's work.
int32_t reset_emulation(CpuState* c) {
  RecompStackPush("reset");
  c->flag_i = 1;
  c->flag_c = 0;
  c->flag_e = 0;  // clc; xce (carry takes the old E, which was 1)
  c->flag_c = 1;
  c->flag_m = 0;
  c->flag_x = 0;
  c->S = 0x1FFF;
  c->flag_m = 1;
  for (c->X = 0; c->X != 6; c->X++) {
    lda8(c, cpu_read8(c, 0x00, (uint16_t)(0x81D0 + c->X)));
    cpu_write8(c, 0x7E, (uint16_t)(0x2000 + c->X), (uint8_t)c->A);
  }
  // jsr main_work at $00:8080: a direct call of a known target.
  push8(c, 0x80);
  push8(c, 0x82);
  c->host_return_valid = 2;
  const int32_t r = main_work_M1X0(c);
  if (r == 0) {
    lda8(c, 0x01);
    cpu_write8(c, c->DB, 0x0FFF, (uint8_t)c->A);
  }
  RecompStackPop();
  return r;
}

const CpuDispatchEntry kDispatch[] = {
    {0x008100, {nullptr, nullptr, main_work_M1X0, nullptr}, 0},
    {0x008180, {nullptr, nullptr, sub_a_M1X0, nullptr}, 0},
    {0x0081A0, {nullptr, nullptr, sub_b_M1X0, nullptr}, 0},
    {0x7E2000, {nullptr, nullptr, ram_routine_M1X0, nullptr}, 0},
};
const RamRoutineGuard kGuards[] = {{0x7E2000, 6, fnv1a32_const(kRamRoutineBytes, 6)}};

int32_t g_frame_result = -1;
void run_frame() { g_frame_result = reset_emulation(g_cpu); }

bool done(void* user) { return static_cast<uint8_t*>(user)[0x0FFF] == 1; }

// The ROM on the interpreter over the machine's bus.
std::vector<uint8_t> interpreted_wram(std::vector<uint8_t>& rom) {
  std::vector<uint8_t> wram(kRtlWramSize + kRtlWramGuardBytes, 0);
  Snes* snes = snes_init(wram.data());
  EXPECT_TRUE(snes_loadRom(snes, rom.data(), (int)rom.size()));
  BareDriver d;
  EXPECT_EQ(1, bare_driver_init(&d, snes, 8));
  bare_driver_reset(&d);
  const uint64_t steps = bare_driver_run(&d, 200000, done, wram.data());
  EXPECT_LT(steps, 200000u);
  bare_driver_free(&d);
  snes_free(snes);
  wram.resize(kRtlWramSize);
  return wram;
}

TEST(GeneratedModuleTest, MatchesInterpreterUnderRunFrame) {
  std::vector<uint8_t> rom = vtest::read_file(vtest::rom_path("runtime_dispatch_program"));
  ASSERT_EQ(0x8000u, rom.size());
  const std::vector<uint8_t> expected = interpreted_wram(rom);
  ASSERT_EQ(1, expected[0x0FFF]);
  ASSERT_EQ(0x5A, expected[0x0202]);

  cpu_dispatch_reset_for_tests();
  recomp_stack_reset_for_tests();
  // A module generated from another ROM, and ours; identity picks ours.
  SnesProgramModule other{}, ours{};
  other.id = "other-program";
  other.rom_size = 0x8000;
  memset(other.rom_sha256, 0x11, sizeof other.rom_sha256);
  ours.id = "dispatch-program";
  ours.label = "hand-written";
  ours.dispatch = kDispatch;
  ours.dispatch_count = 4;
  ours.guards = kGuards;
  ours.guard_count = 1;
  ours.rom_size = 0x8000;
  vorn_sha256_compute(rom.data(), rom.size(), ours.rom_sha256);
  ASSERT_EQ(1, snes_program_module_register(&other));
  ASSERT_EQ(1, snes_program_module_register(&ours));

  memset(g_ram, 0, kRtlWramSize);
  Snes* snes = snes_init(g_ram);
  g_snes = snes;
  g_ppu = snes->ppu;
  g_snes_cpu = snes->cpu;
  ASSERT_TRUE(snes_loadRom(snes, rom.data(), (int)rom.size()));
  g_rom = snes->cart->rom;
  cpu_state_init(g_cpu, g_ram);
  ASSERT_EQ(&ours, snes_program_module_select_for_rom(rom.data(), rom.size()));
  RtlGameInfo info{};
  info.title = "dispatch-program";
  info.run_frame = run_frame;
  RtlRegisterGame(&info);
  RtlReset(1);

  g_frame_result = -1;
  RtlRunFrame(0);
  EXPECT_EQ(0, g_frame_result);
  EXPECT_EQ(0, g_recomp_stack_top);
  uint64_t found = 0, missed = 0;
  cpu_dispatch_found_totals(&found, &missed);
  EXPECT_EQ(3u, found);  // sub_a, sub_b and the work-RAM routine
  EXPECT_EQ(0u, missed);
  for (uint32_t i = 0; i < kRtlWramSize; i++) {
    if (g_ram[i] != expected[i]) {
      ADD_FAILURE() << "work RAM differs at $" << std::hex << i << ": generated " << (int)g_ram[i]
                    << ", interpreter " << (int)expected[i];
      break;
    }
  }

  RtlRegisterGame(nullptr);
  snes_free(snes);
  g_snes = nullptr;
  g_ppu = nullptr;
  g_snes_cpu = nullptr;
  g_rom = nullptr;
  cpu_dispatch_reset_for_tests();
}

}  // namespace
