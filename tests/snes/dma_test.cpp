// General DMA inside the $420B write, HDMA per frame and per line, and the DMA
// block of the machine stream.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "snes/dma.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"
#include "tests/support/dma_model.h"

namespace {

struct Machine {
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000);
  Snes* snes = snes_init(wram.data());
  // The bus reaches the PPU through the global, as a play session sets it.
  Ppu* bound = (g_ppu = snes->ppu);
  Machine() { snes_reset(snes, 1); }
  ~Machine() { snes_free(snes); }
  void w(uint32_t addr, uint8_t v) { snes_write(snes, addr, v); }
  void channel(int c, uint8_t dmap, uint8_t bbad, uint32_t src, uint16_t size) {
    uint32_t base = 0x4300 + (uint32_t)c * 0x10;
    w(base + 0, dmap);
    w(base + 1, bbad);
    w(base + 2, (uint8_t)src);
    w(base + 3, (uint8_t)(src >> 8));
    w(base + 4, (uint8_t)(src >> 16));
    w(base + 5, (uint8_t)size);
    w(base + 6, (uint8_t)(size >> 8));
  }
};

TEST(Dma, SizeZeroMovesWholeBankAndChargesItsCost) {
  Machine m;
  for (int i = 0; i < 0x10000; i++) m.wram[i] = (uint8_t)(i * 7 + (i >> 8));
  m.w(0x2181, 0x00);  // WRAM port := $10000
  m.w(0x2182, 0x00);
  m.w(0x2183, 0x01);
  m.channel(0, 0x00, 0x80, 0x7E0000, 0);
  uint64_t before = m.snes->masterClock;
  const long at = m.snes->timing.line * 1364L + m.snes->timing.dot;
  m.w(0x420B, 0x01);
  // 12 + 8 + 524,288 clocks of its own, and the DRAM refresh of each of the
  // 396 lines it runs through.
  EXPECT_EQ(m.snes->masterClock - before, (uint64_t)vtest::dma_span(at, 12 + 8 + 524288));
  EXPECT_EQ(vtest::dma_span(at, 12 + 8 + 524288), 12 + 8 + 524288 + 396 * 40);
  EXPECT_EQ(memcmp(m.wram.data() + 0x10000, m.wram.data(), 0x10000), 0);
  EXPECT_EQ(m.snes->dma->channel[0].dmaActive, 0);
  EXPECT_EQ(m.snes->dma->channel[0].size, 0);
  // Writing 0 costs the fixed 12 clocks and moves nothing.
  before = m.snes->masterClock;
  m.w(0x420B, 0x00);
  EXPECT_EQ(m.snes->masterClock - before, 12u);
}

TEST(Dma, AddressSteppingModes) {
  struct Case {
    uint8_t dmap;
    uint32_t src;
    std::vector<uint8_t> expect;  // bytes arriving at the WRAM port
  } cases[] = {
      {0x00, 0x7E0100, {0x00, 0x01, 0x02, 0x03}},  // increment
      {0x08, 0x7E0102, {0x02, 0x02, 0x02, 0x02}},  // fixed
      {0x10, 0x7E0103, {0x03, 0x02, 0x01, 0x00}},  // decrement
  };
  for (const auto& c : cases) {
    Machine m;
    for (int i = 0; i < 4; i++) m.wram[0x100 + i] = (uint8_t)i;
    m.w(0x2181, 0x00);
    m.w(0x2182, 0x80);
    m.w(0x2183, 0x00);
    m.channel(1, c.dmap, 0x80, c.src, 4);
    m.w(0x420B, 0x02);
    EXPECT_EQ(std::vector<uint8_t>(m.wram.begin() + 0x8000, m.wram.begin() + 0x8004), c.expect) << (int)c.dmap;
  }
}

TEST(Dma, ModeOneAlternatesVramPorts) {
  Machine m;
  m.w(0x2115, 0x80);  // increment after $2119
  m.w(0x2116, 0x00);
  m.w(0x2117, 0x10);  // VRAM word $1000
  for (int i = 0; i < 8; i++) m.wram[0x200 + i] = (uint8_t)(0x10 + i);
  m.channel(0, 0x01, 0x18, 0x7E0200, 8);
  m.w(0x420B, 0x01);
  ASSERT_NE(g_ppu, nullptr);
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(g_ppu->vram[0x1000 + i], (uint16_t)((0x10 + 2 * i) | (0x11 + 2 * i) << 8)) << i;
}

