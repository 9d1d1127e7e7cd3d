// CX4 and DSP-1 boards assembled with ca65 and run through the frame drivers;
// the machine stream with each chip present; the CX4 clock in the execution
// record; and both chips' clocks after a reset of a long-running machine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "runtime/snapshot.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/cx4.h"
#include "snes/dsp1.h"
#include "snes/saveload.h"
#include "snes/snes.h"
#include "tests/snes/coprocessor_board.h"
#include "tests/support/test_support.h"
#include "tests/tools/romrun_session.h"

namespace {

using romrun::Driver;

using coprocessor_board::kCartPartOffset;
using coprocessor_board::kPlainStreamSize;

// No firmware images: the DSP-1 board runs its firmware-free mode.
struct BoardRun : coprocessor_board::BoardRun {
  // The true makes the base unset the firmware variables before the session opens and capture
  // stderr until it has opened.
  BoardRun(const char* rom, Driver driver) : coprocessor_board::BoardRun(rom, driver, true) {}
};

TEST(Cx4Dsp1Roms, Cx4BoardRunsItsProgramAndDma) {
  for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
    const char* name = d == Driver::kGeneric ? "generic" : "beam";
    BoardRun r("cx4_board", d);
    ASSERT_EQ(g_snes->cart->type, kCartCx4) << name;
    Cx4* cx4 = g_snes->cart->cx4;
    ASSERT_NE(cx4, nullptr);
    EXPECT_EQ(cx4_firmware_loaded(cx4), 1u);
    r.frames(4);
    ASSERT_EQ(r.ram(0x3F), 1) << name;
    EXPECT_EQ(r.ram(0x40), 63) << name;
    EXPECT_EQ(r.ram(0x41), 0x10) << name;
    for (int k = 0; k < 8; k++) EXPECT_EQ(r.ram(0x42 + k), 0x11 * (k + 1)) << name << " DMA byte " << k;
    // Three bytes, low first: 00 00 10 at $4A-$4C make 0x100000.
    EXPECT_EQ(r.ram(0x4A) | r.ram(0x4B) << 8 | r.ram(0x4C) << 16, 0x100000) << name;
    EXPECT_EQ(r.ram(0x4D), 0x02) << name;
    EXPECT_EQ(cx4_run_ring_count(cx4), 1u) << name;
    EXPECT_EQ(cx4_rdrom_hits(cx4), 1u) << name;
    EXPECT_EQ(cx4_instructions_executed(cx4), 16u) << name;
    // While the chip holds the bus, the CPU's vector reads come from its registers.
    cx4_io_write(cx4, 0x36E, 0x9A);  // vector byte at $FFEE
    // Brings the chip up to the machine clock first, so the next read shows the vector with no
    // chip work outstanding.
    cart_sync_coprocessors(g_snes->cart, g_snes->masterClock);
    EXPECT_NE(cart_read(g_snes->cart, 0x00, 0xFFEE), 0x9A);
    // Set directly and with no sync before the two reads, because a sync could finish the load and
    // release the bus.
    cx4->cache_enable = 1;  // a cache load the clock has not reached yet
    EXPECT_EQ(cart_read(g_snes->cart, 0x00, 0xFFEE), 0x9A) << name;
    EXPECT_EQ(cart_read(g_snes->cart, 0x80, 0xFFEE), 0x9A) << name;
    cx4->cache_enable = 0;
    // Both drivers take the chip's IRQ line, once.
    EXPECT_EQ(r.ram(0x30), 1) << name;
    EXPECT_FALSE(cx4_irq_pending(cx4)) << name;
  }
}

TEST(Cx4Dsp1Roms, Dsp1BoardIsAnsweredWithoutFirmware) {
  for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
    const char* name = d == Driver::kGeneric ? "generic" : "beam";
    BoardRun r("dsp1_board", d);
    ASSERT_EQ(g_snes->cart->type, kCartDsp1LoRom) << name;
    Dsp1* dsp1 = g_snes->cart->dsp1;
    ASSERT_NE(dsp1, nullptr);
    EXPECT_EQ(dsp1_hle_active(dsp1), 1u);
    r.frames(3);
    ASSERT_EQ(r.ram(0x3F), 1) << name;
    // Words the program stores from $40 up, low byte first; the eighth ends at $4F, so the byte
    // checked at $50 follows directly.
    const uint16_t want[] = {0x2000, 0x2001, 0x7FFF, 0x0001, 0xC000, 0x0002, 6, 0};
    for (int k = 0; k < 8; k++) EXPECT_EQ(r.ram16(0x40 + 2 * k), want[k]) << name << " word " << k;
    EXPECT_EQ(r.ram(0x50), 0x84) << name;
    EXPECT_FALSE(dsp1_hle_failed(dsp1));
    EXPECT_EQ(dsp1_command_count(dsp1, 0x10), 2u);
    EXPECT_EQ(dsp1_command_count(dsp1, 0x80), 1u);
  }
}

