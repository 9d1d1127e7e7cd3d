// The frame drivers on small ROMs: NMI delivery, DMA uploads and BG1, the IPL
// upload, a V-IRQ mid-frame, an HDMA gradient, and the wait-loop fast paths
// giving the same result as interpreting the loops.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "runtime/common_rtl.h"
#include "runtime/frame_driver.h"
#include "snes/saveload.h"
#include "runtime/idle_fastpath.h"
#include "runtime/interp_bridge.h"
#include "snes/ppu/ppu.h"
#include "snes/cart.h"
#include "snes/snes.h"
#include "tests/support/dma_model.h"
#include "tests/support/test_support.h"
#include "tests/tools/romrun_session.h"

namespace {

using romrun::Driver;

struct RomRun {
  romrun::Session session;
  explicit RomRun(const char* rom, Driver driver = Driver::kGeneric) {
    std::string error;
    auto image = vtest::read_file(vtest::rom_path(rom));
    EXPECT_FALSE(image.empty()) << rom;
    EXPECT_TRUE(session.open(image, driver, &error)) << error;
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) session.frame(0);
  }
  uint8_t ram(uint32_t a) const { return session.wram()[a]; }
};

const char* name(Driver d) { return d == Driver::kGeneric ? "generic" : "beam"; }

TEST(FrameDrivers, NmiHandlerRunsOncePerFrameAfterTheFirst) {
  for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
    RomRun r("drv_nmi", d);
    r.frames(10);
    EXPECT_EQ(r.ram(0x10), 9) << name(d);
  }
}

TEST(FrameDrivers, DmaUploadedTileShowsOnBg1) {
  for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
    RomRun r("drv_bg", d);
    r.frames(3);
    EXPECT_EQ(r.session.pixel(0, 0), 0x00FF0000u) << name(d);
    EXPECT_EQ(r.session.pixel(255, 223), 0x00FF0000u) << name(d);
  }
}

TEST(FrameDrivers, IplUploadRunsTheSoundProgram) {
  for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
    RomRun r("drv_ipl", d);
    r.frames(30);
    EXPECT_EQ(r.ram(0x12), 0x5A) << name(d);
  }
}

TEST(FrameDrivers, BeamDriverTakesTheVIrqAtItsLine) {
  RomRun r("drv_virq", Driver::kBeam);
  r.frames(6);
  EXPECT_GT(r.ram(0x14), 3);  // one IRQ a frame
  // Rows are lines 1-224: line 100 is row 99. The backdrop turns red at the IRQ.
  const uint32_t top = r.session.pixel(10, 50), bottom = r.session.pixel(10, 150);
  EXPECT_EQ(top, 0u);
  EXPECT_EQ(bottom, 0x00FF0000u);
  for (int y = 0; y < 224; y++) {
    const uint32_t want = y + 1 < 100 ? top : bottom;
    if (y + 1 == 100 || y + 1 == 101) continue;  // the change lands within a line of the IRQ
    EXPECT_EQ(r.session.pixel(0, y), want) << "row " << y;
  }
}

TEST(FrameDrivers, HdmaOnColdataGivesAGradient) {
  for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
    RomRun r("drv_hdma", d);
    r.frames(4);
    uint32_t last = 0;
    for (int band = 0; band < 8; band++) {
      const int y = band * 28 + 14;
      const uint32_t px = r.session.pixel(128, y);
      EXPECT_EQ(px & 0xFFFF, 0u) << name(d) << " band " << band;
      EXPECT_GT(px >> 16, last >> 16) << name(d) << " band " << band;
      last = px;
      // Uniform within the band.
      EXPECT_EQ(r.session.pixel(5, band * 28 + 3), r.session.pixel(250, band * 28 + 24)) << name(d);
    }
  }
}

// A general DMA whose A-bus side is MDMAEN or a DMA register reaches no
// register: the program goes on (instead of nesting one DMA per byte until the
// stack runs out) and a register read through the A bus gives open bus.
TEST(FrameDrivers, DmaThroughTheABusReachesNoRegister) {
  for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
    RomRun r("drv_dmabus", d);
    r.frames(4);
    EXPECT_EQ(r.ram(0x10), 0xA5) << name(d);
    EXPECT_GT(r.ram(0x12), 0) << name(d);  // NMIs still arrive
    EXPECT_EQ(r.ram(0x20), 0x02) << name(d);
    EXPECT_EQ(r.ram(0x1FFFF), 0x01) << name(d);
  }
}

