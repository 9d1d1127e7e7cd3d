// The SA-1 on its own: start-up and reset hold, the two memory protections from
// both processors, the arithmetic unit, the bit reader, the bitmap view, DMA,
// the timer against a clock-by-clock model, interrupts and messages, the ROM map
// and vector substitution, the observer, and the chip's stream part.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "snes/sa1.h"
#include "tests/snes/sa1_fixture.h"

namespace {

using sa1test::Chip;

// --- Start-up ----------------------------------------------------------------

TEST(Sa1, HeldInResetOnlyTheClockAndTimerMove) {
  Chip c;
  EXPECT_EQ(c.s->regs.sa1_reset_hold, 1);
  const uint16_t pc = c.s->cpu->PC;
  sa1_sync(c.s, 1001);
  EXPECT_EQ(sa1_master_clock(c.s), 1002u);  // the first even value at or past the target
  EXPECT_EQ(c.s->timer_h, 1002u);
  EXPECT_EQ(sa1_instructions_executed(c.s), 0u);
  EXPECT_EQ(c.s->cpu->PC, pc);
}

TEST(Sa1, StartsAtItsResetVectorAndNeedsI_RamEnablesToWrite) {
  Chip c;
  // LDA #$11 / STA $0010 / LDA #$FF / STA $222A / LDA #$42 / STA $0011 / BRA *
  c.code(0x8100, {0xA9, 0x11, 0x8D, 0x10, 0x00, 0xA9, 0xFF, 0x8D, 0x2A, 0x22, 0xA9, 0x42, 0x8D, 0x11, 0x00, 0x80,
                  0xFE});
  c.start(0x8100);
  EXPECT_EQ(c.s->cpu->PC, 0x8100);
  EXPECT_EQ(c.s->cpu->PB, 0);
  EXPECT_EQ(c.s->cpu->DB, 0);
  c.run(2000);
  EXPECT_EQ(c.s->iram[0x10], 0x00);  // written before $222A allowed it
  EXPECT_EQ(c.s->iram[0x11], 0x42);
  EXPECT_GT(sa1_instructions_executed(c.s), 6u);
  // The main CPU sees the SA-1's I-RAM at $3000.
  EXPECT_EQ(c.cpu_r(0x3011), 0x42);
  // $2200 with bit 5 clear again, while running, does not reset it.
  const uint16_t pc = c.s->cpu->PC;
  c.cpu_w(0x2200, 0x00);
  EXPECT_EQ(c.s->cpu->PC, pc);
  EXPECT_EQ(c.s->regs.sa1_iram_write, 0xFF);
}

TEST(Sa1, HaltStopsAndResumesWithoutReset) {
  Chip c;
  // LDA #$FF / STA $222A / loop: INC $0000 / BRA loop
  c.code(0x8000, {0xA9, 0xFF, 0x8D, 0x2A, 0x22, 0xEE, 0x00, 0x00, 0x80, 0xFB});
  c.start(0x8000);
  c.run(5000);
  const uint8_t before = c.s->iram[0];
  EXPECT_GT(before, 0);
  c.cpu_w(0x2200, 0x40);  // halt
  c.run(5000);
  EXPECT_EQ(c.s->iram[0], before);
  c.cpu_w(0x2200, 0x00);
  c.run(5000);
  EXPECT_NE(c.s->iram[0], before);
}

// --- Protections -------------------------------------------------------------

TEST(Sa1, IramWriteEnablesPerBlockFromBothProcessors) {
  struct Case {
    bool main_cpu;
    uint8_t enables;
    uint16_t address;  // main CPU: $3000-$37FF; SA-1: $0000-$07FF or $3000-$37FF
    bool written;
  };
  const Case cases[] = {
      {true, 0x00, 0x3000, false}, {true, 0x01, 0x3000, true},  {true, 0x01, 0x3100, false},
      {true, 0x80, 0x37FF, true},  {true, 0x7F, 0x3700, false}, {false, 0x00, 0x0000, false},
      {false, 0x02, 0x0100, true}, {false, 0x02, 0x3100, true}, {false, 0x02, 0x0000, false},
      {false, 0x80, 0x07FF, true}, {false, 0xFE, 0x3000, false},
  };
  for (const Case& k : cases) {
    Chip c;
    if (k.main_cpu) {
      c.cpu_w(0x2229, k.enables);
      c.cpu_w(k.address, 0x5A);
    } else {
      c.w(0x222A, k.enables);
      c.w(k.address, 0x5A);
    }
    EXPECT_EQ(c.s->iram[k.address & 0x7FF] == 0x5A, k.written)
        << (k.main_cpu ? "main CPU" : "SA-1") << " enables $" << std::hex << (int)k.enables << " at $" << k.address;
  }
}

TEST(Sa1, BwramProtectionFromBothProcessorsAndTheDma) {
  enum Who { kMainWindow, kMainBank, kSa1Window, kSa1Bank, kSa1Bitmap, kDma };
  struct Case {
    uint8_t main_enable, sa1_enable, protect;
    uint32_t offset;
    bool written;
  };
  const Case cases[] = {
      {0x00, 0x00, 15, 0x00000, false}, {0x00, 0x00, 15, 0x1FF00, false}, {0x00, 0x00, 0, 0x000FF, false},
      {0x00, 0x00, 0, 0x00100, true},   {0x00, 0x00, 2, 0x003FF, false},  {0x00, 0x00, 2, 0x00400, true},
      {0x80, 0x00, 15, 0x00000, true},  {0x00, 0x80, 15, 0x00010, true},  {0x00, 0x00, 0, 0x40010, false},
  };
  for (const Case& k : cases) {
    for (int who = kMainWindow; who <= kDma; who++) {
      Chip c(0x80000);
      c.cpu_w(0x2226, k.main_enable);
      c.w(0x2227, k.sa1_enable);
      c.cpu_w(0x2228, k.protect);
      const uint32_t off = k.offset;
      uint32_t byte = off;
      switch (who) {
        case kMainWindow:
          c.cpu_w(0x2224, (uint8_t)(off >> 13));
          c.cpu_w((uint16_t)(0x6000 | (off & 0x1FFF)), 0x5A);
          break;
        case kMainBank:
          if (off >= 0x100000) continue;
          c.cpu_w((uint16_t)off, 0x5A, (uint8_t)(0x40 | (off >> 16)));
          break;
        case kSa1Window:
          c.w(0x2225, (uint8_t)(off >> 13));
          c.w(0x6000 | (off & 0x1FFF), 0x5A);
          break;
        case kSa1Bank: c.w(0x400000 + off, 0x5A); break;
        case kSa1Bitmap:
          // 4 bits per pixel: pixel 2 * off is the low nibble of byte off.
          c.w(0x600000 + 2 * off, 0x0A);
          break;
        case kDma:
          c.s->iram[0] = 0x5A;
          c.w(0x2230, 0x86);  // enable, destination BW-RAM, source I-RAM
          c.w(0x2238, 1);
          c.w(0x2239, 0);
          for (int i = 0; i < 3; i++) c.w((uint32_t)(0x2232 + i), 0);
          c.w(0x2235, (uint8_t)off);
          c.w(0x2236, (uint8_t)(off >> 8));
          c.w(0x2237, (uint8_t)(off >> 16));
          break;
      }
      const uint8_t want = who == kSa1Bitmap ? 0x0A : 0x5A;
      EXPECT_EQ(c.bwram[byte % c.bwram.size()] == want, k.written)
          << "writer " << who << " offset $" << std::hex << off << " protect " << std::dec << (int)k.protect;
    }
  }
}

// --- Arithmetic --------------------------------------------------------------

TEST(Sa1, ArithmeticUnit) {
  struct Case {
    const char* what;
    uint8_t mode;  // $2250
    int16_t a;
    uint16_t b;
    uint8_t result[5];
    uint8_t overflow;
  };
  const Case cases[] = {
      {"divide -7 / 2", 1, -7, 2, {0xFC, 0xFF, 0x01, 0x00, 0x00}, 0},
      {"divide 100 / 7", 1, 100, 7, {0x0E, 0x00, 0x02, 0x00, 0x00}, 0},
      {"divide -1 / 65535", 1, -1, 0xFFFF, {0xFF, 0xFF, 0xFE, 0xFF, 0x00}, 0},
      {"divide by zero", 1, 1234, 0, {0, 0, 0, 0, 0}, 0},
      {"multiply -3 * 5", 0, -3, 5, {0xF1, 0xFF, 0xFF, 0xFF, 0x00}, 0},
      {"multiply -3 * -5", 0, -3, (uint16_t)-5, {0x0F, 0x00, 0x00, 0x00, 0x00}, 0},
      {"multiply 3 * -5", 0, 3, (uint16_t)-5, {0xF1, 0xFF, 0xFF, 0xFF, 0x00}, 0},
      {"multiply -32768 * -32768", 0, -32768, 0x8000, {0x00, 0x00, 0x00, 0x40, 0x00}, 0},
      {"accumulate -1 * 1 from clear", 2, -1, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1},
      {"accumulate 1000 * 1000 from clear", 2, 1000, 1000, {0x40, 0x42, 0x0F, 0x00, 0x00}, 0},
  };
  for (const Case& k : cases) {
    Chip c;
    c.w(0x2250, k.mode);
    c.w(0x2251, (uint8_t)k.a);
    c.w(0x2252, (uint8_t)((uint16_t)k.a >> 8));
    c.w(0x2253, (uint8_t)k.b);
    c.w(0x2254, (uint8_t)(k.b >> 8));
    for (int i = 0; i < 5; i++) EXPECT_EQ(c.r((uint32_t)(0x2306 + i)), k.result[i]) << k.what << " byte " << i;
    EXPECT_EQ(c.r(0x230B), k.overflow << 7) << k.what;
    EXPECT_EQ(c.s->regs.math_b, 0) << k.what;
    if (k.mode == 1) {
      EXPECT_EQ(c.s->regs.math_a, 0) << k.what;
    }
  }
}

TEST(Sa1, AccumulateSumsAndClearsOnModeWrite) {
  Chip c;
  c.w(0x2250, 2);
  for (int i = 0; i < 3; i++) {
    c.w(0x2251, 0xE8);  // 1000
    c.w(0x2252, 0x03);
    c.w(0x2253, 0xE8);
    c.w(0x2254, 0x03);
  }
  EXPECT_EQ(c.s->regs.math_result, 3000000u);
  EXPECT_EQ(c.r(0x230B), 0);
  c.w(0x2250, 2);  // accumulate mode again: the sum starts over
  EXPECT_EQ(c.s->regs.math_result, 0u);
}

// --- Variable-length reader --------------------------------------------------

TEST(Sa1, VariableLengthReader) {
  Chip c;
  c.w(0x222A, 0xFF);
  c.w(0x0000, 0x34);
  c.w(0x0001, 0x12);
  c.w(0x0002, 0x56);
  c.w(0x0003, 0x9A);
  c.w(0x2259, 0x00);
  c.w(0x225A, 0x00);
  c.w(0x225B, 0x00);
  c.w(0x2258, 0x80);  // width 16, advance on $230D
  EXPECT_EQ(c.r(0x230C), 0x34);
  EXPECT_EQ(c.r(0x230D), 0x12);
  EXPECT_EQ(c.s->regs.vbit_addr, 2u);
  EXPECT_EQ(c.s->regs.vbit_pos, 0);
  // Width 4 without the advance mode: the $2258 write itself moves the reader.
  c.w(0x225B, 0x00);  // restarts at bit 0 of the byte at $000002
  c.w(0x2258, 0x04);
  EXPECT_EQ(c.s->regs.vbit_pos, 4);
  EXPECT_EQ(c.r(0x230C), 0xA5);  // $9A56 >> 4
  EXPECT_EQ(c.r(0x230D), 0x09);
  EXPECT_EQ(c.s->regs.vbit_addr, 2u);  // reads do not move it in this mode
  c.w(0x2258, 0x0C);  // 4 + 12 bits: two bytes on, position 0
  EXPECT_EQ(c.s->regs.vbit_addr, 4u);
  EXPECT_EQ(c.s->regs.vbit_pos, 0);
  // ROM through the bank registers: $00:8000 is ROM offset 0.
  c.w(0x2259, 0x00);
  c.w(0x225A, 0x80);
  c.w(0x225B, 0x00);
  EXPECT_EQ(c.r(0x230C), c.rom[0]);
  EXPECT_EQ(c.r(0x230D), c.rom[1]);
}

// --- Bitmap view --------------------------------------------------------------

TEST(Sa1, BitmapViewWritesOnlyThePixel) {
  Chip c;
  c.w(0x2227, 0x80);
  c.bwram[0] = 0x12;
  c.w(0x600001, 0x0A);
  EXPECT_EQ(c.bwram[0], 0xA2);
  EXPECT_EQ(c.r(0x600000), 0x02);
  EXPECT_EQ(c.r(0x600001), 0x0A);
  // The $6000 window shows the same view when $2225 bit 7 is set.
  c.w(0x2225, 0x80);
  EXPECT_EQ(c.r(0x6001), 0x0A);
  c.w(0x6000, 0x0F);
  EXPECT_EQ(c.bwram[0], 0xAF);
  // 2 bits per pixel: pixel 6 is bits 4-5 of byte 1.
  c.w(0x223F, 0x80);
  c.bwram[1] = 0xFF;
  c.w(0x600006, 0x00);
  EXPECT_EQ(c.bwram[1], 0xCF);
  EXPECT_EQ(c.r(0x600007), 0x03);
}

// --- DMA ----------------------------------------------------------------------

TEST(Sa1, NormalDmaCountZeroMoves65536Bytes) {
  Chip c(0x20000);
  for (int i = 0; i < kSa1IramSize; i++) c.s->iram[i] = (uint8_t)(i ^ (i >> 8));
  c.w(0x2227, 0x80);
  c.w(0x2230, 0x86);  // enable, to BW-RAM, from I-RAM
  c.w(0x2238, 0);
  c.w(0x2239, 0);
  for (int i = 0; i < 3; i++) c.w((uint32_t)(0x2232 + i), 0);
  c.w(0x2235, 0);
  c.w(0x2236, 0);
  c.w(0x2237, 0);
  for (uint32_t i = 0; i < 0x10000; i += 997) ASSERT_EQ(c.bwram[i], c.s->iram[i & 0x7FF]) << i;
  EXPECT_EQ(c.bwram[0xFFFF], c.s->iram[0x7FF]);
  EXPECT_EQ(c.bwram[0x10000], 0);  // exactly 65,536 bytes
  EXPECT_EQ(c.s->regs.dma_count, 0);
  EXPECT_EQ(c.r(0x2301) & 0x20, 0x20);  // DMA-end flag
  EXPECT_EQ(c.s->wait_cycles, 2u * 0x10000);
}

TEST(Sa1, DmaFromRomToIramAndWithoutBwram) {
  Chip c(0);
  c.w(0x2230, 0x80);  // enable, to I-RAM, from ROM
  c.w(0x2238, 0x10);
  c.w(0x2239, 0);
  c.w(0x2232, 0x00);
  c.w(0x2233, 0x90);
  c.w(0x2234, 0x00);
  c.w(0x2235, 0x00);
  c.w(0x2236, 0x01);  // destination $0100: the write starts it
  for (int i = 0; i < 16; i++) EXPECT_EQ(c.s->iram[0x100 + i], c.rom[0x1000 + i]) << i;
  EXPECT_EQ(c.s->wait_cycles, 16u);
  // With no BW-RAM the BW-RAM source and destination are the open bus and nothing.
  c.w(0x2230, 0x85);  // to BW-RAM from BW-RAM
  c.w(0x2237, 0x00);
  c.w(0x2230, 0x81);  // to I-RAM from BW-RAM
  c.w(0x2236, 0x02);
  EXPECT_EQ(c.r(0x6000), c.s->bus_latch);
}

// --- Timer --------------------------------------------------------------------

struct TimerModel {
  uint32_t h, v;
  bool flag = false;
  void advance(uint64_t n, bool linear, bool he, bool ve, uint32_t ht, uint32_t vt) {
    for (uint64_t i = 0; i < n; i++) {
      bool wrapped = false;
      if (linear) {
        if (++h >= 2048) {
          h = 0;
          v = (v + 1) & 0x1FF;
          wrapped = true;
        }
      } else if (++h >= 1364) {
        h = 0;
        v = v + 1 >= 262 ? 0 : v + 1;
        wrapped = true;
      }
      if (he && ve) flag |= h == 4 * ht && v == vt;
      else if (he) flag |= h == 4 * ht;
      else if (ve) flag |= wrapped && v == vt;
    }
  }
};

TEST(Sa1, TimerMatchesAClockByClockModel) {
  std::mt19937 rng(47);
  Chip c;
  for (int round = 0; round < 160; round++) {
    const bool linear = rng() & 1;
    const uint8_t mode = (uint8_t)((linear ? 0x80 : 0) | (rng() % 4));
    const uint32_t period = linear ? 2048 : 1364, lines = linear ? 512 : 262;
    const uint16_t ht = (uint16_t)(rng() % 8 == 0 ? rng() % 1024 : rng() % (period / 4));
    const uint16_t vt = (uint16_t)(rng() % 8 == 0 ? rng() % 512 : rng() % lines);
    c.w(0x2210, mode);
    c.w(0x2212, (uint8_t)ht);
    c.w(0x2213, (uint8_t)(ht >> 8));
    c.w(0x2214, (uint8_t)vt);
    c.w(0x2215, (uint8_t)(vt >> 8));
    c.w(0x220B, 0x40);
    c.s->timer_h = rng() % period;
    c.s->timer_v = (uint16_t)(rng() % lines);
    TimerModel m{c.s->timer_h, c.s->timer_v};
    const uint64_t spans[] = {2, 6, 1362, 1364, 2048, 4096, 40000, 360000, 720000};
    const uint64_t n = rng() % 4 == 0 ? spans[rng() % 9] : 2 * (rng() % 200000 + 1);
    m.advance(n, linear, mode & 1, mode & 2, ht, vt);
    c.s->master_clock = 0;
    sa1_sync(c.s, n);  // held in reset: only the timer runs
    ASSERT_EQ(c.s->timer_h, m.h) << "round " << round;
    ASSERT_EQ(c.s->timer_v, m.v) << "round " << round;
    ASSERT_EQ(c.s->regs.sa1_timer_flag != 0, m.flag)
        << "round " << round << " mode $" << std::hex << (int)mode << std::dec << " ht " << ht << " vt " << vt
        << " n " << n;
  }
}

TEST(Sa1, HTimerWithTargetZeroFiresOncePerLine) {
  Chip c;
  c.w(0x2210, 0x01);
  c.w(0x2212, 0);
  sa1_sync(c.s, 1362);
  EXPECT_EQ(c.r(0x2301) & 0x40, 0);
  sa1_sync(c.s, 1364);
  EXPECT_EQ(c.r(0x2301) & 0x40, 0x40);
  c.w(0x220B, 0x40);
  sa1_sync(c.s, 2726);
  EXPECT_EQ(c.r(0x2301) & 0x40, 0);
  sa1_sync(c.s, 2728);
  EXPECT_EQ(c.r(0x2301) & 0x40, 0x40);
  // The latch reads dots ($2302 takes the snapshot).
  c.s->timer_h = 401;
  c.s->timer_v = 0x123;
  EXPECT_EQ(c.r(0x2302), 100);
  c.s->timer_h = 0;
  EXPECT_EQ(c.r(0x2303), 0);
  EXPECT_EQ(c.r(0x2304), 0x23);
  EXPECT_EQ(c.r(0x2305), 0x01);
}

// --- Interrupts and messages ---------------------------------------------------

TEST(Sa1, InterruptsAndMessagesBetweenTheProcessors) {
  Chip c;
  c.code(0x8000, {
                     0xA9, 0xFF, 0x8D, 0x2A, 0x22,  // LDA #$FF / STA $222A
                     0xA9, 0xB0, 0x8D, 0x0A, 0x22,  // LDA #$B0 / STA $220A (main-CPU IRQ, DMA, NMI)
                     0x58,                          // CLI
                     0xEE, 0x00, 0x00, 0x80, 0xFB,  // loop: INC $0000 / BRA loop
                 });
  c.code(0x8020, {0xEE, 0x01, 0x00, 0xA9, 0x10, 0x8D, 0x0B, 0x22, 0x40});  // NMI: INC $0001, ack, RTI
  c.code(0x8030, {0xEE, 0x02, 0x00, 0xAD, 0x01, 0x23, 0x8D, 0x03, 0x00,    // IRQ: INC $0002, $2301 -> $0003
                  0xA9, 0x80, 0x8D, 0x0B, 0x22, 0x40});                    // ack, RTI
  c.start(0x8000, 0x8020, 0x8030);
  c.run(4000);
  EXPECT_GT(c.s->iram[0], 0);
  c.cpu_w(0x2200, 0x10);  // NMI request
  c.run(4000);
  EXPECT_EQ(c.s->iram[1], 1);  // the handler runs once for the one setting of the flag
  EXPECT_EQ(c.s->iram[2], 0);
  c.cpu_w(0x2200, 0x87);  // IRQ request with message 7
  c.run(4000);
  EXPECT_EQ(c.s->iram[2], 1);
  EXPECT_EQ(c.s->iram[3], 0x87);  // the SA-1 saw the request flag and the message
  EXPECT_EQ(c.r(0x2301), 0x07);   // acknowledged
  c.cpu_w(0x2200, 0x90);  // both at once
  c.run(4000);
  EXPECT_EQ(c.s->iram[1], 2);
  EXPECT_EQ(c.s->iram[2], 2);

  // The SA-1 to the main CPU: flag, message and the IRQ line behind $2201.
  c.w(0x2209, 0x85);
  EXPECT_EQ(c.cpu_r(0x2300), 0x85);
  EXPECT_FALSE(sa1_cpu_irq_pending(c.s));
  c.cpu_w(0x2201, 0x80);
  EXPECT_TRUE(sa1_cpu_irq_pending(c.s));
  c.cpu_w(0x2202, 0x80);
  EXPECT_FALSE(sa1_cpu_irq_pending(c.s));
  EXPECT_EQ(c.cpu_r(0x2300), 0x05);
  EXPECT_FALSE(sa1_cpu_irq_pending(nullptr));
}

TEST(Sa1, WaitingSa1WakesOnTheMainCpuIrq) {
  Chip c;
  // LDA #$FF / STA $222A / LDA #$80 / STA $220A / CLI / loop: WAI / BRA loop
  c.code(0x8000, {0xA9, 0xFF, 0x8D, 0x2A, 0x22, 0xA9, 0x80, 0x8D, 0x0A, 0x22, 0x58, 0xCB, 0x80, 0xFD});
  c.code(0x8030, {0xEE, 0x02, 0x00, 0xA9, 0x80, 0x8D, 0x0B, 0x22, 0x40});
  c.start(0x8000, 0x8000, 0x8030);
  c.run(1000);
  EXPECT_EQ(c.s->cpu->waiting, 1);
  const uint64_t insns = sa1_instructions_executed(c.s);
  c.run(357368 * 4);  // four frames of idle waiting: each two-clock step counts
  EXPECT_EQ(sa1_instructions_executed(c.s), insns + 357368 * 2);
  c.cpu_w(0x2200, 0x80);
  c.run(1000);
  EXPECT_EQ(c.s->iram[2], 1);
  EXPECT_EQ(c.s->cpu->waiting, 1);
}

// --- ROM map and vectors ---------------------------------------------------------

TEST(Sa1, RomMapBankRegistersAndVectorSubstitution) {
  Chip c(0x2000, 0x400000);  // 4 MiB
  auto at = [&](uint32_t off) { return c.rom[off]; };
  // Low-ROM area without the bank registers, and the high-ROM area with them.
  EXPECT_EQ(c.cpu_r(0x8000, 0x01), at(0x8000));
  EXPECT_EQ(c.cpu_r(0x8000, 0x80), at(0x200000));
  EXPECT_EQ(c.cpu_r(0x1234, 0xD0), at(0x100000 + 0x1234));
  c.cpu_w(0x2221, 0x83);  // region $20-$3F shows 1 MiB block 3 in the low-ROM area
  EXPECT_EQ(c.cpu_r(0x8000, 0x20), at(0x300000));
  EXPECT_EQ(c.cpu_r(0x0000, 0xD0), at(0x300000));
  EXPECT_EQ(c.cpu_r(0x1234, 0x50), 0xFF);  // unmapped: the open bus
  // Vector substitution of the main CPU's NMI and IRQ vectors.
  EXPECT_EQ(c.r(0x00FFEA), at(0x7FEA));
  c.w(0x220C, 0x34);
  c.w(0x220D, 0x12);
  c.w(0x220E, 0x78);
  c.w(0x220F, 0x56);
  c.w(0x2209, 0x10);
  EXPECT_EQ(c.r(0x00FFEA), 0x34);
  EXPECT_EQ(c.cpu_r(0xFFEB, 0x80), 0x12);
  EXPECT_EQ(c.cpu_r(0xFFEE), at(0x7FEE));
  EXPECT_EQ(sa1_cpu_memory_ptr(c.s, 0x00, 0xFFEA), nullptr);
  c.w(0x2209, 0x40);
  EXPECT_EQ(c.cpu_r(0xFFEF), 0x56);
  EXPECT_EQ(c.cpu_r(0xFFFC), at(0x7FFC));  // the emulation vectors never change
  EXPECT_EQ(sa1_cpu_memory_ptr(c.s, 0x00, 0xFFEA), c.rom.data() + 0x7FEA);
  EXPECT_EQ(sa1_cpu_memory_ptr(c.s, 0x00, 0x3010), c.s->iram + 0x10);
  EXPECT_EQ(sa1_cpu_memory_ptr(c.s, 0x41, 0x0010), c.bwram.data() + 0x10);  // mod the BW-RAM size
  EXPECT_EQ(sa1_cpu_memory_ptr(c.s, 0x00, 0x2000), nullptr);
}

// --- Character conversion type 1 edge ----------------------------------------------

TEST(Sa1, CharacterConversionType1ConvertsOnlyAtCharacterStarts) {
  Chip c(0x10000);
  for (size_t i = 0; i < c.bwram.size(); i++) c.bwram[i] = (uint8_t)(i * 5 + 1);
  c.w(0x2230, 0xB0);  // DMA, character conversion type 1
  c.w(0x2231, 0x01);  // 4 bpp, one character per line
  c.w(0x2232, 0x00);
  c.w(0x2233, 0x00);
  c.w(0x2234, 0x00);
  c.w(0x2235, 0x00);
  c.w(0x2236, 0x04);  // destination $0400: starts the conversion
  EXPECT_EQ(c.s->cc1_active, 1);
  EXPECT_EQ(c.cpu_r(0x2300) & 0x20, 0x20);
  c.cpu_w(0x2201, 0x20);
  EXPECT_TRUE(sa1_cpu_irq_pending(c.s));
  c.s->iram[0x405] = 0x77;
  EXPECT_EQ(c.cpu_r(0x0005, 0x40), 0x77);  // not a character start: I-RAM as it is
  c.cpu_r(0x0000, 0x40);                  // a start: the whole character is built
  EXPECT_NE(c.s->iram[0x405], 0x77);
  c.w(0x2231, 0x80);  // end of conversion
  EXPECT_EQ(c.s->cc1_active, 0);
  EXPECT_EQ(c.cpu_r(0x0005, 0x40), c.bwram[5]);
}

// --- Observer and stream -----------------------------------------------------------

struct Seen {
  int calls = 0;
  Sa1Observation last{};
};

void observe(void* user, const Sa1Observation* o) {
  Seen* s = (Seen*)user;
  s->calls++;
  s->last = *o;
}

TEST(Sa1, Observer) {
  Chip c;
  Seen seen;
  const uint32_t pcs[5] = {0x8002, 1, 2, 3, 4};
  EXPECT_FALSE(sa1_set_observer(c.s, pcs, 5, observe, &seen));
  EXPECT_EQ(c.s->observer, nullptr);
  const uint32_t bad = 0x1000000;
  EXPECT_FALSE(sa1_set_observer(c.s, &bad, 1, observe, &seen));
  EXPECT_TRUE(sa1_set_observer(c.s, pcs, 1, observe, &seen));
  c.code(0x8000, {0xA2, 0x34, 0xEA, 0x80, 0xFE});  // LDX #$34 / NOP / BRA *
  c.start(0x8000);
  c.run(200);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.last.pc24, 0x8002u);
  EXPECT_EQ(seen.last.x, 0x34);
  EXPECT_EQ(seen.last.iram, c.s->iram);
  EXPECT_EQ(seen.last.iram_size, (uint64_t)kSa1IramSize);
  EXPECT_EQ(seen.last.bwram_size, c.bwram.size());
  EXPECT_TRUE(sa1_set_observer(c.s, nullptr, 3, nullptr, &seen));
  EXPECT_EQ(c.s->observer_count, 0u);
}

