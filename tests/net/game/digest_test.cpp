// The machine-state digests: the CRC sink and its excluded window, the part
// names and first difference, and the seven digests of a real machine (the
// audio stream's sample ring left out, the work-RAM stream checked against
// Python's zlib over the same bytes).
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/game/netplay_services.h"
#include "net/game/snes_digest_sink.h"
#include "platform/digest.h"
#include "snes/apu.h"
#include "snes/joypad.h"
#include "snes/snes.h"
#include "tests/net/game/np_test_machine.h"
#include "tests/support/test_support.h"

namespace {

TEST(StateDigest, WithoutAMachineEveryDigestIsZero) {
  // The test holds only while no machine exists in the process, so a machine left over from
  // another test stops it here.
  ASSERT_EQ(g_snes, nullptr);
  SnesStateDigest d;
  // Filled with ones so that the zeros compared below must have been written by the call.
  memset(&d, 0xFF, sizeof d);
  snes_state_digest_parts(&d);
  const SnesStateDigest zero{};
  EXPECT_EQ(memcmp(&d, &zero, sizeof d), 0);
  // Covers the seven valid indexes, 0 to 6, and one step outside at each end.
  for (int i = -1; i <= 7; i++) EXPECT_EQ(snes_state_digest(i), 0u) << i;
  EXPECT_EQ(snes_state_digest_apu_of(nullptr), 0u);
  snes_state_digest_parts(nullptr);
}

TEST(StateDigest, SinkSkipsItsWindowAndCountsEveryChunk) {
  std::vector<uint8_t> stream(40);
  // Seven and 256 share no factor, so the 40 bytes all differ, and keeping or skipping the wrong
  // one changes the data being summed.
  for (size_t i = 0; i < stream.size(); i++) stream[i] = (uint8_t)(i * 7 + 1);
  struct Case {
    const char* name;
    uint64_t begin, end;
    std::vector<uint64_t> chunks;  // sizes, in stream order
  } cases[] = {
      {"no window", 0, 0, {40}},
      {"whole chunks around the window", 10, 20, {10, 10, 20}},
      {"a chunk across both edges", 10, 20, {5, 30, 5}},
      {"a chunk starting inside", 10, 20, {15, 25}},
      {"a chunk ending inside", 10, 20, {12, 28}},
      {"an empty window", 20, 20, {40}},
      {"a reversed window", 30, 10, {40}},
      {"empty chunks", 10, 20, {0, 10, 0, 10, 0, 20}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SnesCrcSink sink;
    snes_crc_sink_init(&sink, k.begin, k.end);
    uint64_t at = 0;
    for (uint64_t n : k.chunks) {
      // An empty chunk is passed as a null pointer with size 0, which the sink has to accept
      // without moving.
      crc_sli_func(&sink.sli, n ? stream.data() + at : nullptr, n);
      at += n;
    }
    EXPECT_EQ(sink.position, 40u);
    std::vector<uint8_t> kept;
    // A plain model of the window, begin included and end excluded: 10 to 20 drops bytes 10 to 19
    // and keeps 30. An empty or reversed window drops nothing. In the case 5, 30, 5 the middle
    // chunk covers bytes 5 to 34, so both its ends count and its middle does not.
    for (uint64_t i = 0; i < 40; i++)
      if (!(k.begin < k.end && i >= k.begin && i < k.end)) kept.push_back(stream[i]);
    EXPECT_EQ(snes_crc_sink_value(&sink), crc32_compute(kept.data(), kept.size()));
  }
  // A chunk wholly inside the window, or a null one, only moves the position.
  SnesCrcSink sink;
  snes_crc_sink_init(&sink, 10, 20);
  crc_sli_func(&sink.sli, stream.data(), 10);
  const uint32_t before = sink.crc;
  crc_sli_func(&sink.sli, stream.data() + 10, 10);
  EXPECT_EQ(sink.crc, before);
  EXPECT_EQ(sink.position, 20u);
  // Position 20 is already past the window, so here it is the null pointer that leaves the CRC
  // alone.
  crc_sli_func(&sink.sli, nullptr, 7);
  EXPECT_EQ(sink.crc, before);
  EXPECT_EQ(sink.position, 27u);
}

TEST(StateDigest, PartNamesAndFirstDifference) {
  const char* names[] = {"master", "cpu", "wram", "apu", "ppu", "dma", "cart", "?"};
  for (int i = 0; i < 8; i++) EXPECT_STREQ(snes_state_digest_part_name(i), names[i]);
  EXPECT_STREQ(snes_state_digest_part_name(-1), "?");
  EXPECT_EQ(snes_digest_dsp_ring_bytes(), 32780u);

  // The record holds master last, although its index is 0. The result is the index of the first
  // differing part from cpu (1) to cart (6), and 7 when none differs. Master is not compared, so a
  // difference in it alone also gives 7, as does a null record.
  const SnesStateDigest base{1, 2, 3, 4, 5, 6, 7};
  struct Case {
    const char* name;
    SnesStateDigest other;
    int first;
  } cases[] = {
      {"equal", base, 7},
      {"master only", {1, 2, 3, 4, 5, 6, 99}, 7},
      {"dma and cart", {1, 2, 3, 4, 50, 60, 7}, 5},
      {"cpu", {10, 2, 3, 4, 5, 6, 7}, 1},
      {"apu and ppu", {1, 2, 30, 40, 5, 6, 7}, 3},
      {"cart", {1, 2, 3, 4, 5, 60, 7}, 6},
  };
  for (const Case& k : cases) EXPECT_EQ(snes_state_digest_first_diff(&base, &k.other), k.first) << k.name;
  EXPECT_EQ(snes_state_digest_first_diff(&base, nullptr), 7);
  EXPECT_EQ(snes_state_digest_first_diff(nullptr, &base), 7);
}

class MachineDigest : public nptest::Machine {};

// The audio processor's stream as its save routine writes it.
std::vector<uint8_t> apu_stream(Apu* apu) {
  // The first pass has no buffer and only counts, so the second can write into one of exactly the
  // right size. Both passes must see the same state, so the processor must not run in between.
  MemorySaveLoadInfo count;
  memory_sli_init(&count, nullptr, 0, true);
  apu_saveload(apu, &count.sli);
  std::vector<uint8_t> out(count.position);
  MemorySaveLoadInfo save;
  memory_sli_init(&save, out.data(), out.size(), true);
  apu_saveload(apu, &save.sli);
  return out;
}

TEST_F(MachineDigest, TheApuDigestLeavesOutOnlyTheSampleRing) {
  run(20);
  const std::vector<uint8_t> live = apu_stream(g_snes->apu);
  // The ring's 32780 bytes end the middle block: 65576 + 33664 = 99240, less 32780 is 66460. The
  // last 15 bytes of the stream follow it.
  ASSERT_EQ(live.size(), 65576u + 33664u + 15u);
  // The live machine has produced sound, so the ring is not blank.
  bool sound = false;
  for (size_t i = 66460; i < 99240 && !sound; i++) sound = live[i] != 0;
  EXPECT_TRUE(sound);

  // A second audio processor loaded from the stream, one byte changed.
  auto digest_with = [&](long offset) {
    // Flips the lowest bit of one stream byte, or none for a negative offset, then loads the
    // stream into a new processor and digests that. The live machine is never changed, so the
    // cases do not affect each other.
    std::vector<uint8_t> bytes = live;
    if (offset >= 0) bytes[(size_t)offset] ^= 0x01;
    Apu* other = apu_init();
    MemorySaveLoadInfo load;
    memory_sli_init(&load, bytes.data(), bytes.size(), false);
    apu_saveload(other, &load.sli);
    EXPECT_FALSE(load.failed);
    const uint32_t d = snes_state_digest_apu_of(other);
    apu_free(other);
    return d;
  };
  const uint32_t same = digest_with(-1);
  EXPECT_EQ(same, snes_state_digest(3)) << "a copy digests as the original";
  struct Case {
    // The offsets sit on both edges of the ring: 66459 and 99240 are its outside neighbours, 66460
    // and 99239 its first and last bytes.
    long offset;
    bool changes;
  } cases[] = {{0, true},      {66459, true},  {66460, false}, {80000, false},
               {99239, false}, {99240, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.offset);
    EXPECT_EQ(digest_with(k.offset) != same, k.changes);
  }
}

TEST_F(MachineDigest, WramStreamIsTheTimingBlockWorkRamPortLatchesAndJoypads) {
  run(12, 0x0181);  // B, Right and A held: the joypad reads have something to latch
  SnesStateDigest d;
  snes_state_digest_parts(&d);
  Snes* s = g_snes;
  std::vector<uint8_t> bytes;
  auto add = [&](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  };
  // The pieces must be added in the order the digest streams them, since a CRC depends on order as
  // well as content.
  add(&s->timing, 96);
  add(s->wram, 131072);
  // Split by hand, low byte first, so the expected bytes do not depend on the host's byte order.
  // The two latched words below are split the same way.
  const uint8_t port[4] = {(uint8_t)s->ramAdr, (uint8_t)(s->ramAdr >> 8), (uint8_t)(s->ramAdr >> 16),
                           (uint8_t)(s->ramAdr >> 24)};
  add(port, 4);
  const uint8_t latch[7] = {s->strobeLatch,          s->serialCount1,           s->serialCount2,
                            (uint8_t)s->latchedWord1, (uint8_t)(s->latchedWord1 >> 8), (uint8_t)s->latchedWord2,
                            (uint8_t)(s->latchedWord2 >> 8)};
  add(latch, 7);
  size_t blob_size = 0;
  const void* blob = joypad_state_blob(&blob_size);
  // The size is fixed here so that a change to the joypad state fails at this line and not as an
  // unexplained CRC mismatch.
  ASSERT_EQ(blob_size, 58u);
  add(blob, blob_size);
  ASSERT_EQ(bytes.size(), 96u + 131072u + 4u + 7u + 58u);

  vtest::TempDir dir;
  ASSERT_TRUE(vtest::write_file(dir.file("wram.bin"), bytes.data(), bytes.size()));
  char words[128];
  // Master is left out because it is what the script works out: the CRC of the other six digests,
  // packed as 24 little-endian bytes in this order.
  snprintf(words, sizeof words, "%u %u %u %u %u %u", d.cpu, d.wram, d.apu, d.ppu, d.dma, d.cart);
  std::string out;
  ASSERT_EQ(vtest::run_python(R"PY(
import struct, sys, zlib
print('%08x' % zlib.crc32(open(sys.argv[1], 'rb').read()))
print('%08x' % zlib.crc32(struct.pack('<6I', *[int(w) for w in sys.argv[2].split()])))
)PY",
                              {dir.file("wram.bin"), words}, &out),
            0)
      << out;
  char want[32];
  snprintf(want, sizeof want, "%08x\n%08x\n", d.wram, d.master);
  EXPECT_EQ(out, want);
}

TEST_F(MachineDigest, OneDigestByIndexIsThatPartOfTheRecord) {
  run(5);
  SnesStateDigest d;
  snes_state_digest_parts(&d);
  // Index order puts master first, unlike the record, so the fields are listed by name.
  const uint32_t by_index[7] = {d.master, d.cpu, d.wram, d.apu, d.ppu, d.dma, d.cart};
  for (int i = 0; i < 7; i++) EXPECT_EQ(snes_state_digest(i), by_index[i]) << snes_state_digest_part_name(i);
  // Every part has state (the cartridge's is its battery RAM).
  for (int i = 0; i < 7; i++) EXPECT_NE(by_index[i], 0u) << snes_state_digest_part_name(i);
  EXPECT_EQ(snes_state_digest(7), 0u);
  // The frame counter in work RAM moves, so the next frame digests differently.
  run(1);
  // Master must move as well, because it is computed over the work-RAM digest.
  EXPECT_NE(snes_state_digest(2), d.wram);
  EXPECT_NE(snes_state_digest(0), d.master);
}

}  // namespace