// The fuzz targets' session ROM runs its NMI, V-IRQ, DMA and APU port work.
TEST(FrameDrivers, BusyRomRunsItsInterrupts) {
  RomRun r("drv_busy", Driver::kBeam);
  r.frames(8);
  EXPECT_EQ(r.ram(0x12), 7);
  EXPECT_EQ(r.ram(0x13), 8);
  EXPECT_EQ(g_ppu->vram[0], 0x2428);  // the DMA's first word: bytes 40, $24
}

// The PPU's registers, latches and memories as the machine stream and the
// rollback residue carry them.
std::vector<uint8_t> ppu_state() {
  std::vector<uint8_t> out(kPpuStreamSize);
  MemorySaveLoadInfo m;
  memory_sli_init(&m, out.data(), out.size(), true);
  ppu_saveload(g_ppu, &m.sli);
  EXPECT_FALSE(m.failed);
  const uint8_t latches[] = {g_ppu->scrollLatch, g_ppu->hscrollLowLatch, g_ppu->m7Latch, g_ppu->oamAddress,
                             g_ppu->oamInHigh,   g_ppu->oamSecondByte,   g_ppu->oamLatch};
  out.insert(out.end(), latches, latches + sizeof latches);
  return out;
}

// Drawing a frame must not change what the machine goes on from: a run that
// draws every frame and one that draws none (run-ahead, re-simulation) end
// with the same PPU, although the last write of each frame (TM on line 224)
// comes after the last line the drawing applies.
TEST(FrameDrivers, DrawnAndUndrawnFramesLeaveTheSamePpu) {
  std::vector<uint8_t> drawn, undrawn;
  {
    RomRun r("drv_raster", Driver::kBeam);
    r.frames(6);
    EXPECT_EQ(g_ppu->regs.tm, 0x13);
    drawn = ppu_state();
  }
  {
    RomRun r("drv_raster", Driver::kBeam);
    for (int i = 0; i < 6; i++) r.session.run(0);
    EXPECT_EQ(g_ppu->regs.tm, 0x13);
    undrawn = ppu_state();
  }
  EXPECT_TRUE(drawn == undrawn);
}

// The beam driver does the start-of-frame work of line 0 on every drawn frame:
// range over is cleared once the sprites no longer crowd a line, and the field
// bit of $213F alternates.
TEST(FrameDrivers, BeamDriverDoesTheLineZeroWork) {
  RomRun r("drv_raster", Driver::kBeam);
  std::vector<uint8_t> stat78;
  for (int i = 0; i < 10; i++) {
    r.frames(1);
    stat78.push_back(r.ram(0x31));
    if (i == 3) {
      EXPECT_EQ(r.ram(0x30) & 0x40, 0x40) << "40 sprites on line 100";
    }
  }
  EXPECT_EQ(r.ram(0x30) & 0xC0, 0) << "no sprite line is crowded any more";
  for (size_t i = 2; i < stat78.size(); i++) EXPECT_NE(stat78[i] & 0x80, stat78[i - 1] & 0x80) << "frame " << i;
}

struct WaitResult {
  std::vector<uint8_t> wram;
  std::vector<uint8_t> cgram;
  IdleFastPathStats stats;
};

WaitResult run_wait(Driver d, bool fast) {
  if (fast) {
    unsetenv("CORVANE_NO_VBLANK_FF");
    unsetenv("CORVANE_NO_POLLGATE");
  } else {
    setenv("CORVANE_NO_VBLANK_FF", "1", 1);
    setenv("CORVANE_NO_POLLGATE", "1", 1);
  }
  idle_fastpath_reset_for_tests();
  WaitResult out;
  {
    RomRun r("drv_wait", d);
    r.frames(40);
    out.wram.assign(r.session.wram(), r.session.wram() + 0x100);
    out.cgram.assign((const uint8_t*)g_ppu->cgram, (const uint8_t*)g_ppu->cgram + 512);
    idle_fastpath_stats(&out.stats);
  }
  unsetenv("CORVANE_NO_VBLANK_FF");
  unsetenv("CORVANE_NO_POLLGATE");
  idle_fastpath_reset_for_tests();
  return out;
}

