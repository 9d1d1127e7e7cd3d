// Input exchange and lockstep admission: redundant input bundles with their
// acknowledgements, the input-delay change protocol, per-tick confirmations
// with the resolved-input hash, desync detection, the admission stall codes and
// the statistics record.
#include <string.h>

#include "net/transport/vorn_session_internal.h"

namespace {

constexpr uint64_t kBundleRateMs = 8;
constexpr uint64_t kConfirmResendMs = 4;
constexpr uint32_t kMaxResendBack = 64;
constexpr uint32_t kObserverReach = VORN_RING_SIZE - 8;

const char* const kStallNames[] = {"ok",         "not_running",      "state_xfer",        "sim_mismatch",
                                   "desync",     "wait_local_input", "wait_remote_input", "wait_confirm"};

uint64_t stamp(uint64_t now) { return now ? now : 1; }

uint32_t idx(uint32_t tick) { return tick & VORN_SESSION_TICK_MASK; }

bool holds(const VornInputRing* ring, uint32_t tick) { return vorn_ring_get(ring, tick, nullptr) != 0; }

bool is_remote_expected(const VornSession* s, uint32_t slot) {
  return slot != s->cfg.local_slot && session_slot_expected(s, slot);
}

uint8_t clamp_delay(int d) {
  if (d < VORN_SESSION_MIN_DELAY) return VORN_SESSION_MIN_DELAY;
  if (d > VORN_SESSION_MAX_DELAY) return VORN_SESSION_MAX_DELAY;
  return (uint8_t)d;
}

void record_desync(VornSession* s, uint32_t tick, uint32_t local_hash, uint32_t peer_hash) {
  s->desync_flag = 1;
  s->desync_tick = tick;
  s->desync_local_hash = local_hash;
  s->desync_peer_hash = peer_hash;
}

void send_bundle_group(VornSession* s, const VornInputRecord* recs, uint32_t count, uint32_t ack_tick) {
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  int n;
  if (s->cfg.slot_count >= 3) {
    uint32_t acks[VORN_PROTO_MAX_ACKS];
    for (uint32_t slot = 0; slot < s->cfg.slot_count; slot++) acks[slot] = s->contiguity[slot];
    n = vorn_proto_encode_input_acks(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, s->epoch,
                                     ack_tick, recs, count, acks, s->cfg.slot_count);
  } else {
    n = vorn_proto_encode_input(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, s->epoch, ack_tick,
                                recs, count);
  }
  if (n < 0) return;
  send_raw(s, buf, n);
  s->bundles_sent++;
}

// The rows of one tick: every expected slot's record, empty rows elsewhere.
// False when an expected slot's record is missing.
bool collect_rows(VornSession* s, uint32_t tick, VornInputRecord* rows) {
  for (uint32_t slot = 0; slot < s->cfg.slot_count; slot++) {
    VornInputRecord* r = &rows[slot];
    if (!session_slot_expected(s, slot)) {
      memset(r, 0, sizeof *r);
      r->tick = tick;
      r->valid = 1;
      continue;
    }
    const VornInputRing* ring = slot == s->cfg.local_slot ? session_local_ring(s) : session_ring_of_slot(s, slot);
    if (!vorn_ring_get(ring, tick, r)) return false;
    r->tick = tick;
  }
  return true;
}

void send_input_confirm_tick(VornSession* s, uint32_t tick, uint32_t hash, uint64_t now) {
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  int n = vorn_proto_encode_input_confirm(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, s->epoch,
                                          tick, hash);
  send_raw(s, buf, n);
  s->own_confirm_sent_ms[idx(tick)] = stamp(now);
}

bool confirm_resend_due(const VornSession* s, uint32_t tick, uint64_t now) {
  const uint64_t sent = s->own_confirm_sent_ms[idx(tick)];
  return sent == 0 || now < sent || now - sent >= kConfirmResendMs;
}

bool prepare_wire_confirm(VornSession* s, uint32_t tick) {
  VornInputRecord rows[VORN_SESSION_MAX_SLOTS];
  if (!collect_rows(s, tick, rows)) return false;
  const uint32_t hash = vorn_session_hash_rows(tick, rows, s->cfg.slot_count);
  VornSessionConfirm& own = s->own_confirm[idx(tick)];
  if (!own.present || own.tick != tick) s->own_confirm_sent_ms[idx(tick)] = 0;
  own = VornSessionConfirm{tick, hash, 1};
  for (uint32_t slot = 0; slot < s->cfg.slot_count; slot++) {
    if (!is_remote_expected(s, slot)) continue;
    const VornSessionConfirm& peer = s->peer_confirm[idx(tick)][slot];
    if (peer.present && peer.tick == tick && peer.hash != hash) {
      record_desync(s, tick, hash, peer.hash);
      // Still tell the peer what this side resolved: without it the peer
      // would wait for this confirmation forever instead of seeing the desync.
      const uint64_t now = session_now(s);
      if (confirm_resend_due(s, tick, now)) send_input_confirm_tick(s, tick, hash, now);
      return false;
    }
  }
  const uint64_t now = session_now(s);
  if (confirm_resend_due(s, tick, now)) send_input_confirm_tick(s, tick, hash, now);
  return true;
}

void refresh_confirm_window(VornSession* s, uint32_t tick, uint32_t top) {
  uint32_t window = (uint32_t)s->cfg.resend_depth + s->delay;
  if (window < 8) window = 8;
  if (window > 56) window = 56;
  window += 8;
  // 64-bit bounds: a tick range near the top of the counter must not wrap
  // into an endless walk.
  const uint64_t start = tick > window ? tick - window : 0;
  const uint64_t end = (uint64_t)top > start ? (uint64_t)top : start;
  const uint64_t now = session_now(s);
  for (uint64_t t64 = start; t64 <= end; t64++) {
    const uint32_t t = (uint32_t)t64;
    const VornSessionConfirm& own = s->own_confirm[idx(t)];
    if (own.present && own.tick == t) {
      if (confirm_resend_due(s, t, now)) send_input_confirm_tick(s, t, own.hash, now);
    } else {
      prepare_wire_confirm(s, t);
    }
  }
}

bool remotes_ready_for_play_wire(VornSession* s, uint32_t tick) {
  for (uint32_t slot = 0; slot < s->cfg.slot_count && slot < VORN_SESSION_MAX_SLOTS; slot++)
    if (is_remote_expected(s, slot) && !holds(session_ring_of_slot(s, slot), tick)) return false;
  return true;
}

bool wire_confirmations_agree(const VornSession* s, uint32_t tick) {
  const VornSessionConfirm& own = s->own_confirm[idx(tick)];
  if (!own.present || own.tick != tick) return false;
  for (uint32_t slot = 0; slot < s->cfg.slot_count; slot++) {
    if (!is_remote_expected(s, slot)) continue;
    const VornSessionConfirm& peer = s->peer_confirm[idx(tick)][slot];
    if (!peer.present || peer.tick != tick || peer.hash != own.hash) return false;
  }
  return true;
}

int note_admit_stall(VornSession* s, uint32_t code) {
  s->stall_code = code;
  if (s->consecutive_stalls == 0) s->stall_episodes++;
  s->consecutive_stalls++;
  const uint64_t now = session_now(s);
  if (s->stall_start_ms == 0) s->stall_start_ms = stamp(now);
  const uint64_t d = now > s->stall_start_ms ? now - s->stall_start_ms : 0;
  s->current_stall_ms = d > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)d;
  if (s->current_stall_ms > s->longest_stall_ms) s->longest_stall_ms = s->current_stall_ms;
  return 0;
}

