// SaveLoadInfo kinds and the machine stream: sizes per version, the timing
// record layout, round trips, the legacy version-7 layout and failed loads.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <vector>

#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/joypad.h"
#include "snes/ppu/ppu.h"
#include "snes/saveload.h"
#include "snes/snes.h"
#include "tests/support/test_support.h"

namespace {

// Byte offsets of the stream for a cartridge without battery RAM or chip.
constexpr uint64_t kCpuSize = 24;
constexpr uint64_t kApuSize = 65576 + 33664 + 15;
// Each offset builds on the one before, so a change in one block's size moves all later ones. The
// values are 99279 here, then 99501 for the PPU, 166165 for timing and 166261 for WRAM.
constexpr uint64_t kDmaOffset = kCpuSize + kApuSize;
constexpr uint64_t kPpuOffset = kDmaOffset + 222;
// The PPU block is a 4-byte tag, a 4-byte length and 66656 bytes of payload.
constexpr uint64_t kTimingOffset = kPpuOffset + 66664;
constexpr uint64_t kWramOffset = kTimingOffset + 96;
constexpr uint64_t kV10Size = 297403;

// Runs the transfer twice: a counting pass finds the size, then a second pass fills a buffer of
// exactly that size.
std::vector<uint8_t> save_machine(Snes* snes, int version = 10) {
  snes_saveload_set_version(version);
  const uint8_t e = snes->cpu->e;  // every transfer clears it; the real save must see it
  MemorySaveLoadInfo count;
  memory_sli_init(&count, nullptr, 0, true);
  snes_saveload(snes, &count.sli);
  snes->cpu->e = e;
  std::vector<uint8_t> out(count.position);
  MemorySaveLoadInfo m;
  memory_sli_init(&m, out.data(), out.size(), true);
  snes_saveload(snes, &m.sli);
  EXPECT_FALSE(m.failed);
  // The version is global state, so it goes back to 0, which saves in the version 10 size.
  snes_saveload_set_version(0);
  return out;
}

// Loads a stream; returns whether it failed and how far it got.
bool load_machine(Snes* snes, const std::vector<uint8_t>& data, int version, uint64_t* position = nullptr) {
  snes_saveload_set_version(version);
  MemorySaveLoadInfo m;
  memory_sli_init(&m, const_cast<uint8_t*>(data.data()), data.size(), false);
  snes_saveload(snes, &m.sli);
  snes_saveload_set_version(0);
  if (position) *position = m.position;
  // True means the load succeeded.
  return !m.failed;
}

// Assembles little-endian bytes: $06 $01 with size 2 gives $106. The result has 32 bits, so size
// must not exceed 4.
uint32_t le(const std::vector<uint8_t>& b, uint64_t off, int size) {
  uint32_t v = 0;
  for (int i = 0; i < size; i++) v |= (uint32_t)b[off + i] << (8 * i);
  return v;
}

class Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    wram_.assign(kSnesWramSize, 0);
    snes_ = snes_init(wram_.data());
    ASSERT_NE(snes_, nullptr);
    snes_reset(snes_, 1);
    g_snes = snes_;
    g_ppu = snes_->ppu;
  }
  void TearDown() override {
    snes_saveload_set_version(0);
    // The globals are cleared before the machine is freed so that they never point at released
    // memory.
    g_snes = nullptr;
    g_ppu = nullptr;
    snes_free(snes_);
  }
  // Puts recognisable values into every part the machine itself owns.
  void scramble() {
    // The pattern repeats every 256 bytes; byte 5 is 5 * 7 + 3 = 38.
    for (size_t i = 0; i < wram_.size(); i++) wram_[i] = (uint8_t)(i * 7 + 3);
    snes_->cpu->a = 0x1234;
    snes_->cpu->pc = 0x8000;
    snes_->cpu->e = 0;
    snes_write(snes_, 0x4207, 0x21);
    snes_write(snes_, 0x4208, 0x01);
    // Only VTIME's low byte is written. The high bit stays as reset left it, which is why the
    // timing test expects $142.
    snes_write(snes_, 0x4209, 0x42);
    snes_write(snes_, 0x4202, 0x12);
    snes_write(snes_, 0x4203, 0x34);
    // The dividend is written without a divisor, so no division starts and the quotient field
    // still holds the multiplier $34 from the multiply above.
    snes_write(snes_, 0x4204, 0x78);
    snes_write(snes_, 0x4205, 0x56);
    // Enables NMI and the automatic joypad read before the beam moves, so that both are on when it
    // enters vblank.
    snes_write(snes_, 0x4200, 0x81);
    snes_advance_beam(snes_, 230 * 1364 + 77, true);
    snes_->ramAdr = 0x1ABCD;
    snes_->strobeLatch = 1;
    snes_->latchedWord2 = 0xBEEF;
    g_jp.pad[3] = 0x0FFF;
    // 12.5 has an exact binary form, so the tests can compare it with plain equality.
    snes_->timing.apuCyclesOwed = 12.5;
  }

  std::vector<uint8_t> wram_;
  Snes* snes_ = nullptr;
};

