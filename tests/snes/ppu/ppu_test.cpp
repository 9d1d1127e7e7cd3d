// The PPU's register ports, memories, snapshot part and rollback residue.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "snes/ppu/ppu.h"
#include "snes/saveload.h"

namespace {

// Drives the PPU through its byte-wide ports and compares the outcome with the fields of the Ppu
// struct. The fixture gives each of its tests a fresh instance and frees it afterwards; port
// numbers are the low byte of the $21xx address. Later tests save and load the state through
// memory streams, reset it, and carry the rollback residue to a second instance. Several tests
// poke fields directly to set up a state without going through the ports and their change
// counters.
struct PpuFixture : ::testing::Test {
  Ppu* ppu = nullptr;
  void SetUp() override {
    ppu = ppu_init();
    ASSERT_NE(ppu, nullptr);
  }
  void TearDown() override { ppu_free(ppu); }
  // Low byte first, then high. The address write also prefetches a word for the read port, so a
  // test that wants a value prefetched must place it in VRAM before calling this.
  void setVramAddress(uint16_t a) {
    ppu_write(ppu, 0x16, a & 0xFF);
    ppu_write(ppu, 0x17, a >> 8);
  }
};

TEST_F(PpuFixture, InitAndDefaults) {
  EXPECT_EQ(ppu->vramIncrement, 1);
  EXPECT_EQ(ppu->wsOamLastLine, -1);
  EXPECT_EQ(ppu->regs.inidisp, 0);
  EXPECT_EQ(g_snes_ppu_dbg_layer_mask, 255);
}

// VMAIN selects which data byte advances the address, and by how much.
TEST_F(PpuFixture, VramIncrementFollowsVmain) {
  // For $81 the low write leaves 0x1000 alone and the high write adds 32, giving 0x1020. With bit
  // 7 clear the low write advances and the high write does not.
  struct Case {
    uint8_t vmain;
    uint16_t afterLow, afterHigh;  // address after $2118, then after $2119
  } cases[] = {
      {0x80, 0x1000, 0x1001},  // increment after the high byte
      {0x00, 0x1001, 0x1001},  // increment after the low byte
      {0x81, 0x1000, 0x1020},  // by 32
      {0x02, 0x1080, 0x1080},  // by 128
      {0x83, 0x1000, 0x1080},  // 3 also gives 128
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vmain);
    ppu_write(ppu, 0x15, c.vmain);
    setVramAddress(0x1000);
    ppu_write(ppu, 0x18, 0xCD);
    EXPECT_EQ(ppu->vramPointer, c.afterLow);
    ppu_write(ppu, 0x19, 0xAB);
    EXPECT_EQ(ppu->vramPointer, c.afterHigh);
  }
  // With $80 both bytes landed in one word.
  ppu_write(ppu, 0x15, 0x80);
  setVramAddress(0x2000);
  ppu_write(ppu, 0x18, 0x34);
  ppu_write(ppu, 0x19, 0x12);
  EXPECT_EQ(ppu->vram[0x2000], 0x1234);
  // The address is 16 bits; the word index wraps into 32K words.
  setVramAddress(0xC000);
  ppu_write(ppu, 0x18, 0x77);
  ppu_write(ppu, 0x19, 0x66);
  EXPECT_EQ(ppu->vram[0x4000], 0x6677);
}

