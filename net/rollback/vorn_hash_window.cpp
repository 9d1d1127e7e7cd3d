// The hash-check window: per-tick local and peer digests, resolution across
// matching ticks, the masked multi-peer collection, the mismatch peek and the
// stale-gap heal.
#include "net/rollback/vorn_hash_window.h"

#include <string.h>

namespace {

// The window size is a power of two, so the mask equals tick % 128 and tick 130 lands in slot 2.
// Ticks 128 apart share a slot, which is why lookups compare the stored tick as well as the
// present flag.
constexpr uint32_t kMask = VORN_HC_TICKS - 1;
constexpr uint32_t kStopped = 0xFFFFFFFFu;

bool local_has(const VornHashWindow* w, uint32_t i, uint32_t tick) {
  return w->local_present[i] && w->local_tick[i] == tick;
}

bool peer_has(const VornHashWindow* w, uint32_t i, uint32_t tick) { return w->peer_present[i] && w->peer_tick[i] == tick; }

// Both sides' digests of the same tick sit in slot i.
bool compared(const VornHashWindow* w, uint32_t i) {
  return w->local_present[i] && w->peer_present[i] && w->local_tick[i] == w->peer_tick[i];
}

// In masked mode peer_digest holds only the lowest masked seat's value, so equality with ours is
// not enough; disagree tells whether another seat differed.
bool agrees(const VornHashWindow* w, uint32_t i) { return w->local_digest[i] == w->peer_digest[i] && !w->disagree[i]; }

// The first tick not yet resolved; false when resolution has stopped for good.
bool next_unresolved(const VornHashWindow* w, uint32_t* n) {
  if (w->resolved && w->resolved_through == kStopped) return false;
  *n = w->resolved ? w->resolved_through + 1 : 0;
  return true;
}

// Walks forward from the first unresolved tick and stops at one that lacks a side or differs, so
// it never skips a gap. It runs after each accepted digest, so arrival order is free: with 5
// resolved and 7 already matched, a match at 6 moves resolution to 7 in one call.
void advance(VornHashWindow* w) {
  uint32_t n;
  if (!next_unresolved(w, &n)) return;
  bool moved = false;
  for (;;) {
    const uint32_t i = n & kMask;
    if (!local_has(w, i, n) || !peer_has(w, i, n) || !agrees(w, i)) break;
    n++;
    moved = true;
    // Past the last 32-bit tick n wraps to 0; leaving here makes n - 1 store all ones, the stopped
    // value.
    if (n == 0) break;
  }
  if (moved) {
    w->resolved_through = n - 1;
    w->resolved = 1;
  }
}

// The peer mask is a setting rather than collected data, so it survives while everything else is
// zeroed.
void clear_keeping_mask(VornHashWindow* w) {
  const uint32_t mask = w->peer_mask;
  memset(w, 0, sizeof *w);
  w->peer_mask = mask;
}

int lowest_seat(uint32_t mask) {
  for (int s = 0; s < VORN_HC_SEATS; s++)
    if (mask & (1u << s)) return s;
  return -1;
}

}  // namespace

