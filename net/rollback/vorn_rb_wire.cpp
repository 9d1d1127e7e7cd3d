// What the rollback control messages mean to the driver: draining the
// session's queues with seat attribution, the BEGIN rules (repeats, older
// generations, the lower seat winning, deferred follows), messages held until
// their BEGIN arrives, the identity exchange, draining a match before exit
// (quiesce) and the watch over per-tick digest mismatches.
#include <string.h>

#include "net/rollback/vorn_rb_driver_internal.h"

namespace {

constexpr uint8_t kNack = 0, kBegin = 1, kAbort = 2, kCommitted = 3, kIdentity = 4, kQuiesce = 5, kFrameCommitReq = 6;
constexpr uint8_t kFlagTipExtend = 2;
constexpr uint32_t kContentMismatchXor = 0x5A5A5A5Au;
constexpr uint32_t kIdentityTicks = 90;
constexpr uint32_t kIdentityResendMs = 100;
constexpr uint32_t kQuiesceTimeoutMs = 10000;
constexpr uint32_t kQuiesceMarkerMs = 50;
constexpr uint32_t kQuiesceAckWaitMs = 500;
constexpr uint32_t kRttSampleMaxMs = 1000;

uint32_t resolved(const VornRbDriver* d) { return vorn_rb_resolved_through(d->core); }
uint32_t stamp(uint32_t now) { return now ? now : 1; }
int last_sender(const VornRbDriver* d) { return vorn_session_rb_last_take_from(rb_session(d)); }
uint8_t slot_byte(int slot) { return slot < 0 ? 0 : (uint8_t)slot; }

// How far a peer's resolved-through may raise ours: never past our own last
// tick, nor past what the digests we exchanged with every seat confirm. The
// late-misprediction scan starts above it, so a tick named too high would
// hide every later misprediction.
uint32_t confirmed_cap(const VornRbDriver* d, uint32_t tick) {
  if (d->sim_tick == 0) return 0;
  uint32_t cap = tick < d->sim_tick - 1 ? tick : d->sim_tick - 1;
  const uint32_t expect = rb_expect_mask(d);
  for (int seat = 0; seat < RB_SEATS; seat++) {
    if (!(expect & (1u << seat))) continue;
    const VornHashWindow* w = &d->hc[seat];
    if (!w->resolved || w->resolved_through == 0xFFFFFFFFu) return 0;
    if (w->resolved_through < cap) cap = w->resolved_through;
  }
  return cap;
}

// ---- RB_SYNC -------------------------------------------------------------------------

// Our part of an episode a peer asks for again: the sealed rows of one we run
// (and our POST once we have one), or the POST of the one we committed last.
// A POST sent as such an answer carries flag 0, and a POST with flag 0 is
// never answered, so two peers that both ended the episode do not keep
// answering each other.
void answer_repeat(VornRbDriver* d, uint32_t epoch) {
  VornSession* s = rb_session(d);
  if (!s || rb_is_observer(d)) return;
  if (rb_episode_running(d, epoch)) {
    if (d->initiator && !d->tip_extends) return;
    rb_send_local_seal_rows(d);
    if (d->stage == VORN_RB_STAGE_VERIFYING || d->stage == VORN_RB_STAGE_TIPHOLD)
      vorn_session_send_rb_post(s, epoch, d->ep.target_tick, d->post_local, 0, 0);
    return;
  }
  if (d->last_commit_valid && d->last_commit_epoch == epoch) {
    vorn_session_send_rb_post(s, epoch, d->last_commit_target, d->last_commit_post, 0, 0);
    vorn_session_send_rb_sync(s, epoch, 0, 0, d->last_commit_target, 0, kCommitted, 0);
  }
}


void on_tip_extend(VornRbDriver* d, uint32_t a, uint32_t b, uint32_t c, uint32_t dd, uint8_t e) {
  const bool ours = d->stage != VORN_RB_STAGE_IDLE && d->ep.epoch_id == a;
  // A repeat of an extension we already run (its sender misses our part of
  // it) is answered like a repeated BEGIN, not extended again.
  if (ours && dd <= d->ep.target_tick && d->tip_extends > 0) {
    answer_repeat(d, a);
    return;
  }
  if (ours && (d->stage == VORN_RB_STAGE_VERIFYING || d->stage == VORN_RB_STAGE_TIPHOLD)) {
    if (!rb_tip_extend(d, dd, (int)e, false)) rb_episode_abort(d, 0, "cannot follow peer tip-extend");
    return;
  }
  if (d->deferred && d->def_epoch == a && dd > d->def_target) {
    rb_log(d, "RB follow deferred epoch=%u tip-extended %u→%u while we wait for load=%u", a, d->def_target, dd,
           d->def_load);
    d->def_target = dd;
    return;
  }
  rb_log(d, "RB tip-extend declined epoch=%u target=%u — we are %s%s", a, dd, rb_stage_name(d->stage),
         ours ? "" : " on another epoch");
  vorn_session_send_rb_sync(rb_session(d), a, b, c, resolved(d), e, kNack, 0);
}

void on_begin(VornRbDriver* d, uint32_t a, uint32_t b, uint32_t c, uint32_t dd, uint8_t e, uint8_t flag) {
  VornSession* s = rb_session(d);
  // 1. A repeat of a BEGIN seen lately gets the same answer again: its NACK,
  // or, when we follow it, our part of it (the initiator repeats its BEGIN
  // only while it misses something of ours).
  const uint32_t seen = d->seen_count < RB_SEEN_BEGINS ? d->seen_count : RB_SEEN_BEGINS;
  for (uint32_t i = 0; i < seen; i++) {
    if (d->seen_begins[i] != a) continue;
    const uint32_t held = d->nack_count < RB_NACKS ? d->nack_count : RB_NACKS;
    for (uint32_t k = 0; k < held && s; k++) {
      const RbNack& n = d->nacks[k];
      if (n.epoch == a) vorn_session_send_rb_sync(s, n.epoch, n.mismatch, n.load, n.frontier, slot_byte(n.slot), kNack, 0);
    }
    if (!rb_answer_ended(d, a)) answer_repeat(d, a);
    return;
  }
  // 2. Generations from one seat only move forward.
  d->seen_begins[d->seen_count % RB_SEEN_BEGINS] = a;
  d->seen_count++;
  const uint32_t seat = a & 7u, gen = a >> 3;
  if (gen > d->begin_gen[seat]) {
    d->begin_gen[seat] = gen;
  } else if (gen < d->begin_gen[seat]) {
    rb_log(d, "RB follow refused epoch=%u — it arrived after a newer BEGIN from seat %u; NACK at frontier=%u", a, seat,
           resolved(d));
    rb_send_nack(d, a, b, c, (int)e);
    return;
  }
  // 3. A running episode: the lower seat's wins, a newer one of its own initiator replaces it.
  bool wait_for_ours = false;
  if (d->stage != VORN_RB_STAGE_IDLE) {
    const uint32_t cur = d->ep.epoch_id;
    const uint32_t cur_seat = cur & 7u, cur_gen = cur >> 3;
    if (seat < cur_seat) {
      if (!d->initiator) {
        rb_log(d,
               "RB follow switched epoch=%u → epoch=%u — the lower seat's episode wins, and seat %d will yield to it "
               "too",
               cur, a, (int)cur_seat);
      } else {
        // Ours is dropped: a seat that follows it, or waits to follow it
        // once its sim reaches the load tick, must not wait for our part.
        rb_log(d, "RB episode dropped epoch=%u — seat %u's epoch=%u wins; every seat is told (ABORT class 0)", cur,
               seat, a);
        rb_send_abort(d, 0);
      }
      d->stage_end_msg = "yielded to a peer BEGIN";
      rb_episode_clear(d);
    } else if (seat == cur_seat && !d->initiator && gen > cur_gen) {
      rb_log(d, "RB follow released epoch=%u in %s — seat %d has opened epoch=%u, so it is over there", cur,
             rb_stage_name(d->stage), (int)seat, a);
      d->stage_end_msg = "its initiator opened the next episode";
      rb_episode_clear(d);
    } else if (d->initiator && seat > cur_seat && b != 0 && c < d->ep.load_tick) {
      // A higher seat that needs an earlier load owes a correction before
      // ours, so it refuses ours; its NACK and this BEGIN can cross on the
      // wire. Refusing this one as well would leave neither episode standing
      // and both sides retrying together after their cooldowns, again and
      // again. Follow it once ours has ended instead.
      wait_for_ours = true;
    } else {
      rb_log(d, "RB follow refused epoch=%u — busy in %s (ours epoch=%u); NACK at frontier=%u", a,
             rb_stage_name(d->stage), cur, resolved(d));
      rb_send_nack(d, a, b, c, (int)e);
      // Its sender opened its own rather than follow ours: ours has not reached
      // it. Sent again right behind the NACK, it can follow ours as soon as it
      // has dropped its own, rather than a resend interval later.
      if (d->initiator) rb_begin_send_again(d);
      return;
    }
  }
  // 4. A deferred follow: the lower seat (or the newer generation of one seat) wins.
  if (d->deferred) {
    if (d->def_epoch == a) return;
    const uint32_t def_seat = d->def_epoch & 7u, def_gen = d->def_epoch >> 3;
    if (def_seat < seat || (def_seat == seat && gen <= def_gen)) {
      rb_log(d, "RB follow refused epoch=%u — busy waiting to follow epoch=%u (its seat is lower); NACK at frontier=%u",
             a, d->def_epoch, resolved(d));
      rb_send_nack(d, a, b, c, (int)e);
      return;
    }
    rb_log(d,
           "RB follow refused epoch=%u span=%u..%u — superseded by epoch=%u before we reached its load tick; NACK at "
           "frontier=%u",
           d->def_epoch, d->def_load, d->def_target, a, resolved(d));
    rb_send_nack(d, d->def_epoch, d->def_mismatch, d->def_load, d->def_slot);
    d->deferred = 0;
  }
  // 5. A load tick we have not reached yet (or our own episode still running): follow once we do.
  if (wait_for_ours) {
    rb_defer_follow(d, a, b, c, dd, (int)e, flag);
    rb_log(d,
           "RB follow deferred epoch=%u span=%u..%u — busy in %s with our epoch=%u, whose load is later; following "
           "when it ends",
           a, c, dd, rb_stage_name(d->stage), d->ep.epoch_id);
    return;
  }
  if (b != 0 && c > d->sim_tick && d->stage == VORN_RB_STAGE_IDLE) {
    rb_defer_follow(d, a, b, c, dd, (int)e, flag);
    rb_log(d,
           "RB follow deferred epoch=%u span=%u..%u — our sim=%u has not reached the load tick; following when it does",
           a, c, dd, d->sim_tick);
    return;
  }
  // 6. Follow.
  rb_begin_episode(d, b, (int)e, 0, c, dd, a, flag);
}

void on_abort(VornRbDriver* d, uint32_t a, uint32_t b) {
  if (d->deferred && d->def_epoch == a) {
    rb_log(d, "RB follow refused epoch=%u span=%u..%u — its initiator aborted it (class %u) before we reached its load tick",
           a, d->def_load, d->def_target, b);
    d->deferred = 0;
    return;
  }
  if (!rb_episode_running(d, a)) return;
  rb_log(d, "RB episode dropped by peer epoch=%u load=%u target=%u class=%u (peer aborted)", a, d->ep.load_tick,
         d->ep.target_tick, b);
  d->stage_end_msg = "peer aborted";
  rb_episode_clear(d);
  d->cooldown_until = b ? d->sim_tick + RB_COOLDOWN_TICKS : d->sim_tick;
}

void on_committed(VornRbDriver* d, uint32_t a) {
  if (d->stage != VORN_RB_STAGE_TIPHOLD || d->ep.epoch_id != a) return;
  const int seat = rb_attr_seat(d);
  if (seat >= 0) d->committed_mask |= (uint8_t)(1u << seat);
  const uint32_t expect = rb_expect_mask(d);
  if ((d->committed_mask & expect) == expect) {
    d->stage_end_msg = "every peer committed";
    rb_episode_clear(d);
  }
}

void on_identity(VornRbDriver* d, uint32_t build, uint32_t content, uint32_t their_mask) {
  const int seat = rb_attr_seat(d);
  if (seat < 0) return;
  const uint32_t bit = 1u << seat;
  // The peer's mask lacks our bit: it has not got our identity yet.
  if (!rb_is_observer(d) && !(their_mask & (1u << rb_local_slot(d)))) d->identity_resend = 1;
  const bool fresh = !(d->identity_mask & bit) || d->peer_build[seat] != build || d->peer_content[seat] != content;
  if (!fresh) return;
  d->peer_build[seat] = build;
  d->peer_content[seat] = content;
  d->identity_mask |= (uint8_t)bit;
  if (!d->build_word && !d->content_word) return;
  const uint32_t expected = d->content_word ^ (d->force_mod_mismatch ? kContentMismatchXor : 0u);
  if (build == d->build_word && content == expected) {
    rb_log(d, "peer identity matches (seat %d: build=%08x content=%08x)", seat, build, content);
    return;
  }
  if (build != d->build_word)
    rb_log(d,
           "peer BUILD differs (seat %d) ours=%08x peer=%08x — not refused on its own, because a build can differ "
           "without changing what the guest simulates. The boot digest is the arbiter.",
           seat, d->build_word, build);
  if (content != expected) {
    rb_log(d,
           "MOD SETS DIFFER ours=%08x peer=%08x (seat %d) — this match cannot be played. Every mod in the set changes "
           "what the guest simulates, so the two sides are running different games. Compare the \"game: mod set\" "
           "line in each log; the host's selection is the one to match.",
           expected, content, seat);
    if (d->allow_mod_mismatch)
      rb_log(d, "  %s=1 — continuing anyway; expect an immediate desync", d->allow_mod_mismatch_var);
    else if (!d->refusal)
      rb_refuse(d, "mod_set_mismatch");
  }
}

void on_quiesce_marker(VornRbDriver* d, uint32_t all_in, uint32_t their_sim) {
  const int seat = rb_attr_seat(d);
  if (seat < 0) return;
  const uint8_t bit = (uint8_t)(1u << seat);
  if (!(d->quiesce_markers & bit))
    rb_log(d, "RB quiesce: seat %d will open no more episodes (its sim=%u, ours=%u)", seat, their_sim, d->sim_tick);
  d->quiesce_markers |= bit;
  if (all_in) d->quiesce_acks |= bit;
  if (d->quiesce == VORN_RB_QUIESCE_NONE) {
    d->quiesce_reason = "the peer is draining";
    rb_begin_quiesce(d);
  }
}

void on_frame_commit_request(VornRbDriver* d, uint32_t tick, uint8_t asked) {
  if (asked != rb_local_slot(d) || rb_attr_seat(d) < 0) return;
  const int lowest = rb_bit_slot(rb_expect_mask(d));
  if (tick >= d->sim_tick || lowest < 0) return;
  uint32_t digest;
  if (vorn_hc_local_digest(&d->hc[lowest], tick, &digest))
    vorn_session_send_rb_frame_commit(rb_session(d), tick, digest);
}

void on_sync(VornRbDriver* d, uint32_t a, uint32_t b, uint32_t c, uint32_t dd, uint8_t e, uint8_t kind, uint8_t flag) {
  switch (kind) {
    case kNack:
      if (rb_episode_running(d, a)) {
        vorn_rb_demote_resolved_through(d->core, dd);
        rb_episode_abort(d, 0, "peer NACK");
      }
      break;
    case kBegin:
      if (rb_is_observer(d)) {
        d->observer_ignored++;
        if (!(flag & kFlagTipExtend))
          rb_log(d, "RB observer ignores episode epoch=%u (seat %d) — lockstep, nothing to correct", a, last_sender(d));
      } else if (flag & kFlagTipExtend) {
        on_tip_extend(d, a, b, c, dd, e);
      } else {
        on_begin(d, a, b, c, dd, e, flag);
      }
      break;
    case kAbort: on_abort(d, a, b); break;
    case kCommitted: on_committed(d, a); break;
    case kIdentity: on_identity(d, b, c, dd); break;
    case kQuiesce: on_quiesce_marker(d, b, c); break;
    case kFrameCommitReq: on_frame_commit_request(d, b, e); break;
    case RB_SYNC_CATCHUP: rb_catchup_requested(d, last_sender(d)); break;
    case RB_SYNC_DIVERGED:
      if (rb_attr_seat(d) >= 0) rb_report_diverged(d, b, "a peer found the machines differ");
      break;
    default: break;
  }
}

// ---- Seal rows, baselines, POSTs -------------------------------------------------------

void hold_early_seal(VornRbDriver* d, uint32_t a, uint32_t b, uint32_t c, int seat, uint32_t first,
                     const VornInputFrame* rows, uint16_t count) {
  if (d->early_seal_count >= RB_EARLY_SEALS) {
    rb_log(d, "RB SEAL_ROWS epoch=%u held early, but the buffer is full (%u chunks) — the oldest (epoch=%u) is dropped",
           a, (unsigned)RB_EARLY_SEALS, d->early_seals[0].epoch);
    memmove(&d->early_seals[0], &d->early_seals[1], sizeof(RbEarlySeal) * (RB_EARLY_SEALS - 1));
    d->early_seal_count = RB_EARLY_SEALS - 1;
  }
  RbEarlySeal& h = d->early_seals[d->early_seal_count++];
  memset(&h, 0, sizeof h);
  h.epoch = a;
  h.load = b;
  h.target = c;
  h.first_row = first;
  h.slot = seat;
  h.count = count > RB_SEAL_CHUNK_ROWS ? (uint16_t)RB_SEAL_CHUNK_ROWS : count;
  memcpy(h.rows, rows, sizeof(VornInputFrame) * h.count);
}

void on_seal_rows(VornRbDriver* d, uint32_t a, uint32_t b, uint32_t c, uint8_t rows_seat, uint32_t first,
                  VornInputFrame* rows, uint16_t count) {
  if (count == 0) return;
  if (count > RB_SEAL_CHUNK_ROWS) count = RB_SEAL_CHUNK_ROWS;
  // Rows count only as the sender's own: a peer must not rewrite another
  // seat's sealed input (ours included).
  const int seat = rb_attr_seat(d);
  if (seat < 0 || (uint32_t)seat != rows_seat) return;
  for (uint16_t i = 0; i < count; i++) rb_sanitize(d, seat, &rows[i]);
  if (rb_episode_running(d, a)) {
    vorn_rb_apply_peer_seal_rows(d->core, a, b, c, (uint32_t)seat, first, rows, count);
    d->answered_mask |= (uint8_t)(1u << seat);
    return;
  }
  if (rb_answer_ended(d, a)) return;
  if (rb_pending_begin_ok(d, a)) hold_early_seal(d, a, b, c, seat, first, rows, count);
}

void on_baseline(VornRbDriver* d, uint32_t a, uint32_t b, const uint32_t digest[4]) {
  const int seat = rb_attr_seat(d);
  if (rb_episode_running(d, a)) {
    if (b != d->ep.load_tick) return;
    if (seat < 0) {
      rb_log(d, "RB BASELINE from seat %d ignored — that seat takes no part in this match", last_sender(d));
      return;
    }
    memcpy(d->baseline_peer[seat], digest, sizeof d->baseline_peer[seat]);
    d->baseline_pending |= (uint8_t)(1u << seat);
    d->answered_mask |= (uint8_t)(1u << seat);
    rb_baseline_try_compare(d);
    return;
  }
  if (seat < 0 || rb_answer_ended(d, a) || !rb_pending_begin_ok(d, a)) return;
  d->early_baseline_mask |= (uint8_t)(1u << seat);
  d->early_baseline_epoch[seat] = a;
  d->early_baseline_load[seat] = b;
  memcpy(d->early_baseline_digest[seat], digest, sizeof d->early_baseline_digest[seat]);
  rb_log(d, "RB BASELINE epoch=%u arrived before its BEGIN — held for it", a);
}

void on_post(VornRbDriver* d, uint32_t a, uint32_t b, uint32_t c, uint8_t flag) {
  const int seat = rb_attr_seat(d);
  // A peer still verifying the episode we committed last misses our POST.
  if (flag && seat >= 0 && !rb_episode_running(d, a) && d->last_commit_valid && d->last_commit_epoch == a) {
    answer_repeat(d, a);
    return;
  }
  if (rb_episode_running(d, a)) {
    if (seat < 0) {
      rb_log(d, "RB POST from seat %d ignored — that seat takes no part in this match", last_sender(d));
      return;
    }
    // The first POST after entering verification measures one round trip.
    if (d->stage == VORN_RB_STAGE_VERIFYING && d->verify_entered_ms) {
      const uint32_t sample = rb_now(d) - d->verify_entered_ms;
      d->verify_entered_ms = 0;
      if (sample <= kRttSampleMaxMs) d->rtt_ms = d->rtt_ms ? (3u * d->rtt_ms + sample) / 4u : sample;
    }
    d->post_digest[seat] = c;
    d->post_target[seat] = b;
    d->post_mask |= (uint8_t)(1u << seat);
    d->answered_mask |= (uint8_t)(1u << seat);
    return;
  }
  if (seat < 0 || rb_answer_ended(d, a) || !rb_pending_begin_ok(d, a)) return;
  d->early_post_mask |= (uint8_t)(1u << seat);
  d->early_post_epoch[seat] = a;
  d->early_post_target[seat] = b;
  d->early_post_digest[seat] = c;
  rb_log(d, "RB POST epoch=%u arrived before its BEGIN — held for it", a);
}

}  // namespace

