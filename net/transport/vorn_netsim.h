// The link simulator: delays, jitters, drops, duplicates and reorders incoming
// datagrams for testing. Switched on by VORN_SIM_LATENCY_MS, VORN_SIM_LOSS_PCT,
// VORN_SIM_DUP_PCT or VORN_SIM_REORDER_PCT (with VORN_SIM_JITTER_MS and
// VORN_SIM_SEED), read when the simulator is created. Duplication and
// reordering default to 0; with both at 0 the simulator behaves, datagram for
// datagram and random draw for random draw, as it does without them.
#pragma once
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_NETSIM_SLOTS 256
#define VORN_NETSIM_MAX_DATAGRAM 1200
#define VORN_NETSIM_LATENCY_CEILING_MS 2000
#define VORN_NETSIM_LOSS_CAP 90
#define VORN_NETSIM_PCT_CAP 100          // duplication and reordering
#define VORN_NETSIM_REORDER_MIN_MS 20    // the least extra hold of a reordered datagram's window
#define VORN_NETSIM_DEFAULT_SEED 0x5EED1234u
#define VORN_NETSIM_HEARTBEAT_MS 10000

typedef struct VornNetsimSlot {
  uint8_t data[VORN_NETSIM_MAX_DATAGRAM];
  uint64_t length;
  uint64_t due_ms;
  struct sockaddr_in sender;  // zeros when the datagram had none
  uint32_t used;
} VornNetsimSlot;

typedef struct VornNetsim {
  VornNetsimSlot slots[VORN_NETSIM_SLOTS];
  uint32_t latency_ms;
  uint32_t jitter_ms;
  uint32_t loss_pct;
  uint32_t rng;  // xorshift32 state, never 0
  uint64_t next_heartbeat_ms;
  uint64_t held_count;
  uint64_t overflow_count;
  uint64_t dropped_count;
  uint32_t queued_count;
  uint32_t peak_queued;
  // Duplication: a datagram is held twice, each copy with its own delay.
  // Reordering: a datagram is held an extra 1 .. max(latency, 20) ms, so that
  // datagrams that arrive after it overtake it.
  uint32_t dup_pct;
  uint32_t reorder_pct;
  uint64_t duplicated_count;
  uint64_t reordered_count;
} VornNetsim;

// Reads the environment; null when the simulator stays off.
VornNetsim* vorn_netsim_create(void);
void vorn_netsim_destroy(VornNetsim* sim);
// 1 when the simulator took the datagram (lost or queued), 0 to deliver it now.
int vorn_netsim_hold(VornNetsim* sim, const void* data, size_t length, const struct sockaddr_in* sender);
// Length of the earliest due datagram copied out, or 0 when none is due.
int vorn_netsim_due(VornNetsim* sim, void* buf, size_t capacity, struct sockaddr_in* sender_out);
void vorn_netsim_heartbeat(VornNetsim* sim);

#ifdef __cplusplus
}
#endif
