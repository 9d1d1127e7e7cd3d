// The tick-keyed ring of serialized machine snapshots the game's rollback
// binding keeps for the driver, and the millisecond clock it hands the driver.
// The ring knows nothing about the machine: it obtains and restores snapshot
// bytes through a vtable of two callbacks and owns the buffers it is handed
// (released with free). It keeps the newest `depth` snapshots by tick.
//
// Game loop thread only; nothing is locked. Lookups are linear scans over at
// most 512 entries; entries never move, so a blob pointer from
// rbe_snap_ring_peek stays valid until its entry is replaced, dropped, cleared
// or destroyed.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RBE_SNAP_RING_DEFAULT_DEPTH 40
#define RBE_SNAP_RING_MAX_DEPTH 512

typedef struct RbeSnapEntry {
  uint32_t used;  // 0 or 1
  uint32_t tick;
  void* blob;     // owned by the ring
  uint64_t size;  // bytes in the blob
} RbeSnapEntry;

typedef struct RbeSnapRing {
  RbeSnapEntry* entries;
  uint32_t depth;
  uint32_t count;
  uint32_t cursor;  // where the search for a free entry starts
} RbeSnapRing;

typedef struct RbeSnapVtable {
  void* ctx;
  // Nonzero on success; the blob is a malloc'd buffer whose ownership passes to the ring.
  int (*serialize)(void* ctx, uint32_t tick, void** out_blob, uint64_t* out_size);
  // Nonzero on success; the blob stays the ring's.
  int (*deserialize)(void* ctx, uint32_t tick, const void* blob, uint64_t size);
} RbeSnapVtable;

// Milliseconds on the monotonic clock, arbitrary origin; for differences only.
uint64_t rbe_mono_ms(void);

RbeSnapRing* rbe_snap_ring_create(uint32_t depth);  // 0 means 40; at most 512
void rbe_snap_ring_destroy(RbeSnapRing* ring);
void rbe_snap_ring_clear(RbeSnapRing* ring);
uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring);
bool rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick);
// Takes ownership of the blob on success (and on the final failure of a full
// ring with no entry to reuse); a null blob or size 0 is refused and not freed.
bool rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, void* blob, uint64_t size);
const void* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* out_size);
bool rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapVtable* vt);
int rbe_snap_ring_load(RbeSnapRing* ring, uint32_t tick, const RbeSnapVtable* vt);
bool rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick);
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick);
// Smallest / largest held tick; 0 when none (check the count to tell them apart).
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring);

#ifdef __cplusplus
}
static_assert(sizeof(RbeSnapEntry) == 24, "RbeSnapEntry is 24 bytes");
#endif
