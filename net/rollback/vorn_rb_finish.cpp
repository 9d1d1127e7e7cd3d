// The end of each frame the driver admitted (digest, per-tick hash check,
// sim tick, housekeeping), the driver's queries, holds and debug line, and
// the gates bound into the input scheduler, among them the pre-admit hold
// with the boot digest check every match passes before tick 1.
#include <stdio.h>
#include <string.h>

#include "net/rollback/vorn_rb_driver_internal.h"

namespace {

// XOR with a nonzero constant changes any digest, so a forced fork always differs from the digest
// this side really computed.
constexpr uint32_t kBootForkXor = 0xA5A5A5A5u;
constexpr uint32_t kBootWaitMs = 4000;
// The look-back starts once the simulation passes this many ticks: at tick 130 the first tick
// examined is 1, at 131 it is 2.
constexpr uint32_t kAgeOutTicks = 129;
constexpr uint32_t kBootAskMs = 100;
constexpr uint8_t kFrameCommitRequest = 6;

// Our tick-0 digest and the peer's each travel in a single frame commit; one
// lost datagram would otherwise hold the start for the whole wait and then
// let the match play unverified. While the wait runs, every seat whose digest
// is missing is asked for it again (with one peer too).
void ask_boot_digests(VornRbDriver* d, uint32_t missing) {
  VornSession* s = rb_session(d);
  const uint32_t now = rb_now(d);
  // The flag separates "never asked" from a clock that reads 0, so the first request goes out at
  // once. The unsigned difference stays right when the millisecond clock wraps.
  if (!s || (d->boot_asked && now - d->boot_ask_ms < kBootAskMs)) return;
  for (int seat = 0; seat < RB_SEATS; seat++)
    if (missing & (1u << seat)) vorn_session_send_rb_sync(s, 0, 0, 0, 0, (uint8_t)seat, kFrameCommitRequest, 0);
  d->boot_asked = 1;
  d->boot_ask_ms = now;
}

// The boot digest check; true while this admission must wait (tag set).
bool boot_check_holds(VornRbDriver* d, const char** tag) {
  const uint32_t expect = rb_expect_mask(d);
  // One seat is enough to look up our own digest, because rb_hc_note_local writes the same value
  // into the chain of every expected seat.
  const int lowest = rb_bit_slot(expect);
  // With nobody to compare against there is nothing to wait for.
  if (lowest < 0) {
    d->boot_verified = 1;
    return false;
  }
  // Our digest is taken once, and the host hears of it once. Until tick 0 has been noted in the
  // chain there is nothing to compare, and the time-out below has not begun to run.
  if (!d->boot_captured) {
    if (!vorn_hc_local_digest(&d->hc[lowest], 0, &d->boot_digest)) {
      *tag = "boot_digest_wait";
      return true;
    }
    d->boot_captured = 1;
    if (d->host.boot_digest_noted) d->host.boot_digest_noted(d->host.user, 0, &d->boot_digest);
  }
  // Peer digests may arrive over several admissions. A seat already in boot_mask is skipped, so
  // the first value read for it is the one compared.
  for (int s = 0; s < RB_SEATS; s++) {
    const uint32_t bit = 1u << s;
    if (!(expect & bit) || (d->boot_mask & bit)) continue;
    uint32_t v;
    if (vorn_hc_peer_digest(&d->hc[s], 0, &v)) {
      d->peer_boot[s] = v;
      d->boot_mask |= (uint8_t)bit;
    }
  }
  if ((d->boot_mask & expect) == expect) {
    // This marks the check as finished, not as passed: it is set before the comparison, so a
    // mismatch is reported once and the gate does not come back here.
    d->boot_verified = 1;
    bool all_equal = true;
    for (int s = 0; s < RB_SEATS; s++)
      if ((expect & (1u << s)) && d->peer_boot[s] != d->boot_digest) all_equal = false;
    if (all_equal) {
      rb_log(d, "RB boot digest agreed (%08x)%s", d->boot_digest, rb_peer_count(d) >= 2 ? " with every peer" : "");
      return false;
    }
    for (int s = 0; s < RB_SEATS; s++) {
      if (!(expect & (1u << s)) || d->peer_boot[s] == d->boot_digest) continue;
      rb_log(d,
             "RB BOOT DIGEST MISMATCH ours=%08x peer=%08x (seat %d) — the two sides did not start from the same "
             "state, so this match cannot be played. Rollback corrects inputs, not a divergent start.",
             d->boot_digest, d->peer_boot[s], s);
      if (d->identity_mask & (1u << s))
        rb_log(d, "  peer identity (seat %d): build ours=%08x peer=%08x%s, content ours=%08x peer=%08x%s", s,
               d->build_word, d->peer_build[s], d->build_word != d->peer_build[s] ? "  <-- DIFFERENT" : "",
               d->content_word, d->peer_content[s], d->content_word != d->peer_content[s] ? "  <-- DIFFERENT" : "");
      else
        rb_log(d,
               "  peer identity (seat %d) not in yet — it travels with the same tick and can lose the race by a hair. "
               "If no \"peer identity\" line follows, the peer predates the message, which is itself a likely cause.",
               s);
    }
    if (d->allow_boot_fork)
      rb_log(d, "  %s=1 — continuing anyway; every episode will fork at its baseline", d->allow_boot_fork_var);
    else
      rb_refuse(d, "boot_digest_mismatch");
    // False does not by itself admit the tick. The gate goes on to its refusal test in the same
    // call, so a refusal recorded above holds this very admission.
    return false;
  }
  const uint32_t now = rb_now(d);
  // The wait is timed from the first admission that has our digest but lacks a peer's, not from
  // the start of the session.
  if (!d->boot_waiting) {
    d->boot_waiting = 1;
    d->boot_wait_ms = now;
  }
  if (!d->boot_wait_logged) {
    d->boot_wait_logged = 1;
    rb_log(d, "RB boot digest wait — ours=%08x, peer tick 0 not in yet", d->boot_digest);
  }
  // Only the missing seats are asked: with expect 0110 and boot_mask 0010 the argument is 0100,
  // which is seat 2.
  ask_boot_digests(d, expect & ~(uint32_t)d->boot_mask);
  // The limit itself still waits: a wait begun at 1000 ms holds through 5000 and gives up at 5001.
  if (now - d->boot_wait_ms < kBootWaitMs + 1) {
    *tag = "boot_digest_wait";
    return true;
  }
  rb_log(d,
         "RB boot digest TIMED OUT after %u ms — starting UNVERIFIED (seats %x never sent tick 0). If this match "
         "desyncs, suspect the starting state, not the netcode.",
         kBootWaitMs, expect & ~(uint32_t)d->boot_mask);
  // Setting this lets the match begin without a comparison; a tick 0 digest that arrives later is
  // no longer looked at by this check.
  d->boot_verified = 1;
  return false;
}

}  // namespace