void rb_defer_follow(VornRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int slot,
                     uint8_t flag) {
  d->deferred = 1;
  d->def_epoch = epoch;
  d->def_mismatch = mismatch;
  d->def_load = load;
  d->def_target = target;
  d->def_slot = slot;
  d->def_flag = flag;
  d->def_since_ms = rb_now(d);
  d->follows_waited++;
}

int rb_attr_seat(const VornRbDriver* d) {
  const uint32_t expect = rb_expect_mask(d);
  const int from = vorn_session_rb_last_take_from(rb_session(d));
  // An observer's slot (the seat count and up) is never a seat, not even the
  // one peer of a two-seat match: its digests must not pass for that peer's.
  if (from >= (int)rb_slot_count(d)) return -1;
  if (__builtin_popcount(expect) == 1) return rb_bit_slot(expect);
  return from >= 0 && from <= 7 && (expect & (1u << from)) ? from : -1;
}

bool rb_pending_begin_ok(const VornRbDriver* d, uint32_t epoch) {
  const uint32_t seat = epoch & 7u;
  if (seat == rb_local_slot(d)) return false;
  if (d->deferred && d->def_epoch == epoch) return true;
  return (epoch >> 3) > d->begin_gen[seat];
}

bool rb_episode_running(const VornRbDriver* d, uint32_t epoch) {
  return d->stage != VORN_RB_STAGE_IDLE && d->ep.epoch_id == epoch;
}