std::vector<uint8_t> save(Sa1* s) {
  MemorySaveLoadInfo count;
  memory_sli_init(&count, nullptr, 0, true);
  sa1_saveload(s, &count.sli);
  std::vector<uint8_t> out(count.position);
  MemorySaveLoadInfo m;
  memory_sli_init(&m, out.data(), out.size(), true);
  sa1_saveload(s, &m.sli);
  EXPECT_FALSE(m.failed);
  return out;
}

bool load(Sa1* s, const std::vector<uint8_t>& b) {
  MemorySaveLoadInfo m;
  memory_sli_init(&m, const_cast<uint8_t*>(b.data()), b.size(), false);
  sa1_saveload(s, &m.sli);
  return !m.failed;
}

TEST(Sa1, StreamPartRoundTrip) {
  const std::vector<uint8_t> program = {0xA9, 0xFF, 0x8D, 0x2A, 0x22, 0xEE, 0x00, 0x00, 0x80, 0xFB};
  Chip a;
  a.code(0x8000, program);
  a.start(0x8000);
  a.w(0x2250, 2);
  a.w(0x2251, 7);
  a.w(0x2254, 0);
  a.w(0x2210, 0x03);
  a.run(12345);
  const std::vector<uint8_t> s1 = save(a.s);
  ASSERT_EQ(s1.size(), (size_t)kSa1StreamSize);
  EXPECT_EQ(memcmp(s1.data() + 28, &a.s->regs, 128), 0);
  Chip b;
  b.code(0x8000, program);
  ASSERT_TRUE(load(b.s, s1));
  EXPECT_EQ(save(b.s), s1);
  // Both go on identically.
  a.run(5000);
  b.run(5000);
  EXPECT_EQ(save(a.s), save(b.s));
  EXPECT_EQ(memcmp(a.bwram.data(), b.bwram.data(), a.bwram.size()), 0);
  // A short stream fails.
  std::vector<uint8_t> shorter(s1.begin(), s1.end() - 1);
  EXPECT_FALSE(load(b.s, shorter));
}

