// The S-DD1 on its own: registers and the bank mapping, the decoder's published
// vectors and edge cases, refusal of truncated input, the DMA and CPU-read
// interception, the extra entry points and the chip's stream part.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "snes/sdd1.h"

namespace {

struct Chip {
  std::vector<uint8_t> rom;
  Sdd1* s;
  explicit Chip(size_t rom_size = 0x100000) : rom(rom_size) {
    for (size_t i = 0; i < rom.size(); i++) rom[i] = (uint8_t)(((uint32_t)i * 2654435761u) >> 24);
    s = sdd1_create(rom.data(), (uint32_t)rom.size(), nullptr, 0);
  }
  ~Chip() { sdd1_destroy(s); }
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;
  void put(uint32_t off, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); i++) rom[off + i] = bytes[i];
  }
  void enable(int channel) {
    sdd1_write(s, 0x4800, (uint8_t)(sdd1_read(s, 0x4800) | 1 << channel));
    sdd1_write(s, 0x4801, (uint8_t)(sdd1_read(s, 0x4801) | 1 << channel));
  }
};

std::vector<uint8_t> decompress(const std::vector<uint8_t>& in, uint32_t n, bool* ok = nullptr) {
  std::vector<uint8_t> out(n ? n : 0x10000);
  const bool good = sdd1_decompress(out.data(), in.data(), in.size(), n);
  if (ok) *ok = good;
  return out;
}

// --- Registers and mapping ------------------------------------------------------

TEST(Sdd1, ResetBanksAndTheHighRomMapping) {
  Chip c(0x400000);
  for (int k = 0; k < 4; k++) EXPECT_EQ(sdd1_read(c.s, (uint16_t)(0x4804 + k)), k);
  EXPECT_EQ(sdd1_mmc_offset(c.s, 0xC00000), 0u);
  EXPECT_EQ(sdd1_mmc_offset(c.s, 0xD00000), 0x100000u);
  EXPECT_EQ(sdd1_mmc_offset(c.s, 0xF01234), 0x301234u);
  EXPECT_EQ(sdd1_mmc_read(c.s, 0xF01234), c.rom[0x301234]);
  // Block 15 lies beyond a 4 MiB ROM.
  sdd1_write(c.s, 0x4804, 0x8F);
  EXPECT_EQ(sdd1_read(c.s, 0x4804), 0x8F);
  EXPECT_EQ(sdd1_mmc_offset(c.s, 0xC00010), 0xFFFFFFFFu);
  EXPECT_EQ(sdd1_mmc_read(c.s, 0xC00010), 0);
  // $4802/$4803 and addresses with bit 3 set read 0; writes there are ignored.
  sdd1_write(c.s, 0x4802, 0x55);
  sdd1_write(c.s, 0x4808, 0x55);
  EXPECT_EQ(sdd1_read(c.s, 0x4802), 0);
  EXPECT_EQ(sdd1_read(c.s, 0x4800), 0);
  EXPECT_EQ(sdd1_read(nullptr, 0x4800), 0);
}

TEST(Sdd1, LowRomWindowFold) {
  Chip big(0x200000);
  EXPECT_EQ(sdd1_lorom_window_offset(big.s, 0x20, 0x8000), 0x100000u);
  sdd1_write(big.s, 0x4805, 0x81);
  EXPECT_EQ(sdd1_lorom_window_offset(big.s, 0x20, 0x8000), 0u);
  EXPECT_EQ(sdd1_lorom_window_offset(big.s, 0x00, 0x8000), 0u);
  EXPECT_EQ(sdd1_lorom_window_offset(big.s, 0xA0, 0x8000), 0x100000u);  // banks $80+ follow $4807
  EXPECT_EQ(sdd1_lorom_window_offset(big.s, 0x20, 0x7FFF), 0xFFFFFFFFu);
  Chip small(0x100000);
  EXPECT_EQ(sdd1_lorom_window_offset(small.s, 0x20, 0x8000), 0xFFFFFFFFu);
}

// --- Decoder ----------------------------------------------------------------------

