// The machine object: beam timing, interrupts, the $42xx registers and the bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/apu_sync.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"
#include "tests/support/dma_model.h"

namespace {

// Drives one emulated console through its registers and its beam, and compares the results with
// exact clock counts. The beam is a line (262 per frame) and a dot that counts master clocks
// within that line (1364 per line); masterClock is a separate total, which snes_sync_master_clock
// moves together with the beam. Tests program the timers, run the beam until its clocks are spent
// or an IRQ cuts the run short, then read the flags back, some of which clear on read. Hooks, the
// beam hold and the IRQ switch are global, so TearDown puts them back.
class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    wram_.assign(kSnesWramSize, 0);
    snes_ = snes_init(wram_.data());
    ASSERT_NE(snes_, nullptr);
    snes_reset(snes_, 1);
    // The globals must name the same machine as snes_. TearDown clears them before snes_free, so
    // they don't point at freed memory between tests.
    g_snes = snes_;
    g_ppu = snes_->ppu;
  }
  void TearDown() override {
    snes_set_wram_write_log_hook(nullptr);
    snes_set_master_clock_charge_hook(nullptr);
    snes_set_raster_irq_beam_enabled(true);
    snes_beam_hold(0);
    g_interp_apu_driving = 0;
    g_snes = nullptr;
    g_ppu = nullptr;
    snes_free(snes_);
  }
  void wr(uint32_t addr, uint8_t v) { snes_write(snes_, addr, v); }
  uint8_t rd(uint32_t addr) { return snes_read(snes_, addr); }
  // The 9-bit timers go out as low byte, then high bit. NMITIMEN comes last, so an IRQ it turns on
  // starts with complete timers: $10 is H, $20 is V, $30 needs both to match.
  void set_irq(uint16_t htime, uint16_t vtime, uint8_t nmitimen) {
    wr(0x4207, htime & 0xFF);
    wr(0x4208, htime >> 8);
    wr(0x4209, vtime & 0xFF);
    wr(0x420A, vtime >> 8);
    wr(0x4200, nmitimen);
  }

  // The machine works directly on this buffer through the raw pointer given to snes_init, which is
  // why tests can set and check bytes here. It must not be resized while snes_ is in use.
  std::vector<uint8_t> wram_;
  Snes* snes_ = nullptr;
};

TEST_F(Machine, ResetValues) {
  const SnesTiming& t = snes_->timing;
  EXPECT_EQ(t.hTimer, 0x1FF);
  EXPECT_EQ(t.vTimer, 0x1FF);
  EXPECT_EQ(t.multiplyA, 0xFF);
  // $FE01 is $FF * $FF, the product of the reset multiplier inputs.
  EXPECT_EQ(rd(0x4216) | rd(0x4217) << 8, 0xFE01);
  EXPECT_EQ(rd(0x4214) | rd(0x4215) << 8, 0x0101);
  EXPECT_EQ(t.divideA, 0xFFFF);
  EXPECT_EQ(snes_->cpu->sp, 0x0100);
  EXPECT_EQ(snes_->cpu->e, 1);
}

// Each row starts from (0,0), programs the IRQ, then runs the beam once with
// HDMA and IRQs.
struct IrqCase {
  const char* name;
  // HTIME counts in steps of 4 clocks, so 10 means dot 40; VTIME counts whole lines.
  uint16_t htime, vtime;
  uint8_t nmitimen;
  uint32_t clocks;
  // A match ends the run one clock after the matching dot: 5 * 1364 + 40 + 1 = 6861, which leaves
  // the beam on dot 41.
  uint32_t expect_run;
  uint16_t expect_dot, expect_line;
  uint8_t expect_timeup;
  uint32_t expect_missed;
};

