// The snapshot ring: creation clamps, eviction of the oldest tick, replacement
// in place, drops, the serialize / deserialize vtable, and 10,000 random
// operations against a std::map model. ASan checks that every replaced or
// dropped blob is freed exactly once and nothing leaks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "net/rollback/rbe_snap_ring.h"

namespace {

// A heap blob whose first word names it, so a test can tell blobs apart.
void* blob(uint32_t id) {
  uint32_t* p = static_cast<uint32_t*>(malloc(sizeof(uint32_t)));
  *p = id;
  return p;
}

uint32_t blob_id(const void* b) { return b ? *static_cast<const uint32_t*>(b) : 0; }

struct RingPtr {
  RbeSnapRing* r;
  explicit RingPtr(uint32_t depth) : r(rbe_snap_ring_create(depth)) {}
  ~RingPtr() { rbe_snap_ring_destroy(r); }
};

TEST(SnapRing, CreationClampsTheDepth) {
  const struct {
    uint32_t asked, depth;
  } cases[] = {{0, 40}, {1, 1}, {240, 240}, {512, 512}, {600, 512}};
  for (const auto& c : cases) {
    RingPtr ring(c.asked);
    ASSERT_NE(ring.r, nullptr);
    EXPECT_EQ(rbe_snap_ring_depth(ring.r), c.depth) << c.asked;
    EXPECT_EQ(rbe_snap_ring_count(ring.r), 0u);
  }
  EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
  rbe_snap_ring_destroy(nullptr);
}

TEST(SnapRing, KeepsTheNewestTicks) {
  RingPtr ring(40);
  for (uint32_t t = 1; t <= 41; t++) ASSERT_TRUE(rbe_snap_ring_store(ring.r, t, blob(t), 4));
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 40u);
  EXPECT_FALSE(rbe_snap_ring_has(ring.r, 1));
  for (uint32_t t = 2; t <= 41; t++) EXPECT_TRUE(rbe_snap_ring_has(ring.r, t)) << t;
  EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.r), 2u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(ring.r), 41u);
  // A tick older than every held one evicts the oldest and is itself next to go.
  ASSERT_TRUE(rbe_snap_ring_store(ring.r, 0, blob(1000), 4));
  EXPECT_FALSE(rbe_snap_ring_has(ring.r, 2));
  EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.r), 0u);
  ASSERT_TRUE(rbe_snap_ring_store(ring.r, 42, blob(42), 4));
  EXPECT_FALSE(rbe_snap_ring_has(ring.r, 0));
}

TEST(SnapRing, ReplacesAHeldTickAndFreesTheOldBlob) {
  RingPtr ring(4);
  ASSERT_TRUE(rbe_snap_ring_store(ring.r, 5, blob(1), 4));
  ASSERT_TRUE(rbe_snap_ring_store(ring.r, 5, blob(2), 8));  // ASan: the first blob is freed here, not leaked
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 1u);
  uint64_t size = 0;
  EXPECT_EQ(blob_id(rbe_snap_ring_peek(ring.r, 5, &size)), 2u);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(rbe_snap_ring_peek(ring.r, 6, &size), nullptr);
  EXPECT_EQ(size, 0u);
  // Refusals keep ownership with the caller.
  void* keep = blob(3);
  EXPECT_FALSE(rbe_snap_ring_store(ring.r, 6, keep, 0));
  EXPECT_FALSE(rbe_snap_ring_store(nullptr, 6, keep, 4));
  EXPECT_FALSE(rbe_snap_ring_store(ring.r, 6, nullptr, 4));
  free(keep);
}

TEST(SnapRing, Drops) {
  RingPtr ring(40);
  for (uint32_t t = 8; t <= 12; t++) rbe_snap_ring_store(ring.r, t, blob(t), 4);
  EXPECT_EQ(rbe_snap_ring_drop_after(ring.r, 10), 2u);
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 3u);
  for (uint32_t t = 8; t <= 10; t++) EXPECT_TRUE(rbe_snap_ring_has(ring.r, t));
  EXPECT_FALSE(rbe_snap_ring_has(ring.r, 11));
  EXPECT_TRUE(rbe_snap_ring_drop_tick(ring.r, 9));
  EXPECT_FALSE(rbe_snap_ring_drop_tick(ring.r, 9));
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 2u);
  rbe_snap_ring_clear(ring.r);
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 0u);
  EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.r), 0u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(ring.r), 0u);
}

struct FakeMachine {
  uint64_t next_size = 16;
  bool ok = true;
  int serialized = 0;
  uint32_t loaded_tick = 0, loaded_id = 0;
};