TEST(Sdd1, DecoderVectors) {
  std::vector<uint8_t> in = {0x0F, 0xFF, 0xFF, 0xFF, 0xFF};
  in.resize(64, 0);
  const std::vector<uint8_t> out = decompress(in, 2);
  EXPECT_EQ(out[0], 0xC5);
  EXPECT_EQ(out[1], 0xC5);
  // A stream of zero bytes decodes to zero bytes, for every header type.
  for (uint8_t header : {0x00, 0x40, 0x80, 0xC0, 0x30}) {
    std::vector<uint8_t> zeros(256, 0);
    zeros[0] = header;
    const std::vector<uint8_t> z = decompress(zeros, 64);
    for (int i = 0; i < 64; i++) ASSERT_EQ(z[i], 0) << "header " << (int)header << " byte " << i;
  }
  // An odd length makes the last pair but outputs only its first byte.
  std::mt19937 rng(112);
  std::vector<uint8_t> noise(512);
  for (auto& b : noise) b = (uint8_t)rng();
  for (uint8_t header : {0x00, 0x50, 0xA0, 0xF0}) {
    noise[0] = header;
    const std::vector<uint8_t> a = decompress(noise, 7), b = decompress(noise, 8);
    EXPECT_EQ(memcmp(a.data(), b.data(), 7), 0) << (int)header;
  }
}

TEST(Sdd1, TruncatedInputIsRefusedWithoutReadingPastIt) {
  std::mt19937 rng(7);
  for (int round = 0; round < 12; round++) {
    std::vector<uint8_t> stream(400);
    for (auto& b : stream) b = (uint8_t)rng();
    const uint32_t n = 32 + rng() % 64;
    bool ok = false;
    const std::vector<uint8_t> want = decompress(stream, n, &ok);
    ASSERT_TRUE(ok);
    // The shortest input that still decodes gives the same bytes; one byte
    // less is refused. Each trial input sits in an allocation of exactly its
    // size, so a read past it would be caught.
    size_t need = stream.size();
    while (need > 0) {
      std::unique_ptr<uint8_t[]> exact(new uint8_t[need - 1 ? need - 1 : 1]);
      memcpy(exact.get(), stream.data(), need - 1);
      std::vector<uint8_t> out(n, 0xEE);
      if (!sdd1_decompress(out.data(), exact.get(), need - 1, n)) {
        for (uint8_t b : out) ASSERT_EQ(b, 0);  // nothing half-decoded is left behind
        break;
      }
      need--;
    }
    ASSERT_GT(need, 0u);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[need]);
    memcpy(exact.get(), stream.data(), need);
    std::vector<uint8_t> out(n);
    ASSERT_TRUE(sdd1_decompress(out.data(), exact.get(), need, n));
    EXPECT_EQ(out, want);
  }
  uint8_t out[4];
  EXPECT_FALSE(sdd1_decompress(out, nullptr, 0, 4));
}

// --- DMA interception -----------------------------------------------------------------

TEST(Sdd1, DmaChannelServesItsDecompressedStream) {
  Chip c;
  std::vector<uint8_t> stream(0x800);
  std::mt19937 rng(3);
  for (auto& b : stream) b = (uint8_t)rng();
  c.put(0x1000, stream);
  std::vector<uint8_t> tail(stream);
  const std::vector<uint8_t> want = decompress(tail, 300);
  // Not armed while $4801 is clear: the DMA then reads ROM.
  sdd1_write(c.s, 0x4800, 0x04);
  EXPECT_EQ(sdd1_dma_init(c.s, 2, 0xC01000, 300), 0u);
  EXPECT_FALSE(sdd1_dma_active(c.s, 2));
  EXPECT_EQ(sdd1_dma_get_byte(c.s, 2), 0);
  c.enable(2);
  EXPECT_EQ(sdd1_dma_init(c.s, 2, 0xC01000, 300), 300u);
  EXPECT_EQ(sdd1_dma_src_addr(c.s, 2), 0xC01000u);
  for (int i = 0; i < 300; i++) ASSERT_EQ(sdd1_dma_get_byte(c.s, 2), want[i]) << i;
  EXPECT_FALSE(sdd1_dma_active(c.s, 2));
  EXPECT_EQ(sdd1_read(c.s, 0x4801) & 0x04, 0);  // the chip clears the channel's bit itself
  EXPECT_FALSE(sdd1_dma_active(c.s, 9));
  EXPECT_EQ(sdd1_dma_init(c.s, -1, 0xC01000, 1), 0u);
}

TEST(Sdd1, DmaCountZeroServes65536Bytes) {
  Chip c;
  c.enable(0);
  sdd1_dma_init(c.s, 0, 0xC00000, 0);
  int served = 0;
  while (sdd1_dma_active(c.s, 0) && served < 70000) {
    sdd1_dma_get_byte(c.s, 0);
    served++;
  }
  EXPECT_EQ(served, 65536);
  EXPECT_EQ(sdd1_read(c.s, 0x4801), 0);
}

