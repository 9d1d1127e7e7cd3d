// Opening, ending and reshaping rollback episodes: the initiator's and the
// follower's checks before an episode opens (snapshot at the load tick, our own
// rows for the whole span, no older correction still owed), the sealed rows we
// send, abort with the live-tip restore, clear, stage changes with the tip-hold
// end line, tip extension, NACKs, the baseline comparison, the match refusal
// and the abort of a replay that could not go on.
#include <stdio.h>
#include <string.h>

#include "net/rollback/vorn_rb_driver_internal.h"

namespace {

constexpr uint8_t kNack = 0, kBegin = 1, kAbort = 2;
constexpr uint8_t kFlagLightTip = 1, kFlagTipExtend = 2;
constexpr uint32_t kMaxTipExtends = 4;
constexpr size_t kReasonCap = 160;  // an abort reason built here: at most 159 characters

uint8_t slot_byte(int slot) { return slot < 0 ? 0 : (uint8_t)slot; }
uint32_t resolved(const VornRbDriver* d) { return vorn_rb_resolved_through(d->core); }
bool cooldown_running(const VornRbDriver* d) { return d->cooldown_until != 0 && d->sim_tick < d->cooldown_until; }

void log_tiphold_end(VornRbDriver* d) {
  const uint32_t held = d->sim_tick > d->tiphold_start ? d->sim_tick - d->tiphold_start : 0;
  rb_log(d, "RB tip-hold ended epoch=%u held=%u ticks (runway %u) — %s", d->ep.epoch_id, held,
         vorn_rb_get_tip_runway(d->core), d->stage_end_msg ? d->stage_end_msg : "cleared");
}

// The load state is on the machine while the episode ends: put the live tip
// back (the end of an abort, and of anything else that ends an episode before
// its replay finished).
void restore_live_tip(VornRbDriver* d) {
  if (!d->baseline_loaded) return;
  d->baseline_loaded = 0;
  if (d->in_resim) {
    d->host.resim_end(d->host.user);
    d->in_resim = 0;
  }
  if (d->host.snap_load(d->host.user, d->saved_tip))
    rb_log(d, "RB tip restored after the episode ended mid-replay (tick %u) — the baseline load is undone",
           d->saved_tip);
  else
    rb_log(d,
           "RB tip NOT restored — no snapshot at tick %u. The engine is on the load tick's state while sim=%u, and "
           "this peer has diverged",
           d->saved_tip, d->sim_tick);
}

// What every end of an episode shares: the tip-hold end line when holding,
// then everything of the episode back to idle.
void end_episode(VornRbDriver* d) {
  restore_live_tip(d);
  if (d->stage == VORN_RB_STAGE_TIPHOLD) log_tiphold_end(d);
  d->stage_end_msg = nullptr;
  d->stage = VORN_RB_STAGE_IDLE;
  d->stage_entered_ms = rb_now(d);
  d->post_mask = 0;
  d->committed_mask = 0;
  d->baseline_ready = 0;
  d->baseline_pending = 0;
  memset(&d->ep, 0, sizeof d->ep);
  d->initiator = 0;
  vorn_rb_session_reset(d->core);
}

// The load tick of an initiator: the newest snapshot at or below the mismatch
// (and below the fork cap), or a refusal line.
bool initiator_load(VornRbDriver* d, uint32_t mismatch, uint32_t* load) {
  if (rb_snap_floor(d, mismatch, load)) return true;
  uint32_t oldest = 0;
  if (!d->host.snap_oldest(d->host.user, &oldest)) oldest = 0;
  rb_log(d,
         "RB episode refused at mismatch=%u — no snapshot in reach (ring oldest=%u, confirmed through=%u, "
         "fork_cap=%u)",
         mismatch, oldest, resolved(d), d->fork_cap);
  vorn_sched_note_mispredict_in(d->sched, d->sim_tick > mismatch ? d->sim_tick - mismatch : 0);
  return false;
}

// The follower's checks; true when it can take part, otherwise the refusal
// is logged and NACKed. `target` comes in as the BEGIN's and leaves as ours.
bool follower_can_follow(VornRbDriver* d, uint32_t epoch, uint32_t mismatch, int slot, uint32_t load,
                         uint32_t* target, uint8_t flag) {
  const uint32_t s = d->sim_tick;
  if (mismatch == 0) {
    rb_log(d, "RB follow refused epoch=%u — BEGIN carried no mismatch tick", epoch);
    rb_send_nack(d, epoch, mismatch, load, slot);
    return false;
  }
  // At our live tip the live state is the load state.
  if (!d->host.snap_has(d->host.user, load) && load == s && !d->in_resim && d->host.snap_save(d->host.user, load)) {
    d->follows_at_tip++;
    rb_log(d, "RB follow at our live tip epoch=%u load=%u — the load snapshot is the live state; taken now", epoch,
           load);
  }
  if (!d->host.snap_has(d->host.user, load)) {
    uint32_t oldest = 0;
    if (!d->host.snap_oldest(d->host.user, &oldest)) oldest = 0;
    rb_log(d, "RB follow refused epoch=%u span=%u..%u — no snapshot at load tick (ring oldest=%u, our sim=%u)", epoch,
           load, *target, oldest, s);
    rb_send_nack(d, epoch, mismatch, load, slot);
    return false;
  }
  // A prediction before the load tick whose real input is here already, but
  // that the late-input check has not looked at yet (the BEGIN came first in
  // this poll), is a correction we owe: booked, it makes the rule below refuse
  // rather than replay from a state we know to be wrong.
  if (VornSession* ses = rb_session(d)) {
    uint32_t t;
    int seat;
    VornInputFrame predicted, actual;
    if (rb_find_late_mispredict(d, ses, load, &t, &seat, &predicted, &actual)) {
      vorn_sched_note_mispredict_in(d->sched, s > t ? s - t : 0);
      rb_owe(d, t, seat);
    }
  }
  // Our own correction of an earlier tick must be opened first.
  uint32_t owed_tick;
  int owed_seat;
  if (rb_owed_oldest(d, &owed_tick, &owed_seat) && owed_tick < load) {
    const uint32_t frontier = owed_tick ? owed_tick - 1 : 0;
    rb_log(d,
           "RB follow refused epoch=%u span=%u..%u — we owe a correction at tick=%u slot=%d before it; NACK at "
           "frontier=%u",
           epoch, load, *target, owed_tick, owed_seat, frontier);
    rb_nack_begin(d, epoch, mismatch, load, frontier, slot);
    return false;
  }
  if (*target < mismatch) *target = mismatch;
  uint32_t missing = 0;
  if (!rb_local_rows_cover(d, load, *target, &missing)) {
    if (missing >= s && !d->deferred) {
      // We lag behind the initiator: our input for the span's last ticks is
      // sampled within a tick or two. Wait for it (the per-frame poll resumes
      // the follow) rather than refuse an episode we can take part in.
      rb_defer_follow(d, epoch, mismatch, load, *target, slot, flag);
      rb_log(d,
             "RB follow deferred epoch=%u span=%u..%u — our input for tick=%u is not sampled yet (our sim=%u); "
             "following when it is",
             epoch, load, *target, missing, s);
      return false;
    }
    rb_log(d, "RB follow refused epoch=%u span=%u..%u — no local row at tick=%u (our sim=%u); NACK at frontier=%u",
           epoch, load, *target, missing, s, resolved(d));
    rb_send_nack(d, epoch, mismatch, load, slot);
    return false;
  }
  return true;
}

// A follower takes what its peers sent before the BEGIN reached it.
void take_early(VornRbDriver* d) {
  const uint32_t epoch = d->ep.epoch_id;
  for (int s = 0; s < RB_SEATS; s++) {
    const uint8_t bit = (uint8_t)(1u << s);
    if (d->early_post_mask & bit) {
      if (d->early_post_epoch[s] == epoch) {
        d->post_digest[s] = d->early_post_digest[s];
        d->post_target[s] = d->early_post_target[s];
        d->post_mask |= bit;
        d->early_post_mask &= (uint8_t)~bit;
        rb_log(d, "RB POST epoch=%u taken from the early buffer", epoch);
      } else if (!rb_pending_begin_ok(d, d->early_post_epoch[s])) {
        d->early_post_mask &= (uint8_t)~bit;
      }
    }
    if (d->early_baseline_mask & bit) {
      const uint32_t held = d->early_baseline_epoch[s];
      if (held == epoch && d->early_baseline_load[s] == d->ep.load_tick) {
        memcpy(d->baseline_peer[s], d->early_baseline_digest[s], sizeof d->baseline_peer[s]);
        d->baseline_pending |= bit;
        d->early_baseline_mask &= (uint8_t)~bit;
        rb_log(d, "RB BASELINE epoch=%u taken from the early buffer", epoch);
      } else if (held == epoch || !rb_pending_begin_ok(d, held)) {
        d->early_baseline_mask &= (uint8_t)~bit;
      }
    }
  }
  rb_early_seal_take(d);
}

void send_begin(VornRbDriver* d, uint32_t mismatch_word, uint32_t target, int slot, uint8_t flag) {
  if (VornSession* s = rb_session(d))
    vorn_session_send_rb_sync(s, d->ep.epoch_id, mismatch_word, d->ep.load_tick, target, slot_byte(slot), kBegin, flag);
}

}  // namespace

