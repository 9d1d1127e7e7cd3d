// The raster recorder (record, field swap, replay, RenderEnd) on a real
// machine, its JSON dump, and the register write log.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "snes/ppu/ppu.h"
#include "snes/snes.h"
#include "tests/support/test_support.h"

extern "C" uint32_t snes_frame_counter;

namespace {

struct Raster : ::testing::Test {
  std::vector<uint8_t> wram = std::vector<uint8_t>(kSnesWramSize);
  Snes* snes = nullptr;
  Ppu* ppu = nullptr;

  void SetUp() override {
    snes = snes_init(wram.data());
    ASSERT_NE(snes, nullptr);
    g_snes = snes;
    g_ppu = ppu = snes->ppu;
    ppu_rasterReset();
    ppu_wlog_clear();
    g_ppu_wlog_src = kPpuWlogCpu;
    snes_frame_counter = 0;
  }
  void TearDown() override {
    ppu_rasterReset();
    g_snes = nullptr;
    snes_free(snes);
    g_ppu = nullptr;
  }
  // A register write by the guest while the beam is on `line`.
  void writeAt(int line, uint8_t reg, uint8_t value) {
    snes->timing.line = (uint16_t)line;
    snes_writeBBus(snes, reg, value);
  }
  void hdmaenAt(int line, uint8_t value) {
    snes->timing.line = (uint16_t)line;
    snes_writeReg(snes, 0x420C, value);
  }
  void boundary() {
    snes->timing.line = 225;
    ppu_rasterFieldBoundary();
  }
  std::string dump(size_t size = 1 << 20) {
    std::string text(size, '\0');
    int n = ppu_rasterDebugDump(text.data(), size);
    text.resize((size_t)n);
    return text;
  }
};

TEST(RasterLineCode, Mapping) {
  struct Case {
    int line;
    uint16_t code;
  } cases[] = {{225, 0}, {230, 5}, {261, 36}, {0, 37}, {10, 47}, {224, 261}, {-1, 36}, {262 + 10, 47}};
  for (const Case& c : cases) EXPECT_EQ(ppu_rasterLineCode(c.line), c.code) << c.line;
}

// Vertical-blank writes replay before the first picture line; a write at line
// 10 applies before line 11; two writes on one line replay in order.
TEST_F(Raster, ReplayTimesWritesByLine) {
  ppu_rasterBegin(ppu);
  writeAt(100, 0x2C, 0x1F);  // frame 1, into field 0
  boundary();
  writeAt(230, 0x2C, 0x11);  // code 5
  ppu_rasterBegin(ppu);      // next frame: already armed, nothing changes
  writeAt(10, 0x2D, 0x02);   // code 47
  writeAt(50, 0x2E, 0x01);
  writeAt(50, 0x2E, 0x03);
  boundary();
  writeAt(240, 0x2C, 0x15);  // into the new recording field

  ppu_rasterRenderBegin(ppu);
  EXPECT_EQ(ppu->regs.tm, 0x1F);  // the completed field's base: registers at the first boundary
  EXPECT_EQ(ppu->regs.ts, 0x00);
  ppu_rasterApplyLine(ppu, 0);  // before line 1
  EXPECT_EQ(ppu->regs.tm, 0x11);
  EXPECT_EQ(ppu->regs.ts, 0x00);
  ppu_rasterApplyLine(ppu, 9);
  EXPECT_EQ(ppu->regs.ts, 0x00);
  ppu_rasterApplyLine(ppu, 10);  // before line 11
  EXPECT_EQ(ppu->regs.ts, 0x02);
  ppu_rasterApplyLine(ppu, 49);
  EXPECT_EQ(ppu->regs.tmw, 0x00);
  ppu_rasterApplyLine(ppu, 50);
  EXPECT_EQ(ppu->regs.tmw, 0x03);
  for (int line = 51; line < 224; line++) ppu_rasterApplyLine(ppu, line);
  EXPECT_EQ(ppu->regs.tm, 0x11);  // the later field is not replayed before RenderEnd
  ppu_rasterRenderEnd(ppu);
  EXPECT_EQ(ppu->regs.tm, 0x15);
}

TEST_F(Raster, RenderEndRestoresNewestRegistersAndOamLatch) {
  ppu_rasterBegin(ppu);
  writeAt(5, 0x00, 0x0F);
  writeAt(20, 0x02, 0x10);  // OAM address, recorded
  writeAt(20, 0x03, 0x00);
  boundary();
  writeAt(7, 0x0D, 0x34);   // scroll latches travel with the field
  writeAt(7, 0x0D, 0x01);
  writeAt(100, 0x31, 0x42);
  boundary();
  writeAt(226, 0x2C, 0x13);
  writeAt(227, 0x0F, 0x80);  // one byte of a scroll pair, latch left half-way
  writeAt(227, 0x02, 0x40);
  for (int i = 0; i < 4; i++) writeAt(228, 0x04, (uint8_t)i);  // OAM data moves the latch, not recorded
  ASSERT_EQ(ppu->oamAddress, 0x42);

  const PpuRegs live = ppu->regs;
  const uint8_t latch[4] = {ppu->oamAddress, ppu->oamInHigh, ppu->oamSecondByte, ppu->oamLatch};
  const uint8_t scrollLatch = ppu->scrollLatch, lowLatch = ppu->hscrollLowLatch, m7Latch = ppu->m7Latch;

  ppu_rasterRenderBegin(ppu);
  for (int line = 0; line < 224; line++) ppu_rasterApplyLine(ppu, line);
  ppu_rasterRenderEnd(ppu);
  EXPECT_EQ(memcmp(&ppu->regs, &live, sizeof live), 0);
  EXPECT_EQ(ppu->oamAddress, latch[0]);
  EXPECT_EQ(ppu->oamInHigh, latch[1]);
  EXPECT_EQ(ppu->oamSecondByte, latch[2]);
  EXPECT_EQ(ppu->oamLatch, latch[3]);
  EXPECT_EQ(ppu->scrollLatch, scrollLatch);
  EXPECT_EQ(ppu->hscrollLowLatch, lowLatch);
  EXPECT_EQ(ppu->m7Latch, m7Latch);
}

// Writes made on line 224 come after the last drawn line; the draw never
// applies them, yet after RenderEnd the registers are what the emulation left,
// with or without a completed field.
TEST_F(Raster, RenderEndKeepsWritesMadeOnLine224) {
  for (bool completed : {true, false}) {
    SCOPED_TRACE(completed ? "completed field" : "first frame");
    ppu_rasterReset();
    ppu_rasterBegin(ppu);
    writeAt(100, 0x2C, 0x11);
    writeAt(224, 0x2C, 0x13);  // TM, line code 261
    writeAt(224, 0x0D, 0x34);  // the first byte of a BG1 scroll pair: the latch only
    if (completed) boundary();
    const PpuRegs live = ppu->regs;
    const uint8_t scrollLatch = ppu->scrollLatch;
    ppu_rasterRenderBegin(ppu);
    for (int line = 0; line < 224; line++) ppu_rasterApplyLine(ppu, line);
    EXPECT_EQ(ppu->regs.tm, 0x11);  // what line 224 was drawn with
    ppu_rasterRenderEnd(ppu);
    EXPECT_EQ(ppu->regs.tm, 0x13);
    EXPECT_EQ(memcmp(&ppu->regs, &live, sizeof live), 0);
    EXPECT_EQ(ppu->scrollLatch, scrollLatch);
  }
}

TEST_F(Raster, FirstFrameRendersTheFieldBeingRecorded) {
  writeAt(0, 0x2C, 0x01);
  ppu_rasterBegin(ppu);  // base: TM = 1
  writeAt(30, 0x2C, 0x07);
  ppu_rasterRenderBegin(ppu);
  EXPECT_EQ(ppu->regs.tm, 0x01);
  ppu_rasterApplyLine(ppu, 30);
  EXPECT_EQ(ppu->regs.tm, 0x07);
  ppu_rasterRenderEnd(ppu);
  EXPECT_EQ(ppu->regs.tm, 0x07);
}

TEST_F(Raster, HdmaenIsHandedOutOnceAndNeverWritten) {
  ppu_rasterBegin(ppu);
  hdmaenAt(100, 0x0F);
  boundary();
  hdmaenAt(230, 0x03);  // in the recording field: skipped by RenderEnd
  uint8_t v = 0;
  ppu_rasterRenderBegin(ppu);
  EXPECT_FALSE(ppu_rasterTakeHdmaen(&v));
  ppu_rasterApplyLine(ppu, 99);
  EXPECT_FALSE(ppu_rasterTakeHdmaen(&v));
  ppu_rasterApplyLine(ppu, 100);
  ASSERT_TRUE(ppu_rasterTakeHdmaen(&v));
  EXPECT_EQ(v, 0x0F);
  EXPECT_FALSE(ppu_rasterTakeHdmaen(&v));
  for (int line = 101; line < 224; line++) ppu_rasterApplyLine(ppu, line);
  ppu_rasterRenderEnd(ppu);
  EXPECT_FALSE(ppu_rasterTakeHdmaen(&v));

  // The log holds the two bus writes and nothing from the replay.
  PpuWlogEntry items[16];
  int n = ppu_wlog_collect(0, items, 16, nullptr);
  int hdmaen = 0;
  for (int i = 0; i < n; i++) {
    if (items[i].reg == 0x420C) {
      hdmaen++;
      EXPECT_EQ(items[i].source, kPpuWlogCpu);
    }
  }
  EXPECT_EQ(hdmaen, 2);
}

TEST_F(Raster, FieldHoldsAtMost4096Writes) {
  ppu_rasterBegin(ppu);
  for (int i = 0; i < 4097; i++) writeAt(5, 0x2C, (uint8_t)i);
  std::string text = dump();
  EXPECT_NE(text.find("\"recording\":{\"count\":4096,\"dropped\":1,"), std::string::npos) << text.substr(0, 300);
  // The dropped write is missing from the replay: TM ends at write 4095's value.
  ppu_rasterRenderBegin(ppu);
  for (int line = 0; line < 224; line++) ppu_rasterApplyLine(ppu, line);
  EXPECT_EQ(ppu->regs.tm, (uint8_t)4095);
  ppu_rasterRenderEnd(ppu);
}

TEST_F(Raster, WhatIsNotRecorded) {
  ppu_rasterBegin(ppu);
  // Data and address ports of the memories.
  const uint8_t skipped[] = {0x04, 0x15, 0x16, 0x17, 0x18, 0x19, 0x21, 0x22, 0x34, 0x3F};
  for (uint8_t r : skipped) writeAt(3, r, 0);
  // A Ppu that is not the machine's.
  Ppu* other = ppu_init();
  ASSERT_NE(other, nullptr);
  ppu_write(other, 0x2C, 1);
  ppu_free(other);
  // The replay's own writes.
  g_ppu_wlog_src = kPpuWlogReplay;
  writeAt(3, 0x2C, 1);
  g_ppu_wlog_src = kPpuWlogCpu;
  // Writes while a frame is drawn.
  ppu_rasterRenderBegin(ppu);
  writeAt(3, 0x2C, 1);
  ppu_rasterRenderEnd(ppu);
  ppu_rasterRecord(0x2134, 3, 1);
  ppu_rasterRecord(0x4200, 3, 1);
  EXPECT_NE(dump().find("\"recording\":{\"count\":0,"), std::string::npos);
  writeAt(3, 0x2C, 1);
  ppu_rasterRecord(0x2133, 3, 1);
  EXPECT_NE(dump().find("\"recording\":{\"count\":2,"), std::string::npos);
}

TEST_F(Raster, ResetDisarms) {
  ppu_rasterBegin(ppu);
  writeAt(3, 0x2C, 9);
  ppu_rasterReset();
  ppu->regs.tm = 0x55;
  ppu_rasterRenderBegin(ppu);  // not armed: nothing loaded
  ppu_rasterApplyLine(ppu, 10);
  ppu_rasterRenderEnd(ppu);
  EXPECT_EQ(ppu->regs.tm, 0x55);
  boundary();  // ignored while unarmed
  EXPECT_EQ(dump(64).rfind("{\"armed\":0,\"have_completed\":0}", 0), 0u);
}

TEST_F(Raster, DebugDump) {
  ppu_rasterBegin(ppu);
  writeAt(100, 0x00, 0x0F);
  boundary();
  for (int i = 0; i < 200; i++) writeAt(230, 0x2C, (uint8_t)i);

  // Too little room for the fields: only the two flags, still valid JSON.
  EXPECT_EQ(dump(29 + 1 + 263), "{\"armed\":1,\"have_completed\":1}");

  std::string full = dump();
  EXPECT_NE(full.find("\"completed\":{\"count\":1,\"dropped\":0,\"base\":{\"inidisp\":\"0x00\""), std::string::npos);
  EXPECT_NE(full.find("{\"l\":100,\"r\":\"0x2100\",\"v\":\"0x0F\"}"), std::string::npos);
  EXPECT_NE(full.find("{\"l\":230,\"r\":\"0x212C\",\"v\":\"0xC7\"}"), std::string::npos);

  // Every size gives terminated text within the buffer; a few are parsed.
  for (size_t size = 0; size < 1400; size++) {
    std::vector<char> buf(size + 8, 'x');
    int n = ppu_rasterDebugDump(size ? buf.data() : nullptr, size);
    ASSERT_GE(n, 0);
    if (size == 0) {
      EXPECT_EQ(n, 0);
      continue;
    }
    ASSERT_LT((size_t)n, size);
    ASSERT_EQ(strlen(buf.data()), (size_t)n) << size;
    EXPECT_EQ(buf[size], 'x');
  }
  vtest::TempDir dir;
  std::string files;
  for (size_t size : {size_t(31), size_t(400), size_t(700), size_t(1200), size_t(1 << 20)}) {
    std::string path = dir.file("dump" + std::to_string(size) + ".json");
    std::string text = dump(size);
    ASSERT_TRUE(vtest::write_file(path, text.data(), text.size()));
    files += path + "\n";
  }
  std::string out;
  ASSERT_EQ(vtest::run_python("import json,sys\n"
                              "for p in sys.argv[1].split():\n"
                              "    d=json.load(open(p))\n"
                              "    print(len(d.get('recording',{}).get('entries',[])))\n",
                              {files}, &out),
            0)
      << out;
  EXPECT_NE(out.find("200"), std::string::npos) << out;  // the unbounded dump holds every entry
}

// ---------------------------------------------------------------------------
// Write log.

TEST_F(Raster, WriteLogEntriesAndCollect) {
  snes_frame_counter = 5;
  ppu_wlog_set_line(230, 5);
  writeAt(230, 0x2C, 0x01);
  writeAt(230, 0x18, 0x01);  // data ports are not logged
  writeAt(230, 0x19, 0x01);
  writeAt(230, 0x04, 0x01);
  writeAt(230, 0x22, 0x01);
  writeAt(230, 0x16, 0x01);  // the address port is
  ppu_wlog_set_line(100, 5);
  writeAt(100, 0x2D, 0x02);  // frame 5's picture: not part of frame 6

  snes_frame_counter = 6;  // the line position belongs to frame 5: writes carry line 0
  writeAt(0, 0x2E, 0x03);
  ppu_wlog_set_line(11, 6);
  g_ppu_wlog_src = kPpuWlogHdma;
  writeAt(11, 0x2F, 0x04);
  g_ppu_wlog_src = kPpuWlogCpu;
  hdmaenAt(11, 0x81);
  ppu_wlog_set_line(240, 6);
  writeAt(240, 0x30, 0x05);  // frame 6's vertical blank belongs to frame 7

  uint32_t frame = 0;
  int line = 0;
  ppu_wlog_position(&frame, &line);
  EXPECT_EQ(frame, 6u);
  EXPECT_EQ(line, 240);
  ppu_wlog_position(nullptr, nullptr);

  PpuWlogEntry items[16];
  int truncated = -1;
  int n = ppu_wlog_collect(6, items, 16, &truncated);
  EXPECT_EQ(truncated, 0);
  struct Want {
    int16_t line;
    uint16_t reg;
    uint8_t value, source;
  } want[] = {{-1, 0x212C, 0x01, 0}, {-1, 0x2116, 0x01, 0}, {0, 0x212E, 0x03, 0},
              {11, 0x212F, 0x04, 2}, {11, 0x420C, 0x81, 0}};
  ASSERT_EQ(n, 5);
  for (int i = 0; i < n; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].frame, 6u);
    EXPECT_EQ(items[i].line, want[i].line);
    EXPECT_EQ(items[i].reg, want[i].reg);
    EXPECT_EQ(items[i].value, want[i].value);
    EXPECT_EQ(items[i].source, want[i].source);
  }
  EXPECT_EQ(ppu_wlog_collect(6, items, 2, nullptr), 2);
  EXPECT_EQ(ppu_wlog_collect(6, items, 0, nullptr), 0);
  EXPECT_EQ(ppu_wlog_collect(7, items, 16, nullptr), 1);
  EXPECT_EQ(ppu_wlog_collect(0, items, 16, nullptr), 0);
}

