// The per-slot ring of 128 input records, the record for tick t at t & 0x7F.
#pragma once
#include <stdint.h>

#include "net/transport/vorn_proto.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_RING_SIZE 128

typedef struct VornInputRing {
  VornInputRecord records[VORN_RING_SIZE];
} VornInputRing;

void vorn_ring_clear(VornInputRing* ring);
// Stores a copy of a record whose valid flag is set; others are ignored.
void vorn_ring_store(VornInputRing* ring, const VornInputRecord* record);
// 1 and a copy when the slot for tick is valid and holds exactly that tick.
int vorn_ring_get(const VornInputRing* ring, uint32_t tick, VornInputRecord* out);
// The highest tick among valid slots; 0 when none is valid.
uint32_t vorn_ring_highest_valid(const VornInputRing* ring);

#ifdef __cplusplus
}
#endif