int rb_begin_episode(VornRbDriver* d, uint32_t mismatch, int slot, int initiator, uint32_t load, uint32_t target,
                     uint32_t epoch, uint8_t flag) {
  const uint32_t s = d->sim_tick;
  if (!d->core || d->stage != VORN_RB_STAGE_IDLE) {
    if (!initiator)
      rb_log(d, "RB follow refused epoch=%u — busy in %s when the BEGIN reached rb_begin_episode", epoch,
             rb_stage_name(d->stage));
    return 0;
  }
  // Machines that differ for good mend nothing by episodes: the host resyncs them.
  if (d->diverged) {
    if (!initiator) rb_send_nack(d, epoch, mismatch, load, slot);
    return 0;
  }
  if (initiator) {
    // Players take no episode from an observer: it would wait in it alone.
    if (rb_is_observer(d)) return 0;
    if (cooldown_running(d)) return 0;
    if (d->quiesce != VORN_RB_QUIESCE_NONE) {
      d->quiesce_drained++;
      rb_log(d,
             "RB drain: correction not opened mismatch=%u slot=%d — draining, so no new episode opens (%u so far)",
             mismatch, slot, d->quiesce_drained);
      return 0;
    }
    if (mismatch == 0) return 0;
    if (!initiator_load(d, mismatch, &load)) return 0;
    const uint32_t tip = s ? s - 1 : 0;
    uint32_t suggested = vorn_rb_suggest_target(d->core, mismatch, tip);
    if (suggested > tip) suggested = tip;
    target = suggested > mismatch ? suggested : mismatch;
  } else if (!follower_can_follow(d, epoch, mismatch, slot, load, &target, flag)) {
    return 0;
  }

  if (target >= load && target - load >= RB_SEAL_MASK_ROWS) {
    rb_log(d, "RB episode refused — span %u..%u exceeds the %u-row seal mask (fork_cap=%u)", load, target,
           (unsigned)RB_SEAL_MASK_ROWS, d->fork_cap);
    // A follower that cannot take part says so, so that its initiator gives up now.
    if (!initiator) rb_send_nack(d, epoch, mismatch, load, slot);
    return 0;
  }

  const uint32_t r = resolved(d);
  memset(&d->ep, 0, sizeof d->ep);
  if (initiator) {
    d->initiated_count++;
    const uint32_t local = rb_local_slot(d);
    epoch = (local > 7 ? 0u : local) + 8u * d->initiated_count;
  }
  d->ep.epoch_id = epoch;
  d->ep.mismatch_tick = mismatch;
  d->ep.load_tick = load;
  d->ep.target_tick = target;
  d->ep.corrected_slot = slot;
  d->ep.initiator = initiator ? 1 : 0;
  d->ep.from_peer_notify = initiator ? 0 : 1;
  if (initiator)
    d->ep.corr_flags = vorn_rb_is_light_tip_candidate_ex(load, target, r, vorn_rb_get_light_tip_max_depth(d->core))
                           ? kFlagLightTip
                           : 0;
  else
    d->ep.corr_flags = flag & kFlagLightTip;

  vorn_rb_begin_episode(d->core, &d->ep);
  vorn_rb_seal_inputs(d->core, load, target);
  if (!vorn_rb_inputs_sealed(d->core)) {
    rb_log(d, "RB %s refused epoch=%u span=%u..%u slot=%d — engine would not seal the span",
           initiator ? "episode" : "follow", epoch, load, target, slot);
    if (!initiator) rb_send_nack(d, epoch, mismatch, load, slot);
    rb_episode_clear(d);
    return 0;
  }
  if (initiator) send_begin(d, mismatch, target, slot, d->ep.corr_flags & kFlagLightTip);

  d->begin_sent_ms = rb_now(d);
  d->answered_mask = 0;
  rb_send_local_seal_rows(d);
  d->initiator = initiator ? 1 : 0;
  d->tip_extends = 0;
  d->ext_local = 0;
  d->post_mask = 0;
  d->committed_mask = 0;
  d->baseline_pending = 0;
  d->baseline_ready = 0;
  d->verify_entered_ms = 0;
  rb_stage_set(d, VORN_RB_STAGE_SEALING);
  d->episode_count++;
  if (initiator) {
    d->opened_initiator++;
  } else {
    d->opened_follower++;
    take_early(d);
  }
  rb_log_raw(d, "rbe: RESIM episode #%u %s slot=%d mismatch=%u load=%u target=%u (rewind %u frames, replay %u) epoch=%u",
             d->episode_count, initiator ? "initiator" : "follower", slot, mismatch, load, target,
             s > load ? s - load : 0, target >= load ? target - load + 1 : 0, epoch);
  return 1;
}

