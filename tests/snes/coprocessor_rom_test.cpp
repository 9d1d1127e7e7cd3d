// Coprocessor boards assembled with ca65 and run through the frame drivers: an
// SA-1 image where both processors work together, and an S-DD1 image whose DMA
// decodes into VRAM. Also the machine stream with each chip present (save, load,
// save gives the same bytes; a crafted chip block loads into range and runs) and
// the SA-1's clock after a reset of a long-running machine.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/ppu/ppu.h"
#include "snes/sa1.h"
#include "snes/saveload.h"
#include "snes/sdd1.h"
#include "snes/snes.h"
#include "tests/support/test_support.h"
#include "tests/tools/romrun_session.h"

namespace {

using romrun::Driver;

// Stream offsets in front of the cartridge's part, and the size of a plain
// LoROM machine without battery RAM.
constexpr size_t kCartPartOffset = 24 + 65576 + 33664 + 15 + 222 + 66664;
constexpr size_t kPlainStreamSize = 297403;

struct BoardRun {
  romrun::Session session;
  BoardRun(const char* rom, Driver driver) {
    std::string error;
    EXPECT_TRUE(session.open(vtest::read_file(vtest::rom_path(rom)), driver, &error)) << error;
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) session.frame(0);
  }
  uint8_t ram(uint32_t a) const { return session.wram()[a]; }
  uint16_t ram16(uint32_t a) const { return (uint16_t)(ram(a) | ram(a + 1) << 8); }
};

std::vector<uint8_t> save_machine() {
  snes_saveload_set_version(0);
  const uint8_t e = g_snes->cpu->e;
  MemorySaveLoadInfo count;
  memory_sli_init(&count, nullptr, 0, true);
  snes_saveload(g_snes, &count.sli);
  std::vector<uint8_t> out(count.position);
  MemorySaveLoadInfo m;
  memory_sli_init(&m, out.data(), out.size(), true);
  g_snes->cpu->e = e;
  snes_saveload(g_snes, &m.sli);
  g_snes->cpu->e = e;
  EXPECT_FALSE(m.failed);
  return out;
}

bool load_machine(const std::vector<uint8_t>& data) {
  MemorySaveLoadInfo m;
  memory_sli_init(&m, const_cast<uint8_t*>(data.data()), data.size(), false);
  snes_saveload(g_snes, &m.sli);
  return !m.failed;
}

TEST(CoprocessorRoms, Sa1BoardRunsBothProcessors) {
  for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
    const char* name = d == Driver::kGeneric ? "generic" : "beam";
    BoardRun r("sa1_dual", d);
    ASSERT_EQ(g_snes->cart->type, kCartSa1);
    ASSERT_NE(g_snes->cart->sa1, nullptr);
    r.frames(8);
    EXPECT_EQ(r.ram(0x2B), 1) << name;
    EXPECT_EQ(r.ram16(0x20), 5050) << name;
    const uint32_t product = r.ram16(0x22) | (uint32_t)r.ram16(0x24) << 16;
    EXPECT_EQ(product, (uint32_t)(-1234 * 5678)) << name;
    EXPECT_EQ(r.ram16(0x26), 30000 / 7) << name;
    EXPECT_EQ(r.ram16(0x28), 30000 % 7) << name;
    EXPECT_EQ(r.ram(0x2A), 0x5C) << name;
    EXPECT_GT(sa1_instructions_executed(g_snes->cart->sa1), 100u) << name;
    if (d == Driver::kBeam) {
      // The beam driver polls the SA-1's IRQ line and takes it once.
      EXPECT_EQ(r.ram(0x30), 1);
      EXPECT_EQ(r.ram(0x31) & 0x80, 0x80);
      EXPECT_FALSE(sa1_cpu_irq_pending(g_snes->cart->sa1));
    }
  }
}

TEST(CoprocessorRoms, Sdd1DmaDecodesIntoVram) {
  BoardRun r("sdd1_dma", Driver::kGeneric);
  ASSERT_EQ(g_snes->cart->type, kCartSdd1);
  ASSERT_NE(g_snes->cart->sdd1, nullptr);
  r.frames(2);
  ASSERT_EQ(r.ram(0x41), 1);
  EXPECT_EQ(r.ram(0x40), 0x00);  // both channels' $4801 bits cleared by the chip
  EXPECT_EQ(g_ppu->vram[0], 0xC5C5);
  // The second stream, decoded independently from the image's bytes at $C0:9000.
  const std::vector<uint8_t> image = vtest::read_file(vtest::rom_path("sdd1_dma"));
  ASSERT_GE(image.size(), 0x9400u);
  std::vector<uint8_t> want(512);
  ASSERT_TRUE(sdd1_decompress(want.data(), image.data() + 0x9000, 0x400, 512));
  for (int w = 0; w < 256; w++)
    ASSERT_EQ(g_ppu->vram[1 + w], (uint16_t)(want[2 * w] | want[2 * w + 1] << 8)) << "VRAM word " << 1 + w;
}

TEST(CoprocessorRoms, MachineStreamWithEachChip) {
  struct Board {
    const char* rom;
    size_t chip_offset;  // of the chip's block in the stream
    size_t chip_size;
    size_t stream_size;
  };
  const Board boards[] = {
      {"sa1_dual", kCartPartOffset + 8192 + 4, kSa1StreamSize, kPlainStreamSize + 8192 + 4 + kSa1StreamSize},
      {"sdd1_dma", kCartPartOffset, kSdd1StreamSize, kPlainStreamSize + kSdd1StreamSize},
  };
  for (const Board& b : boards) {
    for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
      BoardRun r(b.rom, d);
      r.frames(3);
      const std::vector<uint8_t> first = save_machine();
      ASSERT_EQ(first.size(), b.stream_size) << b.rom;
      ASSERT_TRUE(load_machine(first)) << b.rom;
      EXPECT_EQ(save_machine(), first) << b.rom;
      r.frames(2);
      // Crafted chip blocks: random bytes load, are brought into range and run.
      std::mt19937 rng(4747);
      for (int round = 0; round < 6; round++) {
        std::vector<uint8_t> crafted = first;
        for (size_t i = 0; i < b.chip_size; i++) crafted[b.chip_offset + i] = (uint8_t)rng();
        if (round % 2) memset(crafted.data() + b.chip_offset + 2204, 0, 8);  // an SA-1 clock near zero
        ASSERT_TRUE(load_machine(crafted)) << b.rom;
        r.frames(1);
        const std::vector<uint8_t> again = save_machine();
        ASSERT_TRUE(load_machine(again));
        EXPECT_EQ(save_machine(), again) << b.rom << " round " << round;
      }
    }
  }
}

TEST(CoprocessorRoms, ResetStartsTheSa1FromTheMachineClock) {
  BoardRun r("sa1_dual", Driver::kGeneric);
  r.frames(4);
  const uint64_t hour = 21477272ull * 3600;
  g_snes->masterClock += hour;
  g_cpu->master_clock += hour;
  RtlReset(1);
  snes_generic_frame_driver_reset();  // the program starts over from its reset vector
  Sa1* sa1 = g_snes->cart->sa1;
  EXPECT_EQ(sa1_master_clock(sa1), g_snes->masterClock);
  EXPECT_EQ(sa1_instructions_executed(sa1), 0u);
  r.frames(8);  // and finishes as after power-on
  EXPECT_EQ(r.ram(0x2B), 1);
  EXPECT_LT(sa1_instructions_executed(sa1), 8u * 357368);
  EXPECT_GE(sa1_master_clock(sa1), g_snes->masterClock - 2000);
}

}  // namespace