void rb_drain_wire(VornRbDriver* d) {
  VornSession* s = rb_session(d);
  if (!s) return;
  uint32_t a, b, c, dd;
  uint8_t e, kind, flag;
  while (vorn_session_take_rb_sync(s, &a, &b, &c, &dd, &e, &kind, &flag)) on_sync(d, a, b, c, dd, e, kind, flag);
  for (;;) {
    VornInputFrame rows[RB_SEAL_CHUNK_ROWS];
    memset(rows, 0, sizeof rows);
    uint8_t seat = 0;
    uint32_t first = 0;
    uint16_t count = 0;
    if (!vorn_session_take_rb_seal_rows(s, &a, &b, &c, &seat, &first, rows, &count)) break;
    on_seal_rows(d, a, b, c, seat, first, rows, count);
  }
  uint32_t digest[4];
  while (vorn_session_take_rb_baseline(s, &a, &b, &digest[0], &digest[1], &digest[2], &digest[3]))
    on_baseline(d, a, b, digest);
  while (vorn_session_take_rb_post(s, &a, &b, &c, &dd, &flag)) on_post(d, a, b, c, flag);
  uint32_t tick, value;
  while (vorn_session_take_rb_frame_commit(s, &tick, &value)) {
    const int seat = rb_attr_seat(d);
    if (seat >= 0) vorn_hc_note_peer(&d->hc[seat], tick, value);
  }
  // A resolved-through only counts from a seat of this match, and only as far
  // as we can vouch for it ourselves (the digests just taken included).
  while (vorn_session_take_rb_resolved(s, &tick))
    if (rb_attr_seat(d) >= 0) vorn_rb_set_peer_convergence(d->core, confirmed_cap(d, tick));
}