bool rb_snap_floor(VornRbDriver* d, uint32_t tick, uint32_t* out_tick) {
  uint32_t oldest = 0;
  if (!d->host.snap_oldest(d->host.user, &oldest)) return false;
  // No snapshot lies beyond the live tick, so the search below starts there at
  // the latest: a far-off tick must not walk billions of ticks down to the ring.
  if (tick > d->sim_tick) tick = d->sim_tick;
  if (d->fork_cap) {
    if (oldest < d->fork_cap) {
      if (tick > d->fork_cap - 1) tick = d->fork_cap - 1;
    } else {
      rb_log(d, "RB fork cap %u aged out (oldest snap %u) — lifted", d->fork_cap, oldest);
      d->fork_cap = 0;
    }
  }
  if (tick < oldest) return false;
  for (;;) {
    if (d->host.snap_has(d->host.user, tick)) {
      if (out_tick) *out_tick = tick;
      return true;
    }
    if (tick == oldest) return false;
    tick--;
  }
}

bool rb_local_rows_cover(VornRbDriver* d, uint32_t first, uint32_t last, uint32_t* out_missing) {
  if (rb_is_observer(d)) return true;
  const int local = (int)rb_local_slot(d);
  // Stops at the first tick without a row, so a span that reaches far past
  // what we hold ends within the history's reach.
  for (uint64_t t = first; t <= last; t++) {
    VornInputFrame f;
    memset(&f, 0, sizeof f);
    if (!rb_vt_get_input_row(d, local, (uint32_t)t, &f)) {
      if (out_missing) *out_missing = (uint32_t)t;
      return false;
    }
  }
  return true;
}