TEST_F(Raster, WriteLogWrapReportsTruncation) {
  snes_frame_counter = 7;
  ppu_wlog_set_line(20, 7);
  for (int i = 0; i < kPpuWlogCapacity + 100; i++) ppu_write(ppu, 0x2C, (uint8_t)i);
  int truncated = 0;
  std::vector<PpuWlogEntry> items(kPpuWlogCapacity + 200);
  EXPECT_EQ(ppu_wlog_collect(7, items.data(), (int)items.size(), &truncated), kPpuWlogCapacity);
  EXPECT_EQ(truncated, 1);
  EXPECT_EQ(items[0].value, 100);  // oldest surviving first
  EXPECT_EQ(ppu_wlog_collect(8, items.data(), (int)items.size(), &truncated), 0);
  EXPECT_EQ(truncated, 0);  // frame 7's picture lines are not frame 8's window
  ppu_wlog_set_line(230, 7);
  for (int i = 0; i < kPpuWlogCapacity; i++) ppu_write(ppu, 0x2C, 0);
  EXPECT_EQ(ppu_wlog_collect(8, items.data(), (int)items.size(), &truncated), kPpuWlogCapacity);
  EXPECT_EQ(truncated, 1);
}

}  // namespace

namespace {

// The H/V counter latch takes the machine's beam: dot / 4 and the line, each
// read as its low 8 bits and then bit 8; a $213F read re-arms the low byte.
TEST_F(Raster, CounterLatchReadsTheBeam) {
  struct Case {
    uint16_t dot, line;
    uint8_t hLow, hHigh, vLow, vHigh;
  } cases[] = {{1300, 261, 0x45, 0x01, 0x05, 0x01}, {40, 10, 0x0A, 0x00, 0x0A, 0x00}, {1363, 0, 0x54, 0x01, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dot);
    snes->timing.dot = c.dot;
    snes->timing.line = c.line;
    EXPECT_EQ(ppu_read(ppu, 0x37), 0);
    snes->timing.dot = 0;  // the latch holds what it caught
    EXPECT_EQ(ppu_read(ppu, 0x3C), c.hLow);
    EXPECT_EQ(ppu_read(ppu, 0x3C), c.hHigh);
    EXPECT_EQ(ppu_read(ppu, 0x3D), c.vLow);
    EXPECT_EQ(ppu_read(ppu, 0x3C), c.hLow);  // toggled back
    EXPECT_EQ(ppu_read(ppu, 0x3F) & 0x40, 0x40);
    EXPECT_EQ(ppu_read(ppu, 0x3D), c.vLow);  // $213F re-armed the low byte
    EXPECT_EQ(ppu_read(ppu, 0x3D), c.vHigh);
  }
  // A falling edge of $4201 bit 7 latches through the machine's bus.
  snes->timing.dot = 400;
  snes->timing.line = 77;
  snes_writeReg(snes, 0x4201, 0x80);
  snes_writeReg(snes, 0x4201, 0x00);
  EXPECT_EQ(snes_readBBus(snes, 0x3C), 100);
  EXPECT_EQ(snes_readBBus(snes, 0x3D), 77);
}

}  // namespace