// A saving stream with a null base adds up sizes without copying, so a capacity of 0 is no limit.
// The same null base makes a load fail.
TEST(SaveLoadInfo, CountingStreamOnlyCounts) {
  MemorySaveLoadInfo m;
  memory_sli_init(&m, nullptr, 0, true);
  uint8_t buf[100] = {1};
  for (int i = 0; i < 1000; i++) sli_transfer(&m.sli, buf, sizeof buf);
  EXPECT_EQ(m.position, 100000u);
  EXPECT_FALSE(m.failed);
  EXPECT_EQ(buf[0], 1);
  uint8_t peek[4];
  EXPECT_FALSE(m.sli.peek(&m.sli, 0, peek, 4)) << "a saving stream never peeks";
  EXPECT_EQ(RtlStateBytesRemaining(&m.sli), -1);

  MemorySaveLoadInfo load;
  memory_sli_init(&load, nullptr, 0, false);
  sli_transfer(&load.sli, buf, 1);
  EXPECT_TRUE(load.failed) << "a load needs a base";
}

TEST(SaveLoadInfo, OverflowSetsFailedAndStops) {
  uint8_t base[10] = {};
  uint8_t data[11] = {};
  MemorySaveLoadInfo m;
  memory_sli_init(&m, base, sizeof base, true);
  sli_transfer(&m.sli, data, 4);
  // 4 + 7 exceeds the 10 bytes, so the whole transfer is refused and the position stays at 4. The
  // failure sticks: the 1-byte transfer below would fit but is refused too.
  sli_transfer(&m.sli, data, 7);
  EXPECT_TRUE(m.failed);
  EXPECT_EQ(m.position, 4u);
  sli_transfer(&m.sli, data, 1);
  EXPECT_EQ(m.position, 4u) << "a failed stream moves nothing";

  MemorySaveLoadInfo c;
  memory_sli_init(&c, nullptr, 0, true);
  // Adding 4 here would wrap past zero, so even a counting stream has to fail.
  c.position = UINT64_MAX - 1;
  sli_transfer(&c.sli, data, 4);
  EXPECT_TRUE(c.failed) << "position overflow";

  MemorySaveLoadInfo r;
  memory_sli_init(&r, base, sizeof base, false);
  EXPECT_EQ(RtlStateBytesRemaining(&r.sli), 10);
  uint8_t out[4];
  // From position 0, offset 6 plus 4 bytes just reaches the end and offset 7 goes one past it.
  // Offset UINT64_MAX plus 1 would wrap to 0 and must not pass the bounds check.
  EXPECT_TRUE(r.sli.peek(&r.sli, 6, out, 4));
  EXPECT_FALSE(r.sli.peek(&r.sli, 7, out, 4));
  EXPECT_FALSE(r.sli.peek(&r.sli, UINT64_MAX, out, 1));
  RtlStateStreamFail(&r.sli);
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(RtlStateBytesRemaining(&r.sli), -1);
  RtlStateStreamFail(nullptr);
}

