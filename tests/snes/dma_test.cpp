// General DMA inside the $420B write, HDMA per frame and per line, and the DMA
// block of the machine stream.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "snes/dma.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"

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
  m.w(0x420B, 0x01);
  EXPECT_EQ(m.snes->masterClock - before, 12u + 8u + 524288u);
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
  EXPECT_EQ(other.snes->dma->dmaTimer, 42u);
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

}  // namespace
