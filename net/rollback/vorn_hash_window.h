// A per-tick hash-check window: for the last 128 ticks, this machine's state
// digest and a peer's digest of the same tick, and a resolved-through tick that
// advances across every tick on which both sides are present and equal. With a
// peer mask the peer side of a tick counts only once every masked seat has
// reported, and disagreeing seats mark the tick as a mismatch.
//
// A plain value type: no allocation, no clock, no logging; game loop thread
// only. Every function accepts a null pointer and then returns 0 / does nothing.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_HC_TICKS 128
#define VORN_HC_SEATS 8

typedef struct VornHashWindow {
  uint32_t local_tick[VORN_HC_TICKS];
  uint32_t local_digest[VORN_HC_TICKS];
  uint8_t local_present[VORN_HC_TICKS];
  uint32_t peer_tick[VORN_HC_TICKS];
  uint32_t peer_digest[VORN_HC_TICKS];
  uint8_t peer_present[VORN_HC_TICKS];
  uint32_t resolved_through;  // all ones stops all advancing
  uint8_t resolved;           // resolved at least once, or primed
  uint32_t peer_mask;         // 0: one peer feeds the window directly
  // Collection of the masked mode, per tick % 128.
  uint32_t collect_tick[VORN_HC_TICKS];
  uint8_t received[VORN_HC_TICKS];  // seat bits that reported
  uint8_t disagree[VORN_HC_TICKS];
  uint32_t seat_digest[VORN_HC_SEATS][VORN_HC_TICKS];
} VornHashWindow;

void vorn_hc_reset(VornHashWindow* w);
void vorn_hc_prime_after(VornHashWindow* w, uint32_t tick);
void vorn_hc_note_local(VornHashWindow* w, uint32_t tick, uint32_t digest);
void vorn_hc_note_peer(VornHashWindow* w, uint32_t tick, uint32_t digest);
void vorn_hc_note_peer_from(VornHashWindow* w, uint32_t peer_seat, uint32_t tick, uint32_t digest);
void vorn_hc_set_peer_mask(VornHashWindow* w, uint32_t mask);
uint32_t vorn_hc_peer_mask(const VornHashWindow* w);
uint32_t vorn_hc_resolved_through(const VornHashWindow* w);
bool vorn_hc_confirm_through(const VornHashWindow* w, uint32_t tick);
bool vorn_hc_local_digest(const VornHashWindow* w, uint32_t tick, uint32_t* out);
bool vorn_hc_peer_digest(const VornHashWindow* w, uint32_t tick, uint32_t* out);
bool vorn_hc_peek_mismatch(const VornHashWindow* w, uint32_t* out_tick, uint32_t* out_local, uint32_t* out_peer);
bool vorn_hc_heal_stale_gap(VornHashWindow* w);
// The newest run of ticks both sides reported that all differ, after the
// newest such tick that agrees (and after resolution): true with its first
// tick when it holds at least `min_ticks` ticks. One wrong digest is followed
// by agreeing ticks; machines that differ for good never agree again.
bool vorn_hc_fork_for_good(const VornHashWindow* w, uint32_t min_ticks, uint32_t* out_tick);

#ifdef __cplusplus
}
#endif