// Going back from version 10, the stream loses 1 byte at version 9, 58 more at version 7 and 7
// more at version 6.
TEST_F(Stream, SizePerVersion) {
  struct {
    int version;
    uint64_t size;
  } cases[] = {{0, kV10Size}, {10, kV10Size}, {9, kV10Size - 1}, {8, kV10Size - 1}, {7, kV10Size - 59},
               {6, kV10Size - 66}};
  for (auto& c : cases) EXPECT_EQ(save_machine(snes_, c.version).size(), c.size) << "version " << c.version;
  int version = 0;
  EXPECT_EQ(RtlSnapshotGuestSize(&version), 8 + kV10Size);
  EXPECT_EQ(version, 10);
}

TEST_F(Stream, SaveLoadSaveIsByteIdentical) {
  scramble();
  snes_->nmiFlag = 1;
  std::vector<uint8_t> a = save_machine(snes_);
  // The reset and the two assignments below wipe the saved values, so a match afterwards must come
  // from the load.
  snes_reset(snes_, 1);
  snes_->nmiFlag = 0;
  g_jp.pad[3] = 0;
  ASSERT_TRUE(load_machine(snes_, a, 10));
  EXPECT_EQ(snes_->nmiFlag, 1);
  EXPECT_EQ(snes_->ramAdr, 0x1ABCDu);
  EXPECT_EQ(g_jp.pad[3], 0x0FFF);
  EXPECT_EQ(a, save_machine(snes_));
}

TEST_F(Stream, EmulationFlagClearedAfterTransfer) {
  snes_->cpu->e = 1;
  std::vector<uint8_t> a = save_machine(snes_);
  EXPECT_EQ(a[22], 1) << "the stream holds the value it had";
  EXPECT_EQ(snes_->cpu->e, 0);
  // Set again because the save has just cleared it; otherwise the load's own clearing would not
  // show.
  snes_->cpu->e = 1;
  ASSERT_TRUE(load_machine(snes_, a, 10));
  EXPECT_EQ(snes_->cpu->e, 0);
}

TEST_F(Stream, TimingRecordOffsets) {
  scramble();
  snes_->timing.nmiInProgress = 1;
  // All eight bytes differ, so a swapped half or byte order would show up in the two lead rows
  // below.
  snes_->timing.nmiLeadClocks = 0x0102030405060708ull;
  snes_->timing.hdmaOffBeam = 1;
  std::vector<uint8_t> s = save_machine(snes_);
  ASSERT_EQ(memcmp(&s[kPpuOffset], "PPU0", 4), 0);
  const SnesTiming& t = snes_->timing;
  double owed;
  // Copied with memcpy because the record starts at an odd offset, where a double cannot be read
  // in place.
  memcpy(&owed, &s[kTimingOffset + 8], 8);
  EXPECT_EQ(owed, 12.5);
  struct {
    const char* field;
    int off, size;
    uint32_t value;
  } cases[] = {
      {"dot", 0, 2, 77},
      {"line", 2, 2, 230},
      {"H-IRQ enable", 16, 1, 0},
      {"NMI enable", 18, 1, 1},
      {"HTIME", 20, 2, 0x121},
      {"VTIME", 22, 2, 0x142},
      {"NMI latch", 24, 1, 1},
      {"NMI delivery lead low", 72, 4, 0x05060708},
      {"NMI delivery lead high", 76, 4, 0x01020304},
      {"in vblank", 80, 1, 1},
      {"HDMA off the beam", 81, 1, 1},
      {"auto-joypad enable", 82, 1, 1},
      {"auto-joypad busy", 84, 2, t.autoJoyBusy},
      {"WRMPYA", 87, 1, 0x12},
      {"product", 88, 2, 0x12 * 0x34},
      {"dividend", 90, 2, 0x5678},
      {"quotient (the multiplier after a multiply)", 92, 2, 0x34},
  };
  for (auto& c : cases) EXPECT_EQ(le(s, kTimingOffset + c.off, c.size), c.value) << c.field;
  EXPECT_EQ(s[kWramOffset + 5], wram_[5]);
  EXPECT_EQ(le(s, kWramOffset + kSnesWramSize, 4), 0x1ABCDu);
}