TEST(FrameDrivers, WaitLoopFastPathsChangeNothingButTime) {
  for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
    const WaitResult fast = run_wait(d, true), slow = run_wait(d, false);
    EXPECT_GT(fast.stats.vblank_fires, 0u) << name(d);
    EXPECT_EQ(slow.stats.vblank_fires, 0u) << name(d);
    EXPECT_EQ(fast.wram, slow.wram) << name(d);
    EXPECT_EQ(fast.cgram, slow.cgram) << name(d);
    EXPECT_GE(fast.wram[0x21], 20) << name(d);  // reached the joypad wait
    EXPECT_EQ(fast.wram[0x22], 0) << name(d);   // and stayed in it
  }
}

TEST(FrameDrivers, BootPolicyKeepsEightPokesAndItsEntry) {
  SnesGenericBootPolicy p{};
  p.poke_count = 12;
  for (int i = 0; i < 8; i++) p.pokes[i] = {(uint32_t)(0x7E0100 + i), (uint8_t)(i + 1)};
  p.entry = 0;
  snes_generic_frame_driver_set_boot_policy(&p);
  EXPECT_EQ(snes_generic_frame_driver_boot_policy()->poke_count, 8u);
  {
    RomRun r("drv_nmi", Driver::kGeneric);
    r.frames(2);
    for (int i = 0; i < 8; i++) EXPECT_EQ(r.ram(0x100 + i), i + 1);
    EXPECT_EQ(r.ram(0x10), 1);
  }
  snes_generic_frame_driver_set_boot_policy(nullptr);
  EXPECT_EQ(snes_generic_frame_driver_boot_policy()->poke_count, 0u);
  const RtlGameInfo* info = snes_generic_frame_driver_game_info("a-variant");
  EXPECT_STREQ(info->title, "a-variant");
  EXPECT_STREQ(info->save_prefix, "save");
}

// General DMA on channels that HDMA uses (roms/drv_dmacut.s, one case a
// frame): HDMA takes its channels at line 0's set-up and at each visible
// line's transfer, and a DMA pending or running there stops with its A-bus
// address as far as it got and its count one step behind (the count of the
// byte moved last is lost); a DMA that ends first, or on a channel without
// HDMA, runs whole. Where HDMA stops a DMA its bytes are held against the
// console's timing (tests/support/dma_model.h), from the counters the ROM
// latched two instructions (46 clocks) before the write; without the DRAM
// refresh the long ones would move 5 bytes more a line (180 and 810 more).
TEST(FrameDrivers, GeneralDmaStopsWhereHdmaTakesItsChannel) {
  constexpr long kFrameSetUp = 262 * 1364;  // where line 261 ends
  struct Case {
    const char* what;
    uint16_t start, a1t, das;  // a1t 0 where the model gives it
    int line;                  // where the $420B write landed
    long point;                // where HDMA takes the channel, or -1
  } cases[] = {
      {"16 bytes that end before line 0 run whole", 0x8800, 0x8810, 0x0000, 261, -1},
      {"$FFFF bytes from line 226 stop at line 0", 0x8800, 0, 0, 226, kFrameSetUp},
      {"a channel still pending behind 8 KiB on channel 0 moves nothing", 0x8800, 0x8800, 0xFFFF, -1, -1},
      {"$FFFF bytes from line 100 stop at that line's HDMA", 0x8800, 0, 0, 100, 100 * 1364 + 1024},
      {"a channel whose table ended at line 16 runs on to line 0", 0x8900, 0, 0, 100, kFrameSetUp},
      {"$FFFF bytes on a channel without HDMA run whole", 0x8800, 0x87FF, 0x0000, 226, -1},
  };
  for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
    RomRun r("drv_dmacut", d);
    r.frames(12);
    ASSERT_EQ(r.ram(0x13), 1) << name(d) << ": not every case ran";
    auto word = [&](uint32_t a) { return (uint16_t)(r.ram(a) | r.ram(a + 1) << 8); };
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
      const Case& c = cases[k];
      const uint32_t at = 0x100 + 8 * (uint32_t)k;
      const uint16_t a1t = word(at), das = word(at + 2);
      if (c.line >= 0) {
        EXPECT_EQ(word(at + 6), c.line) << name(d) << ": " << c.what;
      }
      // The count always falls as the address rises: $FFFF in all, one step
      // behind where HDMA stopped the channel.
      const uint16_t sum = c.point < 0 ? (uint16_t)(c.a1t + c.das) : (uint16_t)(c.start + 0xFFFF + 1);
      EXPECT_EQ((uint16_t)(a1t + das), sum) << name(d) << ": " << c.what << std::hex << " A1T $" << a1t << " DAS $"
                                            << das;
      if (c.point < 0) {
        EXPECT_EQ(a1t, c.a1t) << name(d) << ": " << c.what;
        continue;
      }
      const long write = (long)word(at + 6) * 1364 + 4L * word(at + 4) + 46;
      const long want = vtest::dma_bytes_until(write, c.point), moved = (uint16_t)(a1t - c.start);
      EXPECT_LE(labs(moved - want), 3) << name(d) << ": " << c.what << ": moved " << moved << ", the model " << want;
    }
    // Case 2's first channel ran its 8 KiB whole.
    EXPECT_EQ(word(0x114), 0xA800) << name(d);
    EXPECT_EQ(word(0x116), 0x0000) << name(d);
  }
}