void rb_send_identity(VornRbDriver* d) {
  VornSession* s = rb_session(d);
  if (!s || d->sim_tick > kIdentityTicks || (!d->build_word && !d->content_word)) return;
  const uint32_t expect = rb_expect_mask(d);
  const bool missing = (d->identity_mask & expect) != expect;
  if (!missing && d->identity_sent && !d->identity_resend) return;
  const uint32_t now = rb_now(d);
  if (d->identity_sent && now - d->identity_sent_ms < kIdentityResendMs) return;
  const uint32_t own = rb_is_observer(d) ? 0u : 1u << rb_local_slot(d);
  const uint32_t content = d->content_word ^ (d->force_mod_mismatch ? kContentMismatchXor : 0u);
  const int rc = vorn_session_send_rb_sync(s, 0, d->build_word, content, d->identity_mask | own,
                                           (uint8_t)rb_local_slot(d), kIdentity, 0);
  if (rc == 0 || d->force_mod_mismatch) {
    d->identity_sent = 1;
    d->identity_resend = 0;
    d->identity_sent_ms = now;
  }
}

void rb_quiesce_send(VornRbDriver* d) {
  const uint32_t expect = rb_expect_mask(d);
  if (VornSession* s = rb_session(d))
    vorn_session_send_rb_sync(s, 0, (d->quiesce_markers & expect) == expect ? 1u : 0u, d->sim_tick, 0,
                              (uint8_t)rb_local_slot(d), kQuiesce, 0);
  d->quiesce_sent_ms = stamp(rb_now(d));
}