TEST(Sdd1, DecoderPositionAfterAPairAndAfterZeroBytes) {
  Chip c;
  std::vector<uint8_t> noise(64);
  std::mt19937 rng(9);
  for (auto& b : noise) b = (uint8_t)rng();
  noise[0] = 0x20;  // bitplane type $00
  c.put(0x2000, noise);
  // One byte of output still takes the 16 bits of its pair.
  uint32_t end[2];
  for (int n = 1; n <= 2; n++) {
    c.enable(1);
    sdd1_dma_init(c.s, 1, 0xC02000, (uint32_t)n);
    sdd1_dma_get_byte(c.s, 1);
    end[n - 1] = c.s->channels[1].current;
  }
  EXPECT_EQ(end[0], end[1]);
  // Zeros: four bytes leave the decoder in the stream's second byte.
  c.put(0x3000, std::vector<uint8_t>(32, 0));
  c.enable(1);
  sdd1_dma_init(c.s, 1, 0xC03000, 4);
  for (int i = 0; i < 4; i++) EXPECT_EQ(sdd1_dma_get_byte(c.s, 1), 0);
  EXPECT_EQ(c.s->channels[1].current, 0xC03001u);
}

// --- CPU-read interception ------------------------------------------------------------

TEST(Sdd1, WatchedAddressStreamsItsBytes) {
  Chip c;
  std::vector<uint8_t> stream(64);
  std::mt19937 rng(11);
  for (auto& b : stream) b = (uint8_t)rng();
  c.put(0x4000, stream);
  const std::vector<uint8_t> want = decompress(stream, 3);
  // The watch registers are the DMA channel's address and size.
  sdd1_dma_channel_write(c.s, 0x4352, 0x00);
  sdd1_dma_channel_write(c.s, 0x4353, 0x40);
  sdd1_dma_channel_write(c.s, 0x4354, 0xC0);
  sdd1_dma_channel_write(c.s, 0x4355, 0x03);
  sdd1_dma_channel_write(c.s, 0x4356, 0x00);
  uint8_t b = 0;
  EXPECT_FALSE(sdd1_cpu_read(c.s, 0xC04000, &b));  // not enabled
  c.enable(5);
  EXPECT_EQ(c.s->watch[5].cpu_stream, 1);
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(sdd1_cpu_read(c.s, 0xC04000, &b)) << i;
    EXPECT_EQ(b, want[i]) << i;
  }
  EXPECT_FALSE(sdd1_cpu_read(c.s, 0xC04000, &b));
  EXPECT_EQ(sdd1_read(c.s, 0x4801) & 0x20, 0);
  // Switched off half-way, the stream starts over when switched on again.
  c.enable(5);
  ASSERT_TRUE(sdd1_cpu_read(c.s, 0xC04000, &b));
  ASSERT_TRUE(sdd1_cpu_read(c.s, 0xC04000, &b));
  EXPECT_EQ(b, want[1]);
  sdd1_write(c.s, 0x4801, 0x00);
  EXPECT_EQ(c.s->watch[5].buffer, nullptr);
  c.enable(5);
  ASSERT_TRUE(sdd1_cpu_read(c.s, 0xC04000, &b));
  EXPECT_EQ(b, want[0]);
  EXPECT_FALSE(sdd1_cpu_read(c.s, 0xC04001, &b));  // another address is not served
}

// --- Entry points for the runtime and tools -----------------------------------------

TEST(Sdd1, DecompressToBufferReportsWhatItWrote) {
  Chip c;
  std::vector<uint8_t> out(70000, 0xEE);
  EXPECT_EQ(sdd1_decompress_to_buf(c.s, 0xC00000, 70000, out.data(), 70000), 65535u);
  EXPECT_EQ(out[65535], 0xEE);
  const std::vector<uint8_t> want = decompress(c.rom, 65535);
  EXPECT_EQ(memcmp(out.data(), want.data(), 65535), 0);
  EXPECT_EQ(sdd1_decompress_to_buf(c.s, 0xC00000, 10, out.data(), 4), 4u);
  EXPECT_EQ(sdd1_decompress_to_buf(c.s, 0xC00000, 0, out.data(), 4), 0u);
  EXPECT_EQ(sdd1_decompress_to_buf(c.s, 0xC00000, 4, nullptr, 4), 0u);
}