// Runs frames until work RAM byte a reads v, failing with the step's name
// after max frames.
::testing::AssertionResult frames_until(RomRun& r, uint32_t a, uint8_t v, int max, const char* step) {
  for (int i = 0; i < max; i++) {
    if (r.ram(a) == v) return ::testing::AssertionSuccess();
    r.frames(1);
  }
  if (r.ram(a) == v) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << step << " not done after " << max << " frames";
}

// A general DMA halts the CPU, so its time is the CPU's: the NMI that follows
// one of 0, 12, 24 or 36 lines still comes at line 225, frame after frame
// (roms/drv_dmanmi.s latches V first thing in the handler).
TEST(FrameDrivers, GeneralDmaTimeIsTheCpusAndTheNmiStaysAtLine225) {
  for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
    RomRun r("drv_dmanmi", d);
    ASSERT_TRUE(frames_until(r, 0x13, 1, 20, "eight NMIs")) << name(d);
    for (int k = 0; k < 8; k++) EXPECT_EQ(r.ram(0x100 + 2 * k) | r.ram(0x101 + 2 * k) << 8, 225) << name(d) << ", NMI " << k;
  }
}

// An IRQ that comes due inside a general DMA waits for it, and the DMA's whole
// time passes (roms/drv_dmairq.s): a 24-line DMA from line 90 with VTIME 100
// ends on line 115 whether the IRQ is off, masked or taken. The DMA starts
// 400-950 clocks into line 90, so that with the 24 refreshes it crosses it
// ends early on line 115 (and on line 114 without them).
TEST(FrameDrivers, AnIrqDueInsideADmaWaitsForIt) {
  for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
    RomRun r("drv_dmairq", d);
    ASSERT_TRUE(frames_until(r, 0x13, 1, 20, "the three cases")) << name(d);
    auto word = [&](uint32_t a) { return r.ram(a) | r.ram(a + 1) << 8; };
    for (int k = 0; k < 3; k++) {
      const uint32_t at = 0x100 + 8 * k;
      EXPECT_EQ(word(at), 90) << name(d) << ", case " << k << ": the line of the $420B write";
      EXPECT_GE(4 * word(at + 2), 400) << name(d) << ", case " << k;
      EXPECT_LE(4 * word(at + 2), 950) << name(d) << ", case " << k;
      EXPECT_EQ(word(at + k / 2 * 2 + 4), 115) << name(d) << ", case " << k << ": the line after the DMA";
    }
    EXPECT_EQ(r.ram(0x14), 1) << name(d) << ": the IRQ taken once, in case 2";
  }
}

// Interrupts that come due inside a general DMA are taken with the console's
// latency (roms/drv_dmalatency.s has the rule; the byte is the count of INC A,
// or the value loaded, that ran first, $FF for no interrupt).
TEST(FrameDrivers, InterruptsAfterADmaComeWithTheConsolesLatency) {
  const struct {
    const char* what;
    uint8_t a;
  } cases[] = {
      {"IRQ, 8-bit write, INC A", 2},           {"IRQ, 8-bit write, LDA #imm16", 1},
      {"IRQ, 16-bit write, INC A", 1},          {"IRQ, 16-bit write, SEI", 0xFF},
      {"IRQ, 16-bit write, CLI (I was set)", 1}, {"NMI, 8-bit write, INC A", 2},
      {"NMI, 16-bit write, CLI", 0},
  };
  for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
    RomRun r("drv_dmalatency", d);
    ASSERT_TRUE(frames_until(r, 0x13, 1, 40, "the seven cases")) << name(d);
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++)
      EXPECT_EQ(r.ram(0x100 + 2 * (uint32_t)k), cases[k].a) << name(d) << ": " << cases[k].what;
  }
}