void rb_quiesce_pump(VornRbDriver* d, bool peers_present) {
  if (d->quiesce != VORN_RB_QUIESCE_DRAINING) return;
  const uint32_t now = rb_now(d);
  const uint32_t elapsed = now - d->quiesce_req_ms;
  const uint32_t expect = rb_expect_mask(d);
  if (elapsed > kQuiesceTimeoutMs) {
    d->quiesce = VORN_RB_QUIESCE_TIMED_OUT;
    rb_log(d,
           "RB quiesce TIMED OUT after %u ms at sim=%u — stage=%s, peer markers held %x of %x, acknowledged %x. The "
           "episode ledger is NOT guaranteed to balance: a peer vanished, predates the marker, or an episode never "
           "resolved.",
           elapsed, d->sim_tick, rb_stage_name(d->stage), d->quiesce_markers & expect, expect, d->quiesce_acks & expect);
    return;
  }
  if (d->stage != VORN_RB_STAGE_IDLE || d->deferred) return;
  if (peers_present && (!d->quiesce_sent_ms || now - d->quiesce_sent_ms >= kQuiesceMarkerMs)) rb_quiesce_send(d);
  if ((d->quiesce_markers & expect) != expect) return;
  if (!d->quiesce_all_ms) d->quiesce_all_ms = stamp(now);
  if (peers_present) {
    if ((d->quiesce_acks & expect) != expect && now - d->quiesce_all_ms < kQuiesceAckWaitMs) return;
    rb_quiesce_send(d);
  }
  d->quiesce = VORN_RB_QUIESCE_DONE;
  rb_log(d,
         "RB quiesced at sim=%u after %u ms (requested at sim=%u: %s) — no episode open here and every peer has "
         "promised to open none. Opened here: %u as initiator, %u as follower; corrections not opened while draining: "
         "%u; still owed: %u; peers acknowledged %x of %x; follows that waited for their load tick: %u, that took it at "
         "our tip: %u; POSTs re-sent: %u, BEGINs re-sent: %u",
         d->sim_tick, elapsed, d->quiesce_req_tick, d->quiesce_reason ? d->quiesce_reason : "host request",
         d->opened_initiator, d->opened_follower, d->quiesce_drained, rb_owed_count(d), d->quiesce_acks & expect,
         expect, d->follows_waited, d->follows_at_tip, d->posts_resent, d->begins_resent);
}

