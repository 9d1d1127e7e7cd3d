// Observer catch-up: an observer that has fallen out of reach of the players'
// inputs asks the host for its state; the host sends the snapshot of a tick
// both seats agree on, with every seat's inputs from there, and the observer
// runs on from that tick.
//
// The blob (little-endian): magic "VCU1", the tick, the row count, the seat
// count, the state's size; then per tick and seat a record (tick, data length,
// data); then the state as the host's snap_export wrote it.
#include <stdlib.h>
#include <string.h>

#include "net/rollback/vorn_rb_driver_internal.h"

namespace {

constexpr uint32_t kMagic = 0x31554356u;  // "VCU1"
constexpr uint32_t kHeaderBytes = 20;
constexpr uint32_t kMaxRows = 128;           // no more than a ring of inputs
constexpr uint32_t kAskMs = 500;             // an observer's request, again while it is behind
constexpr uint32_t kStuckMs = 1000;          // waiting this long on one tick the players are past
constexpr uint32_t kStuckLead = 16;          // ... by at least this many ticks
constexpr uint32_t kFarBehind = 100;         // players this far ahead: out of the input ring's reach soon
constexpr uint32_t kServeGapMs = 1000;       // the host sends one state per observer per second at most

void put32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

uint32_t get32(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// The rows of every seat from `first` on while the session holds all of them.
uint32_t rows_held(VornSession* s, uint32_t seats, uint32_t first) {
  uint32_t n = 0;
  for (; n < kMaxRows; n++) {
    for (uint32_t seat = 0; seat < seats; seat++) {
      VornInputRecord r;
      if (!vorn_session_peek_input(s, (int)seat, first + n, &r) || !r.valid) return n;
    }
  }
  return n;
}

bool parse_and_apply(VornRbDriver* d, VornSession* s, const uint8_t* b, size_t size, const char** why) {
  const uint32_t seats = rb_slot_count(d);
  if (size < kHeaderBytes || get32(b) != kMagic) {
    *why = "not a catch-up state";
    return false;
  }
  const uint32_t tick = get32(b + 4), rows = get32(b + 8), n = get32(b + 12), state = get32(b + 16);
  if (n != seats || rows > kMaxRows) {
    *why = "another seat count or too many rows";
    return false;
  }
  // The records are checked whole before anything is applied.
  size_t at = kHeaderBytes;
  for (uint32_t i = 0; i < rows * n; i++) {
    if (at + 5 > size || get32(b + at) != tick + i / n || b[at + 4] > sizeof(((VornInputRecord*)nullptr)->data)) {
      *why = "a malformed input record";
      return false;
    }
    at += 5u + b[at + 4];
  }
  if (state == 0 || at + state != size) {
    *why = "its state's size does not match";
    return false;
  }
  const VornRbCatchupOps& ops = d->catchup_ops;
  if (!ops.state_import || !ops.state_import(ops.user, b + at, state)) {
    *why = "the machine did not load it";
    return false;
  }
  at = kHeaderBytes;
  for (uint32_t i = 0; i < rows * n; i++) {
    VornInputRecord r;
    memset(&r, 0, sizeof r);
    r.tick = get32(b + at);
    r.length = b[at + 4];
    memcpy(r.data, b + at + 5, r.length);
    r.valid = 1;
    vorn_session_put_remote_input(s, (int)(i % n), &r);
    at += 5u + r.length;
  }
  const uint32_t was = d->sim_tick;
  d->sim_tick = tick;
  vorn_session_set_sim_tick(s, tick);
  // What came before the tick is the host's word: nothing to compare there.
  const uint32_t expect = rb_expect_mask(d);
  for (int seat = 0; seat < RB_SEATS; seat++)
    if (expect & (1u << seat)) vorn_hc_prime_after(&d->hc[seat], tick ? tick - 1 : 0);
  if (tick && d->core) vorn_rb_set_peer_convergence(d->core, tick - 1);
  d->boot_verified = 1;
  d->catchup_count++;
  d->catchup_asking = 0;
  d->obs_wait_tick = tick;
  d->obs_wait_ms = rb_now(d);
  rb_log(d, "RB observer caught up: resumed at tick=%u from the host's state with %u input rows (it was at %u)", tick,
         rows, was);
  return true;
}

}  // namespace

void rb_catchup_requested(VornRbDriver* d, int slot) {
  if (rb_local_slot(d) != 0 || rb_is_observer(d) || slot < (int)rb_slot_count(d) || slot > 7) return;
  if (!d->catchup_want)
    rb_log(d, "RB observer (slot %d) asks for our state", slot);
  d->catchup_want = 1;
  d->catchup_slot = slot;
}

void rb_catchup_serve(VornRbDriver* d) {
  VornSession* s = rb_session(d);
  if (!d->catchup_want || !s || !d->core) return;
  const uint32_t now = rb_now(d);
  if (vorn_session_state_side_receivers(s) || vorn_session_state_busy(s)) return;
  if (d->catchup_sent_ms && now - d->catchup_sent_ms < kServeGapMs) return;
  const VornRbCatchupOps& ops = d->catchup_ops;
  if (!ops.snap_export) {
    rb_log(d, "RB observer catch-up not possible — no snapshot export was set (vorn_rb_driver_set_catchup_ops)");
    d->catchup_want = 0;
    return;
  }
  // Only a state both seats agree on, with nothing left to correct before it.
  if (d->stage != VORN_RB_STAGE_IDLE || d->diverged || rb_owed_oldest(d, nullptr, nullptr)) return;
  uint32_t tick = vorn_rb_resolved_through(d->core) + 1;
  if (tick > d->sim_tick) tick = d->sim_tick;
  if (!d->host.snap_has(d->host.user, tick)) return;
  const size_t state = ops.snap_export(ops.user, tick, nullptr, 0);
  if (state == 0 || state > VORN_STATE_MAX_BLOB) return;
  const uint32_t seats = rb_slot_count(d);
  const uint32_t rows = rows_held(s, seats, tick);
  size_t size = kHeaderBytes + state;
  for (uint32_t i = 0; i < rows * seats; i++) {
    VornInputRecord r;
    vorn_session_peek_input(s, (int)(i % seats), tick + i / seats, &r);
    size += 5u + (r.length > sizeof r.data ? sizeof r.data : r.length);
  }
  if (size > VORN_STATE_MAX_BLOB) return;
  uint8_t* blob = static_cast<uint8_t*>(malloc(size));
  if (!blob) return;
  put32(blob, kMagic);
  put32(blob + 4, tick);
  put32(blob + 8, rows);
  put32(blob + 12, seats);
  put32(blob + 16, (uint32_t)state);
  size_t at = kHeaderBytes;
  for (uint32_t i = 0; i < rows * seats; i++) {
    VornInputRecord r;
    vorn_session_peek_input(s, (int)(i % seats), tick + i / seats, &r);
    const uint8_t len = (uint8_t)(r.length > sizeof r.data ? sizeof r.data : r.length);
    put32(blob + at, tick + i / seats);
    blob[at + 4] = len;
    memcpy(blob + at + 5, r.data, len);
    at += 5u + len;
  }
  const bool exported = ops.snap_export(ops.user, tick, blob + at, state) == state;
  const int rc = exported ? vorn_session_state_begin_to(s, VORN_STATE_OP_CATCHUP, 0, blob, size,
                                                        1u << (uint32_t)d->catchup_slot)
                          : -1;
  free(blob);
  if (rc != 0) return;
  rb_log(d, "RB observer catch-up: our state of tick=%u with %u input rows (%zu bytes) to slot %d", tick, rows, size,
         d->catchup_slot);
  d->catchup_want = 0;
  d->catchup_sent_ms = now ? now : 1;
  d->catchup_count++;
}

bool rb_catchup_observer(VornRbDriver* d) {
  VornSession* s = rb_session(d);
  if (!s) return false;
  int slot = -1;
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (vorn_session_state_take_ready_op(s, VORN_STATE_OP_CATCHUP, &slot, nullptr, &data, &size)) {
    const char* why = "";
    const bool ok = slot == 0 && parse_and_apply(d, s, data, size, &why);
    if (!ok) rb_log(d, "RB observer catch-up state refused — %s", slot == 0 ? why : "not from the host");
    vorn_session_state_finish_from(s, slot, 0);
    if (ok) return true;
  }
  const uint32_t now = rb_now(d);
  if (d->sim_tick != d->obs_wait_tick || !d->obs_wait_ms) {
    d->obs_wait_tick = d->sim_tick;
    d->obs_wait_ms = now ? now : 1;
  }
  bool any = false;
  uint32_t tip = 0;
  const uint32_t expect = rb_expect_mask(d);
  for (int seat = 0; seat < RB_SEATS; seat++) {
    if (!(expect & (1u << seat))) continue;
    uint32_t t;
    // What the ring holds, or beyond its reach what was heard of.
    if (vorn_session_remote_tip(s, seat, &t) && (!any || t > tip)) {
      tip = t;
      any = true;
    }
    if (vorn_session_heard_tip(s, seat, &t) && (!any || t > tip)) {
      tip = t;
      any = true;
    }
  }
  const uint64_t sim = d->sim_tick;
  const bool far = any && tip >= sim + kFarBehind;
  const bool stuck = any && tip >= sim + kStuckLead && now - d->obs_wait_ms >= kStuckMs;
  if (!far && !stuck) {
    d->catchup_asking = 0;
    return false;
  }
  if (d->catchup_ask_ms && now - d->catchup_ask_ms < kAskMs) return false;
  if (!d->catchup_asking)
    rb_log(d, "RB observer behind: sim=%u, the players at %u (%s) — asking the host for its state", d->sim_tick, tip,
           far ? "out of the input ring's reach" : "an input it waits for will not come again");
  d->catchup_asking = 1;
  vorn_session_send_rb_sync(s, 0, d->sim_tick, tip, d->catchup_count, (uint8_t)rb_local_slot(d), RB_SYNC_CATCHUP, 0);
  d->catchup_ask_ms = now ? now : 1;
  return false;
}

extern "C" uint32_t vorn_rb_driver_catchup_count(const VornRbDriver* d) { return d ? d->catchup_count : 0; }