// STP holds until a reset: not the next frame, not the NMI (roms/drv_stp.s).
// The rollback block carries the stopped CPU; a reset starts it again.
TEST(FrameDrivers, StpHoldsUntilReset) {
  for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
    RomRun r("drv_stp", d);
    r.frames(2);
    EXPECT_TRUE(interp_bridge_cpu_stopped()) << name(d);
    // Polled through a window of frames: the program never goes on.
    for (int i = 0; i < 6; i++) {
      r.frames(1);
      ASSERT_EQ(r.ram(0x10), 0x11) << name(d) << ": ran past the STP";
      ASSERT_EQ(r.ram(0x11), 0) << name(d) << ": took an NMI";
    }
    std::vector<uint8_t> block(interp_bridge_rb_state_size());
    interp_bridge_rb_state_save(block.data());
    EXPECT_EQ(block[4], 1) << name(d);
    block[4] = 0;
    interp_bridge_rb_state_load(block.data());
    EXPECT_FALSE(interp_bridge_cpu_stopped()) << name(d);
    block[4] = 1;
    interp_bridge_rb_state_load(block.data());
    EXPECT_TRUE(interp_bridge_cpu_stopped()) << name(d);
    snes_generic_frame_driver_reset();
    snes_beam_frame_driver_reset();
    RtlReset(1);
    EXPECT_FALSE(interp_bridge_cpu_stopped()) << name(d);
    ASSERT_TRUE(frames_until(r, 0x10, 0x11, 4, "the program after the reset")) << name(d);
    EXPECT_EQ(r.ram(0x12), 1) << name(d) << ": the reset cleared work RAM and the program counted itself";
    EXPECT_TRUE(interp_bridge_cpu_stopped()) << name(d) << ": stopped again at its STP";
  }
}

// A program that polls RDNMI instead of taking the NMI sees every vertical
// blank on both drivers: 99 of them in 100 frames, the 100th vertical blank
// being where the 100th frame ends (roms/drv_poll4210.s).
TEST(FrameDrivers, PollingRdnmiSeesEveryVerticalBlank) {
  for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
    RomRun r("drv_poll4210", d);
    r.frames(100);
    EXPECT_EQ(r.ram(0x10) | r.ram(0x11) << 8, 99) << name(d);
  }
}

// WAI sleeps until an interrupt wakes it, a masked IRQ included: with the
// H-IRQ on and masked a frame has 262 wakes, one a line, and the NMI's
// (roms/drv_waihirq.s counts them from one NMI to the next).
TEST(FrameDrivers, WaiSleepsUntilEachMaskedHIrq) {
  for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
    RomRun r("drv_waihirq", d);
    ASSERT_TRUE(frames_until(r, 0x16, 6, 20, "six NMIs")) << name(d);
    auto word = [&](uint32_t a) { return r.ram(a) | r.ram(a + 1) << 8; };
    EXPECT_EQ(word(0x12) - word(0x14), 263) << name(d);
  }
}

// On the console line L shows what HDMA transferred in line L - 1's
// horizontal blank, line 0 drawing nothing: with bands of 28 lines from line
// 0's transfer, rows 0-27 (lines 1-28) show the first band exactly. The same
// table in the ROM of a SuperFX board, as that board maps it to the CPU.
TEST(FrameDrivers, HdmaShowsOnTheLineAfterItsTransfer) {
  for (const char* rom : {"drv_hdma", "drv_hdma_gsu"}) {
    for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
      RomRun r(rom, d);
      r.frames(4);
      for (int y = 0; y < 224; y++) {
        const uint32_t band = (uint32_t)y / 28, red5 = 2 + 4 * band;
        const uint32_t want = ((red5 * 8 + red5 / 4) & 0xFF) << 16;  // brightness 15
        ASSERT_EQ(r.session.pixel(128, y), want) << rom << ", " << name(d) << ", row " << y;
      }
    }
  }
}