TEST_F(Machine, BeamIrqTable) {
  const IrqCase cases[] = {
      {"V+H at HTIME 10 VTIME 5", 10, 5, 0x30, 1000000, 6861, 41, 5, 1, 0},
      {"H only fires on line 0", 10, 0x1FF, 0x10, 1000000, 41, 41, 0, 1, 0},
      {"V only matches at dot 0", 0x1FF, 3, 0x20, 1000000, 3 * 1364 + 1, 1, 3, 1, 0},
      {"HTIME 341 never fires", 341, 0x1FF, 0x10, kSnesClocksPerFrame, kSnesClocksPerFrame, 0, 0, 0, 1},
      {"VTIME 300 never fires", 0, 300, 0x20, kSnesClocksPerFrame, kSnesClocksPerFrame, 0, 0, 0, 1},
      {"no IRQ enabled", 10, 5, 0x00, 6900, 6900, 6900 - 5 * 1364, 5, 0, 0},
  };
  for (const IrqCase& c : cases) {
    SCOPED_TRACE(c.name);
    snes_reset(snes_, 0);
    snes_->timing.irqMissedFrames = 0;  // statistics survive a reset
    snes_->timing.irqRaisedThisFrame = 0;
    set_irq(c.htime, c.vtime, c.nmitimen);
    uint32_t run = snes_advance_beam(snes_, c.clocks, true);
    EXPECT_EQ(run, c.expect_run);
    EXPECT_EQ(snes_->timing.dot, c.expect_dot);
    EXPECT_EQ(snes_->timing.line, c.expect_line);
    EXPECT_EQ(rd(0x4211), c.expect_timeup << 7);
    EXPECT_EQ(rd(0x4211), 0) << "TIMEUP clears on read";
    EXPECT_EQ(snes_->timing.irqMissedFrames, c.expect_missed);
  }
}

TEST_F(Machine, IrqLookAheadAgreesWithBeam) {
  set_irq(10, 5, 0x30);
  uint32_t until = snes_master_clocks_until_irq(snes_);
  EXPECT_EQ(until, 5u * 1364 + 40);
  uint64_t next = 0;
  ASSERT_TRUE(snes_next_irq_master(snes_, 1000, &next));
  EXPECT_EQ(next, 1000u + until);
  // The look-ahead gives the distance to the match dot, while the beam also spends the match clock
  // itself, hence the extra 1.
  EXPECT_EQ(snes_advance_beam(snes_, until + 1, true), until + 1);
  EXPECT_EQ(snes_->timing.timeUp, 1);
  EXPECT_EQ(snes_master_clocks_until_irq(snes_), 0u) << "TIMEUP pending";

  // H only with the beam on the match dot: a whole line.
  snes_reset(snes_, 0);
  set_irq(10, 0, 0x10);
  // Exactly 40 clocks put the beam on dot 40 itself. The look-ahead doesn't count the dot the beam
  // is on, so the next match is one line away.
  snes_advance_beam(snes_, 40, false);
  EXPECT_EQ(snes_master_clocks_until_irq(snes_), 1364u);
  // V only after reset (HTIME $1FF) still matches at dot 0.
  snes_reset(snes_, 0);
  // $1FF * 4 lies beyond the line, but HTIME plays no part while only the V-IRQ is on.
  set_irq(0x1FF, 7, 0x20);
  EXPECT_EQ(snes_master_clocks_until_irq(snes_), 7u * 1364);
  ASSERT_TRUE(snes_next_irq_master(snes_, 0, &next));
  EXPECT_EQ(next, 7u * 1364);
  // H-IRQ with HTIME beyond the line never matches.
  set_irq(341, 7, 0x30);
  EXPECT_FALSE(snes_next_irq_master(snes_, 0, &next));
  // Zero stands both for a pending TIMEUP and for a match that never comes. Only the bool of
  // snes_next_irq_master tells a caller that there is none.
  EXPECT_EQ(snes_master_clocks_until_irq(snes_), 0u);
}

TEST_F(Machine, ClocksUntilLine) {
  EXPECT_EQ(snes_master_clocks_until_line(snes_, 0), 0u);
  EXPECT_EQ(snes_master_clocks_until_line(snes_, 225), 225u * 1364);
  // Valid lines are 0 to 261; a line outside the frame gives 0 rather than a distance.
  EXPECT_EQ(snes_master_clocks_until_line(snes_, 262), 0u);
  snes_advance_beam(snes_, 100, false);
  // Once the beam has left dot 0, the current line means its start in the next frame: 357368 - 100
  // clocks.
  EXPECT_EQ(snes_master_clocks_until_line(snes_, 0), 262u * 1364 - 100);
}