void note_admit_ok(VornSession* s) {
  if (s->stall_start_ms != 0) {
    const uint64_t now = session_now(s);
    const uint64_t d = now > s->stall_start_ms ? now - s->stall_start_ms : 0;
    s->current_stall_ms = d > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)d;
    if (s->current_stall_ms > s->longest_stall_ms) s->longest_stall_ms = s->current_stall_ms;
    s->stall_start_ms = 0;
  } else {
    s->current_stall_ms = 0;
  }
  s->stall_code = VORN_ADMIT_OK;
  s->consecutive_stalls = 0;
  s->admitted++;
}

}  // namespace

// Defined only by a test binary's support library (it spoils chosen records as
// they are stored, to provoke desyncs); unresolved (null) in the program.
extern "C" __attribute__((weak)) void vorn_session_test_on_store_remote(VornSession* s, uint32_t slot,
                                                                        VornInputRecord* record);

namespace {

// The contiguity mark of a slot: the highest tick up to which every record of
// it is held. A gap that has fallen out of the reach of late records (more than
// 64 ticks behind the simulation tick) is never filled any more, so the mark
// steps over it: the mark is what this side acknowledges, and a peer resends
// everything after it.
void advance_contiguity(VornSession* s, uint32_t slot) {
  const VornInputRing* ring = session_ring_of_slot(s, slot);
  uint32_t c = s->contiguity[slot];
  for (;;) {
    if (holds(ring, c + 1)) {
      c++;
      continue;
    }
    const uint32_t floor = s->sim_tick > kMaxResendBack ? s->sim_tick - kMaxResendBack : 0;
    if (c + 1 < floor && c != floor - 1) {
      c = floor - 1;
      continue;
    }
    break;
  }
  s->contiguity[slot] = c;
}

void store_remote(VornSession* s, uint32_t slot, const VornInputRecord* in) {
  VornInputRecord r = *in;
  r.valid = 1;
  if (r.length > VORN_PROTO_MAX_RECORD_DATA) r.length = VORN_PROTO_MAX_RECORD_DATA;
  if (vorn_session_test_on_store_remote) vorn_session_test_on_store_remote(s, slot, &r);
  VornInputRing* ring = session_ring_of_slot(s, slot);
  vorn_ring_store(ring, &r);
  advance_contiguity(s, slot);
  s->arrival_tick[slot][idx(r.tick)] = r.tick;
  s->arrival_ms[slot][idx(r.tick)] = stamp(session_now(s));
}

}  // namespace