TEST(Dma, HdmaEnabledMidFrameWaitsOneLine) {
  Machine m;
  // Direct HDMA table at $7E:0300 into the WRAM port: one byte held for 2 lines, then the end.
  const uint8_t table[] = {0x02, 0xA1, 0x00};
  memcpy(m.wram.data() + 0x300, table, sizeof table);
  m.w(0x2181, 0x00);
  m.w(0x2182, 0x90);
  m.w(0x2183, 0x00);
  m.channel(2, 0x00, 0x80, 0x7E0300, 0);
  m.w(0x420C, 0x04);
  Dma* dma = m.snes->dma;
  EXPECT_EQ(dma_hdma_pending_init_get(dma), 0x04);
  dma_doHdma(dma);  // first line met: loads the table, transfers nothing
  EXPECT_EQ(m.wram[0x9000], 0);
  EXPECT_EQ(dma_hdma_pending_init_get(dma), 0);
  EXPECT_EQ(dma->channel[2].tableAdr, 0x0301);
  dma_doHdma(dma);
  dma_doHdma(dma);
  dma_doHdma(dma);
  EXPECT_EQ(m.wram[0x9000], 0xA1);
  EXPECT_EQ(m.wram[0x9001], 0x00);  // count 2 without repeat: one transfer, then wait
  EXPECT_EQ(dma->channel[2].terminated, 1);
  EXPECT_EQ(dma_hdmaMasterEstimate(dma), 224u * (8 + 8) + 4160);
  // Priming the first line leaves the channel record untouched.
  dma_initHdma(dma);
  DmaChannel before = dma->channel[2];
  dma_primeHdmaFirstLine(dma);
  dma_primeHdmaFirstLine(dma);
  EXPECT_EQ(memcmp(&before, &dma->channel[2], sizeof before), 0);
}

// A general DMA meeting a line's HDMA, with HDMA on the beam: the DMA runs
// from line 100, dot 900 and the line's HDMA comes at dot 1024, 124 clocks on
// (12 of set-up, 8 for the channel, 13 bytes). A channel HDMA takes stops
// there, its address 13 on and its count 12 down; a channel it does not take
// runs whole (12 + 8 + 8 x 256 = 2,068 clocks of its own, and the 40 of line
// 101's DRAM refresh). An IRQ coming due on the way is raised and waits for
// the DMA, which halts the CPU: its whole time is charged.
TEST(Dma, GeneralDmaMeetsAVisibleLinesHdma) {
  struct Case {
    const char* what;
    uint8_t hdmaen, mdmaen;
    bool table_ended, hooked, irq;
    uint16_t a1t1, das1;
    uint64_t charged;  // the DMA's own clocks; the beam's add the refresh
  } cases[] = {
      {"HDMA takes its running channel at the line", 0x02, 0x02, false, false, false, 0x0400 + 13, 0x100 - 12, 124},
      {"a channel whose table ended is not taken", 0x02, 0x02, true, false, false, 0x0500, 0x0000, 2068},
      {"a channel without HDMA runs whole", 0x00, 0x02, false, false, false, 0x0500, 0x0000, 2068},
      {"a channel pending behind another is taken before it starts", 0x02, 0x03, false, false, false, 0x0400,
       0x100, 12 + 8 + 8 * 0x80},
      {"with a charge hook the beam stays and the hook gets the time", 0x02, 0x02, false, true, false, 0x0400 + 13,
       0x100 - 12, 124},
      {"an IRQ on the way is raised; the DMA runs its whole time", 0x00, 0x02, false, false, true, 0x0500, 0x0000,
       2068},
  };
  static uint64_t s_hooked;
  for (const Case& c : cases) {
    Machine m;
    // HDMA table at $7E:0300 into $21FF: 127 lines, or 1 line and the end.
    const uint8_t table[] = {(uint8_t)(c.table_ended ? 0x01 : 0x7F), 0x0F, 0x00};
    memcpy(m.wram.data() + 0x300, table, sizeof table);
    m.channel(1, 0x00, 0xFF, 0x7E0300, 0);
    m.w(0x420C, c.hdmaen);
    Dma* dma = m.snes->dma;
    dma_initHdma(dma);  // the frame's set-up, then lines 0-99
    for (int line = 0; line < 100; line++) dma_doHdma(dma);
    m.channel(0, 0x00, 0xFF, 0x7E0500, 0x80);
    m.channel(1, 0x00, 0xFF, 0x7E0400, 0x100);
    if (c.irq) {
      m.w(0x4207, 240);  // H-IRQ at dot 960
      m.w(0x4208, 0);
      m.w(0x4200, 0x10);
    }
    SnesTiming& t = m.snes->timing;
    t.line = 100;
    t.dot = 900;
    m.snes->masterClock = 0;
    s_hooked = 0;
    if (c.hooked) snes_set_master_clock_charge_hook([](Snes*, uint64_t clocks) { s_hooked += clocks; });
    m.w(0x420B, c.mdmaen);
    snes_set_master_clock_charge_hook(nullptr);
    EXPECT_EQ(dma->channel[1].aAdr, c.a1t1) << c.what;
    EXPECT_EQ(dma->channel[1].size, c.das1) << c.what;
    EXPECT_EQ(dma->channel[0].size, (c.mdmaen & 1) ? 0 : 0x80) << c.what << ": channel 0 runs whole when armed";
    EXPECT_EQ(dma->channel[1].dmaActive | dma->channel[0].dmaActive | dma->dmaBusy, 0) << c.what;
    const uint64_t charged = (uint64_t)vtest::dma_span(100 * 1364 + 900, (long)c.charged);
    EXPECT_EQ(t.timeUp, c.irq ? 1 : 0) << c.what;
    if (c.hooked) {
      EXPECT_EQ(s_hooked, charged) << c.what;
      EXPECT_EQ(m.snes->masterClock, 0u) << c.what;
      EXPECT_EQ(t.dot, 900) << c.what;
    } else {
      EXPECT_EQ(m.snes->masterClock, charged) << c.what;
      EXPECT_EQ(t.line * kSnesDotsPerLine + t.dot, 100u * kSnesDotsPerLine + 900 + charged) << c.what;
    }
  }
}

