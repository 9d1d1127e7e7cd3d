/*
 * Keeps input records in a fixed array indexed by the low seven bits of the tick: storing tick 200
 * replaces whatever slot 72 held, such as tick 72, so a lookup also compares the full tick.
 */
#include "net/transport/vorn_ring.h"

#include <string.h>

extern "C" {

void vorn_ring_clear(VornInputRing* ring) {
  if (ring) memset(ring, 0, sizeof *ring);
}

void vorn_ring_store(VornInputRing* ring, const VornInputRecord* record) {
  if (!ring || !record || !record->valid) return;
  ring->records[record->tick & (VORN_RING_SIZE - 1)] = *record;
}

int vorn_ring_get(const VornInputRing* ring, uint32_t tick, VornInputRecord* out) {
  if (!ring) return 0;
  const VornInputRecord* r = &ring->records[tick & (VORN_RING_SIZE - 1)];
  if (!r->valid || r->tick != tick) return 0;
  if (out) *out = *r;
  return 1;
}

uint32_t vorn_ring_highest_valid(const VornInputRing* ring) {
  if (!ring) return 0;
  // A result of 0 can also mean that tick 0 is the highest one stored.
  uint32_t best = 0;
  for (int i = 0; i < VORN_RING_SIZE; i++)
    if (ring->records[i].valid && ring->records[i].tick > best) best = ring->records[i].tick;
  return best;
}

}  // extern "C"