namespace {

void bundle(VornSession* s, bool ignore_transfer) {
  if (s->observer || s->state != VORN_SESSION_RUNNING || s->input_suppressed) return;
  if (!ignore_transfer && session_transfer_active(s)) return;
  const uint64_t now = session_now(s);
  // Ticks are walked in 64-bit arithmetic so that no range wraps around.
  const uint64_t top = (uint64_t)s->sim_tick + s->delay;
  if (s->bundle_sent && s->last_bundle_top == (uint32_t)top && now >= s->last_bundle_ms &&
      now - s->last_bundle_ms < kBundleRateMs)
    return;
  uint64_t span = s->cfg.resend_depth ? s->cfg.resend_depth : 1;
  if (span < (uint64_t)s->delay + 1) span = (uint64_t)s->delay + 1;
  uint64_t first = top + 1 >= span ? top + 1 - span : 0;
  // Reach back to the oldest unacknowledged tick, at most 64 ticks.
  uint64_t start = first;
  if (s->cfg.slot_count == 2) {
    if (!s->peer_acked_known) {
      start = top >= kMaxResendBack ? top - 63 : 0;  // nothing acknowledged yet
    } else {
      const uint64_t acked = s->peer_acked;
      if (top > acked) start = (top >= kMaxResendBack && top >= acked + 65) ? top - 63 : acked + 1;
    }
  } else {
    uint64_t h = top + 1;
    for (uint32_t slot = 0; slot < s->cfg.slot_count; slot++) {
      if (!is_remote_expected(s, slot)) continue;
      if (!s->slot_acked_known[slot]) {
        h = 0;
        break;
      }
      const uint64_t next = s->slot_acked[slot] == VORN_PROTO_ACK_NONE ? 0 : (uint64_t)s->slot_acked[slot] + 1;
      if (next < h) h = next;
    }
    start = (top >= kMaxResendBack && top >= h + 64) ? top - 63 : h;
  }
  if (start < first) first = start;
  // The acknowledged tick is the contiguity mark of that slot, not the highest
  // tick held: a peer resends what follows it, so a lost record is sent again
  // rather than never. Until tick 0 has arrived there is no mark; that goes out
  // as 0, the value a peer starts from, never as all ones, which a peer taking
  // the larger of old and new would read as everything acknowledged for good.
  const uint32_t ack_slot = ((uint32_t)s->cfg.local_slot + 1) % s->cfg.slot_count;
  const uint32_t mark = s->contiguity[ack_slot];
  const uint32_t ack_tick = mark == VORN_PROTO_ACK_NONE ? 0u : mark;
  VornInputRecord group[VORN_PROTO_MAX_RECORDS];
  uint32_t count = 0;
  bool sent = false;
  const VornInputRing* ring = session_local_ring(s);
  for (uint64_t t = first; t <= top; t++) {
    if (!vorn_ring_get(ring, (uint32_t)t, &group[count])) continue;
    if (++count == VORN_PROTO_MAX_RECORDS) {
      send_bundle_group(s, group, count, ack_tick);
      count = 0;
      sent = true;
    }
  }
  if (count) {
    send_bundle_group(s, group, count, ack_tick);
    sent = true;
  }
  if (sent) {
    s->last_bundle_ms = now;
    s->last_bundle_top = (uint32_t)top;
    s->bundle_sent = 1;
  }
}

}  // namespace