void rb_send_local_seal_rows(VornRbDriver* d) {
  VornSession* s = rb_session(d);
  if (!s || !d->core || rb_is_observer(d)) return;
  const uint32_t load = d->ep.load_tick, target = d->ep.target_tick;
  const uint32_t n = target >= load ? target - load + 1 : 0;
  const uint32_t local = rb_local_slot(d);
  for (uint32_t first = 0; first < n;) {
    VornInputFrame rows[RB_SEAL_CHUNK_ROWS];
    uint32_t got = 0;
    const uint32_t want = n - first < RB_SEAL_CHUNK_ROWS ? n - first : RB_SEAL_CHUNK_ROWS;
    if (!vorn_rb_export_seal_rows_chunk(d->core, local, first, want, rows, &got) || got == 0) break;
    vorn_session_send_rb_seal_rows(s, d->ep.epoch_id, load, target, (uint8_t)local, first, rows, (uint16_t)got);
    first += got;
  }
}

void rb_early_seal_take(VornRbDriver* d) {
  const uint32_t epoch = d->ep.epoch_id;
  uint32_t taken = 0, kept = 0;
  for (uint32_t i = 0; i < d->early_seal_count && i < RB_EARLY_SEALS; i++) {
    const RbEarlySeal& h = d->early_seals[i];
    if (h.epoch == epoch) {
      vorn_rb_apply_peer_seal_rows(d->core, h.epoch, h.load, h.target, (uint32_t)h.slot, h.first_row, h.rows, h.count);
      taken++;
      continue;
    }
    if (!rb_pending_begin_ok(d, h.epoch)) continue;
    if (kept != i) d->early_seals[kept] = h;
    kept++;
  }
  d->early_seal_count = kept;
  if (taken) rb_log(d, "RB SEAL_ROWS epoch=%u: %u chunk(s) taken from the early buffer", epoch, taken);
}