TEST(Dma, RegistersReadBackAndReset) {
  Machine m;
  Dma* dma = m.snes->dma;
  for (int c = 0; c < 8; c++) {
    EXPECT_EQ(dma->channel[c].mode, 7);
    EXPECT_EQ(snes_read(m.snes, 0x4300 + c * 16), 0xFF);
  }
  m.w(0x4310, 0x9A);
  EXPECT_EQ(snes_read(m.snes, 0x4310), 0x9A);
  m.w(0x431C, 0x55);
  EXPECT_EQ(snes_read(m.snes, 0x431C), 0x00);
  m.w(0x431F, 0x77);
  EXPECT_EQ(snes_read(m.snes, 0x431B), 0x77);
}

TEST(Dma, StreamBlockCurrentAndLegacy) {
  Machine m;
  Dma* dma = m.snes->dma;
  dma->channel[3].aAdr = 0x1234;
  dma->channel[3].mode = 4;
  dma->dmaTimer = 99;
  dma->dmaBusy = 1;
  std::vector<uint8_t> buf(222);
  MemorySaveLoadInfo save;
  memory_sli_init(&save, buf.data(), buf.size(), true);
  dma_saveload(dma, &save.sli);
  ASSERT_FALSE(save.failed);
  EXPECT_EQ(save.position, 222u);
  EXPECT_EQ(buf[210], 99);
  EXPECT_EQ(buf[214], 1);

  // Legacy block: 208 channel bytes, timer, busy, 3 ignored, then the PPU tag.
  std::vector<uint8_t> legacy(216 + 8, 0);
  memcpy(legacy.data(), buf.data(), 208);
  legacy[208] = 42;
  legacy[212] = 1;
  memcpy(legacy.data() + 216, "PPU0", 4);
  uint32_t n = 66656;
  memcpy(legacy.data() + 220, &n, 4);
  Machine other;
  other.snes->dma->hdmaInitPending = 0xFF;
  MemorySaveLoadInfo load;
  memory_sli_init(&load, legacy.data(), legacy.size(), false);
  dma_saveload(other.snes->dma, &load.sli);
  ASSERT_FALSE(load.failed);
  EXPECT_EQ(load.position, 216u);
  EXPECT_EQ(other.snes->dma->dmaTimer, 0u);  // idle after any load
  EXPECT_EQ(other.snes->dma->channel[3].aAdr, 0x1234);
  EXPECT_EQ(other.snes->dma->hdmaInitPending, 0);

  // A crafted block cannot put mode or unit index outside the tables.
  std::vector<uint8_t> bad(buf);
  bad[3 * 26 + 16] = 0xFE;
  bad[3 * 26 + 24] = 0x77;
  MemorySaveLoadInfo crafted;
  memory_sli_init(&crafted, bad.data(), bad.size(), false);
  dma_saveload(other.snes->dma, &crafted.sli);
  EXPECT_LT(other.snes->dma->channel[3].mode, 8);
  EXPECT_LT(other.snes->dma->channel[3].offIndex, 4);
}