void send_input_bundle(VornSession* s) { bundle(s, false); }
void send_input_bundle_forced(VornSession* s) { bundle(s, true); }

namespace {

// The tick a repeated DELAY_SYNC names once the change is in effect here: one
// no guest has run yet (past our own tick and every input tick heard, with the
// margin of a new change), so that a guest taking it as received holds it as
// pending and switches at a tick still ahead of it, rather than at once with
// ticks of its own already sampled under the old delay. It stays the same
// across repeats until the match has run up to it.
uint32_t repeat_effective_tick(VornSession* s) {
  uint32_t ahead = s->sim_tick;
  for (uint32_t slot = 0; slot < s->cfg.slot_count && slot < VORN_SESSION_MAX_SLOTS; slot++)
    if (is_remote_expected(s, slot) && s->heard_any[slot] && s->heard_tip[slot] > ahead) ahead = s->heard_tip[slot];
  if (s->repeat_effective == 0 || s->repeat_effective <= ahead) s->repeat_effective = ahead + 2u * s->delay + 8u;
  return s->repeat_effective;
}

}  // namespace

// A pending change, or (once it is in effect, while a guest still announces
// another delay) the delay in effect from a tick every guest has still ahead.
void emit_delay_sync(VornSession* s) {
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  const uint8_t d = s->delay_pending ? s->pending_delay : s->delay;
  const uint32_t from = s->delay_pending ? s->pending_effective : repeat_effective_tick(s);
  int n = vorn_proto_encode_delay_sync(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, d, from);
  send_raw(s, buf, n);
  s->last_delay_sync_ms = stamp(session_now(s));
}

bool session_delay_disagreed(const VornSession* s) {
  if (!s->is_host) return false;
  const uint8_t target = s->delay_pending ? s->pending_delay : s->delay;
  for (uint32_t slot = 1; slot < s->cfg.slot_count && slot < VORN_SESSION_MAX_SLOTS; slot++)
    if (session_slot_expected(s, slot) && s->peer_delay_known[slot] && s->peer_delay[slot] != target) return true;
  return false;
}