TEST(FrameDrivers, SimpleHdmaReadsBank7FAndStopsAtTheRomEnd) {
  RomRun r("drv_nmi", Driver::kGeneric);
  EXPECT_EQ(SimpleHdma_GetPtr(0x7F1234), g_ram + 0x11234);
  EXPECT_EQ(SimpleHdma_GetPtr(0x001234), g_ram + 0x1234);
  EXPECT_EQ(SimpleHdma_GetPtr(0x7E0042), g_ram + 0x42);
  EXPECT_EQ(SimpleHdma_GetPtr(0x00FFC0), g_snes->cart->rom + 0x7FC0);
  // No ROM behind $00:6000 on this LoROM board: an error, not the image's start.
  EXPECT_EQ(SimpleHdma_GetPtr(0x006000), nullptr);
  // A table whose count byte is the ROM's last byte: the unit after it lies
  // beyond the image, so the channel stops instead of reading on.
  SimpleHdmaState st{};
  st.table = g_snes->cart->rom + g_snes->cart->romSize - 1;
  st.mode = 0;
  st.b_adr = 0x32;
  SimpleHdma_DoLine(&st);
  EXPECT_EQ(st.table, nullptr);
}

}  // namespace

namespace {

std::vector<uint8_t> state_header(const char* magic, uint32_t pc, uint32_t booted, uint32_t version) {
  std::vector<uint8_t> h(16);
  memcpy(h.data(), magic, 4);
  for (int i = 0; i < 4; i++) {
    h[4 + i] = (uint8_t)(pc >> (8 * i));
    h[8 + i] = (uint8_t)(booted >> (8 * i));
    h[12 + i] = (uint8_t)(version >> (8 * i));
  }
  return h;
}

void load_chunk(std::vector<uint8_t> bytes) {
  MemorySaveLoadInfo m;
  memory_sli_init(&m, bytes.data(), bytes.size(), false);
  g_rtl_game_info->load_extra(&m.sli, 10);
  g_rtl_game_info->on_state_loaded(10);
}

TEST(FrameDriverState, ExtraChunkRoundTripsAndRefusesBadInput) {
  for (Driver d : {Driver::kGeneric, Driver::kBeam}) {
    RomRun r("drv_nmi", d);
    r.frames(3);
    auto resume = [d] {
      return d == Driver::kGeneric ? snes_generic_frame_driver_resume_pc() : snes_beam_frame_driver_resume_pc();
    };
    const uint32_t live = resume();
    ASSERT_TRUE(snes_frame_driver_resume_plausible(live)) << name(d);
    // Save: header, latch block, execution record.
    MemorySaveLoadInfo counter;
    memory_sli_init(&counter, nullptr, 0, true);
    g_rtl_game_info->save_extra(&counter.sli);
    std::vector<uint8_t> saved(counter.position);
    MemorySaveLoadInfo w;
    memory_sli_init(&w, saved.data(), saved.size(), true);
    g_rtl_game_info->save_extra(&w.sli);
    ASSERT_GT(saved.size(), 16u + 1060u);
    EXPECT_EQ(memcmp(saved.data(), "XSCK", 4), 0);
    EXPECT_EQ(saved[12], 2);

    // A bad magic and an implausible resume address change nothing.
    load_chunk(state_header("XSCQ", 0x008123, 1, 0));
    EXPECT_EQ(resume(), live) << name(d);
    load_chunk(state_header("XSCK", 0x002100, 1, 0));
    EXPECT_EQ(resume(), live) << name(d);
    load_chunk(state_header("XSCK", 0x00FFEA, 1, 0));
    EXPECT_EQ(resume(), live) << name(d);
    // A version-0 header is taken; the saved chunk restores the address.
    load_chunk(state_header("XSCK", 0x008123, 1, 0));
    EXPECT_EQ(resume(), 0x008123u) << name(d);
    load_chunk(saved);
    EXPECT_EQ(resume(), live) << name(d);
    r.frames(2);
    EXPECT_EQ(r.ram(0x10), 4) << name(d);  // the program goes on counting NMIs
  }
}

TEST(FrameDriverState, PlausibilityRule) {
  struct {
    uint32_t pc;
    bool ok;
  } cases[] = {{0, false},        {0x002100, false}, {0x805FFF, false}, {0x00FFE0, false}, {0x80FFFF, false},
               {0x7E2100, true},  {0x401234, true},  {0x001FFF, true},  {0x00FFDF, true},  {0xC0FFEA, true},
               {0x008000, true},  {0x3F6000, true}};
  for (auto c : cases) EXPECT_EQ(snes_frame_driver_resume_plausible(c.pc), c.ok) << std::hex << c.pc;
}

}  // namespace