extern "C" {

void vorn_hc_reset(VornHashWindow* w) {
  if (w) clear_keeping_mask(w);
}

void vorn_hc_prime_after(VornHashWindow* w, uint32_t tick) {
  if (!w) return;
  clear_keeping_mask(w);
  // Resolution continues at tick + 1, so digests for the given tick and earlier are no longer
  // waited for.
  w->resolved_through = tick;
  w->resolved = 1;
}

void vorn_hc_note_local(VornHashWindow* w, uint32_t tick, uint32_t digest) {
  if (!w) return;
  const uint32_t i = tick & kMask;
  w->local_tick[i] = tick;
  w->local_digest[i] = digest;
  w->local_present[i] = 1;
  advance(w);
}

void vorn_hc_note_peer(VornHashWindow* w, uint32_t tick, uint32_t digest) {
  if (!w) return;
  const uint32_t i = tick & kMask;
  w->peer_tick[i] = tick;
  w->peer_digest[i] = digest;
  w->peer_present[i] = 1;
  // A direct note replaces the peer side outright, so a disagreement left in this slot by masked
  // collection must not outlive it.
  w->disagree[i] = 0;
  advance(w);
}

void vorn_hc_note_peer_from(VornHashWindow* w, uint32_t peer_seat, uint32_t tick, uint32_t digest) {
  if (!w) return;
  const uint32_t mask = w->peer_mask;
  if (mask == 0) {
    vorn_hc_note_peer(w, tick, digest);
    return;
  }
  // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
  if (peer_seat >= VORN_HC_SEATS || !(mask & (1u << peer_seat))) return;
  const uint32_t i = tick & kMask;
  // Starts a new collection when the slot last served another tick. The received test covers a
  // zeroed slot, whose collect_tick of 0 would otherwise pass for a running collection of tick 0.
  if (w->collect_tick[i] != tick || w->received[i] == 0) {
    w->collect_tick[i] = tick;
    w->received[i] = 0;
    if (w->peer_tick[i] != tick) w->peer_present[i] = 0;
  }
  w->seat_digest[peer_seat][i] = digest;
  w->received[i] |= (uint8_t)(1u << peer_seat);
  // Nothing is published until each masked seat has reported: with mask 6, seat 1 alone gives 2
  // and returns, then seat 2 completes it. The bits stay set, so a repeated report compares the
  // seats again.
  if ((w->received[i] & mask) != mask) return;
  const int first = lowest_seat(mask);
  const uint32_t d0 = w->seat_digest[first][i];
  uint8_t differ = 0;
  for (int s = 0; s < VORN_HC_SEATS; s++)
    if ((mask & (1u << s)) && w->seat_digest[s][i] != d0) differ = 1;
  w->peer_digest[i] = d0;
  w->disagree[i] = differ;
  w->peer_tick[i] = tick;
  w->peer_present[i] = 1;
  advance(w);
}

void vorn_hc_set_peer_mask(VornHashWindow* w, uint32_t mask) {
  // Only eight seats have storage and received is 8 bits wide; a higher mask bit could never be
  // satisfied.
  if (w) w->peer_mask = mask & 0xFFu;
}

uint32_t vorn_hc_peer_mask(const VornHashWindow* w) { return w ? w->peer_mask : 0; }

uint32_t vorn_hc_resolved_through(const VornHashWindow* w) { return w && w->resolved ? w->resolved_through : 0; }

bool vorn_hc_confirm_through(const VornHashWindow* w, uint32_t tick) {
  return w && w->resolved && w->resolved_through >= tick;
}

bool vorn_hc_local_digest(const VornHashWindow* w, uint32_t tick, uint32_t* out) {
  if (!w || !local_has(w, tick & kMask, tick)) return false;
  if (out) *out = w->local_digest[tick & kMask];
  return true;
}

bool vorn_hc_peer_digest(const VornHashWindow* w, uint32_t tick, uint32_t* out) {
  if (!w || !peer_has(w, tick & kMask, tick)) return false;
  if (out) *out = w->peer_digest[tick & kMask];
  return true;
}

// Looks only at the first unresolved tick, so a later mismatch stays hidden until resolution
// reaches it. False also covers a tick still missing a side.
bool vorn_hc_peek_mismatch(const VornHashWindow* w, uint32_t* out_tick, uint32_t* out_local, uint32_t* out_peer) {
  uint32_t n;
  if (!w || !next_unresolved(w, &n)) return false;
  const uint32_t i = n & kMask;
  if (!local_has(w, i, n) || !peer_has(w, i, n) || agrees(w, i)) return false;
  uint32_t peer = w->peer_digest[i];
  if (w->disagree[i]) {
    // Report the first masked seat whose digest differs from ours.
    for (int s = 0; s < VORN_HC_SEATS; s++) {
      if ((w->peer_mask & (1u << s)) && w->seat_digest[s][i] != w->local_digest[i]) {
        peer = w->seat_digest[s][i];
        break;
      }
    }
  }
  if (out_tick) *out_tick = n;
  if (out_local) *out_local = w->local_digest[i];
  if (out_peer) *out_peer = peer;
  return true;
}

// Moves resolution past a tick neither side holds, provided the later compared ticks all agree.
// With 10 resolved, 11 absent on both sides, and 12 and 14 matching, it moves to 14. If one side
// holds 11, the other may still arrive, so nothing changes.
bool vorn_hc_heal_stale_gap(VornHashWindow* w) {
  if (!w || !w->resolved || w->resolved_through == kStopped) return false;
  const uint32_t r = w->resolved_through;
  const uint32_t i1 = (r + 1) & kMask;
  if (local_has(w, i1, r + 1) || peer_has(w, i1, r + 1)) return false;
  bool any = false;
  uint32_t best = 0;
  for (uint32_t i = 0; i < VORN_HC_TICKS; i++) {
    if (!compared(w, i)) continue;
    const uint32_t c = w->local_tick[i];
    if (c <= r) continue;
    if (!agrees(w, i)) return false;
    if (!any || c > best) best = c;
    any = true;
  }
  if (!any) return false;
  w->resolved_through = best;
  return true;
}

// The first pass finds the newest agreeing tick, the second counts compared ticks beyond it, which
// must all differ. If 20 is unresolved and differs, 21 agrees and 22 to 24 differ, the run is 3
// and starts at 22.
bool vorn_hc_fork_for_good(const VornHashWindow* w, uint32_t min_ticks, uint32_t* out_tick) {
  uint32_t n;
  if (!w || !next_unresolved(w, &n)) return false;
  bool agreed = false;
  uint32_t newest_agreeing = 0;
  for (uint32_t i = 0; i < VORN_HC_TICKS; i++) {
    if (!compared(w, i) || w->local_tick[i] < n || !agrees(w, i)) continue;
    if (!agreed || w->local_tick[i] > newest_agreeing) newest_agreeing = w->local_tick[i];
    agreed = true;
  }
  uint32_t run = 0, first = 0;
  for (uint32_t i = 0; i < VORN_HC_TICKS; i++) {
    if (!compared(w, i) || w->local_tick[i] < n || (agreed && w->local_tick[i] <= newest_agreeing)) continue;
    // Slots are not in tick order, so the start of the run is a minimum, not the first slot met.
    if (run == 0 || w->local_tick[i] < first) first = w->local_tick[i];
    run++;
  }
  if (run == 0 || run < min_ticks) return false;
  if (out_tick) *out_tick = first;
  return true;
}

}  // extern "C"
