// Coprocessor boards assembled with ca65 and run through the frame drivers: an
// SA-1 image where both processors work together, an S-DD1 image whose DMA
// decodes into VRAM, and a program waiting for its SA-1, SuperFX or CX4 IRQ. Also the machine stream with each chip present (save, load,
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
#include "tests/snes/coprocessor_board.h"
#include "tests/support/test_support.h"
#include "tests/tools/romrun_session.h"

namespace {

using romrun::Driver;

using coprocessor_board::BoardRun;
using coprocessor_board::kCartPartOffset;
using coprocessor_board::kPlainStreamSize;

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
    // Both drivers poll the SA-1's IRQ line and take it once.
    EXPECT_EQ(r.ram(0x30), 1) << name;
    EXPECT_EQ(r.ram(0x31) & 0x80, 0x80) << name;
    EXPECT_FALSE(sa1_cpu_irq_pending(g_snes->cart->sa1)) << name;
  }
}

// A program waiting with the I flag clear for its coprocessor's IRQ (the
// boards of roms/irq_wait.inc): both drivers take the IRQ on the same
// machine-wide line, so the handler runs in the first frame, runs again for
// each job, and the waiting loop runs as often on one driver as on the other
// (thousands of passes a frame; a driver that never took the IRQ would stop
// every slice at once and manage about a dozen).
TEST(CoprocessorRoms, EachChipsIrqReachesAWaitingProgram) {
  const char* boards[] = {"irq_sa1", "irq_gsu", "irq_cx4"};
  for (const char* board : boards) {
    uint32_t loops[2] = {};
    for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
      const char* name = d == Driver::kGeneric ? "generic" : "beam";
      BoardRun r(board, d, true);
      r.frames(1);
      EXPECT_GE(r.ram16(0x30), 1) << board << " " << name << ": no IRQ taken in the first frame";
      r.frames(9);
      EXPECT_GE(r.ram16(0x30), 4) << board << " " << name << ": the IRQ of every job";
      loops[d == Driver::kBeam] = r.ram16(0x20) | (uint32_t)r.ram16(0x22) << 16;
      EXPECT_GT(loops[d == Driver::kBeam], 10u * 1000) << board << " " << name;
    }
    const double ratio = (double)loops[0] / loops[1];
    EXPECT_GT(ratio, 0.9) << board << ": generic " << loops[0] << " passes, beam " << loops[1];
    EXPECT_LT(ratio, 1.1) << board << ": generic " << loops[0] << " passes, beam " << loops[1];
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
  const coprocessor_board::StreamCase boards[] = {
      {"sa1_dual", kCartPartOffset + 8192 + 4, kSa1StreamSize, kPlainStreamSize + 8192 + 4 + kSa1StreamSize},
      {"sdd1_dma", kCartPartOffset, kSdd1StreamSize, kPlainStreamSize + kSdd1StreamSize},
  };
  for (const coprocessor_board::StreamCase& b : boards) {
    coprocessor_board::check_machine_stream(b, 4747, false, false, [&](std::vector<uint8_t>& crafted, int round) {
      if (round % 2) memset(crafted.data() + b.chip_offset + 2204, 0, 8);  // an SA-1 clock near zero
    });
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
