// The guest bus of generated code: work RAM and its mirror, the register path,
// battery RAM, ROM pointers, the cost model and the stage-window fence.
#include <gtest/gtest.h>

#include <vector>

#include "platform/digest.h"
#include "tests/runtime/runtime_fixture.h"

using rtltest::Session;

namespace {

struct Logged {
  uint8_t bank;
  uint16_t addr;
  uint16_t value;
  int width;
};
std::vector<Logged> s_log;
void record_write(uint8_t bank, uint16_t addr, uint16_t value, int width) {
  s_log.push_back({bank, addr, value, width});
}

TEST(CpuState, PowerOnValues) {
  CpuState c;
  memset(&c, 0xAA, sizeof c);
  uint8_t wram[4];
  cpu_state_init(&c, wram);
  EXPECT_EQ(c.S, 0x01FF);
  EXPECT_EQ(c.P, 0x34);
  EXPECT_EQ(c.flag_m + c.flag_x + c.flag_e + c.flag_i, 4);
  EXPECT_EQ(c.A | c.X | c.Y | c.D | c.DB | c.PB | c.flag_n | c.flag_v | c.flag_z | c.flag_c | c.flag_d, 0);
  EXPECT_EQ(c.open_bus, 0);
  EXPECT_EQ(c.ram, wram);
  EXPECT_EQ(c.cycles | c.master_clock | c.master_clock_copy, 0u);
}

TEST(GuestBus, WordReadsWrapInsideTheBank) {
  Session s;
  g_ram[0xFFFF] = 0x12;
  g_ram[0x0000] = 0x34;
  g_ram[0x1FFFF] = 0x56;
  g_ram[0x10000] = 0x78;
  EXPECT_EQ(cpu_read16(g_cpu, 0x7E, 0xFFFF), 0x3412);
  EXPECT_EQ(cpu_read16(g_cpu, 0x7F, 0xFFFF), 0x7856);
  EXPECT_EQ(g_cpu->open_bus, 0x78);
}

TEST(GuestBus, MirrorWordAt1FFFTakesItsHighByteThroughTheRegisterPath) {
  Session s;
  g_ram[0x1FFF] = 0x5A;
  g_ram[0x2000] = 0x99;  // work RAM beyond the mirror must not be read
  const uint64_t before = g_main_cpu_cycles_estimate;
  EXPECT_EQ(cpu_read16(g_cpu, 0x80, 0x1FFF), 0x5A5A);
  EXPECT_EQ(g_main_cpu_cycles_estimate - before, 256u);  // one register access
  EXPECT_EQ(cpu_read8(g_cpu, 0x00, 0x0100), 0);
  g_ram[0x0100] = 7;
  EXPECT_EQ(cpu_read8(g_cpu, 0x3F, 0x0100), 7);
}

TEST(GuestBus, WordWriteAtBankEndIsTwoLoggedByteWrites) {
  Session s;
  s_log.clear();
  cpu_set_bus_write_probe(record_write);
  cpu_write16(g_cpu, 0x7F, 0xFFFF, 0xBEEF);
  EXPECT_EQ(g_ram[0x1FFFF], 0xEF);
  EXPECT_EQ(g_ram[0x10000], 0xBE);
  ASSERT_EQ(s_log.size(), 3u);
  EXPECT_EQ(s_log[0].width, 2);
  EXPECT_EQ(s_log[1].width, 1);
  EXPECT_EQ(s_log[1].addr, 0xFFFF);
  EXPECT_EQ(s_log[1].value, 0xEF);
  EXPECT_EQ(s_log[2].width, 1);
  EXPECT_EQ(s_log[2].addr, 0x0000);
  EXPECT_EQ(s_log[2].value, 0xBE);

  // A word inside the bank is stored directly and logged once.
  s_log.clear();
  cpu_write16(g_cpu, 0x7E, 0x1000, 0x1234);
  EXPECT_EQ(s_log.size(), 1u);
  EXPECT_EQ(g_ram[0x1000], 0x34);
  EXPECT_EQ(g_ram[0x1001], 0x12);
  EXPECT_EQ(g_cpu->open_bus, 0x12);
}

TEST(GuestBus, CostTable) {
  Session s;
  struct Case {
    uint32_t addr;
    unsigned fast, slow;
  } cases[] = {
      {0x7E0000, 8, 8},  {0x400000, 8, 8},   {0x001000, 8, 8},  {0x002100, 6, 6},  {0x004000, 12, 12},
      {0x0041FF, 12, 12}, {0x004200, 6, 6},  {0x006000, 8, 8},  {0x008000, 8, 8},  {0x3FFFFF, 8, 8},
      {0x808000, 6, 8},  {0x80FFFF, 6, 8},   {0x804000, 12, 12}, {0xC00000, 6, 8}, {0xFF8000, 6, 8},
  };
  for (const Case& c : cases) {
    g_memsel = 1;
    EXPECT_EQ(cpu_region_speed(c.addr), c.fast) << std::hex << c.addr;
    g_memsel = 0;
    EXPECT_EQ(cpu_region_speed(c.addr), c.slow) << std::hex << c.addr;
  }
  // FastROM is switched by $420D through the register path.
  cpu_write8(g_cpu, 0x00, 0x420D, 0x01);
  EXPECT_EQ(g_memsel, 1);
  EXPECT_EQ(cpu_region_speed(0x808000), 6u);
}

TEST(GuestBus, PacedAccessesAdvanceTheMasterClock) {
  Session s;
  struct Case {
    int kind;  // 0 r8, 1 r16, 2 w8, 3 w16
    uint8_t bank;
    uint16_t addr;
    uint64_t cost;
  } cases[] = {{1, 0x00, 0x3FFF, 18}, {0, 0x00, 0x4000, 12}, {3, 0x7E, 0x0000, 16}, {2, 0x00, 0x2100, 6},
               {1, 0x00, 0xFFFF, 16}};
  for (const Case& c : cases) {
    const uint64_t before = g_cpu->master_clock;
    switch (c.kind) {
      case 0: cpu_read8_paced(g_cpu, c.bank, c.addr); break;
      case 1: cpu_read16_paced(g_cpu, c.bank, c.addr); break;
      case 2: cpu_write8_paced(g_cpu, c.bank, c.addr, 0x80); break;
      default: cpu_write16_paced(g_cpu, c.bank, c.addr, 0); break;
    }
    EXPECT_EQ(g_cpu->master_clock - before, c.cost) << c.kind << " " << std::hex << c.addr;
  }
}

TEST(GuestBus, RomPointersAndTheOffRailsFallback) {
  Session s;
  // LoROM $00:8000 is image offset 0; $01:8000 is offset $8000.
  EXPECT_EQ(RomPtr(0x008000), g_rom);
  EXPECT_EQ(RomPtr(0x018123), g_rom + 0x8123);
  EXPECT_EQ(SnesRomPtr(0x808000), g_rom);
  EXPECT_EQ(g_fail, 0);
  EXPECT_EQ(cpu_read8(g_cpu, 0x01, 0x8123), s.image[0x8123]);
  EXPECT_EQ(cpu_read16(g_cpu, 0x01, 0x8123), s.image[0x8123] | s.image[0x8124] << 8);

  // Unmapped: the low half of a LoROM bank, and work-RAM banks.
  EXPECT_EQ(RomPtr(0x002000), g_rom);
  EXPECT_EQ(g_fail, 1);
  g_fail = 0;
  EXPECT_EQ(RomPtr(0x7E1234), g_rom);
  EXPECT_EQ(g_fail, 1);
}

TEST(GuestBus, WordReadAtTheLastRomByteStaysInsideTheBuffer) {
  Session s(/*hirom=*/true, 0);
  const uint32_t last = s.snes->cart->romSize - 1;
  ASSERT_EQ(RomPtr(0xC0FFFF), g_rom + last);
  // The second byte is the image's zero guard, never memory past the buffer.
  EXPECT_EQ(cpu_read16(g_cpu, 0xC0, 0xFFFF), s.image[last]);
}

TEST(GuestBus, BatteryRamAndLoRomOpenBus) {
  Session s;  // LoROM, 8 KiB battery RAM
  ASSERT_EQ(g_sram_size, 8192u);
  EXPECT_EQ(cpu_sram_offset(0x70, 0x0000), 0);
  EXPECT_EQ(cpu_sram_offset(0x71, 0x0010), (int32_t)((0x8000 | 0x10) & 0x1FFF));
  EXPECT_EQ(cpu_sram_offset(0x70, 0x8000), -1);
  EXPECT_EQ(cpu_sram_offset(0x00, 0x6000), -1);
  cpu_write16(g_cpu, 0x70, 0x0010, 0xCAFE);
  EXPECT_EQ(g_sram[0x10], 0xFE);
  EXPECT_EQ(g_sram[0x11], 0xCA);
  EXPECT_EQ(cpu_read16(g_cpu, 0xF0, 0x0010), 0xCAFE);

  // The low byte decides: $70:FFFF is ROM, so nothing is written, not even
  // the high byte that would land in battery RAM at $70:0000.
  g_sram[0] = 0x11;
  cpu_write16(g_cpu, 0x70, 0xFFFF, 0xABCD);
  EXPECT_EQ(g_sram[0], 0x11);

  // $00:6000 on a LoROM board is open bus: the previous byte, unchanged.
  g_ram[0x10] = 0x42;
  cpu_read8(g_cpu, 0x7E, 0x0010);
  EXPECT_EQ(cpu_read8(g_cpu, 0x00, 0x6000), 0x42);
  EXPECT_EQ(g_cpu->open_bus, 0x42);
  // Writes to ROM and unmapped space are dropped.
  const uint8_t rom_byte = g_rom[0x100];
  cpu_write8(g_cpu, 0x00, 0x8100, (uint8_t)~rom_byte);
  EXPECT_EQ(g_rom[0x100], rom_byte);
}

TEST(GuestBus, HiRomBatteryRamIsMaskedToItsSize) {
  Session s(/*hirom=*/true, 1);  // 2 KiB battery RAM at $00-$3F:6000-$7FFF
  ASSERT_EQ(g_sram_size, 2048u);
  EXPECT_EQ(cpu_sram_offset(0x00, 0x5FFF), -1);
  EXPECT_EQ(cpu_sram_offset(0x81, 0x6001), (int32_t)(((1 << 13) | 1) & 0x7FF));
  EXPECT_EQ(cpu_sram_offset(0x40, 0x6000), -1);
  cpu_write16(g_cpu, 0x00, 0x67FF, 0xABCD);  // the high byte wraps inside the 2 KiB mask
  EXPECT_EQ(g_sram[0x7FF], 0xCD);
  EXPECT_EQ(g_sram[0x000], 0xAB);
}

TEST(GuestBus, IndirectPointers) {
  Session s;
  g_ram[0x20] = 0x00;
  g_ram[0x21] = 0x90;
  s.snes->cpu->db = 0x01;  // the machine's data bank
  EXPECT_EQ(IndirPtrDB(0x20, 0x0010), RomPtr(0x019010));
  s.snes->cpu->db = 0x7E;
  EXPECT_EQ(IndirPtrDB(0x20, 0x0010), g_ram + 0x9010);
  g_ram[0x21] = 0x01;
  s.snes->cpu->db = 0x00;
  EXPECT_EQ(IndirPtrDB(0x20, 0x0002), g_ram + 0x0102);  // low mirror
  // The index may carry into the next bank: $7E:FFF0 + $20 is $7F:0010.
  LongPtr p{0xFFF0, 0x7E};
  EXPECT_EQ(IndirPtr_Slow(p, 0x20), g_ram + 0x10010);
}

uint32_t s_stage_calls[16];
int s_stage_count = 0;
void stage_hook(uint32_t index, uint32_t) { s_stage_calls[s_stage_count++ & 15] = index; }

TEST(GuestBus, StageWindowHookOnlyFiresForTheGamesOwnRom) {
  Session s;
  s_stage_count = 0;
  cpu_set_stage_window_store_hook(stage_hook);
  cpu_write8(g_cpu, 0x7E, 0x1E72, 1);
  EXPECT_EQ(s_stage_count, 0) << "a test ROM is not the game";

  rtl_rom_set_game_crc32(crc32_compute(g_rom, s.snes->cart->loadedSize));
  ASSERT_TRUE(rtl_rom_is_game());
  cpu_write8(g_cpu, 0x7E, 0x1E72, 1);
  cpu_write8(g_cpu, 0x00, 0x1E79, 1);  // through the low mirror
  cpu_write8(g_cpu, 0x7E, 0x1E7A, 1);  // outside
  cpu_write16(g_cpu, 0x7E, 0x1E74, 0);  // reported as $1E75
  ASSERT_EQ(s_stage_count, 3);
  EXPECT_EQ(s_stage_calls[0], 0x1E72u);
  EXPECT_EQ(s_stage_calls[1], 0x1E79u);
  EXPECT_EQ(s_stage_calls[2], 0x1E75u);
  rtl_rom_set_game_crc32(0);
  EXPECT_FALSE(rtl_rom_is_game());
}

TEST(GuestBus, WorksWithoutAMachine) {
  // Work RAM needs only the record's pointer; ROM falls back to a readable buffer.
  ASSERT_EQ(g_snes, nullptr);
  cpu_state_init(g_cpu, g_ram);
  cpu_write8(g_cpu, 0x7E, 0x0005, 9);
  EXPECT_EQ(cpu_read8(g_cpu, 0x00, 0x0005), 9);
  EXPECT_NE(RomPtr(0x008000), nullptr);
  EXPECT_EQ(cpu_read8(g_cpu, 0x00, 0x2100), cpu_read8(g_cpu, 0x00, 0x2100));
  EXPECT_EQ(cpu_sram_offset(0x70, 0), -1);
  g_fail = 0;
}

TEST(GuestBus, UnreachableMarksWorkRam) {
  Session s;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Unreachable(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unreachable!\n");
  EXPECT_EQ(g_ram[0x1FFFF], 1);
  s.snes->cpu->e = 1;
  s.snes->cpu->mf = 1;
  SnesEnterNativeMode();
  EXPECT_EQ(s.snes->cpu->e, 0);
  EXPECT_EQ(s.snes->cpu->mf, 0);
  EXPECT_EQ(s.snes->cpu->sp, 0x01FF);
}

}  // namespace