TEST_F(Machine, VblankNmiFlagAndFrameWrap) {
  snes_advance_beam(snes_, 225 * 1364, true);
  EXPECT_EQ(snes_->timing.line, 225);
  EXPECT_EQ(snes_->timing.inVblank, 1);
  EXPECT_EQ(snes_->nmiFlag, 1);
  // 37 lines remain from 225 to the end of the frame. Stopping one clock short shows that the flag
  // lasts up to the wrap itself.
  snes_advance_beam(snes_, 37 * 1364 - 1, true);
  EXPECT_EQ(snes_->timing.line, 261);
  EXPECT_EQ(snes_->nmiFlag, 1) << "stays set through vblank";
  snes_advance_beam(snes_, 1, true);
  EXPECT_EQ(snes_->timing.line, 0);
  EXPECT_EQ(snes_->timing.inVblank, 0);
  EXPECT_EQ(snes_->nmiFlag, 0) << "the frame wrap clears it";
  snes_advance_beam(snes_, 225 * 1364, true);
  // Bit 7 is the NMI flag; the low bits hold the constant 2.
  EXPECT_EQ(rd(0x4210), 0x82);
  EXPECT_EQ(rd(0x4210), 0x02) << "the read clears it";
  snes_->timing.nmiInProgress = 1;
  EXPECT_EQ(rd(0x4210), 0x82) << "an NMI handler in progress reports bit 7";
  EXPECT_EQ(snes_->timing.nmiInProgress, 0);
}

// Bits that no register drives read as the data bus: the last byte on it, for
// BIT $4210 the address high byte $42. snes_readReg reads them as 0.
TEST_F(Machine, UndrivenRegisterBitsReadTheBus) {
  // Each expected byte is the driven bits plus the bus bits in the gaps. For $4210 with $42 on the
  // bus, $82 | ($42 & $70) = $C2; for $4017 with $A0, $1C | ($A0 & $E0) = $BC.
  struct Case {
    const char* what;
    uint16_t addr;
    uint8_t open_bus;
    void (*setup)(Snes*);
    uint8_t expect, expect_plain;
  } cases[] = {
      {"$4210 with the NMI flag: bits 4-6 from the bus", 0x4210, 0x42, [](Snes* s) { s->nmiFlag = 1; }, 0xC2, 0x82},
      {"$4210 without it", 0x4210, 0xFF, [](Snes*) {}, 0x72, 0x02},
      {"$4211 with TIMEUP: bits 0-6 from the bus", 0x4211, 0x42, [](Snes* s) { s->timing.timeUp = 1; }, 0xC2, 0x80},
      {"$4212 in vblank: bits 1-5 from the bus", 0x4212, 0xFF, [](Snes* s) { s->timing.line = 230; }, 0xBE, 0x80},
      {"$4016: bits 2-7 from the bus", 0x4016, 0xFF, [](Snes*) {}, 0xFC, 0x00},
      {"$4017: bits 2-4 high, 5-7 from the bus", 0x4017, 0xA0, [](Snes*) {}, 0xBC, 0x1C},
      {"write-only $4200 reads the bus", 0x4200, 0x5A, [](Snes*) {}, 0x5A, 0x00},
      {"$4214 drives every bit", 0x4214, 0xFF, [](Snes*) {}, 0x01, 0x01},
  };
  for (const Case& c : cases) {
    snes_reset(snes_, 1);
    c.setup(snes_);
    EXPECT_EQ(snes_read_reg_open_bus(snes_, c.addr, c.open_bus), c.expect) << c.what;
    // The first read may have cleared the flag under test, so the plain read needs a fresh reset
    // and setup.
    snes_reset(snes_, 1);
    c.setup(snes_);
    EXPECT_EQ(snes_readReg(snes_, c.addr), c.expect_plain) << c.what;
  }
}