void rb_baseline_try_compare(VornRbDriver* d) {
  if (!d->baseline_ready || !d->baseline_pending) return;
  const uint8_t pending = d->baseline_pending;
  d->baseline_pending = 0;
  int forked = -1;
  for (int s = 0; s < RB_SEATS && forked < 0; s++) {
    if (!(pending & (1u << s))) continue;
    if (d->force_fork > 0) {
      d->force_fork_count++;
      if (d->force_fork_count % (uint32_t)d->force_fork == 0) {
        rb_log_raw(d, "rbe: forced fork verdict at load=%u (digests actually agree)", d->ep.load_tick);
        forked = s;
        break;
      }
    }
    if (d->baseline_peer[s][0] != d->baseline_local[0]) forked = s;
  }
  if (forked < 0) return;

  const uint32_t load = d->ep.load_tick;
  const uint32_t* peer = d->baseline_peer[forked];
  static const char* const kDefaultParts[3] = {"part0", "part1", "part2"};
  const char* partition = "other";
  for (int w = 1; w <= 3; w++) {
    if (peer[w] != d->baseline_local[w]) {
      partition = d->cfg.part_names[w - 1] ? d->cfg.part_names[w - 1] : kDefaultParts[w - 1];
      break;
    }
  }
  d->fork_present = 1;
  d->fork_tick = load;
  d->fork_local = d->baseline_local[0];
  d->fork_peer = peer[0];
  d->fork_partition = partition;
  d->desync_count++;
  if (d->fork_cap == 0 || d->fork_cap > load) {
    d->fork_cap = load;
    rb_log(d, "RB fork cap — next load must be < %u", load);
  }
  rb_log(d, "RB BASELINE FORK tick=%u partition=%s local=%08x peer=%08x", load, partition, d->baseline_local[0],
         peer[0]);
  rb_lockstep_after_fork(d, "baseline fork");
  rb_episode_abort(d, 1, "baseline digest fork");
  rb_note_fork(d, load);
}

