// Rollback blobs, netplay snapshots and the audio producer cursor.
#include <gtest/gtest.h>

#include <functional>

#include "snes/dsp.h"
#include "tests/support/test_support.h"
#include "tests/runtime/snapshot_fixture.h"

using snaptest::Game;
using snaptest::LiveState;
using snaptest::netplay_blob;
using snaptest::rollback_blob;
using snaptest::snapshot;

namespace {

// The top byte is widened before its shift, because p[3] << 24 on a promoted int would overflow
// for bytes of 0x80 and up. Reading byte by byte also allows fields at unaligned offsets inside a
// blob.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

Dsp* dsp() { return g_snes->apu->dsp; }

// The game's own rollback bytes: one counter, refused when it reads 0xEE.
uint8_t s_game_value = 0;
uint64_t extra_bound() { return 16; }
// Returning 0 reports failure. The two constant bytes make the length 3, so a stored length can't
// be mistaken for the counter value.
uint64_t extra_save(uint8_t* b, uint64_t cap) {
  if (cap < 3) return 0;
  b[0] = s_game_value;
  b[1] = 0x42;
  b[2] = 0x43;
  return 3;
}
// The value is stored before it is judged, so a refused 0xEE has already overwritten s_game_value.
// The loader has to put the old value back, which RefusedBlobsChangeNothing checks.
bool extra_load(const uint8_t* b, uint64_t n) {
  if (n != 3) return false;
  s_game_value = b[0];
  return b[0] != 0xEE;
}

// The blob is laid out as snapshot, the game's extra bytes, a 4-byte length of those bytes, then
// an 18,568-byte record. The length follows the data it measures, so a blob is taken apart from
// its end.
TEST(RollbackBlob, LayoutAndBound) {
  Game g;
  g.frames(2);
  EXPECT_EQ(RtlRollbackSnapshotBound(), 1067148u);
  const std::vector<uint8_t> s = snapshot();
  std::vector<uint8_t> b = rollback_blob();
  // 18,572 is the 4-byte extra length plus the 18,568-byte record; without hooks no extra bytes
  // come between.
  ASSERT_EQ(b.size(), s.size() + 18572);
  EXPECT_TRUE(std::equal(s.begin(), s.end(), b.begin()));
  EXPECT_EQ(le32(b.data() + s.size()), 0u);
  const uint8_t* rec = b.data() + b.size() - 18568;
  EXPECT_EQ(memcmp(rec, "RBRS", 4), 0);
  EXPECT_EQ(le32(rec + 4), 7u);
  for (int i = 0; i < 8; i++) EXPECT_EQ(rec[8 + 24 + i], 0) << "WRAM pointer byte " << i;
  // One byte less than needed must give 0 rather than a cut-off blob.
  EXPECT_EQ(RtlRollbackSaveToMemory(b.data(), s.size() + 18571), 0u);
  EXPECT_EQ(RtlRollbackSaveToMemory(nullptr, 1 << 20), 0u);

  g.info.rollback_extra_bound = extra_bound;
  g.info.rollback_extra_save = extra_save;
  g.info.rollback_extra_load = extra_load;
  // The bound grows by the 16 the hook promises, not by the 3 bytes it really writes.
  EXPECT_EQ(RtlRollbackSnapshotBound(), 1067148u + 16);
  s_game_value = 7;
  b = rollback_blob();
  ASSERT_EQ(b.size(), s.size() + 3 + 18572);
  EXPECT_EQ(b[s.size()], 7);
  EXPECT_EQ(le32(b.data() + s.size() + 3), 3u);
  // With a save hook set, a result of 0 fails the whole blob instead of storing an empty extra
  // part.
  g.info.rollback_extra_save = [](uint8_t*, uint64_t) -> uint64_t { return 0; };
  EXPECT_TRUE(rollback_blob().empty());
}

TEST(RollbackBlob, LoadRestoresTheFrameAndKeepsGenerationAndLiveRing) {
  Game g;
  g.frames(3);
  const CpuState cpu = *g_cpu;
  // Shifting the machine clock by 4242 makes it differ from the CPU's, so a load that copied one
  // clock into the other would fail the masterClock check below.
  const uint64_t machine_clock = g_cpu->master_clock - 4242;  // the two clocks agree within a frame
  g_snes->masterClock = machine_clock;
  const std::vector<uint8_t> b = rollback_blob();
  const uint64_t gen = RtlStateGeneration();
  g.frames(2);
  g_snes->masterClock = 1;
  // Taken after the two extra frames, so it differs in time from the ring stored in the blob. The
  // load must leave this one in place.
  DspOutputRingState live;
  dsp_output_ring_save(dsp(), &live);
  ASSERT_TRUE(RtlRollbackLoadFromMemory(b.data(), b.size()));
  EXPECT_EQ(RtlStateGeneration(), gen);
  EXPECT_EQ(snes_frame_counter, 3u);
  EXPECT_EQ(memcmp(g_cpu, &cpu, sizeof cpu), 0);
  EXPECT_EQ(g_snes->masterClock, machine_clock);  // the machine's own clock, from the record
  DspOutputRingState after;
  dsp_output_ring_save(dsp(), &after);
  EXPECT_EQ(memcmp(&after, &live, sizeof live), 0);
  // Save, load, save reproduces the blob byte for byte (what the determinism probe checks).
  const std::vector<uint8_t> again = rollback_blob();
  ASSERT_TRUE(RtlRollbackLoadFromMemory(again.data(), again.size()));
  EXPECT_EQ(rollback_blob(), again);
}

TEST(RollbackBlob, RefusedBlobsChangeNothing) {
  Game g;
  g.info.rollback_extra_bound = extra_bound;
  g.info.rollback_extra_save = extra_save;
  g.info.rollback_extra_load = extra_load;
  s_game_value = 0xEE;  // a blob the game will refuse after the snapshot part went in
  g.frames(2);
  const std::vector<uint8_t> refused_by_game = rollback_blob();
  s_game_value = 1;
  const std::vector<uint8_t> good = rollback_blob();
  // Offset of the extra length field. Its low byte is 3 here; setting the high byte to 0x7F makes
  // the length 0x7F000003, far more than the blob holds, while a low byte of 2 moves the assumed
  // end of the snapshot one byte too far.
  const size_t n_at = good.size() - 18572;
  // Three more frames and the value 9 set the live state apart from both blobs, so a load that
  // took effect even partly would show up in the comparison.
  g.frames(3);
  s_game_value = 9;
  struct Case {
    const char* name;
    const std::vector<uint8_t>* source;
    std::function<void(std::vector<uint8_t>&)> mutate;
  } cases[] = {
      {"exactly 18,572 bytes", &good, [](std::vector<uint8_t>& b) { b.resize(18572); }},
      {"empty", &good, [](std::vector<uint8_t>& b) { b.clear(); }},
      {"record tag", &good, [](std::vector<uint8_t>& b) { b[b.size() - 18568] = 'X'; }},
      {"record version 6", &good, [](std::vector<uint8_t>& b) { b[b.size() - 18564] = 6; }},
      {"extra length past the start", &good, [=](std::vector<uint8_t>& b) { b[n_at + 3] = 0x7F; }},
      {"extra length wrong", &good, [=](std::vector<uint8_t>& b) { b[n_at] = 2; }},
      {"snapshot part corrupt", &good, [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
      {"game refuses its bytes", &refused_by_game, [](std::vector<uint8_t>&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = *c.source;
    c.mutate(b);
    const LiveState before = LiveState::take();
    EXPECT_FALSE(RtlRollbackLoadFromMemory(b.data(), b.size()));
    EXPECT_TRUE(LiveState::take() == before);
    // LiveState is compared separately from the game's own counter, which the hook overwrites with
    // 0xEE in the last case before refusing.
    EXPECT_EQ(s_game_value, 9);
  }
  // Extra bytes without a hook to take them are refused before anything changes.
  g.info.rollback_extra_load = nullptr;
  const LiveState before = LiveState::take();
  EXPECT_FALSE(RtlRollbackLoadFromMemory(good.data(), good.size()));
  EXPECT_TRUE(LiveState::take() == before);
  g.info.rollback_extra_load = extra_load;
  // The same blob loads once the hook is back, so the refusal above came from the absent hook and
  // not from the blob.
  ASSERT_TRUE(RtlRollbackLoadFromMemory(good.data(), good.size()));
  EXPECT_EQ(s_game_value, 1);
  EXPECT_EQ(snes_frame_counter, 2u);
}

TEST(NetplaySnapshot, MachinesDifferingOnlyInTheirDspRingAreIdentical) {
  Game g;
  g.frames(3);
  const std::vector<uint8_t> a = netplay_blob();
  ASSERT_FALSE(a.empty());
  DspOutputRingState ring;
  dsp_output_ring_save(dsp(), &ring);
  // An empty ring would make the comparison below prove nothing.
  ASSERT_NE(ring.write, 0u);
  // Another machine: same state, different audio played and produced.
  DspOutputRingState other = ring;
  for (int i = 0; i < DSP_RING_FRAMES; i++) other.ring[i].l = (int16_t)(i * 37);
  // Both cursors move as well as the samples, so the blobs match only if the save blanks the
  // cursors too.
  other.read += 100;
  other.write += 50;
  dsp_output_ring_restore(dsp(), &other);
  const std::vector<uint8_t> b = netplay_blob();
  ASSERT_EQ(a.size(), b.size());
  // The hashed prefix stops before the trailing record but still covers the snapshot, the extra
  // bytes and their length.
  const uint64_t hashed = RtlNetplaySnapshotHashedBytes(a.size());
  EXPECT_EQ(hashed, a.size() - 18568);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + hashed, b.begin()));
  // The live ring is back after the save, and a plain rollback blob does carry it.
  DspOutputRingState after;
  dsp_output_ring_save(dsp(), &after);
  EXPECT_EQ(memcmp(&after, &other, sizeof other), 0);
  EXPECT_NE(rollback_blob(), b);
  // Sizes up to the record's own 18,568 bytes give 0 instead of wrapping below zero; one byte more
  // gives 1.
  EXPECT_EQ(RtlNetplaySnapshotHashedBytes(18568), 0u);
  EXPECT_EQ(RtlNetplaySnapshotHashedBytes(100), 0u);
  EXPECT_EQ(RtlNetplaySnapshotHashedBytes(18569), 1u);
  // A peer loads it and stands on the same state with its own audio.
  ASSERT_TRUE(RtlRollbackLoadFromMemory(a.data(), a.size()));
  dsp_output_ring_save(dsp(), &after);
  EXPECT_EQ(memcmp(&after, &other, sizeof other), 0);
}

TEST(NetplaySnapshot, RingBlankedStateFile) {
  Game g;
  g.frames(3);
  DspOutputRingState live;
  dsp_output_ring_save(dsp(), &live);
  ASSERT_NE(live.write, 0u);
  vtest::TempDir dir;
  const std::string path = dir.file("np.sav");
  ASSERT_TRUE(RtlSaveSnapshotRingBlanked(path.c_str()));
  const std::vector<uint8_t> file = vtest::read_file(path);
  // The ring is zeroed in place, not left out, so the file keeps the size of a plain snapshot.
  ASSERT_EQ(file.size(), snapshot().size());
  const size_t dsp_part = 8 + 24 + 65576;  // head, Cpu record, APU part
  // The DSP part starts at 65,608, so the blanked bytes are file offsets 66,492 up to but not
  // including 99,268, which is 32,776 bytes.
  for (size_t i = dsp_part + 884; i < dsp_part + 33660; i++) ASSERT_EQ(file[i], 0) << i;
  DspOutputRingState after;
  dsp_output_ring_save(dsp(), &after);
  EXPECT_EQ(memcmp(&after, &live, sizeof live), 0);
}

TEST(AudioProducer, RewindDropsFramesButNeverPassesTheReadCursor) {
  Game g;
  g.frames(1);
  const uint32_t start = RtlAudioProducerCursor();
  // Leaves room for the start - 10 and start - 20 below, which would wrap in unsigned arithmetic
  // if the cursor were near zero.
  EXPECT_GT(start, 500u);
  g.info.run_frame = snaptest::busy_frame;
  RtlSetSpeculativeFrame(1);
  RtlRunFrame(0);
  RtlSetSpeculativeFrame(0);
  EXPECT_GT(RtlAudioProducerCursor(), start);
  RtlAudioRewindProducer(start);
  EXPECT_EQ(RtlAudioProducerCursor(), start);
  DspOutputRingState r;
  dsp_output_ring_save(dsp(), &r);
  r.read = start - 10;
  dsp_output_ring_restore(dsp(), &r);
  // The target lies 10 frames behind the read cursor, so the producer stops at start - 10; going
  // further would put the write cursor behind what has been read.
  RtlAudioRewindProducer(start - 20);
  EXPECT_EQ(RtlAudioProducerCursor(), start - 10);
}

}  // namespace