void seed_delay_prefix(VornSession* s) {
  if (s->state == VORN_SESSION_RUNNING) return;
  VornInputRing* ring = session_local_ring(s);
  for (uint32_t t = 0; t < s->delay; t++) {
    if (holds(ring, t)) continue;
    VornInputRecord r;
    memset(&r, 0, sizeof r);
    r.tick = t;
    r.valid = 1;
    vorn_ring_store(ring, &r);
  }
}

void session_apply_due_delay(VornSession* s) {
  if (s->delay_pending && s->sim_tick >= s->pending_effective) {
    s->delay = s->pending_delay;
    s->delay_pending = 0;
  }
}

void session_on_input(VornSession* s, const VornMsg* m, uint32_t slot) {
  if (m->epoch != s->epoch) return;
  if (slot == s->cfg.local_slot || !session_slot_expected(s, slot)) return;
  VornInputRing* ring = session_ring_of_slot(s, slot);
  const bool running = s->state == VORN_SESSION_RUNNING;
  const uint32_t sim = s->sim_tick;
  // How far ahead a record is taken: of the simulation tick for a player. An
  // observer takes nearly a ring ahead of the newest record it holds, so that
  // while it runs behind the players it keeps their newest inputs (nobody
  // resends any to it: it acknowledges none), which it resumes from once the
  // host's state has let it catch up.
  uint64_t base = sim;
  if (s->observer) {
    const uint32_t newest = vorn_ring_highest_valid(ring);
    if (newest > sim) base = newest;
  }
  const uint32_t ahead = s->observer ? kObserverReach : (uint32_t)s->cfg.resend_depth + 8 + s->delay;
  for (uint32_t i = 0; i < m->input_count && i < VORN_PROTO_MAX_RECORDS; i++) {
    const VornInputRecord* in = &m->inputs[i];
    const uint32_t t = in->tick;
    if (slot < VORN_SESSION_MAX_SLOTS && (!s->heard_any[slot] || t > s->heard_tip[slot])) {
      s->heard_tip[slot] = t;
      s->heard_any[slot] = 1;
    }
    if (running) {
      if ((uint64_t)t > base + ahead) continue;
      // A late record is kept as long as the rollback driver can still use it
      // (it finds its wrong predictions by the real inputs that arrive after
      // them), unless its ring entry already holds a newer tick.
      if (sim > kMaxResendBack && t < sim - kMaxResendBack) continue;
      const VornInputRecord& there = ring->records[idx(t)];
      if (there.valid && there.tick > t) continue;
    }
    if (holds(ring, t)) continue;
    store_remote(s, slot, in);
  }
  if (s->cfg.slot_count == 2) {
    // 0 says "tick 0 at most", which is also what a peer sends while it holds
    // nothing yet: only a later tick counts as acknowledged, so tick 0 is sent
    // again until the peer shows it holds more. All ones came from older
    // builds for the same "nothing yet".
    if (m->ack_tick != VORN_PROTO_ACK_NONE && m->ack_tick != 0 &&
        (!s->peer_acked_known || m->ack_tick > s->peer_acked)) {
      s->peer_acked = m->ack_tick;
      s->peer_acked_known = 1;
    }
  } else if (slot < VORN_SESSION_MAX_SLOTS && session_slot_expected(s, slot) && m->ack_count == s->cfg.slot_count &&
             s->cfg.local_slot < m->ack_count) {
    // An observer's slot lies past the vector; it has no acknowledgement to read.
    const uint32_t word = m->acks[s->cfg.local_slot];
    const uint32_t known = s->slot_acked[slot];
    if (!s->slot_acked_known[slot] ||
        (word != VORN_PROTO_ACK_NONE && (known == VORN_PROTO_ACK_NONE || word > known))) {
      s->slot_acked[slot] = word;
      s->slot_acked_known[slot] = 1;
    }
  }
}

