// The snapshot ring: fill free entries from the cursor, replace a held tick in
// place, and once full evict the oldest tick.
#include "net/rollback/rbe_snap_ring.h"

#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"

namespace {

// Frees the snapshot and zeroes the whole entry, so used, blob and size return to the empty state
// together. An entry that was never filled may pass through, since free accepts null. The ring's
// count is left to the caller.
void free_entry(RbeSnapEntry& e) {
  free(e.blob);
  memset(&e, 0, sizeof e);
}

// Scans by tick because an entry's position follows the cursor, not its tick. The used test
// matters: a zeroed entry has tick 0 and would otherwise match a lookup of tick 0.
RbeSnapEntry* find(const RbeSnapRing* ring, uint32_t tick) {
  if (!ring) return nullptr;
  for (uint32_t i = 0; i < ring->depth; i++)
    if (ring->entries[i].used && ring->entries[i].tick == tick) return &ring->entries[i];
  return nullptr;
}

}  // namespace

extern "C" {

uint64_t rbe_mono_ms(void) {
  // The platform clock counts nanoseconds; its rate is fixed, so the "frequency"
  // is queried once and kept like any counter rate.
  static const double kCountsPerSecond = 1e9;
  // Nanoseconds times 1000 over 1e9 gives milliseconds; 2,500,000 ns becomes 2.5 and the cast cuts
  // it to 2.
  return (uint64_t)((double)plat_monotonic_ns() * 1000.0 / kCountsPerSecond);
}

RbeSnapRing* rbe_snap_ring_create(uint32_t depth) {
  if (depth == 0) depth = RBE_SNAP_RING_DEFAULT_DEPTH;
  if (depth > RBE_SNAP_RING_MAX_DEPTH) depth = RBE_SNAP_RING_MAX_DEPTH;
  RbeSnapRing* ring = static_cast<RbeSnapRing*>(calloc(1, sizeof(RbeSnapRing)));
  if (!ring) return nullptr;
  // calloc leaves used at 0 in each entry, which find and store read as free.
  ring->entries = static_cast<RbeSnapEntry*>(calloc(depth, sizeof(RbeSnapEntry)));
  if (!ring->entries) {
    free(ring);
    return nullptr;
  }
  ring->depth = depth;
  return ring;
}

void rbe_snap_ring_destroy(RbeSnapRing* ring) {
  if (!ring) return;
  // Clearing comes first because the blobs are reached only through the entry array.
  rbe_snap_ring_clear(ring);
  free(ring->entries);
  free(ring);
}

void rbe_snap_ring_clear(RbeSnapRing* ring) {
  if (!ring) return;
  for (uint32_t i = 0; i < ring->depth; i++) free_entry(ring->entries[i]);
  ring->count = 0;
  ring->cursor = 0;
}

uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring) { return ring ? ring->depth : 0; }

uint32_t rbe_snap_ring_count(const RbeSnapRing* ring) { return ring ? ring->count : 0; }

bool rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick) { return find(ring, tick) != nullptr; }

bool rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, void* blob, uint64_t size) {
  if (!blob || !ring || size == 0) return false;
  if (RbeSnapEntry* e = find(ring, tick)) {
    // Replacing in place keeps a tick in at most one entry, so count and cursor stay as they are.
    free(e->blob);
    e->blob = blob;
    e->size = size;
    return true;
  }
  const uint32_t depth = ring->depth;
  if (ring->count < depth) {
    for (uint32_t j = 0; j < depth; j++) {
      // The search wraps: with depth 4 and cursor 3 it tries 3, 0, 1, 2. Drops can leave holes
      // anywhere, so used entries are stepped over.
      const uint32_t i = (ring->cursor + j) % depth;
      RbeSnapEntry& e = ring->entries[i];
      if (e.used) continue;
      e = RbeSnapEntry{1, tick, blob, size};
      ring->count++;
      ring->cursor = (i + 1) % depth;
      return true;
    }
  }
  // Full: the oldest tick makes room (on equal ticks the highest index).
  int64_t victim = -1;
  // Age is judged by tick value, not by insertion order. A full ring holding 12, 10, 11 gives up
  // 10 at index 1, and the cursor moves to 2.
  for (uint32_t i = 0; i < depth; i++) {
    const RbeSnapEntry& e = ring->entries[i];
    if (e.used && (victim < 0 || e.tick <= ring->entries[victim].tick)) victim = i;
  }
  // Reached when no entry is used, as with depth 0. Returning here also keeps the modulo below
  // from dividing by zero.
  if (victim < 0) {
    free(blob);
    return false;
  }
  RbeSnapEntry& e = ring->entries[victim];
  free(e.blob);
  e = RbeSnapEntry{1, tick, blob, size};
  ring->cursor = (uint32_t)((victim + 1) % depth);
  return true;
}

const void* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* out_size) {
  const RbeSnapEntry* e = find(ring, tick);
  if (out_size) *out_size = e ? e->size : 0;
  return e ? e->blob : nullptr;
}

bool rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapVtable* vt) {
  if (!ring || !vt || !vt->serialize) return false;
  void* blob = nullptr;
  uint64_t size = 0;
  if (!vt->serialize(vt->ctx, tick, &blob, &size)) return false;  // a failed call keeps what it made
  if (!blob || size == 0) {
    free(blob);  // success hands the buffer over, even an empty one
    return false;
  }
  // The checks above cover the refusals that would leave the blob with the caller, so store now
  // either keeps it or frees it.
  return rbe_snap_ring_store(ring, tick, blob, size);
}

int rbe_snap_ring_load(RbeSnapRing* ring, uint32_t tick, const RbeSnapVtable* vt) {
  if (!ring || !vt || !vt->deserialize || ring->depth == 0) return 0;
  const RbeSnapEntry* e = find(ring, tick);
  if (!e || !e->blob || e->size == 0) return 0;
  return vt->deserialize(vt->ctx, tick, e->blob, e->size);
}

bool rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick) {
  RbeSnapEntry* e = find(ring, tick);
  if (!e) return false;
  free_entry(*e);
  if (ring->count) ring->count--;
  return true;
}

// Drops strictly later ticks and keeps the given one: with 19 to 22 held, a tick of 20 drops 21
// and 22 and returns 2. The cursor stays put, since store finds the holes by wrapping.
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick) {
  if (!ring) return 0;
  uint32_t dropped = 0;
  for (uint32_t i = 0; i < ring->depth; i++) {
    RbeSnapEntry& e = ring->entries[i];
    if (!e.used || e.tick <= tick) continue;
    free_entry(e);
    if (ring->count) ring->count--;
    dropped++;
  }
  return dropped;
}

uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring) {
  if (!ring) return 0;
  bool any = false;
  uint32_t best = 0;
  for (uint32_t i = 0; i < ring->depth; i++) {
    const RbeSnapEntry& e = ring->entries[i];
    // The any flag lets the first used entry set best, whatever its tick; comparing with the
    // initial 0 alone would never take one.
    if (e.used && (!any || e.tick < best)) best = e.tick, any = true;
  }
  return best;
}

uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring) {
  if (!ring) return 0;
  uint32_t best = 0;
  for (uint32_t i = 0; i < ring->depth; i++) {
    const RbeSnapEntry& e = ring->entries[i];
    if (e.used && e.tick > best) best = e.tick;
  }
  return best;
}

}  // extern "C"