// Every expected peer has its own hash chain, and each needs our digest to compare with. Live
// ticks arrive here from vorn_rb_driver_finish_frame, replayed ones from rb_replay_finish.
void rb_hc_note_local(VornRbDriver* d, uint32_t tick, uint32_t digest) {
  const uint32_t expect = rb_expect_mask(d);
  for (int s = 0; s < RB_SEATS; s++)
    if (expect & (1u << s)) vorn_hc_note_local(&d->hc[s], tick, digest);
}

// With two or more peers the stats are rewritten to follow the peer furthest behind. With tips 120
// and 112 at sim tick 115, the tip becomes 112 and the lead -3. With fewer peers, or no tip known,
// the stats stay as they came.
void rb_stats_slowest_tip(const VornRbDriver* d, VornSession* s, VornSessionStats* stats) {
  if (rb_peer_count(d) < 2) return;
  const uint32_t expect = rb_expect_mask(d);
  bool found = false;
  uint32_t slowest = 0;
  for (int seat = 0; seat < RB_SEATS; seat++) {
    uint32_t tip;
    if (!(expect & (1u << seat)) || !vorn_session_remote_tip(s, seat, &tip)) continue;
    if (!found || tip < slowest) slowest = tip;
    found = true;
  }
  if (!found) return;
  stats->highest_remote_tick = slowest;
  // The unsigned subtraction wraps when the peer is behind, and the cast turns it back into a
  // negative lead.
  stats->remote_lead = (int32_t)(slowest - stats->sim_tick);
}

void rb_stats_seat_tip(const VornRbDriver* d, VornSession* s, int seat, VornSessionStats* stats) {
  if (rb_peer_count(d) < 2) return;
  uint32_t tip;
  if (!vorn_session_remote_tip(s, seat, &tip)) return;
  stats->highest_remote_tick = tip;
  stats->remote_lead = (int32_t)(tip - stats->sim_tick);
}