TEST_F(Stream, EachVersionRoundTrips) {
  scramble();
  for (int v = 6; v <= 10; v++) {
    SCOPED_TRACE(v);
    // Set anew on each pass, because loading a version below 10 clears it.
    snes_->nmiFlag = 1;
    std::vector<uint8_t> a = save_machine(snes_, v);
    uint64_t pos = 0;
    ASSERT_TRUE(load_machine(snes_, a, v, &pos));
    // The load must consume the stream to its last byte.
    EXPECT_EQ(pos, a.size());
    EXPECT_EQ(snes_->nmiFlag, v >= 10 ? 1 : 0);
    EXPECT_EQ(snes_->latchedWord2, v >= 7 ? 0xBEEF : 0);
    // The version 6 load leaves this 0, so it is restored for the versions that do carry it.
    snes_->latchedWord2 = 0xBEEF;
  }
}

// A version-7 stream with the 216-byte DMA block and the 40-byte timing form,
// written byte by byte.
std::vector<uint8_t> legacy_v7_fixture() {
  std::vector<uint8_t> s;
  // Appends the low byte first: put(300, 2) writes $2C $01.
  auto put = [&](uint64_t v, int size) {
    for (int i = 0; i < size; i++) s.push_back((uint8_t)(v >> (8 * i)));
  };
  auto zeros = [&](size_t n) { s.insert(s.end(), n, 0); };
  put(0xAAAA, 2);  // A
  zeros(22);
  zeros(kApuSize);
  zeros(208);            // DMA channel records
  put(0x11223344, 4);    // DMA cost counter
  put(5, 1);             // general-DMA active, nonzero = 1
  zeros(3);
  s.insert(s.end(), {'P', 'P', 'U', '0'});
  put(66656, 4);
  zeros(66656);
  // 40-byte timing form.
  put(300, 2);  // dot
  put(100, 2);  // line
  zeros(4);
  zeros(8);     // APU cycles owed 0.0
  put(1, 1);    // H-IRQ enable
  put(0, 1);
  put(1, 1);    // NMI enable
  put(0, 1);
  put(0x55, 2);   // HTIME
  put(0x66, 2);   // VTIME
  put(0, 1);
  put(1, 1);      // TIMEUP
  put(1, 1);      // byte 26: in vblank
  put(9, 1);      // byte 27: auto-joypad enable, nonzero = 1
  put(1234, 2);   // busy
  put(0xFFFF, 2); // skipped
  put(0x77, 1);   // byte 32 -> timing 88: product low ...
  put(0x88, 1);
  put(0x99, 1);   // dividend
  put(0xAA, 1);
  put(0xBB, 1);   // quotient
  put(0xCC, 1);
  put(0xDDEE, 2); // reserved
  for (int i = 0; i < kSnesWramSize; i++) s.push_back((uint8_t)(i ^ 0x5A));
  // These last 11 bytes end the stream. It carries no NMI flag, so the load has to clear that
  // field.
  put(0x00123, 4);  // WRAM port
  put(1, 1);        // strobe latch
  put(2, 1);
  put(3, 1);
  put(0x4444, 2);
  put(0x5555, 2);
  return s;
}

TEST_F(Stream, LegacyVersion7Loads) {
  std::vector<uint8_t> s = legacy_v7_fixture();
  // This and the next two lines plant nonzero values in state the old form lacks, so the zeros
  // checked later prove that the load reset them.
  snes_->nmiFlag = 1;
  snes_->timing.irqCount = 99;
  dma_hdma_pending_init_set(snes_->dma, 0xFF);
  uint64_t pos = 0;
  ASSERT_TRUE(load_machine(snes_, s, 7, &pos));
  EXPECT_EQ(pos, s.size());
  const SnesTiming& t = snes_->timing;
  EXPECT_EQ(snes_->cpu->a, 0xAAAA);
  // The old form's DMA cost counter and active flag are read past: a loaded
  // controller is idle, as between any two instructions.
  EXPECT_EQ(snes_->dma->dmaTimer, 0u);
  EXPECT_EQ(snes_->dma->dmaBusy, 0);
  EXPECT_EQ(dma_hdma_pending_init_get(snes_->dma), 0);
  EXPECT_EQ(t.dot, 300);
  EXPECT_EQ(t.line, 100);
  EXPECT_EQ(t.hIrqEnabled, 1);
  EXPECT_EQ(t.nmiEnabled, 1);
  EXPECT_EQ(t.hTimer, 0x55);
  EXPECT_EQ(t.vTimer, 0x66);
  EXPECT_EQ(t.timeUp, 1);
  EXPECT_EQ(t.irqCount, 0u) << "fields the old form lacks become 0";
  EXPECT_EQ(t.autoJoyEnabled, 1);
  EXPECT_EQ(t.autoJoyBusy, 1234);
  // Bytes $77 $88 in the stream read low byte first as $8877.
  EXPECT_EQ(t.multiplyResult, 0x8877);
  EXPECT_EQ(t.divideA, 0xAA99);
  EXPECT_EQ(t.divideResult, 0xCCBB);
  EXPECT_EQ(t.inVblank, 0) << "line 100 is not in vblank";
  EXPECT_EQ(wram_[0x1234], (uint8_t)(0x1234 ^ 0x5A));
  EXPECT_EQ(snes_->ramAdr, 0x123u);
  EXPECT_EQ(snes_->latchedWord1, 0x4444);
  EXPECT_EQ(snes_->nmiFlag, 0);
}