TEST(PpuRemap, Formulas) {
  // 0x1234 in mode 1 keeps 0x1200, moves the low five bits 0x14 up to 0xA0, and brings bits 5 to
  // 7, here 1, down to the bottom: 0x12A1.
  struct Case {
    uint16_t a;
    uint8_t mode;
    uint16_t expect;
  } cases[] = {
      {0x1234, 0, 0x1234},
      {0x1234, 1, 0x12A1},  // (a & FF00) | (a & 1F) << 3 | (a >> 5) & 7
      {0x0021, 1, 0x0009},
      {0x1234, 2, 0x13A0},  // (a & FE00) | (a & 3F) << 3 | (a >> 6) & 7
      {0x0041, 2, 0x0009},
      {0x1234, 3, 0x11A4},  // (a & FC00) | (a & 7F) << 3 | (a >> 7) & 7
      {0x0081, 3, 0x0009},
      {0xFFFF, 3, 0xFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(ppu_getVramRemap(c.a, c.mode), c.expect) << std::hex << c.a << " m" << +c.mode;
}

TEST_F(PpuFixture, VramWritesGoThroughRemap) {
  ppu_write(ppu, 0x15, 0x84);  // remap mode 1, increment after the high byte
  // Address 1 is remapped to 1 << 3 = 8 for the access, but the pointer itself keeps counting
  // unmapped addresses and goes on to 2.
  setVramAddress(0x0001);
  ppu_write(ppu, 0x18, 0x11);
  ppu_write(ppu, 0x19, 0x22);
  EXPECT_EQ(ppu->vram[0x0008], 0x2211);
  EXPECT_EQ(ppu->vram[0x0001], 0);
  EXPECT_EQ(ppu->vramPointer, 0x0002);
  // VRAM changes are counted per byte written, so one word makes two.
  EXPECT_EQ(ppu->vramChanges, 2u);
}

// The read port hands out the word prefetched at the last address write or
// refill, not the word at the current address.
TEST_F(PpuFixture, VramReadReturnsPrefetchedWord) {
  ppu->vram[0x100] = 0x1111;
  ppu->vram[0x101] = 0x2222;
  ppu_write(ppu, 0x15, 0x00);
  setVramAddress(0x100);
  ppu->vram[0x100] = 0x9999;  // changed behind the prefetch
  // Returns the low byte of the prefetched 0x1111, then refills from 0x100, which now holds
  // 0x9999, and only then advances to 0x101. The read data thus lags the pointer by one word.
  EXPECT_EQ(ppu_read(ppu, 0x39), 0x11);
  EXPECT_EQ(ppu->vramPointer, 0x101);
  EXPECT_EQ(ppu_read(ppu, 0x39), 0x99);  // the refill fetched 0x100 before advancing
  EXPECT_EQ(ppu_read(ppu, 0x39), 0x22);

  ppu->vram[0x200] = 0xA1B2;
  ppu->vram[0x201] = 0xC3D4;
  ppu_write(ppu, 0x15, 0x80);
  setVramAddress(0x200);
  EXPECT_EQ(ppu_read(ppu, 0x39), 0xB2);  // low read does not refill with VMAIN bit 7
  EXPECT_EQ(ppu->vramPointer, 0x200);
  EXPECT_EQ(ppu_read(ppu, 0x3A), 0xA1);
  EXPECT_EQ(ppu->vramPointer, 0x201);
  // Still 0xA1: the previous high read refilled from 0x200 before it advanced. This read refills
  // from 0x201, so the low read that follows sees 0xD4.
  EXPECT_EQ(ppu_read(ppu, 0x3A), 0xA1);
  EXPECT_EQ(ppu_read(ppu, 0x39), 0xD4);
}

TEST_F(PpuFixture, OamTwoWritesStoreOneWord) {
  ppu_write(ppu, 0x02, 0x05);
  ppu_write(ppu, 0x03, 0x00);
  // The first byte waits in a latch. Until the second arrives, neither the word nor the change
  // counter moves.
  ppu_write(ppu, 0x04, 0x34);
  EXPECT_EQ(ppu->oam[5], 0);  // one byte stores nothing
  EXPECT_EQ(ppu->oamChanges, 0u);
  ppu_write(ppu, 0x04, 0x12);
  EXPECT_EQ(ppu->oam[5], 0x1234);
  EXPECT_EQ(ppu->oamAddress, 6);
  EXPECT_EQ(ppu->oamChanges, 1u);
}

// Word 255 enters the high table; 32 bytes fill it, 480 more wrap inside it,
// then the low table resumes at word 0.
TEST_F(PpuFixture, OamHighTableEntryAndWrap) {
  // Word 255 is the last of the low table; completing it sets oamInHigh and wraps the address to
  // 0.
  ppu_write(ppu, 0x02, 0xFF);
  ppu_write(ppu, 0x03, 0x00);
  ppu_write(ppu, 0x04, 0xEF);
  ppu_write(ppu, 0x04, 0xBE);
  EXPECT_EQ(ppu->oam[255], 0xBEEF);
  EXPECT_EQ(ppu->oamInHigh, 1);
  EXPECT_EQ(ppu->oamAddress, 0);
  // In the high table each byte is stored at once, without waiting for a pair.
  for (int i = 0; i < 32; i++) ppu_write(ppu, 0x04, (uint8_t)i);
  for (int i = 0; i < 32; i++) EXPECT_EQ(ppu->highOam[i], i);
  // Together with the 32 bytes above this makes 512, or 256 word addresses. The table is
  // overwritten 15 more times, and the address wrap then leads back to the low table.
  for (int i = 0; i < 480; i++) ppu_write(ppu, 0x04, (uint8_t)(0x80 + (i & 31)));
  for (int i = 0; i < 32; i++) EXPECT_EQ(ppu->highOam[i], 0x80 + i);
  EXPECT_EQ(ppu->oamInHigh, 0);
  EXPECT_EQ(ppu->oamAddress, 0);
  ppu_write(ppu, 0x04, 0x22);
  ppu_write(ppu, 0x04, 0x11);
  EXPECT_EQ(ppu->oam[0], 0x1122);
  // One low word, 512 single high-table bytes and one more low word. Bytes that wrap onto an
  // already written place count too.
  EXPECT_EQ(ppu->oamChanges, 1u + 512u + 1u);
}

TEST_F(PpuFixture, OamReadsAdvanceLikeWrites) {
  ppu->oam[3] = 0xA55A;
  ppu->highOam[0] = 0x42;
  ppu->highOam[1] = 0x43;
  ppu_write(ppu, 0x02, 0x03);
  ppu_write(ppu, 0x03, 0x00);
  EXPECT_EQ(ppu_read(ppu, 0x38), 0x5A);
  EXPECT_EQ(ppu_read(ppu, 0x38), 0xA5);
  // Two byte reads make up one word, so the address moves from 3 to 4.
  EXPECT_EQ(ppu->oamAddress, 4);
  ppu_write(ppu, 0x02, 0x00);
  // Bit 0 of this port selects the high table directly, without passing word 255.
  ppu_write(ppu, 0x03, 0x01);  // table select: high table
  EXPECT_EQ(ppu->oamInHigh, 1);
  EXPECT_EQ(ppu_read(ppu, 0x38), 0x42);
  EXPECT_EQ(ppu_read(ppu, 0x38), 0x43);
  EXPECT_EQ(ppu->oamAddress, 1);
}

TEST_F(PpuFixture, VblankReloadsOamAddressUnlessForcedBlank) {
  ppu_write(ppu, 0x02, 0x10);
  ppu_write(ppu, 0x03, 0x01);
  ppu_write(ppu, 0x04, 0x00);  // moves the latch state
  // A value unlike the 0x10 written to the port, so that a reload can be told from an address left
  // alone.
  ppu->oamAddress = 0x77;
  ppu->regs.setini = 0x01;
  ppu->regs.inidisp = 0x80;
  ppu_handleVblank(ppu);
  // Bit 7 of inidisp is forced blank: the address reload is skipped, yet the interlace latch still
  // follows bit 0 of setini.
  EXPECT_EQ(ppu->oamAddress, 0x77);
  EXPECT_EQ(ppu->interlaceLatch, 1);
  ppu->regs.inidisp = 0x0F;
  ppu_handleVblank(ppu);
  // The reload takes address and table select from what the ports were given and drops the
  // half-finished byte pair.
  EXPECT_EQ(ppu->oamAddress, 0x10);
  EXPECT_EQ(ppu->oamInHigh, 1);
  EXPECT_EQ(ppu->oamSecondByte, 0);
  ppu->regs.setini = 0x04;
  ppu_checkOverscan(ppu);
  EXPECT_EQ(ppu->overscanLatch, 1);
}

TEST_F(PpuFixture, CgramPorts) {
  ppu_write(ppu, 0x21, 0xFF);
  // As in OAM, the first byte is only latched and the colour is stored as a whole with the second.
  ppu_write(ppu, 0x22, 0x34);
  EXPECT_EQ(ppu->cgram[0xFF], 0);
  ppu_write(ppu, 0x22, 0xF2);  // all 16 bits are stored as written
  EXPECT_EQ(ppu->cgram[0xFF], 0xF234);
  EXPECT_EQ(ppu->cgramPointer, 0);  // 8-bit wrap
  ppu_write(ppu, 0x21, 0xFF);
  EXPECT_EQ(ppu_read(ppu, 0x3B), 0x34);
  // Reading masks bit 15, so the stored 0xF2 comes back as 0x72 while the memory keeps it.
  EXPECT_EQ(ppu_read(ppu, 0x3B), 0x72);  // high byte & $7F
  EXPECT_EQ(ppu->cgramPointer, 0);
}

TEST_F(PpuFixture, ScrollAndMode7Latches) {
  // Two writes build one value, low byte first. This port feeds both the BG1 scroll and the mode 7
  // scroll.
  ppu_write(ppu, 0x0D, 0x34);
  ppu_write(ppu, 0x0D, 0x01);
  EXPECT_EQ(ppu->regs.hofs[0], 0x134);
  EXPECT_EQ(ppu->regs.m7hofs, 0x134);
  ppu_write(ppu, 0x0E, 0xFF);
  ppu_write(ppu, 0x0E, 0x13);
  // The same 0x13FF is cut to 10 bits for the BG scroll and to 13 bits for mode 7.
  EXPECT_EQ(ppu->regs.vofs[0], 0x3FF);
  EXPECT_EQ(ppu->regs.m7vofs, 0x13FF);
  ppu_write(ppu, 0x13, 0xFF);
  ppu_write(ppu, 0x13, 0x03);
  EXPECT_EQ(ppu->regs.hofs[3], 0x3FF);
  ppu_write(ppu, 0x12, 0x20);
  ppu_write(ppu, 0x12, 0x01);
  EXPECT_EQ(ppu->regs.vofs[2], 0x120);

  // M7A = $1000, M7B = $FE00: product 4096 * -2 = -8192.
  ppu_write(ppu, 0x1B, 0x00);
  ppu_write(ppu, 0x1B, 0x10);
  ppu_write(ppu, 0x1C, 0x00);
  ppu_write(ppu, 0x1C, 0xFE);
  EXPECT_EQ(ppu->regs.m7matrix[0], 0x1000);
  EXPECT_EQ(ppu->regs.m7matrix[1], (int16_t)0xFE00);
  // The second factor is the high byte of M7B taken as signed, 0xFE = -2. The product -8192 is
  // 0xFFE000 in 24 bits and is read from the lowest byte up.
  EXPECT_EQ(ppu_read(ppu, 0x34), 0x00);
  EXPECT_EQ(ppu_read(ppu, 0x35), 0xE0);
  EXPECT_EQ(ppu_read(ppu, 0x36), 0xFF);
  ppu_write(ppu, 0x1F, 0xAB);
  ppu_write(ppu, 0x1F, 0xFF);
  // 0xFFAB is cut to 13 bits, which leaves 0x1FAB.
  EXPECT_EQ(ppu->regs.m7x, 0x1FAB);
}

TEST_F(PpuFixture, PlainRegistersAndFixedColour) {
  // Pairs a port with the byte offset of its field in PpuRegs. Offsets do not simply follow port
  // order: $30 lands at 63 and $31 at 62. These bytes are also what the stream stores, so the
  // layout must hold.
  struct Case {
    uint8_t reg;
    size_t offset;
  } cases[] = {{0x00, 0}, {0x01, 1}, {0x05, 4}, {0x06, 5}, {0x07, 6}, {0x0A, 9}, {0x0B, 10}, {0x0C, 11},
               {0x1A, 12}, {0x33, 13}, {0x23, 48}, {0x25, 50}, {0x26, 52}, {0x29, 55}, {0x2A, 56}, {0x2B, 57},
               {0x2C, 58}, {0x2D, 59}, {0x2E, 60}, {0x2F, 61}, {0x30, 63}, {0x31, 62}};
  for (const Case& c : cases) {
    // The value depends on the port number, so a store that lands in another port's field does not
    // pass unnoticed.
    uint8_t v = (uint8_t)(0x40 + c.reg);
    ppu_write(ppu, c.reg, v);
    EXPECT_EQ(((const uint8_t*)&ppu->regs)[c.offset], v) << std::hex << +c.reg;
  }
  EXPECT_EQ(ppu->regs.reserved51, 0);
  // Set by hand to show that writing the mosaic register clears the start flag.
  ppu->mosaicStart = 1;
  ppu_write(ppu, 0x06, 0x11);
  EXPECT_EQ(ppu->mosaicStart, 0);

  // Bits 5, 6 and 7 choose red, green and blue, and the low five bits are the intensity. Channels
  // that are not chosen keep their value, so three writes build one colour.
  ppu_write(ppu, 0x32, 0x3F);        // red 31
  ppu_write(ppu, 0x32, 0x40 | 0x0A); // green 10
  ppu_write(ppu, 0x32, 0x80 | 0x15); // blue 21
  EXPECT_EQ(ppu->regs.fixedColor, (0x15 << 10) | (0x0A << 5) | 0x1F);
  ppu_write(ppu, 0x32, 0xE0);        // all three to 0
  EXPECT_EQ(ppu->regs.fixedColor, 0);
  // Registers without an effect.
  PpuRegs before = ppu->regs;
  ppu_write(ppu, 0x34, 0x12);
  ppu_write(ppu, 0x3F, 0x12);
  ppu_write(ppu, 0x80, 0x12);
  EXPECT_EQ(memcmp(&before, &ppu->regs, sizeof before), 0);
}

TEST_F(PpuFixture, StatusReads) {
  ppu->timeOver = 1;
  ppu->interlaceField = 1;
  EXPECT_EQ(ppu_read(ppu, 0x3E), 0x81);
  // This read returns 0; its purpose is the side effect of latching the counters.
  EXPECT_EQ(ppu_read(ppu, 0x37), 0);
  EXPECT_EQ(ppu->countersLatched, 1);
  // 0x80 comes from the interlace field and 0x40 from the counter latch. The read clears the
  // latch, so the next one lacks 0x40.
  EXPECT_EQ(ppu_read(ppu, 0x3F), 0x80 | 0x40 | 3);
  EXPECT_EQ(ppu_read(ppu, 0x3F), 0x80 | 3);
  EXPECT_EQ(ppu_read(ppu, 0x00), 0);
  EXPECT_EQ(ppu_read(ppu, 0x40), 0);
}

// ---------------------------------------------------------------------------
// Snapshot part.

std::vector<uint8_t> savePpu(Ppu* ppu) {
  // The buffer has exactly the stream size. The position check then shows that the part fills it
  // completely, and the failure flag that it does not run over.
  std::vector<uint8_t> buf(kPpuStreamSize);
  MemorySaveLoadInfo m;
  memory_sli_init(&m, buf.data(), buf.size(), true);
  ppu_saveload(ppu, &m.sli);
  EXPECT_FALSE(m.failed);
  EXPECT_EQ(m.position, (uint64_t)kPpuStreamSize);
  return buf;
}

// Returns whether the load succeeded. The stream takes a mutable pointer even for loading, hence
// the cast; the final false selects loading.
bool loadPpu(Ppu* ppu, const std::vector<uint8_t>& buf) {
  MemorySaveLoadInfo m;
  memory_sli_init(&m, const_cast<uint8_t*>(buf.data()), buf.size(), false);
  ppu_saveload(ppu, &m.sli);
  return !m.failed;
}

// Writes the fields directly, so vramChanges and oamChanges stay as they were; tests below rely on
// them still being 0. Different seeds give different contents.
void fillPattern(Ppu* p, uint32_t seed) {
  for (size_t i = 0; i < sizeof p->regs; i++) ((uint8_t*)&p->regs)[i] = (uint8_t)(seed + i * 7);
  for (int i = 0; i < 256; i++) p->cgram[i] = (uint16_t)(seed * 3 + i);
  for (int i = 0; i < 256; i++) p->oam[i] = (uint16_t)(seed * 5 + i * 11);
  for (int i = 0; i < 32; i++) p->highOam[i] = (uint8_t)(seed + i);
  for (int i = 0; i < 0x8000; i++) p->vram[i] = (uint16_t)(seed + i * 13);
}

TEST_F(PpuFixture, StreamLayoutAndRoundTrip) {
  fillPattern(ppu, 9);
  uint32_t vc = ppu->vramChanges, oc = ppu->oamChanges;
  std::vector<uint8_t> buf = savePpu(ppu);
  EXPECT_EQ(ppu->vramChanges, vc);  // saving changes nothing
  EXPECT_EQ(ppu->oamChanges, oc);
  EXPECT_EQ(memcmp(buf.data(), "PPU0", 4), 0);
  uint32_t size;
  memcpy(&size, buf.data() + 4, 4);
  // 64 register bytes + 512 CGRAM + 512 OAM + 32 high OAM + 65536 VRAM. The eight bytes of tag and
  // size are not included, which puts the registers at offset 8.
  EXPECT_EQ(size, 66656u);
  EXPECT_EQ(memcmp(buf.data() + 8, &ppu->regs, 64), 0);
  EXPECT_EQ(memcmp(buf.data() + 72, ppu->cgram, 512), 0);
  EXPECT_EQ(memcmp(buf.data() + 584, ppu->oam, 512), 0);
  EXPECT_EQ(memcmp(buf.data() + 1096, ppu->highOam, 32), 0);
  EXPECT_EQ(memcmp(buf.data() + 1128, ppu->vram, 65536), 0);

  Ppu* other = ppu_init();
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(loadPpu(other, buf));
  EXPECT_EQ(memcmp(&other->regs, &ppu->regs, 64), 0);
  // The length covers the whole memory block, so this one comparison also reaches OAM, the high
  // table and VRAM behind cgram.
  EXPECT_EQ(memcmp(other->cgram, ppu->cgram, kPpuMemoryBlockSize), 0);
  EXPECT_EQ(other->vramChanges, 1u);  // different contents: one change each
  EXPECT_EQ(other->oamChanges, 1u);
  ASSERT_TRUE(loadPpu(other, buf));   // identical contents: no change
  EXPECT_EQ(other->vramChanges, 1u);
  EXPECT_EQ(other->oamChanges, 1u);
  ppu_free(other);

  // A counting stream measures the part.
  MemorySaveLoadInfo count;
  // With a null buffer of size 0 a saving stream stores nothing but still advances its position.
  memory_sli_init(&count, nullptr, 0, true);
  ppu_saveload(ppu, &count.sli);
  EXPECT_EQ(count.position, (uint64_t)kPpuStreamSize);
}

TEST_F(PpuFixture, OnlyOamChangeCountsOam) {
  fillPattern(ppu, 1);
  std::vector<uint8_t> buf = savePpu(ppu);
  // High OAM starts at 1096 in the stream. Loading back into the same Ppu makes this byte the sole
  // difference, so the VRAM counter must stay at 0.
  buf[1096 + 5] ^= 1;  // one high-table byte
  ASSERT_TRUE(loadPpu(ppu, buf));
  EXPECT_EQ(ppu->vramChanges, 0u);
  EXPECT_EQ(ppu->oamChanges, 1u);
}

TEST_F(PpuFixture, BadStreamLeavesPpuUnchanged) {
  fillPattern(ppu, 2);
  std::vector<uint8_t> good = savePpu(ppu);
  Ppu* target = ppu_init();
  ASSERT_NE(target, nullptr);
  // The target differs from the good stream, so a load that copied some parts before failing would
  // show up in the comparison.
  fillPattern(target, 77);
  std::vector<uint8_t> before(kPpuStreamSize);
  memcpy(before.data(), savePpu(target).data(), kPpuStreamSize);

  struct Case {
    const char* what;
    // The truncation cases use keep: 6 bytes end inside the header, 1000 bytes end within the OAM
    // data.
    size_t offset;  // byte to flip, or SIZE_MAX to truncate
    size_t keep;
  } cases[] = {
      {"tag", 0, 0},
      {"size word", 5, 0},
      {"truncated", SIZE_MAX, 1000},
      {"truncated header", SIZE_MAX, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages a fresh copy, while target is carried through all cases and must still
    // match the one saved state.
    std::vector<uint8_t> bad = good;
    if (c.offset == SIZE_MAX) bad.resize(c.keep);
    else bad[c.offset] ^= 0x40;
    EXPECT_FALSE(loadPpu(target, bad));
    std::vector<uint8_t> now = savePpu(target);
    EXPECT_EQ(now, before);
    EXPECT_EQ(target->vramChanges, 0u);
  }
  ppu_free(target);
}

TEST_F(PpuFixture, ResetKeepsHostBindingsOnly) {
  static uint32_t fb[224 * 256];
  static uint32_t ov[240 * 256];
  // One row of 256 pixels at scale 2: 512 pixels wide and two rows high.
  static uint32_t m7[256 * 2 * 2];
  ASSERT_TRUE(PpuBeginDrawing(ppu, fb, sizeof fb, 1024, kPpuRenderLineRenderer));
  ASSERT_TRUE(PpuBindOverlaySurface(ppu, 2, ov, sizeof ov, 1024));
  ASSERT_TRUE(PpuSetOverlayCapture(ppu, 2, 0, 0, 10, 10, 1));
  ASSERT_TRUE(PpuBindMode7HdSurface(ppu, m7, sizeof m7, 256 * 2 * 4, 256, 1, 2));
  PpuExtraObject obj{};
  PpuSetExtraObjects(ppu, &obj, 1);
  int ctx = 0;
  PpuSetWidescreenLineEnhancer(ppu, [](Ppu*, int, int, void*) {}, &ctx);
  PpuSetExtraSpace(ppu, 40);
  // Comes after the bindings and fills registers and memories, so that the zeros expected after
  // the reset cannot be leftovers from ppu_init.
  fillPattern(ppu, 3);
  ppu->vramChanges = 5;
  // Selects a step of 32 after the high byte, so both derived VRAM fields differ from the defaults
  // checked below.
  ppu_write(ppu, 0x15, 0x81);

  ppu_reset(ppu);
  EXPECT_EQ(ppu->renderBuffer, (uint8_t*)fb);
  EXPECT_EQ(ppu->renderPitch, 1024u);
  EXPECT_EQ(ppu->renderFlags, (uint32_t)kPpuRenderLineRenderer);
  EXPECT_EQ(ppu->overlayPixels[2], ov);
  EXPECT_EQ(ppu->overlayPitch[2], 1024u);
  EXPECT_EQ(ppu->mode7HdPixels, m7);
  EXPECT_EQ(ppu->mode7HdScale, 2u);
  EXPECT_EQ(ppu->overlayCapture[2].x1, 0);  // rectangles are settings, not bindings
  EXPECT_EQ(ppu->extraObjects, nullptr);
  EXPECT_EQ(ppu->extraObjectCount, 0u);
  EXPECT_EQ(ppu->lineEnhancer, nullptr);
  EXPECT_EQ(ppu->lineEnhancerContext, nullptr);
  EXPECT_EQ(ppu->ws.extraSpace, 0);
  EXPECT_EQ(ppu->vramChanges, 0u);
  EXPECT_EQ(ppu->vram[100], 0);
  EXPECT_EQ(ppu->regs.tm, 0);
  EXPECT_EQ(ppu->vramIncrement, 1);
  EXPECT_EQ(ppu->vramIncrementOnHigh, 0);
  EXPECT_EQ(ppu->wsOamLastLine, -1);
}

TEST_F(PpuFixture, RollbackResidueRoundTrip) {
  ppu->oamAddress = 0x12;
  ppu->oamInHigh = 1;
  ppu->oamSecondByte = 1;
  ppu->oamLatch = 0x99;
  ppu->wsOamLastLine = 100;
  for (int i = 0; i < 128; i++) {
    // Runs from -200 to 181, so negative positions have to survive the round trip as well.
    ppu->wsOamLastX[i] = (int16_t)(i * 3 - 200);
    ppu->wsOamLastKey[i] = 0x01000000u + i;
    ppu->wsOamKeep[i] = (uint8_t)(i & 7);
  }
  ppu->wsOamSeen[3] = 0xA5;
  PpuRbResidue r;
  // The fill makes bytes that the getter does not write stand out. Padding has to come back as
  // zero, so that equal states give equal residue bytes.
  memset(&r, 0xCC, sizeof r);
  ppu_rb_residue_get(ppu, &r);
  const uint8_t* bytes = (const uint8_t*)&r;
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(bytes[3], 0x99);
  EXPECT_EQ(bytes[262], 0);  // padding is zero
  EXPECT_EQ(bytes[263], 0);
  EXPECT_EQ(bytes[776 + 3], 0xA5);

  Ppu* other = ppu_init();
  ASSERT_NE(other, nullptr);
  // Any non-zero flag is reduced to 1 when set, so both a low value and a lone bit 7 are tried.
  r.oamInHigh = 7;  // flags come back as 0 or 1
  r.oamSecondByte = 0x80;
  ppu_rb_residue_set(other, &r);
  EXPECT_EQ(other->oamInHigh, 1);
  EXPECT_EQ(other->oamSecondByte, 1);
  EXPECT_EQ(other->oamAddress, 0x12);
  EXPECT_EQ(other->wsOamLastLine, 100);
  EXPECT_EQ(memcmp(other->wsOamLastX, ppu->wsOamLastX, sizeof ppu->wsOamLastX), 0);
  EXPECT_EQ(memcmp(other->wsOamLastKey, ppu->wsOamLastKey, sizeof ppu->wsOamLastKey), 0);
  EXPECT_EQ(memcmp(other->wsOamKeep, ppu->wsOamKeep, sizeof ppu->wsOamKeep), 0);
  // A null argument is accepted by the setter and by the getter.
  ppu_rb_residue_set(nullptr, &r);
  ppu_rb_residue_get(ppu, nullptr);

  PpuResetWidescreenOamHistory(other);
  EXPECT_EQ(other->wsOamLastLine, -1);
  // Entry 7 held 7 after the residue was set, so 0 shows that the reset cleared it.
  EXPECT_EQ(other->wsOamKeep[7], 0);
  EXPECT_EQ(other->oamAddress, 0x12);  // the OAM latch is not history
  PpuResetWidescreenOamHistory(nullptr);
  ppu_free(other);
}

// The write-log hook sees byte addresses; the word index is remapped first.
uint16_t s_hookAddr[4];
uint8_t s_hookVal[4];
int s_hookCount;
// The hook is a plain function without a context argument, so it records into file-level arrays.
// Calls past the fourth are not stored but still counted, which keeps the count exact.
void hook(uint16_t a, uint8_t v) {
  if (s_hookCount < 4) {
    s_hookAddr[s_hookCount] = a;
    s_hookVal[s_hookCount] = v;
  }
  s_hookCount++;
}

TEST_F(PpuFixture, VramWriteLogHook) {
  s_hookCount = 0;
  ppu_set_vram_write_log_hook(hook);
  ppu_write(ppu, 0x15, 0x80);
  // Word 0x7FFF is byte address 0xFFFE for the low byte and 0xFFFF for the high one, the top of
  // the 16-bit range.
  setVramAddress(0x7FFF);
  ppu_write(ppu, 0x18, 0xAA);
  ppu_write(ppu, 0x19, 0xBB);
  ppu_set_vram_write_log_hook(nullptr);
  // Written with the hook removed; the count of 2 below shows that it went unrecorded.
  ppu_write(ppu, 0x18, 0xCC);
  ASSERT_EQ(s_hookCount, 2);
  EXPECT_EQ(s_hookAddr[0], 0xFFFE);
  EXPECT_EQ(s_hookVal[0], 0xAA);
  EXPECT_EQ(s_hookAddr[1], 0xFFFF);
  EXPECT_EQ(s_hookVal[1], 0xBB);
}

}  // namespace