TEST(Sa1, CraftedStreamFieldsAreBroughtIntoRange) {
  std::mt19937 rng(1147);
  for (int round = 0; round < 40; round++) {
    Chip c(round % 3 == 0 ? 0 : 0x6000 + 0x800 * (round % 5));  // also sizes that are not powers of two
    std::vector<uint8_t> junk(kSa1StreamSize);
    for (auto& b : junk) b = (uint8_t)rng();
    if (round % 2) {
      // Master clock near the machine's so the sync below runs code.
      memset(junk.data() + 2204, 0, 8);
    }
    ASSERT_TRUE(load(c.s, junk));
    const Sa1Regs& r = c.s->regs;
    EXPECT_LE(r.cc_depth, 2);
    EXPECT_LE(r.cc_width, 5);
    EXPECT_LE(r.vbit_pos, 7);
    EXPECT_GE(r.vbit_width, 1);
    EXPECT_LE(r.vbit_width, 16);
    EXPECT_LE(r.bwram_protect, 15);
    EXPECT_EQ(r.math_result >> 40, 0u);
    // Exercise everything the loaded fields steer.
    c.run(3000);
    for (uint32_t a = 0x2300; a <= 0x230D; a++) c.r(a);
    c.r(0x6123);
    c.r(0x612345);
    c.w(0x612345, 0x0F);
    c.w(0x2247, 0x11);
    c.w(0x224F, 0x22);
    for (uint16_t a = 0; a < 0x80; a += 7) c.cpu_r(a, 0x40);
    c.cpu_r(0x6040);
    c.w(0x2254, 0x01);
    c.w(0x2236, c.r(0x2236));
    c.w(0x2237, 0);
  }
}

}  // namespace
