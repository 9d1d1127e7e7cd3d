// An open episode from sealed rows to its end: waiting for every peer's rows,
// loading the snapshot at the load tick and exchanging the baseline digest,
// re-running the span (inline within one poll, or one tick per host
// iteration), publishing a digest for every replayed tick, exchanging the POST
// digest, and then committing into a tip hold or aborting on a fork or a
// time-out; with the re-sends of the BEGIN and the POST.
#include <string.h>

#include "net/rollback/vorn_rb_driver_internal.h"

namespace {

constexpr uint8_t kBegin = 1, kCommitted = 3;
constexpr uint8_t kFlagLightTip = 1, kFlagTipExtend = 2;
constexpr uint32_t kMinResendMs = 50;
constexpr uint32_t kOwedReach = 128;  // a replay marks owed corrections applied only within this span

uint8_t slot_byte(int slot) { return slot < 0 ? 0 : (uint8_t)slot; }

bool timed_out(const VornRbDriver* d) { return rb_now(d) - d->stage_entered_ms > d->episode_timeout_ms; }

// The seats whose part of the episode has not reached us yet: their sealed
// rows while sealing, their POST for the current target while verifying.
uint32_t seats_waited_for(const VornRbDriver* d) {
  const uint32_t expect = rb_expect_mask(d);
  uint32_t waiting = 0;
  for (int seat = 0; seat < RB_SEATS; seat++) {
    const uint32_t bit = 1u << seat;
    if (!(expect & bit)) continue;
    const bool in = d->stage == VORN_RB_STAGE_SEALING ? vorn_rb_peer_seal_rows_complete(d->core, (uint32_t)seat)
                                                       : (d->post_mask & bit) != 0;
    if (!in) waiting |= bit;
  }
  return waiting;
}

// A follower still missing the initiator's part sends its own part again now
// and then: an initiator that dropped the episode answers it with an ABORT,
// so that a lost ABORT costs one interval rather than the episode time-out.
void follower_prompt(VornRbDriver* d) {
  const int initiator = (int)(d->ep.epoch_id & 7u);
  if (!(seats_waited_for(d) & (1u << initiator))) return;
  if (rb_now(d) - d->begin_sent_ms < rb_resend_interval(d)) return;
  if (d->stage == VORN_RB_STAGE_SEALING) rb_send_local_seal_rows(d);
  d->begin_sent_ms = rb_now(d);
}

// The initiator re-sends its BEGIN, and its own sealed rows with it, while a
// seat's part is missing: a peer that lost our rows gets them again, and one
// that already follows answers a repeated BEGIN with its rows (or its POST),
// so that one lost datagram costs one interval rather than the episode.
// After a tip extension of ours it is the extension that goes again, whether
// we opened the episode or followed it: a peer that missed it would otherwise
// leave us sealing the longer span until the time-out.
void begin_resend(VornRbDriver* d) {
  if (!(d->initiator || d->ext_local)) {
    follower_prompt(d);
    return;
  }
  if (!seats_waited_for(d)) return;
  if (rb_now(d) - d->begin_sent_ms < rb_resend_interval(d)) return;
  rb_begin_send_again(d);
}

}  // namespace

// Half the round trip: play stands still while an episode seals and
// verifies, and a lost message would otherwise cost a whole round trip more
// each time (on a 400 ms link two losses in one episode froze play for over
// a second). The estimate itself comes from POST round trips, lost ones
// included, so it already runs high.
uint32_t rb_resend_interval(const VornRbDriver* d) {
  const uint32_t half = d->rtt_ms / 2;
  return half > kMinResendMs ? half : kMinResendMs;
}


void rb_begin_send_again(VornRbDriver* d) {
  VornSession* s = rb_session(d);
  if (!s || !(d->initiator || d->ext_local)) return;
  const uint32_t now = rb_now(d);
  if (d->ext_local)
    vorn_session_send_rb_sync(s, d->ep.epoch_id, d->ext_tick, d->ep.load_tick, d->ep.target_tick,
                              slot_byte(d->ext_slot), kBegin, kFlagTipExtend);
  else
    vorn_session_send_rb_sync(s, d->ep.epoch_id, d->ep.mismatch_tick, d->ep.load_tick, d->ep.target_tick,
                              slot_byte(d->ep.corrected_slot), kBegin, d->ep.corr_flags & kFlagLightTip);
  rb_send_local_seal_rows(d);
  d->begin_sent_ms = now;
  d->begins_resent++;
}