void session_on_delay_sync(VornSession* s, const VornMsg* m) {
  // Only the host announces delay changes: the host itself ignores them, and a
  // value is held to the range a local request could give, which the input
  // rings can always cover.
  if (s->is_host) return;
  const uint8_t d = clamp_delay(m->delay);
  if (s->state == VORN_SESSION_RUNNING && s->sim_tick < m->effective_tick) {
    s->delay_pending = 1;
    s->pending_delay = d;
    s->pending_effective = m->effective_tick;
  } else {
    s->delay = d;
    s->delay_pending = 0;
  }
  // The answer: a HELLO naming the delay we now head to. The host repeats its
  // DELAY_SYNC until every guest's HELLO names its delay.
  session_send_hello(s);
}

void session_on_input_confirm(VornSession* s, const VornMsg* m, uint32_t slot) {
  // A confirmation from outside the match could only stall it as a "desync".
  if (m->epoch != s->epoch || slot == s->cfg.local_slot || !session_slot_expected(s, slot)) return;
  const uint32_t t = m->confirm_tick;
  s->peer_confirm[idx(t)][slot] = VornSessionConfirm{t, m->confirm_hash, 1};
  const VornSessionConfirm& own = s->own_confirm[idx(t)];
  if (own.present && own.tick == t && own.hash != m->confirm_hash) {
    record_desync(s, t, own.hash, m->confirm_hash);
    // Admission has stopped refreshing confirmations; answer each of the
    // peer's resends so that it learns of the mismatch as well.
    const uint64_t now = session_now(s);
    if (confirm_resend_due(s, t, now)) send_input_confirm_tick(s, t, own.hash, now);
  }
}