int fake_serialize(void* ctx, uint32_t tick, void** out, uint64_t* size) {
  FakeMachine* m = static_cast<FakeMachine*>(ctx);
  m->serialized++;
  *out = blob(tick + 100);
  *size = m->next_size;
  if (!m->ok) {
    free(*out);  // a failing callback cleans up after itself
    *out = nullptr;
  }
  return m->ok;
}

int fake_deserialize(void* ctx, uint32_t tick, const void* b, uint64_t size) {
  FakeMachine* m = static_cast<FakeMachine*>(ctx);
  m->loaded_tick = tick;
  m->loaded_id = blob_id(b);
  return size == 16;
}

TEST(SnapRing, SaveAndLoadThroughTheVtable) {
  RingPtr ring(8);
  FakeMachine m;
  const RbeSnapVtable vt{&m, fake_serialize, fake_deserialize};
  EXPECT_TRUE(rbe_snap_ring_save(ring.r, 3, &vt));
  EXPECT_EQ(rbe_snap_ring_load(ring.r, 3, &vt), 1);
  EXPECT_EQ(m.loaded_tick, 3u);
  EXPECT_EQ(m.loaded_id, 103u);
  EXPECT_EQ(rbe_snap_ring_load(ring.r, 4, &vt), 0);  // absent
  // Success with size 0 stores nothing (the buffer is freed, not leaked).
  m.next_size = 0;
  EXPECT_FALSE(rbe_snap_ring_save(ring.r, 4, &vt));
  EXPECT_FALSE(rbe_snap_ring_has(ring.r, 4));
  m.next_size = 16;
  m.ok = false;
  EXPECT_FALSE(rbe_snap_ring_save(ring.r, 5, &vt));
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 1u);
  const int calls = m.serialized;
  const RbeSnapVtable empty{&m, nullptr, nullptr};
  EXPECT_FALSE(rbe_snap_ring_save(ring.r, 6, &empty));
  EXPECT_FALSE(rbe_snap_ring_save(ring.r, 6, nullptr));
  EXPECT_EQ(rbe_snap_ring_load(ring.r, 3, &empty), 0);
  EXPECT_EQ(m.serialized, calls);
}

TEST(SnapRing, MonotonicClockAdvances) {
  const uint64_t a = rbe_mono_ms();
  const uint64_t b = rbe_mono_ms();
  EXPECT_LE(a, b);
  EXPECT_GT(a, 0u);
}

// The ring keeps the newest `depth` ticks; a map of tick -> blob id with the
// same rule must agree after every operation.
TEST(SnapRing, AgreesWithAMapModel) {
  const uint32_t depth = 16;
  RingPtr ring(depth);
  std::map<uint32_t, uint32_t> model;
  std::mt19937 rng(138);
  uint32_t next_id = 1;
  for (int op = 0; op < 10000; op++) {
    const uint32_t tick = rng() % 64;
    switch (rng() % 8) {
      case 0:
      case 1:
      case 2:
      case 3: {
        const uint32_t id = next_id++;
        ASSERT_TRUE(rbe_snap_ring_store(ring.r, tick, blob(id), 4));
        if (!model.count(tick) && model.size() == depth) model.erase(model.begin());
        model[tick] = id;
        break;
      }
      case 4: {
        const bool had = model.erase(tick) > 0;
        ASSERT_EQ(rbe_snap_ring_drop_tick(ring.r, tick), had);
        break;
      }
      case 5: {
        uint32_t n = 0;
        for (auto it = model.upper_bound(tick); it != model.end();) it = model.erase(it), n++;
        ASSERT_EQ(rbe_snap_ring_drop_after(ring.r, tick), n);
        break;
      }
      case 6:
        if (rng() % 50 == 0) {
          rbe_snap_ring_clear(ring.r);
          model.clear();
        }
        break;
      default: {
        uint64_t size = 0;
        const void* b = rbe_snap_ring_peek(ring.r, tick, &size);
        ASSERT_EQ(b != nullptr, model.count(tick) > 0);
        if (b) {
          ASSERT_EQ(blob_id(b), model[tick]);
        }
        break;
      }
    }
    ASSERT_EQ(rbe_snap_ring_count(ring.r), model.size()) << "op " << op;
    ASSERT_EQ(rbe_snap_ring_oldest_tick(ring.r), model.empty() ? 0u : model.begin()->first);
    ASSERT_EQ(rbe_snap_ring_newest_tick(ring.r), model.empty() ? 0u : model.rbegin()->first);
    ASSERT_EQ(rbe_snap_ring_has(ring.r, tick), model.count(tick) > 0);
  }
}

}  // namespace