TEST(Cx4Dsp1Roms, MachineStreamWithEachChip) {
  // Neither board has battery RAM in its stream, so the chip block starts right at the cartridge
  // part and the total is the plain size plus the block.
  const coprocessor_board::StreamCase boards[] = {
      {"cx4_board", kCartPartOffset, kCx4StreamSize, kPlainStreamSize + kCx4StreamSize},
      {"dsp1_board", kCartPartOffset, kDsp1StreamSize, kPlainStreamSize + kDsp1StreamSize},
  };
  // The tweak is empty: each round loads the random chip bytes exactly as the seed produced them.
  for (const coprocessor_board::StreamCase& b : boards)
    coprocessor_board::check_machine_stream(b, 4949, true, true, [](std::vector<uint8_t>&, int) {});
}

TEST(Cx4Dsp1Roms, ExecutionRecordCarriesTheCx4Clock) {
  BoardRun r("cx4_board", Driver::kGeneric);
  r.frames(2);
  Cx4* cx4 = g_snes->cart->cx4;
  const uint64_t clock = cx4->last_master;
  // A zero clock would let the later comparisons pass without proving anything.
  ASSERT_GT(clock, 0u);
  // A first pass without a buffer only counts bytes; the second writes into a blob of that size.
  MemorySaveLoadInfo count;
  memory_sli_init(&count, nullptr, 0, true);
  RtlSaveExecutionState(&count.sli);
  ASSERT_EQ(count.position, 4u + kRtlExecRecordSize + 8u);
  std::vector<uint8_t> blob(count.position);
  MemorySaveLoadInfo m;
  memory_sli_init(&m, blob.data(), blob.size(), true);
  RtlSaveExecutionState(&m.sli);
  uint64_t tail = 0;
  // The chip's clock is the last 8 bytes of the record; memcpy reads it without needing the blob
  // position to be aligned.
  memcpy(&tail, blob.data() + blob.size() - 8, 8);
  EXPECT_EQ(tail, clock);
  // Overwrites the live clock so the final check can pass only if the load puts the saved value
  // back.
  cx4->last_master = 12345;
  memory_sli_init(&m, blob.data(), blob.size(), false);
  ASSERT_TRUE(RtlLoadExecutionState(&m.sli));
  EXPECT_EQ(cx4->last_master, clock);
  rtl_exec_record_discard_loaded();
}

TEST(Cx4Dsp1Roms, ResetStartsBothChipsFromTheMachineClock) {
  for (const char* rom : {"cx4_board", "dsp1_board"}) {
    BoardRun r(rom, Driver::kGeneric);
    r.frames(3);
    ASSERT_EQ(r.ram(0x3F), 1) << rom;
    // An hour of master clocks is 77,318,179,200, about 18 times what 32 bits hold, so a clock cut
    // to 32 bits would fail the comparisons below.
    const uint64_t hour = 21477272ull * 3600;
    // Both copies of the clock move by the same amount, so the bus and the CPU state stay in step
    // before the reset.
    g_snes->masterClock += hour;
    g_cpu->master_clock += hour;
    RtlReset(1);
    snes_generic_frame_driver_reset();
    Cart* cart = g_snes->cart;
    // Each board carries one of the two chips, so one of these blocks runs per pass.
    if (cart->cx4) {
      EXPECT_EQ(cart->cx4->last_master, g_snes->masterClock);
      // Clocks still owed from before the reset would make the chip run work belonging to the old
      // program.
      EXPECT_EQ(cart->cx4->owed, 0);
    }
    if (cart->dsp1) {
      EXPECT_EQ(cart->dsp1->last_master, g_snes->masterClock);
      EXPECT_EQ(dsp1_read(cart->dsp1, 1), 0x84);
    }
    // Wipes the first run's results, including the done flag at $3F; otherwise the checks below
    // could pass on stale bytes.
    memset(g_snes->wram, 0, 0x100);
    r.frames(3);  // and the program finishes as after power-on
    EXPECT_EQ(r.ram(0x3F), 1) << rom;
    // On the DSP-1 board $41 is the high byte of the first result word, 0x2000, hence 0x20; the
    // CX4 board stores 0x10 there.
    EXPECT_EQ(r.ram(0x41), rom[0] == 'c' ? 0x10 : 0x20) << rom;
  }
}

}  // namespace