TEST_F(Stream, FailedLoadLeavesMachineAsItWas) {
  scramble();
  std::vector<uint8_t> before = save_machine(snes_);
  std::vector<uint8_t> other = before;
  // The changed WRAM bytes would reveal a load that copied part of the stream before it failed.
  // The shortest case is cut 5000 bytes into WRAM, well after them.
  for (size_t i = kWramOffset; i < kWramOffset + 1000; i++) other[i] ^= 0xFF;

  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    int version;
  } cases[] = {
      {"truncated in WRAM", std::vector<uint8_t>(other.begin(), other.begin() + kWramOffset + 5000), 10},
      {"one byte short", std::vector<uint8_t>(other.begin(), other.end() - 1), 10},
      {"line out of range", other, 10},
      {"dot out of range", other, 10},
      {"APU owed NaN", other, 10},
      {"version 5", other, 5},
      {"version 11", other, 11},
  };
  // Lines run from 0 to 261 and dots from 0 to 1363, so both cases use the first value out of
  // range.
  cases[2].data[kTimingOffset + 2] = 0x06;  // line 262 = 0x106
  cases[2].data[kTimingOffset + 3] = 0x01;
  cases[3].data[kTimingOffset + 0] = 0x54;  // dot 1364 = 0x554
  cases[3].data[kTimingOffset + 1] = 0x05;
  // A double with all bits set is a NaN.
  memset(&cases[4].data[kTimingOffset + 8], 0xFF, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A successful load clears this flag, so finding it still 1 shows that the failed load did not
    // touch it.
    snes_->cpu->e = 1;
    EXPECT_FALSE(load_machine(snes_, c.data, c.version));
    EXPECT_EQ(snes_->cpu->e, 1);
    // The snapshot was taken with the flag at 0, and the comparison covers that byte as well.
    snes_->cpu->e = 0;
    EXPECT_EQ(save_machine(snes_), before);
  }
  // The same data loads when undamaged, so the cases above were refused for their own defect and
  // not for the changed WRAM.
  ASSERT_TRUE(load_machine(snes_, other, 10));
  EXPECT_NE(save_machine(snes_), before);
}

TEST_F(Stream, FileStreamRoundTrip) {
  scramble();
  std::vector<uint8_t> mem = save_machine(snes_);
  vtest::TempDir dir;
  std::string path = dir.path() + "/machine.bin";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  FileSaveLoadInfo w;
  file_sli_init(&w, f, true);
  snes_saveload(snes_, &w.sli);
  fclose(f);
  EXPECT_FALSE(w.failed);
  // File and memory streams must produce the same bytes.
  EXPECT_EQ(vtest::read_file(path), mem);

  snes_reset(snes_, 1);
  f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  FileSaveLoadInfo r;
  file_sli_init(&r, f, false);
  EXPECT_EQ(RtlStateBytesRemaining(&r.sli), (int64_t)kV10Size);
  snes_saveload(snes_, &r.sli);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(RtlStateBytesRemaining(&r.sli), 0);
  uint8_t extra;
  // The file is used up, so even one more byte is a short read.
  sli_transfer(&r.sli, &extra, 1);
  EXPECT_TRUE(r.failed) << "a short read fails";
  fclose(f);
  EXPECT_EQ(save_machine(snes_), mem);
}

}  // namespace