TEST_F(Machine, MultiplyDivide) {
  struct {
    uint16_t dividend;
    uint8_t divisor;
    uint16_t quotient, remainder;
  } cases[] = {{0x1234, 0, 0xFFFF, 0x1234}, {0x1234, 0x10, 0x0123, 0x0004}, {0xFFFF, 0xFF, 0x0101, 0}, {5, 7, 0, 5}};
  for (auto& c : cases) {
    wr(0x4204, c.dividend & 0xFF);
    wr(0x4205, c.dividend >> 8);
    // Both dividend bytes must be in place before the divisor, because the write to $4206 starts
    // the division.
    wr(0x4206, c.divisor);
    EXPECT_EQ(rd(0x4214) | rd(0x4215) << 8, c.quotient) << c.dividend << "/" << int(c.divisor);
    EXPECT_EQ(rd(0x4216) | rd(0x4217) << 8, c.remainder) << c.dividend << "/" << int(c.divisor);
  }
  wr(0x4202, 0xFF);
  wr(0x4203, 0xFF);
  EXPECT_EQ(rd(0x4216) | rd(0x4217) << 8, 0xFE01);
  EXPECT_EQ(rd(0x4214) | rd(0x4215) << 8, 0x00FF) << "a multiply leaves the multiplier in the quotient";
}

// Each read of $4212 moves the beam 64 clocks and then samples it, so a polling loop gets to
// vblank without any other clock source. 4795 reads reach clock 306880, still short of 225 * 1364
// = 306900; read 4796 passes it.
TEST_F(Machine, HvbjoyPollAdvancesBeamNotClock) {
  snes_->masterClock = 5000;
  int reads = 0;
  int first_hblank = 0;
  uint8_t v = 0;
  do {
    v = rd(0x4212);
    reads++;
    if (!first_hblank && (v & 0x40)) first_hblank = reads;
  } while (!(v & 0x80) && reads < 10000);
  EXPECT_EQ(first_hblank, 16) << "dot 1024 after 16 reads of 64 clocks";
  EXPECT_EQ(reads, 4796) << "line 225 after ceil(225*1364/64) reads";
  EXPECT_EQ(snes_->masterClock, 5000u);

  // An interpreter run that drives the APU leaves the beam where it is.
  g_interp_apu_driving = 1;
  uint16_t dot = snes_->timing.dot;
  rd(0x4212);
  EXPECT_EQ(snes_->timing.dot, dot);
}

TEST_F(Machine, AutoJoypadBusyFor4224Clocks) {
  wr(0x4200, 0x01);
  snes_advance_beam(snes_, 225 * 1364, true);
  ASSERT_EQ(snes_->timing.line, 225);
  ASSERT_EQ(snes_->timing.dot, 0);
  for (int i = 1; i <= 65; i++) ASSERT_EQ(rd(0x4212) & 1, 1) << "read " << i;
  EXPECT_EQ(rd(0x4212) & 1, 0) << "4224 clocks = 66 reads";
}

TEST_F(Machine, SyncMasterClock) {
  snes_->masterClock = 1000;
  snes_sync_master_clock(snes_, 1000 + 3 * 1364 + 7);
  EXPECT_EQ(snes_->masterClock, 1000u + 3 * 1364 + 7);
  EXPECT_EQ(snes_->timing.line, 3);
  EXPECT_EQ(snes_->timing.dot, 7);
  // To the past: only the count changes.
  snes_sync_master_clock(snes_, 10);
  EXPECT_EQ(snes_->masterClock, 10u);
  EXPECT_EQ(snes_->timing.line, 3);
  EXPECT_EQ(snes_->timing.dot, 7);
  // Held: nothing moves.
  snes_beam_hold(1);
  snes_sync_master_clock(snes_, 100000);
  EXPECT_EQ(snes_->masterClock, 10u);
  snes_beam_hold(0);
  // An IRQ stops the sync short of its target.
  set_irq(10, 5, 0x30);
  snes_sync_master_clock(snes_, 10 + kSnesClocksPerFrame);
  EXPECT_EQ(snes_->timing.line, 5);
  EXPECT_EQ(snes_->timing.dot, 41);
  EXPECT_LT(snes_->masterClock, 10u + kSnesClocksPerFrame);
}

TEST_F(Machine, RasterIrqSwitchAffectsBeam) {
  set_irq(10, 5, 0x30);
  snes_set_raster_irq_beam_enabled(false);
  // 10000 clocks run past the match at 6860, so the full count shows that the switch suppresses
  // both the stop and the TIMEUP flag.
  EXPECT_EQ(snes_advance_beam(snes_, 10000, true), 10000u);
  EXPECT_EQ(snes_->timing.timeUp, 0);
}