// ---- Gates -----------------------------------------------------------------------------

uint32_t rb_gate_now_ms(void* user) { return rb_now(static_cast<VornRbDriver*>(user)); }
uint32_t rb_gate_rtt_ms(void* user) { return static_cast<VornRbDriver*>(user)->rtt_ms; }

// A tip hold does not count here and has its own gate below; vorn_rb_driver_episode_active, by
// contrast, counts every stage but idle.
bool rb_gate_episode_active(void* user) {
  const uint32_t st = static_cast<VornRbDriver*>(user)->stage;
  return st == VORN_RB_STAGE_SEALING || st == VORN_RB_STAGE_REPLAYING || st == VORN_RB_STAGE_VERIFYING;
}

bool rb_gate_tip_holding(void* user) { return static_cast<VornRbDriver*>(user)->stage == VORN_RB_STAGE_TIPHOLD; }

// A lockstep_until of 0 means no cooldown. Otherwise the cooldown covers the ticks below it and
// ends on that tick itself.
bool rb_gate_lockstep_no_invent(void* user) {
  const VornRbDriver* d = static_cast<VornRbDriver*>(user);
  return d->lockstep_pinned || d->hold || (d->lockstep_until && d->sim_tick < d->lockstep_until);
}

// Meaningful only while rb_gate_lockstep_no_invent is true, since the cooldown tag is simply what
// remains. A session hold is named first even when lockstep is pinned too.
const char* rb_gate_lockstep_tag(void* user) {
  const VornRbDriver* d = static_cast<VornRbDriver*>(user);
  if (d->hold) return "session_hold";
  return d->lockstep_pinned ? "lockstep_pinned" : "desync_cooldown";
}

// The order of the tests decides the tag. Mod set agreement comes first, so the boot wait does not
// start its clock before that is settled. The boot check has side effects and runs only for tick
// 1, while idle and not yet verified.
bool rb_gate_pre_admit_hold(void* user, uint32_t sim_tick, uint32_t, const char** out_tag) {
  VornRbDriver* d = static_cast<VornRbDriver*>(user);
  const char* tag = nullptr;
  bool hold = false;
  if (d->modset_text && !d->modset_agreed && d->stage == VORN_RB_STAGE_IDLE) {
    tag = "modset_wait";
    hold = true;
  } else if (sim_tick == 1 && d->stage == VORN_RB_STAGE_IDLE && d->started && !d->boot_verified &&
             boot_check_holds(d, &tag)) {
    hold = true;
  } else if (d->refusal) {
    tag = "refused";
    hold = true;
  }
  if (hold && out_tag) *out_tag = tag;
  return hold;
}

uint32_t rb_gate_episode_count(void* user) { return static_cast<VornRbDriver*>(user)->episode_count; }
uint64_t rb_gate_replay_ticks(void* user) { return static_cast<VornRbDriver*>(user)->resim_ticks; }

// ---- Interface -----------------------------------------------------------------------------