// The controller does not drive the B-bus registers, its own registers or
// MDMAEN/HDMAEN through the A bus: reads see the data bus as it was (the
// $420B value, then the last byte moved), writes are lost. Channel 0 and
// $420B = $01 throughout, over WRAM full of 1s.
TEST(Dma, ABusCannotReachTheRegisters) {
  struct Case {
    const char* what;
    uint8_t dmap;
    uint32_t src;
    uint16_t size;
    std::function<void(Machine&)> check;
  } cases[] = {
      // Each byte written to $420B would start the same channel again, one
      // call deeper per byte, until the stack ran out.
      {"WRAM port into $00:420B starts no DMA from inside the DMA", 0x88, 0x00420B, 0,
       [](Machine& m) {
         EXPECT_EQ(m.snes->ramAdr, 0x10000u);  // every one of the 65,536 B-bus reads ran
         EXPECT_EQ(m.snes->dma->channel[0].dmaActive, 0);
         EXPECT_EQ(m.snes->dma->dmaBusy, 0);
       }},
      {"$00:2180 read through the A bus leaves the WRAM port alone", 0x08, 0x002180, 4,
       [](Machine& m) { EXPECT_EQ(m.snes->ramAdr, 4u); }},  // only the four B-bus writes
      {"$00:4312 (a DMA register) reads as open bus", 0x08, 0x004312, 2,
       [](Machine& m) {
         EXPECT_EQ(m.wram[0], 0x01);
         EXPECT_EQ(m.wram[1], 0x01);
       }},
      {"a write to $00:4310 is lost", 0x88, 0x004310, 1,
       [](Machine& m) { EXPECT_EQ(snes_read(m.snes, 0x4310), 0x3C); }},
      {"a write to $00:2122 is lost", 0x88, 0x002122, 2,
       [](Machine& m) { EXPECT_EQ(m.snes->ppu->cgram[0], 0); }},
      {"bank $7E is memory: $7E:2180 is read", 0x08, 0x7E2180, 1,
       [](Machine& m) { EXPECT_EQ(m.wram[0], 0x77); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    memset(m.wram.data(), 0x01, m.wram.size());
    m.wram[0x2180] = 0x77;
    m.w(0x4310, 0x3C);
    m.w(0x4312, 0xAB);
    m.w(0x2181, 0x00);  // WRAM port := 0
    m.w(0x2182, 0x00);
    m.w(0x2183, 0x00);
    m.channel(0, c.dmap, 0x80, c.src, c.size);
    m.w(0x420B, 0x01);
    c.check(m);
  }
}

TEST(Dma, HdmaTableInTheRegistersReadsOpenBus) {
  Machine m;
  m.w(0x2181, 0x10);
  m.channel(0, 0x00, 0x00, 0x002180, 0);
  m.w(0x420C, 0x01);
  dma_initHdma(m.snes->dma);
  EXPECT_EQ(m.snes->ramAdr, 0x10u);  // the descriptor read did not advance the port
  EXPECT_EQ(m.snes->dma->channel[0].terminated, 1);
}

// Loaded pacing state: every stream this code writes holds an idle controller.
TEST(Dma, LoadedTimerAndBusyAreCleared) {
  Machine m;
  std::vector<uint8_t> buf(222);
  MemorySaveLoadInfo save;
  memory_sli_init(&save, buf.data(), buf.size(), true);
  dma_saveload(m.snes->dma, &save.sli);
  const uint32_t huge = 0xFFFFFF00u;
  memcpy(&buf[210], &huge, 4);
  buf[214] = 1;
  MemorySaveLoadInfo load;
  memory_sli_init(&load, buf.data(), buf.size(), false);
  dma_saveload(m.snes->dma, &load.sli);
  EXPECT_EQ(m.snes->dma->dmaTimer, 0u);
  EXPECT_EQ(m.snes->dma->dmaBusy, 0);
  // The next transfer runs at once.
  m.wram[0x300] = 0x66;
  m.channel(0, 0x00, 0x80, 0x7E0300, 1);
  m.w(0x420B, 0x01);
  EXPECT_EQ(m.wram[0], 0x66);
}

// A stream that is neither saving nor loading (the netplay digest) only reads.
TEST(Dma, DigestStreamLeavesTheStateAlone) {
  Machine m;
  struct Digest {
    SaveLoadInfo sli;
    uint32_t sum;
  } d{};
  d.sli.transfer = [](SaveLoadInfo* sli, void* data, uint64_t n) {
    for (uint64_t i = 0; i < n; i++) ((Digest*)sli)->sum = ((Digest*)sli)->sum * 31 + ((uint8_t*)data)[i];
  };
  Dma* dma = m.snes->dma;
  dma->channel[1].mode = 0x0D;  // as a bad load elsewhere would leave them
  dma->channel[1].fixed = 5;
  dma->dmaTimer = 40;
  dma->hdmaInitPending = 0x81;
  const Dma before = *dma;
  dma_saveload(dma, &d.sli);
  EXPECT_EQ(memcmp(&before, dma, sizeof before), 0);
  EXPECT_NE(d.sum, 0u);
}

}  // namespace