void rb_note_fork(VornRbDriver* d, uint32_t tick) {
  if (d->fork_streak++ == 0) d->fork_streak_tick = tick;
  if (d->fork_streak >= RB_FORKS_DIVERGED) rb_report_diverged(d, d->fork_streak_tick, "episodes fork again and again");
}

void rb_lockstep_after_fork(VornRbDriver* d, const char* why) {
  if (!d->lockstep_ticks) return;
  const uint64_t until = (uint64_t)d->sim_tick + d->lockstep_ticks;
  if (until <= d->lockstep_until || until > 0xFFFFFFFFu) return;
  d->lockstep_until = (uint32_t)until;
  rb_log(d, "RB lockstep for %u ticks (through %u) — %s", d->lockstep_ticks, d->lockstep_until, why);
}

void rb_send_abort(VornRbDriver* d, uint32_t abort_class) {
  if (VornSession* s = rb_session(d))
    vorn_session_send_rb_sync(s, d->ep.epoch_id, abort_class, d->sim_tick, 0, slot_byte(d->ep.corrected_slot), kAbort,
                              0);
  RbEnded& e = d->ended[d->ended_count % RB_ENDED];
  e.epoch = d->ep.epoch_id;
  e.abort_class = abort_class;
  e.told_ms = rb_now(d);
  d->ended_count++;
}

bool rb_answer_ended(VornRbDriver* d, uint32_t epoch) {
  const uint32_t held = d->ended_count < RB_ENDED ? d->ended_count : RB_ENDED;
  for (uint32_t i = 0; i < held; i++) {
    RbEnded& e = d->ended[i];
    if (e.epoch != epoch || epoch == 0) continue;
    const uint32_t now = rb_now(d);
    if (now - e.told_ms < rb_resend_interval(d)) return true;
    if (VornSession* s = rb_session(d)) vorn_session_send_rb_sync(s, epoch, e.abort_class, d->sim_tick, 0, 0, kAbort, 0);
    e.told_ms = now;
    return true;
  }
  return false;
}

void rb_episode_abort(VornRbDriver* d, uint32_t abort_class, const char* reason) {
  rb_log(d, "RB abort epoch=%u load=%u target=%u class=%u — %s", d->ep.epoch_id, d->ep.load_tick, d->ep.target_tick,
         abort_class, reason ? reason : "?");
  rb_send_abort(d, abort_class);
  restore_live_tip(d);
  d->stage_end_msg = "aborted";
  end_episode(d);
  d->cooldown_until = d->sim_tick + RB_COOLDOWN_TICKS;
}

void rb_episode_clear(VornRbDriver* d) { end_episode(d); }

void rb_stage_set(VornRbDriver* d, uint32_t stage) {
  if (d->stage == VORN_RB_STAGE_TIPHOLD && stage != VORN_RB_STAGE_TIPHOLD) log_tiphold_end(d);
  if (stage == VORN_RB_STAGE_TIPHOLD && d->stage != VORN_RB_STAGE_TIPHOLD) d->tiphold_start = d->sim_tick;
  d->stage_end_msg = nullptr;
  d->stage = stage;
  d->stage_entered_ms = rb_now(d);
}