namespace {

// Ticks both sides reported that must all differ before two machines count
// as different for good.
constexpr uint32_t kForGoodTicks = 8;

// A tick whose digests differ is normally a correction still on its way: the
// episode that applies it (with two or more peers, the chain repair's) commits
// and moves resolution past it. Once no episode can replay that tick (no
// snapshot reaches it, or the replay would exceed the seal mask) and no tick
// since agrees, nothing will mend it, however many seats there are: a repair
// refused for want of a snapshot is exactly that case.
// Only the digests each side sends every tick are looked at, not the order in
// which resolution walks them, so a lost digest does not hide it; waiting for
// episodes to fork instead finds it only while mispredictions keep coming,
// which a well-predicted match may never give.
bool fork_for_good(VornRbDriver* d, int seat, bool owed, uint32_t owed_tick) {
  uint32_t tick, local = 0, peer = 0;
  const VornHashWindow* w = &d->hc[seat];
  if (!vorn_hc_fork_for_good(w, kForGoodTicks, &tick)) return false;
  if (owed && owed_tick <= tick) return false;  // that correction is still to be applied, or declared lost
  uint32_t oldest = 0;
  const bool no_snapshot = d->host.snap_oldest(d->host.user, &oldest) && oldest > tick;
  const bool past_seal = d->sim_tick > tick && d->sim_tick - 1 - tick > RB_SEAL_MASK_ROWS - 1;
  if (!no_snapshot && !past_seal) return false;
  vorn_hc_local_digest(w, tick, &local);
  vorn_hc_peer_digest(w, tick, &peer);
  rb_log(d,
         "RB chain fork tick=%u local=%08x peer=%08x — no episode can replay it any more and no tick both sides "
         "reported since agrees",
         tick, local, peer);
  rb_report_diverged(d, tick, "the machines' digests differ for good");
  return true;
}

}  // namespace