extern "C" {

uint32_t vorn_session_hash_rows(uint32_t tick, const VornInputRecord* rows, uint8_t slot_count) {
  uint8_t buf[4 + VORN_SESSION_MAX_SLOTS * (2 + VORN_PROTO_MAX_RECORD_DATA)];
  size_t n = 0;
  buf[n++] = (uint8_t)tick;
  buf[n++] = (uint8_t)(tick >> 8);
  buf[n++] = (uint8_t)(tick >> 16);
  buf[n++] = (uint8_t)(tick >> 24);
  for (uint32_t slot = 0; rows && slot < slot_count && slot < VORN_SESSION_MAX_SLOTS; slot++) {
    const uint32_t len = rows[slot].length > VORN_PROTO_MAX_RECORD_DATA ? VORN_PROTO_MAX_RECORD_DATA : rows[slot].length;
    buf[n++] = (uint8_t)len;
    buf[n++] = 0;
    memcpy(buf + n, rows[slot].data, len);
    n += len;
  }
  return vorn_proto_checksum(buf, n);
}

int vorn_session_try_admit(VornSession* s, uint32_t tick) {
  if (!s) return 0;
  if (s->state != VORN_SESSION_RUNNING || profiles_blocking(s)) return note_admit_stall(s, VORN_ADMIT_NOT_RUNNING);
  if (s->transfer_flag && session_transfer_active(s)) return note_admit_stall(s, VORN_ADMIT_STATE_XFER);
  if (tick != s->sim_tick) return note_admit_stall(s, VORN_ADMIT_SIM_MISMATCH);
  if (s->desync_flag) return note_admit_stall(s, VORN_ADMIT_DESYNC);
  const uint32_t top = tick + s->delay;
  VornInputRing* local = session_local_ring(s);
  if (!s->observer && !holds(local, top)) {
    VornInputRecord r;
    memset(&r, 0, sizeof r);
    s->hooks.sample_local(tick, &r, s->hooks.user);
    if (r.length > VORN_PROTO_MAX_RECORD_DATA) r.length = VORN_PROTO_MAX_RECORD_DATA;
    r.valid = 1;
    r.tick = top;
    vorn_ring_store(local, &r);
    // After the delay grew, the ticks between the old and the new sampling
    // point were never sampled: they take this sample too, or the tick after
    // the change could never be admitted.
    for (uint32_t t = tick; t < top; t++) {
      if (holds(local, t)) continue;
      r.tick = t;
      vorn_ring_store(local, &r);
    }
    send_input_bundle(s);
  }
  refresh_confirm_window(s, tick, top);
  if (!s->observer && !holds(local, tick)) {
    send_input_bundle(s);
    return note_admit_stall(s, VORN_ADMIT_WAIT_LOCAL_INPUT);
  }
  if (!remotes_ready_for_play_wire(s, tick)) {
    send_input_bundle(s);
    return note_admit_stall(s, VORN_ADMIT_WAIT_REMOTE_INPUT);
  }
  VornInputRecord rows[VORN_SESSION_MAX_SLOTS];
  if (!collect_rows(s, tick, rows)) {
    send_input_bundle(s);
    return note_admit_stall(s, VORN_ADMIT_WAIT_REMOTE_INPUT);
  }
  const uint32_t hash = vorn_session_hash_rows(tick, rows, s->cfg.slot_count);
  if (!prepare_wire_confirm(s, tick))
    return note_admit_stall(s, s->desync_flag ? VORN_ADMIT_DESYNC : VORN_ADMIT_WAIT_CONFIRM);
  const VornSessionConfirm& own = s->own_confirm[idx(tick)];
  if (own.hash != hash) {
    record_desync(s, tick, hash, own.hash);
    return note_admit_stall(s, VORN_ADMIT_DESYNC);
  }
  if (wire_confirmations_agree(s, tick)) {
    s->hooks.publish(tick, rows, s->cfg.slot_count, s->hooks.user);
    note_admit_ok(s);
    return 1;
  }
  prepare_wire_confirm(s, tick);
  send_input_bundle(s);
  return note_admit_stall(s, VORN_ADMIT_WAIT_CONFIRM);
}

int vorn_session_heard_tip(VornSession* s, int slot, uint32_t* tick) {
  if (!s || slot < 0 || slot >= VORN_SESSION_MAX_SLOTS || !s->heard_any[slot]) return 0;
  if (tick) *tick = s->heard_tip[slot];
  return 1;
}

int vorn_session_put_remote_input(VornSession* s, int slot, const VornInputRecord* record) {
  if (!s || !record || slot < 0 || slot >= VORN_SESSION_MAX_SLOTS || slot >= s->cfg.slot_count) return 0;
  if ((uint32_t)slot == s->cfg.local_slot && !s->observer) return 0;
  if (holds(session_ring_of_slot(s, (uint32_t)slot), record->tick)) return 0;
  store_remote(s, (uint32_t)slot, record);
  return 1;
}

void vorn_session_advance(VornSession* s) {
  if (!s) return;
  s->sim_tick++;
  session_apply_due_delay(s);
}

uint32_t vorn_session_sim_tick(VornSession* s) { return s ? s->sim_tick : 0; }
uint8_t vorn_session_committed_delay(VornSession* s) { return s ? s->delay : 0; }

int vorn_session_request_delay_change(VornSession* s, int requested_delay) {
  // Peers take delay changes from the host alone, so only the host may ask.
  if (!s || s->state != VORN_SESSION_RUNNING || !s->is_host) return 0;
  const uint8_t d = clamp_delay(requested_delay);
  const uint32_t effective = s->sim_tick + 2u * s->delay + 8u;
  if (d == s->delay && !s->delay_pending) return 0;
  if (!s->delay_pending || s->sim_tick >= s->pending_effective || s->pending_delay != d) {
    s->repeat_effective = 0;
    s->delay_pending = 1;
    s->pending_delay = d;
    s->pending_effective = effective;
  }
  emit_delay_sync(s);
  return 1;
}

int vorn_session_input_desync(VornSession* s, uint32_t* tick, uint32_t* local_hash, uint32_t* peer_hash) {
  if (!s || !s->desync_flag) return 0;
  if (tick) *tick = s->desync_tick;
  if (local_hash) *local_hash = s->desync_local_hash;
  if (peer_hash) *peer_hash = s->desync_peer_hash;
  return 1;
}

const char* vorn_admit_stall_name(uint32_t code) { return code <= 7 ? kStallNames[code] : "unknown"; }

void vorn_session_get_stats(VornSession* s, VornSessionStats* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  if (!s) return;
  for (int slot = 0; slot < VORN_SESSION_MAX_SLOTS; slot++) out->slot_recv_age_ms[slot] = -1;
  const uint64_t now = session_now(s);
  out->sim_tick = s->sim_tick;
  out->input_delay = s->delay;
  out->local_slot = s->cfg.local_slot;
  out->slot_count = s->cfg.slot_count;
  out->running = s->state == VORN_SESSION_RUNNING ? 1 : 0;
  out->bye_received = s->bye_received;
  out->recv_age_ms = s->last_rx_ms == 0 ? 0 : (now > s->last_rx_ms ? (int64_t)(now - s->last_rx_ms) : 0);
  bool any_remote = false;
  uint32_t highest = 0;
  for (uint32_t slot = 0; slot < s->cfg.slot_count; slot++) {
    if (!is_remote_expected(s, slot)) continue;
    any_remote = true;
    const uint32_t h = vorn_ring_highest_valid(session_ring_of_slot(s, slot));
    if (h > highest) highest = h;
  }
  out->highest_remote_tick = highest;
  out->remote_lead = any_remote ? (int32_t)(highest - s->sim_tick) : 0;
  out->stall_code = s->stall_code;
  out->consecutive_stalls = s->consecutive_stalls;
  out->admitted = s->admitted;
  out->stall_episodes = s->stall_episodes;
  out->current_stall_ms = s->current_stall_ms;
  if (s->stall_start_ms != 0) {
    const uint64_t d = now > s->stall_start_ms ? now - s->stall_start_ms : 0;
    out->current_stall_ms = d > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)d;
  }
  out->longest_stall_ms = s->longest_stall_ms;
  out->desync_flag = s->desync_flag;
  out->desync_tick = s->desync_tick;
  out->desync_local_hash = s->desync_local_hash;
  out->desync_peer_hash = s->desync_peer_hash;
  out->ice_state = (uint32_t)vorn_session_ice_state(s);
  if (s->hub_mask) {
    const char* k = out->ice_state == VORN_ICE_COMPLETED ? "hub"
                    : out->ice_state == VORN_ICE_FAILED  ? "failed"
                                                         : "pending";
    strncpy(out->path_kind, k, sizeof out->path_kind - 1);
    for (int slot = 1; slot < VORN_SESSION_HUB_SLOTS; slot++)
      if (s->hub_agents[slot]) out->ice_recv_drops += (uint32_t)vorn_ice_agent_recv_drops(s->hub_agents[slot]);
  } else if (s->ice_agent) {
    session_selected_pair(s->ice_agent, out->path_kind, sizeof out->path_kind, out->local_address,
                                 sizeof out->local_address, out->remote_address, sizeof out->remote_address);
    if (out->ice_state == VORN_ICE_FAILED) strncpy(out->path_kind, "failed", sizeof out->path_kind - 1);
    else if (!out->path_kind[0] && out->ice_state != VORN_ICE_CONNECTED && out->ice_state != VORN_ICE_COMPLETED)
      strncpy(out->path_kind, "pending", sizeof out->path_kind - 1);
    out->ice_recv_drops = (uint32_t)vorn_ice_agent_recv_drops(s->ice_agent);
  } else {
    strncpy(out->path_kind, "lan", sizeof out->path_kind - 1);
  }
  out->datagrams_received = s->datagrams_received;
  out->bundles_sent = s->bundles_sent;
  out->bye_mask = s->bye_mask;
  session_transfer_stats(s, out);
  for (uint32_t slot = 0; slot < VORN_SESSION_MAX_SLOTS; slot++) {
    if (slot >= s->cfg.slot_count || slot == s->cfg.local_slot || s->heard_ms[slot] == 0) continue;
    out->slot_recv_age_ms[slot] = now > s->heard_ms[slot] ? (int64_t)(now - s->heard_ms[slot]) : 0;
  }
}

}  // extern "C"