TEST(Sdd1, TestDecompressReadsZerosPastTheRomEnd) {
  Chip c(0x100000);
  // A stream in the last 8 bytes of the ROM that needs more than those.
  c.put(0xFFFF8, {0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00});
  std::vector<uint8_t> out(16);
  EXPECT_EQ(sdd1_test_decompress(c.s, 0xCFFFF8, 16, out.data(), 16), 16u);
  std::vector<uint8_t> in = {0x0F, 0xFF, 0xFF, 0xFF, 0xFF};
  in.resize(1024, 0);
  EXPECT_EQ(out, decompress(in, 16));
  EXPECT_EQ(sdd1_test_decompress(c.s, 0xCFFFF8, 70000, out.data(), 16), 16u);
  std::vector<uint8_t> big(70000);
  EXPECT_EQ(sdd1_test_decompress(c.s, 0xC00000, 70000, big.data(), 70000), 65535u);
  sdd1_write(c.s, 0x4804, 0x0F);
  EXPECT_EQ(sdd1_test_decompress(c.s, 0xC00000, 16, out.data(), 16), 0u);  // beyond the ROM
}

// --- Stream part ------------------------------------------------------------------------

std::vector<uint8_t> save(Sdd1* s) {
  std::vector<uint8_t> out(kSdd1StreamSize + 8);
  MemorySaveLoadInfo m;
  memory_sli_init(&m, out.data(), out.size(), true);
  sdd1_saveload(s, &m.sli);
  out.resize(m.position);
  return out;
}

bool load(Sdd1* s, const std::vector<uint8_t>& b) {
  MemorySaveLoadInfo m;
  memory_sli_init(&m, const_cast<uint8_t*>(b.data()), b.size(), false);
  sdd1_saveload(s, &m.sli);
  return !m.failed;
}

TEST(Sdd1, StreamPart) {
  Chip a;
  sdd1_write(a.s, 0x4805, 0x83);
  a.enable(3);
  a.enable(6);
  sdd1_dma_init(a.s, 6, 0xC12345, 0);
  sdd1_dma_init(a.s, 3, 0xC00100, 20);
  for (int i = 0; i < 20; i++) sdd1_dma_get_byte(a.s, 3);  // finished: idle with a valid buffer
  const std::vector<uint8_t> s1 = save(a.s);
  ASSERT_EQ(s1.size(), (size_t)kSdd1StreamSize);
  EXPECT_EQ(s1[0], 0x48);
  EXPECT_EQ(s1[1], 0x40);
  EXPECT_EQ(s1[3], 0x83);
  EXPECT_EQ(s1[6 + 14 * 6], 1);                          // channel 6 active
  EXPECT_EQ(s1[6 + 14 * 6 + 9], 0x00);                   // remaining 65,536
  EXPECT_EQ(s1[6 + 14 * 6 + 11], 0x01);
  Chip b;
  ASSERT_TRUE(load(b.s, s1));
  EXPECT_EQ(save(b.s), s1);
  EXPECT_FALSE(load(b.s, std::vector<uint8_t>(s1.begin(), s1.end() - 1)));
}

TEST(Sdd1, ChannelRestoredMidTransferStartsItsStreamAgain) {
  Chip a;
  a.enable(0);
  sdd1_dma_init(a.s, 0, 0xC00200, 100);
  std::vector<uint8_t> first(10);
  for (auto& v : first) v = sdd1_dma_get_byte(a.s, 0);
  const std::vector<uint8_t> s1 = save(a.s);
  Chip b;
  ASSERT_TRUE(load(b.s, s1));  // a fresh chip: no decoded buffer to go on from
  EXPECT_TRUE(sdd1_dma_active(b.s, 0));
  for (int i = 0; i < 10; i++) EXPECT_EQ(sdd1_dma_get_byte(b.s, 0), first[i]) << i;
  int rest = 0;
  while (sdd1_dma_active(b.s, 0)) {
    sdd1_dma_get_byte(b.s, 0);
    rest++;
  }
  EXPECT_EQ(rest, 80);  // the count goes on from where it was saved
  // Crafted values load into range and are served without reading stale memory.
  std::mt19937 rng(5);
  for (int round = 0; round < 50; round++) {
    std::vector<uint8_t> junk(kSdd1StreamSize);
    for (auto& v : junk) v = (uint8_t)rng();
    ASSERT_TRUE(load(b.s, junk));
    for (int ch = 0; ch < 8; ch++) {
      EXPECT_LE(b.s->channels[ch].remaining, 0x10000u);
      EXPECT_LE(b.s->channels[ch].source, 0xFFFFFFu);
      for (int k = 0; k < 3; k++) sdd1_dma_get_byte(b.s, ch);
    }
    uint8_t v;
    sdd1_cpu_read(b.s, 0xC08000, &v);
  }
}

}  // namespace