void rb_check_chain_fork(VornRbDriver* d) {
  if (d->stage != VORN_RB_STAGE_IDLE || !d->core) return;
  uint32_t owed_tick = 0;
  const bool owed = rb_owed_oldest(d, &owed_tick, nullptr);
  const uint32_t settle = 2u * d->rtt_ms + 250u > 300u ? 2u * d->rtt_ms + 250u : 300u;
  const uint32_t expect = rb_expect_mask(d);
  const int peers = __builtin_popcount(expect);
  const uint32_t now = rb_now(d);
  for (int s = 0; s < RB_SEATS; s++) {
    if (!(expect & (1u << s))) continue;
    if (!rb_is_observer(d) && fork_for_good(d, s, owed, owed_tick)) return;
    uint32_t tick, local, peer;
    if (!vorn_hc_peek_mismatch(&d->hc[s], &tick, &local, &peer) || (owed && owed_tick <= tick)) {
      d->watch_tick[s] = 0;
      d->watch_ms[s] = 0;
      continue;
    }
    if (!d->watch_ms[s] || d->watch_tick[s] != tick) {
      d->watch_tick[s] = tick;
      d->watch_ms[s] = stamp(now);
      continue;
    }
    const uint32_t held = now - d->watch_ms[s];
    if (held < settle) continue;
    // With one peer, and on an observer (no player follows its episodes), the
    // stall is only reported.
    if (peers == 1 || rb_is_observer(d)) {
      const uint8_t bit = (uint8_t)(1u << s);
      if (!(d->advisory_logged & bit) || d->advisory_tick[s] != tick) {
        rb_log(d,
               "RB chain stall tick=%u local=%08x peer=%08x — unresolved for %ums (settle %ums). The confirmed "
               "watermark cannot advance past this tick. ADVISORY: not acted on.",
               tick, local, peer, held, settle);
        d->advisory_tick[s] = tick;
        d->advisory_logged |= bit;
      }
      continue;
    }
    if (rb_begin_episode(d, tick, s, 1, 0, 0, 0, 0)) {
      rb_log(d, "RB chain repair tick=%u local=%08x peer=%08x seat=%d after %ums", tick, local, peer, s, held);
      rb_owe(d, tick, s);
      d->watch_tick[s] = 0;
      d->watch_ms[s] = 0;
      return;
    }
    d->watch_ms[s] = stamp(now);
  }
}