namespace {

// General DMA into the PPU: the bytes land through the ports, and the log
// tags the register writes with the DMA source.
TEST_F(Raster, DmaWritesAreTaggedInTheLog) {
  const uint8_t src[] = {0x1F, 0x7C, 0x15};
  memcpy(wram.data() + 0x400, src, sizeof src);
  auto dma = [&](uint8_t bAdr, uint16_t from, uint16_t count) {
    snes_write(snes, 0x4300, 0x00);  // mode 0, A to B, increment
    snes_write(snes, 0x4301, bAdr);
    snes_write(snes, 0x4302, from & 0xFF);
    snes_write(snes, 0x4303, from >> 8);
    snes_write(snes, 0x4304, 0x7E);
    snes_write(snes, 0x4305, count & 0xFF);
    snes_write(snes, 0x4306, count >> 8);
    snes_write(snes, 0x420B, 0x01);
  };
  snes_write(snes, 0x2121, 0x10);
  dma(0x22, 0x400, 2);
  EXPECT_EQ(ppu->cgram[0x10], 0x7C1F);
  dma(0x2C, 0x402, 1);
  EXPECT_EQ(ppu->regs.tm, 0x15);
  EXPECT_EQ(g_ppu_wlog_src, kPpuWlogCpu);

  PpuWlogEntry items[32];
  int n = ppu_wlog_collect(0, items, 32, nullptr);
  bool sawTm = false;
  for (int i = 0; i < n; i++) {
    EXPECT_NE(items[i].reg, 0x2122);  // data port: not logged
    if (items[i].reg == 0x212C) {
      sawTm = true;
      EXPECT_EQ(items[i].source, kPpuWlogDma);
      EXPECT_EQ(items[i].value, 0x15);
    }
    if (items[i].reg == 0x2121) {
      EXPECT_EQ(items[i].source, kPpuWlogCpu);
    }
  }
  EXPECT_TRUE(sawTm);
}

}  // namespace