bool rb_tip_extend(VornRbDriver* d, uint32_t tick, int slot, bool local) {
  if (!d->core || (d->stage != VORN_RB_STAGE_VERIFYING && d->stage != VORN_RB_STAGE_TIPHOLD)) return false;
  const uint32_t epoch = d->ep.epoch_id, load = d->ep.load_tick, old_target = d->ep.target_tick;
  if (local && d->quiesce != VORN_RB_QUIESCE_NONE) {
    rb_log(d, "RB tip-extend refused epoch=%u tick=%u — draining, so no new work opens", epoch, tick);
    return false;
  }
  if (d->tip_extends >= kMaxTipExtends) {
    rb_log(d,
           "RB tip-extend refused epoch=%u tick=%u — %u already spent on this episode; let it commit so a fresh one "
           "covers it",
           epoch, tick, d->tip_extends);
    return false;
  }
  if (!d->host.snap_has(d->host.user, load)) {
    rb_log(d, "RB tip-extend refused epoch=%u — load snapshot %u has aged out of the ring", epoch, load);
    return false;
  }
  const uint32_t e = tick > old_target ? tick : old_target;
  uint32_t missing = 0;
  if (!rb_is_observer(d) && !rb_local_rows_cover(d, load, e, &missing)) {
    rb_log(d, "RB tip-extend refused epoch=%u span=%u..%u — no local row at tick=%u", epoch, load, e, missing);
    return false;
  }
  if (!vorn_rb_can_extend_target(d->core, e) || !vorn_rb_extend_target(d->core, e)) return false;
  d->tip_extends++;
  rb_log(d, "RB tip-extend epoch=%u %u→%u tick=%u slot=%d (#%u, %s)", epoch, old_target, e, tick, slot,
         d->tip_extends, local ? "local" : "from peer");
  if (local) send_begin(d, tick, e, slot, kFlagTipExtend);
  d->ext_local = local ? 1 : 0;
  d->ext_tick = tick;
  d->ext_slot = slot;
  d->begin_sent_ms = rb_now(d);
  d->ep.target_tick = e;
  d->committed_mask = 0;
  d->post_local = 0;
  d->post_mask = 0;
  d->baseline_ready = 0;
  d->baseline_pending = 0;
  vorn_rb_set_phase(d->core, VORN_RB_PHASE_SEALING);
  rb_send_local_seal_rows(d);
  d->stage_end_msg = local ? "tip-extend (local)" : "tip-extend (from peer)";
  rb_stage_set(d, VORN_RB_STAGE_SEALING);
  return true;
}

void rb_nack_begin(VornRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t frontier, int slot) {
  RbNack& n = d->nacks[d->nack_count & (RB_NACKS - 1)];
  n.epoch = epoch;
  n.mismatch = mismatch;
  n.load = load;
  n.frontier = frontier;
  n.slot = slot;
  d->nack_count++;
  if (VornSession* s = rb_session(d))
    vorn_session_send_rb_sync(s, epoch, mismatch, load, frontier, slot_byte(slot), kNack, 0);
}

void rb_send_nack(VornRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, int slot) {
  rb_nack_begin(d, epoch, mismatch, load, resolved(d), slot);
}

void rb_refuse(VornRbDriver* d, const char* reason) {
  if (d->refusal) return;
  d->refusal = reason;
  rb_set_stall(d, "refused");
  rb_log(d, "RB match refused (%s) at sim=%u — no further tick is admitted; asking the host to return to the lobby",
         reason, d->sim_tick);
  d->host.request_return_to_lobby(d->host.user);
}

void rb_replay_missing_abort(VornRbDriver* d) {
  char text[kReasonCap];
  if (d->replay_missing_seat == -2)
    snprintf(text, sizeof text, "host run_tick failed mid-replay at tick=%u (span %u..%u)", d->replay_missing_tick,
             d->ep.load_tick, d->ep.target_tick);
  else
    snprintf(text, sizeof text,
             "sealed row missing mid-replay: slot=%d tick=%u (span %u..%u, seal_base=%u span_len=%u)",
             d->replay_missing_seat, d->replay_missing_tick, d->ep.load_tick, d->ep.target_tick,
             vorn_rb_get_seal_base_tick(d->core), vorn_rb_get_seal_span(d->core));
  rb_episode_abort(d, 1, text);
}