namespace {

void post_resend(VornRbDriver* d) {
  VornSession* s = rb_session(d);
  if (!s) return;
  const uint32_t now = rb_now(d);
  if (now - d->post_sent_ms < rb_resend_interval(d)) return;
  vorn_session_send_rb_post(s, d->ep.epoch_id, d->ep.target_tick, d->post_local, 0, 1);
  d->post_sent_ms = now;
  d->posts_resent++;
}

// The row set of one replayed tick from the sealed rows; false (the missing
// seat and tick recorded) when a seat's row is not there.
bool sealed_rows(VornRbDriver* d, uint32_t tick) {
  const uint32_t n = rb_slot_count(d);
  for (uint32_t seat = 0; seat < n; seat++) {
    VornInputFrame f;
    memset(&f, 0, sizeof f);
    if (!vorn_rb_get_sealed_frame(d->core, seat, tick, &f)) {
      d->replay_missing_seat = (int32_t)seat;
      d->replay_missing_tick = tick;
      return false;
    }
    rb_sanitize(d, (int)seat, &f);
    d->rows[seat] = f;
  }
  return true;
}

void end_resim(VornRbDriver* d) {
  if (!d->in_resim) return;
  d->host.resim_end(d->host.user);
  d->in_resim = 0;
}

void sealing_step(VornRbDriver* d) {
  if (!vorn_rb_all_peer_seal_rows_complete(d->core)) {
    if (timed_out(d))
      rb_episode_abort(d, 1, "timed out waiting for peer seal rows");
    else
      begin_resend(d);
    return;
  }
  vorn_rb_set_phase(d->core, VORN_RB_PHASE_LOADING);
  d->saved_tip = d->sim_tick;
  if (!d->host.snap_save(d->host.user, d->sim_tick)) {
    rb_episode_abort(d, 3, "could not save the live tip before the baseline load");
    return;
  }
  if (!d->host.snap_load(d->host.user, d->ep.load_tick)) {
    rb_episode_abort(d, 3, "no snapshot at load tick");
    return;
  }
  // From here on an abort puts the live tip back.
  d->baseline_loaded = 1;
  d->replay_mask = 0;
  if (VornSession* s = rb_session(d)) {
    uint32_t w[4] = {0, 0, 0, 0};
    d->host.digest_parts(d->host.user, w);
    memcpy(d->baseline_local, w, sizeof d->baseline_local);
    d->baseline_ready = 1;
    vorn_session_send_rb_baseline(s, d->ep.epoch_id, d->ep.load_tick, w[0], w[1], w[2], w[3]);
    rb_baseline_try_compare(d);
  }
  if (d->stage == VORN_RB_STAGE_IDLE) return;  // the baseline forked

  vorn_rb_set_phase(d->core, VORN_RB_PHASE_REPLAYING);
  d->in_resim = 1;
  d->host.resim_begin(d->host.user);
  if (d->cfg.incremental_replay == 1) {
    d->replay_cursor = d->ep.load_tick;
    rb_stage_set(d, VORN_RB_STAGE_REPLAYING);
    return;
  }
  for (uint64_t t = d->ep.load_tick; t <= d->ep.target_tick; t++) {
    if (rb_snap_due(d, (uint32_t)t)) d->host.snap_save(d->host.user, (uint32_t)t);
    if (!rb_advance_sim(d, (uint32_t)t)) {
      end_resim(d);
      rb_replay_missing_abort(d);
      return;
    }
  }
  rb_replay_finish(d);
  rb_enter_verify(d);
}

void commit(VornRbDriver* d) {
  const VornRbEpisode ep = d->ep;
  vorn_rb_commit_promote_sealed(d->core);
  // Kept so that a peer still waiting for our POST of this episode after ours
  // has ended gets it again when a repeated BEGIN or POST asks for it.
  d->last_commit_valid = 1;
  d->last_commit_epoch = ep.epoch_id;
  d->last_commit_target = ep.target_tick;
  d->last_commit_post = d->post_local;
  d->fork_streak = 0;
  if (d->fork_cap) {
    rb_log(d, "RB fork cap lifted (episode %u committed through %u)", ep.epoch_id, ep.target_tick);
    d->fork_cap = 0;
  }
  for (int s = 0; s < RB_SEATS; s++) vorn_hc_prime_after(&d->hc[s], ep.target_tick);
  vorn_sched_note_episode_boundary_in(d->sched);
  if (vorn_rb_enter_tip_hold(d->core)) {
    rb_log(d, "RB committed epoch=%u span=%u..%u — tip-hold for %u ticks", ep.epoch_id, ep.load_tick, ep.target_tick,
           vorn_rb_get_tip_runway(d->core));
    d->committed_mask = 0;
    rb_stage_set(d, VORN_RB_STAGE_TIPHOLD);
  } else {
    rb_log(d, "RB committed epoch=%u span=%u..%u — no tip-hold (the core refused it); cleared", ep.epoch_id,
           ep.load_tick, ep.target_tick);
    vorn_rb_on_post_match(d->core);
    rb_episode_clear(d);
  }
  if (VornSession* s = rb_session(d)) {
    vorn_session_send_rb_sync(s, ep.epoch_id, ep.mismatch_tick, ep.load_tick, ep.target_tick,
                              slot_byte(ep.corrected_slot), kCommitted, 0);
    vorn_session_send_rb_resolved(s, vorn_rb_resolved_through(d->core));
  }
}

void verifying_step(VornRbDriver* d) {
  const uint32_t expect = rb_expect_mask(d);
  // A POST sent before a tip extension names the old target and no longer counts.
  for (int s = 0; s < RB_SEATS; s++)
    if ((d->post_mask & (1u << s)) && d->post_target[s] != d->ep.target_tick) d->post_mask &= (uint8_t)~(1u << s);
  if (d->post_mask && (d->post_mask & expect) == expect) {
    for (int s = 0; s < RB_SEATS; s++) {
      if (!(expect & (1u << s)) || d->post_digest[s] == d->post_local) continue;
      d->desync_count++;
      d->fork_present = 1;
      d->fork_tick = d->ep.target_tick;
      d->fork_local = d->post_local;
      d->fork_peer = d->post_digest[s];
      d->fork_partition = "post";
      rb_log(d, "RB POST FORK tick=%u local=%08x peer=%08x", d->ep.target_tick, d->post_local, d->post_digest[s]);
      vorn_rb_on_post_diverge(d->core);
      rb_lockstep_after_fork(d, "post fork");
      const uint32_t target = d->ep.target_tick;
      rb_episode_abort(d, 1, "post digest fork");
      rb_note_fork(d, target);
      return;
    }
    commit(d);
    return;
  }
  if (timed_out(d)) {
    rb_episode_abort(d, 1, "timed out waiting for peer POST");
    return;
  }
  begin_resend(d);
  post_resend(d);
}

void tiphold_step(VornRbDriver* d) {
  const uint64_t runway_end = (uint64_t)d->ep.target_tick + vorn_rb_get_tip_runway(d->core);
  if (runway_end < d->sim_tick) {
    d->stage_end_msg = "runway spent";
  } else if (timed_out(d)) {
    rb_log(d, "RB tip-hold expired epoch=%u target=%u sim=%u — releasing", d->ep.epoch_id, d->ep.target_tick,
           d->sim_tick);
    d->stage_end_msg = "watchdog expired";
  } else {
    post_resend(d);
    return;
  }
  rb_episode_clear(d);
}

}  // namespace