TEST_F(Machine, GeneralDmaCost) {
  std::vector<uint64_t> charged;
  struct Case {
    uint8_t mdmaen;
    uint16_t size0, size1;
    uint64_t cost;
  } cases[] = {{0x00, 0, 0, 12}, {0x01, 0, 0, 12 + 8 + 524288}, {0x03, 1, 0x10, 12 + 16 + 8 + 128}};
  for (const Case& c : cases) {
    snes_->dma->channel[0].size = c.size0;
    snes_->dma->channel[1].size = c.size1;
    snes_->masterClock = 0;
    // Taken before the write, since the refresh added by dma_span depends on where in the frame
    // the transfer starts.
    const long at = snes_->timing.line * 1364L + snes_->timing.dot;
    wr(0x420B, c.mdmaen);
    // The cost, and the DRAM refresh of the lines the transfer runs through.
    const uint64_t want = (uint64_t)vtest::dma_span(at, (long)c.cost);
    EXPECT_EQ(snes_->masterClock, want) << "MDMAEN " << int(c.mdmaen);
  }
  // Static because a lambda converted to a plain function pointer can't capture locals. The value
  // outlives the test, so it is zeroed by hand.
  static uint64_t s_hooked;
  s_hooked = 0;
  snes_set_master_clock_charge_hook([](Snes*, uint64_t clocks) { s_hooked += clocks; });
  snes_->masterClock = 0;
  snes_->dma->channel[0].size = 0;
  const long at = snes_->timing.line * 1364L + snes_->timing.dot;
  wr(0x420B, 0x01);
  EXPECT_EQ(s_hooked, (uint64_t)vtest::dma_span(at, 12 + 8 + 524288));
  EXPECT_EQ(snes_->masterClock, 0u) << "the hook takes over the charge";
}

TEST_F(Machine, WramPortAndMirrors) {
  wram_[0x1FFFF] = 0xAB;
  wram_[0x00000] = 0xCD;
  // The three address bytes form $1FFFF, the last byte of WRAM, and each access to $2180 then
  // steps the address by one.
  wr(0x2181, 0xFF);
  wr(0x2182, 0xFF);
  wr(0x2183, 0x01);
  EXPECT_EQ(rd(0x2180), 0xAB);
  EXPECT_EQ(rd(0x2180), 0xCD) << "port wraps from $1FFFF to 0";
  EXPECT_EQ(snes_->ramAdr, 1u);
  for (uint32_t a = 0x2181; a <= 0x21FF; a++) ASSERT_EQ(rd(a), 0) << std::hex << a;

  static std::vector<std::string> s_tags;
  s_tags.clear();
  snes_set_wram_write_log_hook([](uint32_t, uint8_t, const char* tag) { s_tags.push_back(tag); });
  wr(0x7E1234, 0x11);
  wr(0x801FFF, 0x22);
  wr(0x2180, 0x33);
  EXPECT_EQ(wram_[0x1234], 0x11);
  EXPECT_EQ(wram_[0x1FFF], 0x22);
  // The two earlier port reads left the address at 1, and reading $2181-$21FF did not move it.
  EXPECT_EQ(wram_[1], 0x33);
  // Bank $7F is the upper 64 KiB of WRAM, so its offsets start at $10000 in the buffer.
  EXPECT_EQ(rd(0x7F0000 | 0x1234), wram_[0x11234]);
  EXPECT_EQ(rd(0x001234), 0x11) << "the low 8 KiB mirror";
  EXPECT_EQ(rd(0x002000), 0) << "$2000 is cartridge space, empty here";
  EXPECT_EQ(rd(0x000FFF), rd(0x7E0FFF));
  // The inner parentheses keep the commas in the braces from splitting the macro's arguments. The
  // tags also fix the route of each write: direct bank, low mirror, then port.
  EXPECT_EQ((std::vector<std::string>{"snes_write", "snes_write_mirror", "wmdata"}), s_tags);
}