extern "C" {

void vorn_rb_driver_finish_frame(VornRbDriver* d) {
  if (!d || !d->started) return;
  const uint32_t kind = d->last_admit_kind;
  // The mark is consumed at once, so it describes a single admission; rb_replay_step sets it to 2
  // again for the next replayed tick.
  d->last_admit_kind = 0;
  if (kind == 2) {
    // One replayed tick of an incremental replay; nothing once the episode has gone.
    if (d->stage != VORN_RB_STAGE_REPLAYING) return;
    const uint32_t c = d->replay_cursor, load = d->ep.load_tick;
    // Digests are stored by offset from the load tick: with load 50, cursor 52 fills entry 2 and
    // sets bit 2. Ticks beyond the array are still replayed, but leave no digest to publish.
    if (load <= c && c - load < RB_REPLAY_DIGESTS) {
      d->replay_digest[c - load] = d->host.digest_master(d->host.user);
      d->replay_mask |= 1ull << (c - load);
    }
    d->resim_ticks++;
    d->replay_cursor++;
    // The target tick is replayed too: a span of 50..53 takes four ticks and ends with the cursor
    // at 54. rb_replay_finish must come first, as it publishes the digests, ends the resimulation
    // and moves sim_tick past the target before the POST goes out.
    if (d->replay_cursor > d->ep.target_tick) {
      rb_replay_finish(d);
      rb_enter_verify(d);
    }
    return;
  }
  // Ticks run inline by a replay get their digest recorded in rb_advance_sim, so the live
  // bookkeeping must not count them again.
  if (d->in_resim) return;

  // Taken before sim_tick advances, because the state belongs to the tick just run. The chains and
  // the frame commit both get this value, a forced fork included.
  uint32_t digest = d->host.digest_master(d->host.user);
  if (d->sim_tick == 0 && d->force_boot_fork) {
    digest ^= kBootForkXor;
    rb_log_raw(d, "rbe: forced boot fork — publishing %08x for tick 0", digest);
  }
  rb_hc_note_local(d, d->sim_tick, digest);
  VornSession* s = rb_session(d);
  if (s) {
    // An observer's digests are nobody's to compare: it only checks the players'.
    if (!rb_is_observer(d)) vorn_session_send_rb_frame_commit(s, d->sim_tick, digest);
    d->sim_tick++;
    vorn_session_set_sim_tick(s, d->sim_tick);
  } else {
    d->sim_tick++;
  }
  const uint32_t now_tick = d->sim_tick;
  int seat;
  if (now_tick > kAgeOutTicks && rb_owed_at(d, now_tick - kAgeOutTicks, &seat)) {
    rb_log(d,
           "RB correction LOST tick=%u slot=%d — it aged out of the input history before any episode could replay it. "
           "This peer ran that tick on input its owner never sent; unless the guest ignored that input, the peers now "
           "differ.",
           now_tick - kAgeOutTicks, seat);
    rb_owed_done(d, now_tick - kAgeOutTicks);
    rb_report_diverged(d, now_tick - kAgeOutTicks, "a correction was lost: it aged out of the input history");
  }
  if (d->lockstep_until && now_tick >= d->lockstep_until) {
    rb_log(d, "RB lockstep released at %u — predicting again", now_tick);
    d->lockstep_until = 0;
  }
  rb_send_identity(d);
  const uint32_t expect = rb_expect_mask(d);
  for (int i = 0; i < RB_SEATS; i++)
    if (expect & (1u << i)) vorn_hc_heal_stale_gap(&d->hc[i]);
  rb_check_chain_fork(d);
  if (d->core) {
    bool any = false;
    uint32_t convergence = 0;
    for (int i = 0; i < RB_SEATS; i++) {
      if (!(expect & (1u << i))) continue;
      // The slowest peer sets the convergence: chains resolved through 90 and 84 give 84. With no
      // expected peer it is 0.
      const uint32_t r = vorn_hc_resolved_through(&d->hc[i]);
      if (!any || r < convergence) convergence = r;
      any = true;
    }
    vorn_rb_set_peer_convergence(d->core, any ? convergence : 0);
  }
}

uint32_t vorn_rb_driver_sim_tick(const VornRbDriver* d) { return d ? d->sim_tick : 0; }
uint32_t vorn_rb_driver_episode_count(const VornRbDriver* d) { return d ? d->episode_count : 0; }
uint32_t vorn_rb_driver_invent_count(const VornRbDriver* d) { return d ? d->history.invented_count : 0; }
uint32_t vorn_rb_driver_promote_count(const VornRbDriver* d) { return d ? d->history.promoted_count : 0; }
uint64_t vorn_rb_driver_resim_ticks(const VornRbDriver* d) { return d ? d->resim_ticks : 0; }
uint32_t vorn_rb_driver_desync_count(const VornRbDriver* d) { return d ? d->desync_count : 0; }
uint32_t vorn_rb_driver_rtt_estimate_ms(const VornRbDriver* d) { return d ? d->rtt_ms : 0; }
uint32_t vorn_rb_driver_confirmed_through(const VornRbDriver* d) {
  return d && d->core ? vorn_rb_resolved_through(d->core) : 0;
}
// Counts the ticks beyond the resolved one: sim 40 with 35 resolved gives 5. The comparison keeps
// the unsigned result from wrapping when the resolved tick is level or ahead.
uint32_t vorn_rb_driver_confirmed_remaining(const VornRbDriver* d) {
  if (!d) return 0;
  if (!d->core) return d->sim_tick;
  const uint32_t r = vorn_rb_resolved_through(d->core);
  return d->sim_tick > r ? d->sim_tick - r : 0;
}
int vorn_rb_driver_episode_active(const VornRbDriver* d) { return d && d->stage != VORN_RB_STAGE_IDLE ? 1 : 0; }
int vorn_rb_driver_in_resim(const VornRbDriver* d) { return d && d->in_resim ? 1 : 0; }
const char* vorn_rb_driver_stall_tag(const VornRbDriver* d) { return d ? d->stall_tag : nullptr; }
const char* vorn_rb_driver_refusal(const VornRbDriver* d) { return d ? d->refusal : nullptr; }

// On 0 the outputs are left untouched. Either output pointer may be null, and a fork without a
// partition name reports "?".
int vorn_rb_driver_last_fork(const VornRbDriver* d, uint32_t* out_tick, const char** out_partition) {
  if (!d || !d->fork_present) return 0;
  if (out_tick) *out_tick = d->fork_tick;
  if (out_partition) *out_partition = d->fork_partition ? d->fork_partition : "?";
  return 1;
}

int vorn_rb_driver_fork_digests(const VornRbDriver* d, uint32_t* out_local, uint32_t* out_peer) {
  if (!d || !d->fork_present) return 0;
  if (out_local) *out_local = d->fork_local;
  if (out_peer) *out_peer = d->fork_peer;
  return 1;
}

// The hold stops invented input at once, whatever the tick, since the lockstep gate tests only the
// flag. The tick matters to vorn_rb_driver_hold_settled, and a second call replaces it.
void vorn_rb_driver_set_hold(VornRbDriver* d, uint32_t tick) {
  if (!d) return;
  d->hold = 1;
  d->hold_tick = tick;
  d->hold_logged = 0;
  rb_log(d, "RB hold set at %u (sim %u)", tick, d->sim_tick);
}

void vorn_rb_driver_clear_hold(VornRbDriver* d) {
  if (!d || !d->hold) return;
  d->hold = 0;
  rb_log(d, "RB hold released at %u", d->sim_tick);
}

// Settled means the hold tick is reached, no episode is open, and no expected seat has an invented
// frame left in the lookback window. An invented frame could still be corrected and reopen the
// past.
int vorn_rb_driver_hold_settled(const VornRbDriver* d) {
  if (!d || !d->started || !d->hold || d->sim_tick < d->hold_tick || d->stage != VORN_RB_STAGE_IDLE) return 0;
  const uint32_t expect = rb_expect_mask(d);
  const uint32_t lo = d->sim_tick > RB_LOOKBACK ? d->sim_tick - RB_LOOKBACK : 0;
  for (int s = 0; s < RB_SEATS; s++) {
    if (!(expect & (1u << s))) continue;
    for (uint32_t t = lo; t < d->sim_tick; t++) {
      VornInputFrame f;
      // A tick with no frame in the history does not count against settling; only a frame found
      // and marked invented does.
      if (vorn_ih_get(&d->history, (uint32_t)s, t, &f) && f.invented) return 0;
    }
  }
  return 1;
}

void vorn_rb_driver_debug_state(const VornRbDriver* d, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  if (!d) {
    snprintf(buffer, size, "no driver");
    return;
  }
  const uint32_t expect = rb_expect_mask(d);
  int n = snprintf(buffer, size,
                   "stage=%s epoch=%u span=%u..%u sim=%u age_ms=%u seal=%d answered=%x posts=%x commits=%x expect=%x "
                   "deferred=%d",
                   rb_stage_name(d->stage), d->ep.epoch_id, d->ep.load_tick, d->ep.target_tick, d->sim_tick,
                   rb_now(d) - d->stage_entered_ms, d->core ? (vorn_rb_all_peer_seal_rows_complete(d->core) ? 1 : 0) : 0,
                   d->answered_mask, d->post_mask, d->committed_mask, expect, d->deferred);
  for (int s = 0; s < RB_SEATS; s++) {
    // snprintf returns the length it wanted, which can exceed the buffer. Stopping here keeps the
    // next write position inside it and the remaining size from wrapping.
    if (n < 0 || (size_t)n >= size - 1) break;
    if (!(expect & (1u << s))) continue;
    const uint32_t r = vorn_hc_resolved_through(&d->hc[s]);
    // The two digits tell which side the chain waits for: "hc1=84:10" means seat 1 is resolved
    // through 84, and for tick 85 our digest is in but the peer's is not.
    const int has_local = vorn_hc_local_digest(&d->hc[s], r + 1, nullptr) ? 1 : 0;
    const int has_peer = vorn_hc_peer_digest(&d->hc[s], r + 1, nullptr) ? 1 : 0;
    n += snprintf(buffer + n, size - (size_t)n, " hc%d=%u:%d%d", s, r, has_local, has_peer);
  }
}

}  // extern "C"