void rb_episode_step(VornRbDriver* d) {
  switch (d->stage) {
    case VORN_RB_STAGE_SEALING: sealing_step(d); break;
    case VORN_RB_STAGE_VERIFYING: verifying_step(d); break;
    case VORN_RB_STAGE_TIPHOLD: tiphold_step(d); break;
    default: break;
  }
}

int rb_replay_step(VornRbDriver* d) {
  const uint32_t t = d->replay_cursor;
  rb_set_stall(d, "replay");
  if (rb_snap_due(d, t)) d->host.snap_save(d->host.user, t);
  if (!sealed_rows(d, t)) {
    end_resim(d);
    rb_replay_missing_abort(d);
    return 0;
  }
  d->host.publish(d->host.user, t, d->rows, rb_slot_count(d), 1);
  d->last_admit_kind = 2;
  return 2;
}

int rb_advance_sim(void* user, uint32_t tick) {
  VornRbDriver* d = static_cast<VornRbDriver*>(user);
  if (!sealed_rows(d, tick)) return 0;
  d->host.publish(d->host.user, tick, d->rows, rb_slot_count(d), 1);
  if (!d->host.run_tick || !d->host.run_tick(d->host.user, tick)) {
    d->replay_missing_seat = -2;
    d->replay_missing_tick = tick;
    return 0;
  }
  const uint32_t load = d->ep.load_tick;
  if (load <= tick && tick - load < RB_REPLAY_DIGESTS) {
    d->replay_digest[tick - load] = d->host.digest_master(d->host.user);
    d->replay_mask |= 1ull << (tick - load);
  }
  d->resim_ticks++;
  return 1;
}

void rb_replay_finish(VornRbDriver* d) {
  d->baseline_loaded = 0;
  const uint32_t load = d->ep.load_tick, target = d->ep.target_tick;
  VornSession* s = rb_session(d);
  for (uint32_t i = 0; i < RB_REPLAY_DIGESTS; i++) {
    if (!(d->replay_mask & (1ull << i))) continue;
    rb_hc_note_local(d, load + i, d->replay_digest[i]);
    if (s) vorn_session_send_rb_frame_commit(s, load + i, d->replay_digest[i]);
  }
  d->replay_mask = 0;
  if (target >= load && target - load < kOwedReach)
    for (uint32_t t = load; t <= target; t++) rb_owed_done(d, t);
  end_resim(d);
  d->host.snap_drop_after(d->host.user, target);
  d->sim_tick = target + 1;
  if (s) vorn_session_set_sim_tick(s, d->sim_tick);
}

void rb_enter_verify(VornRbDriver* d) {
  d->post_local = d->host.digest_master(d->host.user);
  vorn_rb_set_phase(d->core, VORN_RB_PHASE_VERIFYING);
  if (VornSession* s = rb_session(d)) vorn_session_send_rb_post(s, d->ep.epoch_id, d->ep.target_tick, d->post_local, 0, 1);
  const uint32_t now = rb_now(d);
  d->verify_entered_ms = now ? now : 1;  // 0 means "no round-trip sample pending"
  d->post_sent_ms = now;
  rb_stage_set(d, VORN_RB_STAGE_VERIFYING);
}