TEST(CpuRecord, FlagsAndReset) {
  Cpu* cpu = cpu_init();
  cpu_reset(cpu);
  EXPECT_EQ(cpu_getFlags(cpu), 0x34);
  cpu->sp = 0x1FF3;
  cpu->x = 0x1234;
  // In emulation mode the flags can't clear m and x: both are forced to 1, the stack goes back to
  // page 1 ($1FF3 becomes $01F3) and X loses its high byte.
  cpu_setFlags(cpu, 0x00);
  EXPECT_EQ(cpu->xf, 1);
  EXPECT_EQ(cpu->mf, 1);
  EXPECT_EQ(cpu->sp, 0x01F3);
  EXPECT_EQ(cpu->x, 0x34);
  cpu->e = 0;
  cpu->x = 0x1234;
  cpu_setFlags(cpu, 0xCF);
  EXPECT_EQ(cpu_getFlags(cpu), 0xCF);
  EXPECT_EQ(cpu->x, 0x1234) << "native mode with x clear keeps 16-bit index";
  // Setting x in native mode also cuts the index to 8 bits, and the high byte is lost.
  cpu_setFlags(cpu, 0x10);
  EXPECT_EQ(cpu->x, 0x34);
  cpu_free(cpu);
}

TEST(SwapInputBits, Reverses16Bits) {
  // Bit n moves to bit 15 - n, so bits 4-7 land in 8-11. $8421 is its own mirror image.
  EXPECT_EQ(SwapInputBits(0x0001), 0x8000);
  EXPECT_EQ(SwapInputBits(0x00F0), 0x0F00);
  EXPECT_EQ(SwapInputBits(0x8421), 0x8421);
}

}  // namespace

namespace {

// A smaller fixture: its tests pass snes_ explicitly and install no hooks, so g_ppu is the only
// global to set and clear.
class MachineStats : public ::testing::Test {
 protected:
  void SetUp() override {
    wram_.assign(kSnesWramSize, 0);
    snes_ = snes_init(wram_.data());
    snes_reset(snes_, 1);
    g_ppu = snes_->ppu;
  }
  void TearDown() override {
    g_ppu = nullptr;
    snes_free(snes_);
  }
  std::vector<uint8_t> wram_;
  Snes* snes_ = nullptr;
};

TEST_F(MachineStats, LateMatchAndLateVtimeWrite) {
  // The H-IRQ is enabled while the beam is already past dot 40 of line 3.
  snes_advance_beam(snes_, 3 * 1364 + 500, false);
  snes_write(snes_, 0x4207, 10);
  snes_write(snes_, 0x4208, 0);
  snes_write(snes_, 0x4200, 0x10);
  EXPECT_EQ(snes_advance_beam(snes_, 100000, true), 864u + 41);
  const SnesTiming& t = snes_->timing;
  EXPECT_EQ(t.irqLateCount, 1u);
  // The key packs the match dot, HTIME * 4, in the low half and the line in the high half. The
  // distance 460 is the beam's dot 500 minus 40.
  EXPECT_EQ(t.irqLateKey, 40u | 3u << 16);
  EXPECT_EQ(t.irqLateLine, 3);
  EXPECT_EQ(t.irqLateDistance, 460);
  EXPECT_EQ(t.line, 4);
  EXPECT_EQ(t.dot, 41);

  // Disabling both IRQs drops a pending TIMEUP.
  snes_write(snes_, 0x4200, 0x00);
  EXPECT_EQ(t.timeUp, 0);

  // A VTIME written behind the beam while the V-IRQ is on.
  snes_write(snes_, 0x4200, 0x20);
  snes_write(snes_, 0x420A, 0);  // VTIME $0FF: still ahead
  EXPECT_EQ(t.vtimeLateWrites, 0u);
  snes_write(snes_, 0x4209, 2);
  EXPECT_EQ(t.vtimeLateWrites, 1u);
  EXPECT_EQ(t.vtimeLateValue, 2);
  EXPECT_EQ(t.vtimeLateLine, 4);
}

TEST_F(MachineStats, CatchupApuClampsOwedCycles) {
  uint64_t calls0, cycles0, calls1, cycles1;
  // The counters run on across calls and tests, so only differences from this starting point mean
  // anything.
  snes_catchup_stats(&calls0, &cycles0);
  struct {
    double owed, left;
    uint64_t ran;
  } cases[] = {{2.5, 0.5, 2}, {20000.7, 0, 10000}, {-3, 0, 0}, {0, 0, 0}};
  for (auto& c : cases) {
    snes_->timing.apuCyclesOwed = c.owed;
    snes_catchupApu(snes_);
    snes_catchup_stats(&calls1, nullptr);
    snes_catchup_stats(nullptr, &cycles1);
    EXPECT_EQ(calls1, calls0 + 1) << c.owed;
    EXPECT_EQ(cycles1, cycles0 + c.ran) << c.owed;
    EXPECT_DOUBLE_EQ(snes_->timing.apuCyclesOwed, c.left) << c.owed;
    calls0 = calls1;
    cycles0 = cycles1;
  }
}

}  // namespace

// Syncing the beam takes a step that stays inside one segment of a line and
// meets no event in one move; from any beam state, with or without H/V IRQs,
// the auto-joypad read and HDMA on the beam, it must land where the walk of
// snes_advance_beam would.
TEST_F(Machine, SyncMasterClockMatchesTheBeamWalk) {
  std::vector<uint8_t> wram2(kSnesWramSize);
  Snes* other = snes_init(wram2.data());
  ASSERT_NE(other, nullptr);
  snes_reset(other, 1);
  // A fixed seed makes a failing round number reproducible.
  uint32_t seed = 51;
  auto next = [&seed](uint32_t n) {
    // The low bits of such a generator repeat quickly, so the lowest 8 are dropped before the
    // modulo.
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 20000; round++) {
    SnesTiming& t = snes_->timing;
    t.dot = (uint16_t)next(kSnesDotsPerLine);
    t.line = (uint16_t)next(kSnesLinesPerFrame);
    // Puts a quarter of the rounds 1 to 3 clocks before hblank, so that short steps cross that
    // border often.
    if (next(4) == 0) t.dot = (uint16_t)(kSnesHblankDot - 1 - next(3));
    t.hIrqEnabled = (uint8_t)next(2);
    t.vIrqEnabled = (uint8_t)next(2);
    t.hTimer = (uint16_t)next(341);
    t.vTimer = (uint16_t)next(262);
    // A random VTIME would rarely be on the beam's line, so a third of the rounds force it there.
    if (next(3) == 0) t.vTimer = t.line;
    t.timeUp = 0;
    t.irqRaisedThisFrame = (uint8_t)next(2);
    // A third of the rounds start with the key this line's late match would get, as if that match
    // had already been recorded.
    t.irqLateKey = next(3) ? 0 : ((uint32_t)t.hTimer * 4 | (uint32_t)t.line << 16);
    t.autoJoyEnabled = (uint8_t)next(2);
    t.autoJoyBusy = (uint16_t)next(5000);
    if (next(8) == 0) {
      t.line = 225;
      t.dot = 0;
    }
    t.hdmaOffBeam = (uint8_t)next(2);
    // Must follow the final choice of line, or the round would start from a state that contradicts
    // itself.
    t.inVblank = t.line > kSnesLastVisibleLine;
    snes_->masterClock = 1000000 + next(1000);
    snes_set_raster_irq_beam_enabled(next(5) != 0);
    // Copied only after every field is set. nmiFlag and masterClock live outside SnesTiming, so
    // they are copied and compared on their own.
    other->timing = t;
    other->masterClock = snes_->masterClock;
    other->nmiFlag = snes_->nmiFlag;
    const uint64_t target = snes_->masterClock + next(3000);

    snes_sync_master_clock(snes_, target);
    while (other->masterClock < target) {
      const uint64_t diff = target - other->masterClock;
      const uint32_t piece = diff > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)diff;
      const uint32_t run = snes_advance_beam(other, piece, true);
      other->masterClock += run;
      // A run shorter than asked means an IRQ stopped the beam, and the sync under test stops
      // there too.
      if (run < piece) break;
    }
    ASSERT_EQ(snes_->masterClock, other->masterClock) << "round " << round;
    // Comparing raw bytes also covers fields later added to SnesTiming.
    ASSERT_EQ(0, memcmp(&snes_->timing, &other->timing, sizeof(SnesTiming))) << "round " << round;
    ASSERT_EQ(snes_->nmiFlag, other->nmiFlag) << "round " << round;
  }
  snes_set_raster_irq_beam_enabled(true);
  snes_free(other);
}
