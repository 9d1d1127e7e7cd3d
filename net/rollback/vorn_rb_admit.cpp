// Per-frame admission: one poll takes in what the peers sent, settles the
// match's preconditions (mod-set agreement, identity), looks back for remote
// inputs that arrived after they were predicted, advances a running episode,
// and then admits the next live tick or says why it cannot.
#include <stdio.h>
#include <string.h>

#include "net/rollback/vorn_rb_driver_internal.h"

namespace {

// Decides on each poll whether the next simulation tick may run, and on which input rows.
// vorn_rb_driver_poll_admit handles a replay or a stopped session first, then drains the wire,
// runs the checks in a fixed order and reaches live_admit only when no episode, refusal or hold
// stands in the way. live_admit records its guesses in the input history as invented rows, and
// rb_find_late_mispredict later compares them with the input that arrived. A wrong guess becomes
// an owed correction, which retry_owed takes up again on later polls. A stalled poll sets a tag
// and returns 0, leaving the tick to a later poll.
constexpr uint32_t kHashProbeMs = 50;
constexpr uint32_t kModsetWaitMs = 4000;
constexpr uint32_t kModsetResendTicks = 30;
constexpr uint8_t kFrameCommitRequest = 6;
constexpr uint16_t kDefaultMispredictMask = 0x0040;
constexpr size_t kPeerReasonCap = 160;   // "peer (seat %d) reports: ..." at most 159 characters
constexpr size_t kGuestMessageCap = 1400;  // the guest's refusal text, at most 1,399 characters
constexpr uint32_t kMinRetryMs = 50;

bool ends_with(const char* text, const char* tail) {
  if (!text) return false;
  const size_t n = strlen(text), m = strlen(tail);
  // The length test comes first so that text + n - m cannot point before the start of a short
  // string.
  return n >= m && strcmp(text + n - m, tail) == 0;
}

// ---- Hash probe ------------------------------------------------------------------

// With two or more peers a tick can stay unresolved because one peer's digest
// of it was lost; ask that peer again for the first such tick.
void hash_probe(VornRbDriver* d, VornSession* s) {
  if (rb_peer_count(d) < 2) return;
  if (d->stage != VORN_RB_STAGE_IDLE && d->stage != VORN_RB_STAGE_TIPHOLD) return;
  const uint32_t now = rb_now(d);
  // probe_ran tells "never probed" apart from a probe sent at time 0, and the unsigned difference
  // stays right when the millisecond clock wraps.
  if (d->probe_ran && now - d->probe_ms < kHashProbeMs) return;
  const uint32_t expect = rb_expect_mask(d);
  bool sent = false;
  for (int seat = 0; seat < RB_SEATS; seat++) {
    if (!(expect & (1u << seat))) continue;
    const VornHashWindow* w = &d->hc[seat];
    // Adding 1 to this value would wrap to 0 and ask for the first tick again.
    if (w->resolved && w->resolved_through == 0xFFFFFFFFu) continue;
    const uint32_t t = w->resolved ? w->resolved_through + 1 : 0;
    // Asks only for a tick we have already run and digested ourselves and for which this peer's
    // digest is absent. With ticks resolved through 41 the candidate is 42, and nothing is sent
    // while sim_tick is still 42 or less.
    if (t >= d->sim_tick || !vorn_hc_local_digest(w, t, nullptr) || vorn_hc_peer_digest(w, t, nullptr)) continue;
    vorn_session_send_rb_sync(s, 0, t, 0, 0, (uint8_t)seat, kFrameCommitRequest, 0);
    sent = true;
  }
  // The 50 ms spacing starts only when a request went out, so a poll with nothing to ask does not
  // delay the next one.
  if (sent) {
    d->probe_ms = now;
    d->probe_ran = 1;
  }
}

// ---- Deferred follow ----------------------------------------------------------------

void deferred_follow(VornRbDriver* d) {
  if (!d->deferred || d->stage != VORN_RB_STAGE_IDLE) return;
  const uint32_t elapsed = rb_now(d) - d->def_since_ms;
  // Our own input for the span's last ticks may not be sampled yet when we
  // lag behind the initiator; it will be within a tick or two, so wait for it
  // rather than refuse (a row missing before our sim tick never comes: go on
  // and let the follow refuse).
  uint32_t missing = 0;
  const uint32_t last = d->def_target > d->def_mismatch ? d->def_target : d->def_mismatch;
  // With load=88 and our sim=90, a first missing row at 91 means waiting, since that tick is still
  // to be sampled; a first missing row at 89 ends the wait and lets the follow begin.
  const bool rows_pending = d->sim_tick >= d->def_load && !rb_local_rows_cover(d, d->def_load, last, &missing) &&
                            missing >= d->sim_tick;
  if (d->sim_tick >= d->def_load && !rows_pending) {
    d->deferred = 0;
    rb_log(d, "RB follow resumed epoch=%u after %u ms — our sim=%u reached load=%u", d->def_epoch, elapsed,
           d->sim_tick, d->def_load);
    rb_begin_episode(d, d->def_mismatch, d->def_slot, 0, d->def_load, d->def_target, d->def_epoch, d->def_flag);
  } else if (elapsed > d->episode_timeout_ms / 2) {
    // The wait is bounded by half the episode timeout: with a timeout of 2000 ms the follow is
    // refused from 1001 ms on. The NACK below names the span, so the refusal is sent out and not
    // just logged here.
    d->deferred = 0;
    if (rows_pending)
      rb_log(d,
             "RB follow refused epoch=%u span=%u..%u — no local row at tick=%u within %u ms (our sim=%u); NACK at "
             "frontier=%u",
             d->def_epoch, d->def_load, d->def_target, missing, elapsed, d->sim_tick,
             vorn_rb_resolved_through(d->core));
    else
      rb_log(d,
             "RB follow refused epoch=%u span=%u..%u — no snapshot at load tick: our sim=%u did not reach it within "
             "%u ms; NACK at frontier=%u",
             d->def_epoch, d->def_load, d->def_target, d->sim_tick, elapsed, vorn_rb_resolved_through(d->core));
    rb_send_nack(d, d->def_epoch, d->def_mismatch, d->def_load, d->def_slot);
  }
}

// ---- Mod-set agreement ------------------------------------------------------------------

void modset_not_agreed(VornRbDriver* d, const char* text) {
  // modset_agreed means that the question is settled, either way; modset_accepted holds the
  // verdict. The first verdict stands, so a second refusal or a later timeout does nothing.
  if (d->modset_agreed) return;
  d->modset_agreed = 1;
  d->modset_accepted = 0;
  rb_log(d,
         "MOD SET NOT AGREED — %s. The match cannot start: the host decides which mods run, and a peer that cannot "
         "match them is running a different game.",
         text);
  if (d->allow_mod_mismatch) {
    rb_log(d, "  %s=1 — starting anyway; expect an immediate desync", d->allow_mod_mismatch_var);
    d->modset_accepted = 1;
  } else {
    rb_refuse(d, "mod_set_not_agreed");
  }
}

void modset_agreed(VornRbDriver* d) {
  d->modset_agreed = 1;
  d->modset_accepted = 1;
}

// A status byte for a check result: 0 only for agreement.
uint8_t status_of(int result) { return result == 0 ? 0 : result > 0 && result < 256 ? (uint8_t)result : 1; }

void guest_consider(VornRbDriver* d, VornSession* s, const char* host_set) {
  // With no check callback installed, any set the host sends is accepted.
  if (!d->modset_check) {
    vorn_session_send_modset_ack(s, 0, "");
    modset_agreed(d);
    rb_log(d, "host mod set accepted:\n%s", host_set);
    return;
  }
  char reason[RB_MODSET_MSG_CAP] = "";
  const int r = d->modset_check(host_set, reason, (unsigned)sizeof reason);
  // Ends the string even if the callback filled the whole buffer, since it is sent and printed as
  // text below.
  reason[sizeof reason - 1] = '\0';
  // The answer goes out before any adoption is tried. Adopting the host's settings does not turn a
  // refusal into agreement for this run; it only changes the text that asks for a restart.
  vorn_session_send_modset_ack(s, status_of(r), reason);
  if (r == 0) {
    modset_agreed(d);
    rb_log(d, "host mod set accepted:\n%s", host_set);
    return;
  }
  const char* outcome = " Your settings were NOT changed; this build cannot run the host's set at all.";
  if (d->modset_adopt) {
    char adopt_reason[RB_MODSET_MSG_CAP] = "";
    if (d->modset_adopt(host_set, adopt_reason, (unsigned)sizeof adopt_reason) == 0)
      outcome = " Your settings have been changed to match the host — start the game again to join.";
  }
  char message[kGuestMessageCap];
  snprintf(message, sizeof message, "%s.%s Host wants:\n%s", reason[0] ? reason : "cannot honour the host's set",
           outcome, host_set);
  modset_not_agreed(d, message);
}

void modset_agreement(VornRbDriver* d, VornSession* s) {
  if (!d->modset_text) return;
  const uint32_t now = rb_now(d);
  // The four-second wait is measured from the first poll that gets here, not from the driver's
  // start.
  if (!d->modset_waiting) {
    d->modset_waiting = 1;
    d->modset_wait_ms = now;
  }
  const bool host = rb_local_slot(d) == 0;
  const uint32_t expect = rb_expect_mask(d);
  if (!d->modset_agreed) {
    if (host) {
      // modset_sent is set only when a send succeeds, so a failed one is tried again on the next
      // poll. After that, copies go out at sim ticks divisible by 30 until a verdict is reached.
      if (!d->modset_sent || d->sim_tick % kModsetResendTicks == 0) {
        const char* text = d->force_modset[0] ? d->force_modset : d->modset_text;
        if (vorn_session_send_modset(s, text) == 0) d->modset_sent = 1;
      }
      uint8_t status = 0;
      char reason[RB_MODSET_MSG_CAP];
      // Takes every waiting answer in one poll. A refusal does not end the loop, so the remaining
      // answers are still consumed and confirmations still recorded.
      while (vorn_session_take_modset_ack(s, &status, reason, sizeof reason)) {
        const int seat = rb_attr_seat(d);
        if (seat < 0) continue;
        if (status != 0) {
          char text[kPeerReasonCap];
          snprintf(text, sizeof text, "peer (seat %d) reports: %s", seat, reason[0] ? reason : "(no reason given)");
          modset_not_agreed(d, text);
          continue;
        }
        if (!(d->modset_confirmed & (1u << seat))) rb_log(d, "peer confirmed the mod set (seat %d)", seat);
        d->modset_confirmed |= (uint8_t)(1u << seat);
      }
      // Every expected seat must have confirmed: with expect=6, confirmed=2 is not enough. The
      // first test keeps a refusal taken in the loop above from being overturned in the same poll.
      if (!d->modset_agreed && (d->modset_confirmed & expect) == expect) modset_agreed(d);
    } else {
      char text[RB_MODSET_TEXT_CAP];
      if (vorn_session_take_modset(s, text, sizeof text)) guest_consider(d, s, text);
    }
  } else if (!host) {
    // Later copies of the host's set get the answer already given.
    char text[RB_MODSET_TEXT_CAP];
    if (vorn_session_take_modset(s, text, sizeof text)) {
      if (d->modset_accepted)
        vorn_session_send_modset_ack(s, 0, "");
      else
        vorn_session_send_modset_ack(s, 1, "cannot honour the host's set");
    }
  }
  // Checked after the messages are handled, so an answer that arrives in this very poll still
  // counts.
  if (!d->modset_agreed && now - d->modset_wait_ms > kModsetWaitMs) {
    char text[kPeerReasonCap];
    if (host)
      snprintf(text, sizeof text, "the peer never confirmed it (seats %x of %x answered; an older build cannot answer)",
               d->modset_confirmed & expect, expect);
    else
      snprintf(text, sizeof text, "the host never published one (an older build does not send it)");
    modset_not_agreed(d, text);
  }
}

// ---- Late-input check -------------------------------------------------------------------------

bool cooldown_running(const VornRbDriver* d) { return d->cooldown_until != 0 && d->sim_tick < d->cooldown_until; }

// One round trip, but at least 50 ms: an rtt of 30 gives 50, an rtt of 120 gives 120.
uint32_t retry_interval(const VornRbDriver* d) { return d->rtt_ms > kMinRetryMs ? d->rtt_ms : kMinRetryMs; }

// Retries the oldest owed correction; true when there was one (the check ends).
//
// Cooldowns count ticks, and live admission goes on while they run; a
// correction that keeps failing would so be carried out of the snapshot ring's
// reach and lost. Once live admission has stopped at the edge of that reach
// (rb_owed_edge), retries no longer wait for tick-counted cooldowns: they go
// out one retry interval apart, the deferred follow and the tip hold that
// would keep them waiting give way, until one commits.
bool retry_owed(VornRbDriver* d) {
  const uint32_t s = d->sim_tick;
  if (d->quiesce != VORN_RB_QUIESCE_NONE || rb_is_observer(d)) return false;
  uint32_t t;
  int seat;
  if (!rb_owed_oldest(d, &t, &seat)) return false;
  const bool edge = rb_owed_edge(d);
  const uint32_t now = rb_now(d);
  if (edge) {
    // Returning false here still lets the caller look for new late input in this poll.
    if (now - d->retry_ms < retry_interval(d)) return false;
    if (d->stage == VORN_RB_STAGE_TIPHOLD) {
      d->stage_end_msg = "a correction is due";
      rb_episode_clear(d);
    }
    // A follow that loads after t cannot repair t, so it is refused in favour of the older debt.
    // With t=100 and load=120 the NACK gives frontier 99. A follow that loads at or before t stays
    // deferred, and the gate below then waits for it.
    if (d->deferred && d->def_load > t) {
      rb_log(d,
             "RB follow refused epoch=%u span=%u..%u — we owe a correction at tick=%u slot=%d before it; NACK at "
             "frontier=%u",
             d->def_epoch, d->def_load, d->def_target, t, seat, t ? t - 1 : 0);
      rb_nack_begin(d, d->def_epoch, d->def_mismatch, d->def_load, t ? t - 1 : 0, d->def_slot);
      d->deferred = 0;
    }
  }
  if (d->stage != VORN_RB_STAGE_IDLE || d->deferred) return false;
  if (!edge && (cooldown_running(d) || s < d->retry_cooldown)) return false;
  if (edge) {
    // The retry time is stamped only once the stage gate is passed, so an attempt held up by a
    // running episode does not use up the interval.
    d->retry_ms = now;
    d->cooldown_until = 0;
  }
  uint32_t floor_tick;
  if (!rb_snap_floor(d, t, &floor_tick)) {
    uint32_t oldest = 0;
    if (!d->host.snap_oldest(d->host.user, &oldest)) oldest = 0;
    rb_log(d,
           "RB correction LOST tick=%u slot=%d — no snapshot reaches it any more (ring oldest=%u). This peer ran that "
           "tick on input its owner never sent; unless the guest ignored that input, the peers now differ.",
           t, seat, oldest);
    // The debt is dropped before the divergence is reported; left in place, it would be found as
    // the oldest one again on the next poll and block every later correction.
    rb_owed_done(d, t);
    rb_report_diverged(d, t, "a correction was lost: no snapshot reaches it");
  } else if (t < s && s - 1 - t > RB_SEAL_MASK_ROWS - 1) {
    rb_log(d,
           "RB correction LOST tick=%u slot=%d — replaying it now would re-run %u..%u, more than the %u-row seal mask "
           "carries. This peer ran that tick on input its owner never sent; unless the guest ignored that input, the "
           "peers now differ.",
           t, seat, t, s - 1, (unsigned)RB_SEAL_MASK_ROWS);
    rb_owed_done(d, t);
    rb_report_diverged(d, t, "a correction was lost: its replay exceeds the seal mask");
  } else {
    rb_log(d, "RB correction retried tick=%u slot=%d — the episode that should have applied it did not commit", t, seat);
    // If no episode could be opened, the debt stays and the next try waits RB_COOLDOWN_TICKS,
    // unless the edge of the snapshot reach comes first.
    if (!rb_begin_episode(d, t, seat, 1, 0, 0, 0, 0)) d->retry_cooldown = s + RB_COOLDOWN_TICKS;
  }
  return true;
}

void on_mispredict(VornRbDriver* d, uint32_t t, int seat, const VornInputFrame& predicted, const VornInputFrame& actual) {
  const uint32_t s = d->sim_tick;
  vorn_sched_note_mispredict_in(d->sched, t > s ? 0 : s - t);
  // Recorded before anything is tried. rb_find_late_mispredict has already promoted the row and
  // will not report it again, so this debt is what lets retry_owed come back to the tick on the
  // paths that only log or return.
  rb_owe(d, t, seat);
  if (d->stage == VORN_RB_STAGE_IDLE) {
    if (cooldown_running(d))
      rb_log(d, "RB correction deferred tick=%u slot=%d — cooldown until %u, re-opened after it", t, seat,
             d->cooldown_until);
    else if (d->deferred)
      rb_log(d, "RB correction deferred tick=%u slot=%d — following epoch=%u first, re-opened after it", t, seat,
             d->def_epoch);
    else
      rb_begin_episode(d, t, seat, 1, 0, 0, 0, 0);
    return;
  }
  // The tick lies inside the running episode's span, so no second episode is opened for it.
  if (t >= d->ep.load_tick && t <= d->ep.target_tick) return;
  if (d->stage == VORN_RB_STAGE_TIPHOLD && rb_tip_extend(d, t, seat, true)) return;
  // Stages from 5 up share the last counter, which keeps the index within 0..4.
  const uint32_t k = d->stage < 5 ? d->stage : 4;
  d->late_unapplied[k]++;
  rb_log(d, "RB late wire UNAPPLIED stage=%s tick=%u slot=%d sim=%u span=%u..%u pub=%04x wire=%04x (n=%u)",
         rb_stage_name(d->stage), t, seat, s, d->ep.load_tick, d->ep.target_tick, predicted.buttons, actual.buttons,
         d->late_unapplied[k]);
}

void late_input_check(VornRbDriver* d, VornSession* session) {
  // A retry that was attempted ends the check, so at most one correction is opened per poll.
  if (retry_owed(d)) return;
  uint32_t t;
  int seat;
  VornInputFrame predicted, actual;
  if (rb_find_late_mispredict(d, session, d->sim_tick, &t, &seat, &predicted, &actual))
    on_mispredict(d, t, seat, predicted, actual);
}

// ---- Live admission -------------------------------------------------------------------------------

int live_admit(VornRbDriver* d, VornSession* session) {
  const uint32_t s = d->sim_tick;
  if (d->diverged) {  // found in this poll
    rb_set_stall(d, "diverged");
    return 0;
  }
  // Admitting further ticks here could push the snapshot that the owed correction needs out of
  // reach, so the live tick waits until the correction is dealt with.
  if (rb_owed_edge(d)) {
    rb_set_stall(d, "correction_wait");
    return 0;
  }
  VornSessionStats stats;
  memset(&stats, 0, sizeof stats);
  vorn_session_get_stats(session, &stats);
  rb_stats_slowest_tip(d, session, &stats);
  vorn_sched_sync_delay_from_session_in(d->sched);
  // A stalled tick is polled many times, but its local input is prepared once. The tick is marked
  // only on success, so a failed preparation is tried again.
  if (!d->tip_prepared || d->tip_prepared_tick != s) {
    if (vorn_session_prepare_local_tip(session, s)) {
      d->tip_prepared = 1;
      d->tip_prepared_tick = s;
    }
  }
  const uint32_t wire = vorn_sched_wire_for_sim_in(d->sched, s);
  if (vorn_sched_pre_admit_in(d->sched, s, wire, &stats) == 1) {
    rb_set_stall(d, vorn_sched_admit_stall_tag_in(d->sched));
    return 0;
  }

  const uint32_t n = rb_slot_count(d);
  const uint32_t local = rb_local_slot(d);
  bool invented = false;
  // A remote miss can leave this loop after earlier seats have been stored. That does no harm to
  // the history: the next poll for the same tick builds all rows again and writes the same slots.
  // Nothing is published until every seat has a row.
  for (uint32_t seat = 0; seat < n; seat++) {
    VornInputFrame f;
    memset(&f, 0, sizeof f);
    VornInputRecord rec;
    memset(&rec, 0, sizeof rec);
    memset(&d->rows[seat], 0, sizeof d->rows[seat]);
    if (seat == local) {
      if (vorn_session_peek_input(session, (int)seat, wire, &rec) && rec.valid) {
        rb_decode(d, (int)seat, &rec, s, &f);
        if (d->host.admit_sample) d->host.admit_sample(d->host.user, (int)seat, s, &rec);
      } else {
        // Our own missing sample becomes a neutral row marked as real, not invented, so the
        // late-input search never treats it as a prediction.
        d->host.neutral_row(d->host.user, (int)seat, &f);
        f.tick = s;
        f.invented = 0;
        f.valid = 1;
        memset(f.zero, 0, sizeof f.zero);
        rb_sanitize(d, (int)seat, &f);
      }
      vorn_ih_put(&d->history, seat, &f);
      d->rows[seat] = f;
      continue;
    }
    // A validation knob: now and then treat a row that arrived as missing and
    // publish a corrupted prediction instead.
    if (d->force_mispredict > 0 && d->boot_verified && d->quiesce == VORN_RB_QUIESCE_NONE &&
        d->draw_tick[seat] != s + 1) {
      // Storing s + 1 lets 0 mean "never drawn", even for tick 0, and limits the draw to once per
      // seat and tick however often a stalled tick is polled. With force_mispredict=20, draws 20,
      // 40, 60 and so on are injected.
      d->draw_tick[seat] = s + 1;
      d->force_mispredict_count++;
      if (d->force_mispredict_count % (uint32_t)d->force_mispredict == 0) {
        d->inject_seat = (int32_t)seat;
        rb_log_raw(d, "rbe: forced late row slot=%d sim=%u (invent + corrupt)", (int)seat, s);
      }
    }
    if (d->inject_seat == (int32_t)seat &&
        (d->lockstep_pinned || d->hold || (d->lockstep_until && d->lockstep_until > s))) {
      rb_log_raw(d, "rbe: injected mispredict cancelled slot=%d sim=%u — lockstep forbids invent", (int)seat, s);
      // An injection stays pending across polls until it is used or cancelled, so it has to be
      // cleared here; otherwise the seat's real input would be skipped again on the next poll.
      d->inject_seat = -1;
    }
    const bool injected = d->inject_seat == (int32_t)seat;
    if (!injected && vorn_session_peek_remote_input(session, (int)seat, wire, &rec) && rec.valid) {
      rb_decode(d, (int)seat, &rec, s, &f);
      if (d->host.admit_sample) d->host.admit_sample(d->host.user, (int)seat, s, &rec);
      vorn_ih_put(&d->history, seat, &f);
      d->rows[seat] = f;
      vorn_sched_note_remote_hit_in(d->sched, d, (int)seat, &stats);
      continue;
    }
    // A copy, so that this seat's tip does not leak into the figures used for the seats after it.
    VornSessionStats seat_stats = stats;
    rb_stats_seat_tip(d, session, (int)seat, &seat_stats);
    const char* reason = nullptr;
    if (vorn_sched_on_remote_miss_in(d->sched, (int)seat, s, wire, &seat_stats, d->prediction, &reason) == 1) {
      rb_set_stall(d, reason && *reason ? reason : "remote_miss");
      // A stall whose tag ends in "_grace" keeps the injection pending for the next poll; after
      // other stalls it is dropped and the seat's real input is read again.
      if (injected && !ends_with(reason, "_grace")) {
        rb_log_raw(d, "rbe: injected mispredict cancelled slot=%d sim=%u — scheduler stalled (%s)", (int)seat, s,
                   reason ? reason : "remote_miss");
        d->inject_seat = -1;
      }
      return 0;
    }
    if (!vorn_ih_invent_hold_last(&d->history, seat, s, &f)) return 0;
    if (injected) {
      const uint16_t mask = (uint16_t)(d->cfg.forced_mispredict_mask & 0xFFFFu);
      // A configured mask whose low 16 bits are zero would corrupt nothing, so the default is used
      // instead.
      f.buttons ^= mask ? mask : kDefaultMispredictMask;
      d->inject_seat = -1;
    }
    rb_sanitize(d, (int)seat, &f);
    f.tick = s;
    f.invented = 1;
    f.valid = 1;
    // The invention was already stored, but corruption and sanitizing may have changed it since.
    // Storing it again makes the history hold exactly the row that is published, which the
    // late-input comparison relies on. It does not raise invented_count a second time.
    vorn_ih_put(&d->history, seat, &f);
    d->rows[seat] = f;
    invented = true;
  }
  vorn_sched_post_admit_in(d->sched, invented ? 1 : 0);
  vorn_sched_clear_admit_stall_in(d->sched);
  rb_set_stall(d, nullptr);
  // The snapshot is taken before the rows are published, so it holds the state from which tick s
  // can be run again.
  if (rb_snap_due(d, s)) d->host.snap_save(d->host.user, s);
  d->host.publish(d->host.user, s, d->rows, n, 0);
  d->last_admit_kind = 1;
  return 1;
}

}  // namespace

bool rb_find_late_mispredict(VornRbDriver* d, VornSession* session, uint32_t below, uint32_t* out_tick, int* out_seat,
                             VornInputFrame* out_predicted, VornInputFrame* out_actual) {
  const uint32_t s = d->sim_tick;
  // Widened to 64 bits so that the addition cannot wrap to 0.
  const uint64_t after_resolved = (uint64_t)vorn_rb_resolved_through(d->core) + 1;
  uint64_t floor = after_resolved;
  // The search starts at the later of two bounds: the first unresolved tick, or RB_LOOKBACK ticks
  // before the current one. The comparison with s keeps the subtraction from going below zero
  // early in a match.
  if (s > RB_LOOKBACK && (uint64_t)(s - RB_LOOKBACK) > floor) floor = s - RB_LOOKBACK;
  const uint64_t end = below < s ? below : s;
  const uint32_t n = rb_slot_count(d);
  const uint32_t local = rb_local_slot(d);
  // Goes seat by seat, oldest tick first within a seat, and stops at the first difference that
  // counts. Later calls go on from there, because rows already dealt with are no longer marked
  // invented.
  for (uint32_t seat = 0; seat < n; seat++) {
    if (seat == local) continue;
    for (uint64_t t64 = floor; t64 < end; t64++) {
      const uint32_t t = (uint32_t)t64;
      VornInputFrame predicted;
      if (!vorn_ih_get(&d->history, seat, t, &predicted) || !predicted.invented) continue;
      VornInputRecord rec;
      memset(&rec, 0, sizeof rec);
      const uint32_t wire = vorn_sched_wire_for_sim_in(d->sched, t);
      if (!vorn_session_peek_remote_input(session, (int)seat, wire, &rec) || !rec.valid) continue;
      VornInputFrame actual;
      rb_decode(d, (int)seat, &rec, t, &actual);
      // Only buttons and sticks decide whether the guess was right; a difference in the auxiliary
      // bytes alone is promoted without a correction.
      if (actual.buttons == predicted.buttons && actual.stick_x == predicted.stick_x &&
          actual.stick_y == predicted.stick_y) {
        vorn_ih_promote(&d->history, seat, &actual);
        continue;
      }
      VornContractFrame pv, av;
      vorn_ih_frame_to_contract(&predicted, &pv);
      vorn_ih_frame_to_contract(&actual, &av);
      const uint32_t decision = vorn_rb_decide_stick_replace(d->core, &pv, &av, 1);
      // Promoted before the result is known to the caller, so a replay reads the real input. It
      // also means that each difference is reported once only, and the caller must keep a record
      // of it.
      vorn_ih_promote(&d->history, seat, &actual);
      if (decision > 1) continue;  // a difference the input contract tolerates
      *out_tick = t;
      *out_seat = (int)seat;
      *out_predicted = predicted;
      *out_actual = actual;
      return true;
    }
  }
  return false;
}

bool rb_owed_edge(VornRbDriver* d) {
  uint32_t t;
  if (!rb_owed_oldest(d, &t, nullptr)) return false;
  uint32_t floor_tick;
  if (!rb_snap_floor(d, t, &floor_tick)) return false;  // out of reach already: the retry says LOST
  // A retry at sim tick S' replays floor..S'-1, at most the seal mask's rows;
  // and the ring keeps its newest snap_depth snapshots, one every interval.
  uint64_t last = (uint64_t)floor_tick + RB_SEAL_MASK_ROWS - 1;
  // With floor_tick=100, depth 16 and an interval of 4, the ring holds 100 to 160, so last is at
  // most 160 and the edge is reached at sim tick 159, or earlier if the seal mask's bound is
  // lower. A depth of 0 leaves only the mask's bound.
  if (d->cfg.snap_depth) {
    const uint64_t ring = (uint64_t)floor_tick + (uint64_t)(d->cfg.snap_depth - 1) * d->snap_interval;
    if (ring < last) last = ring;
  }
  // One tick to spare: the tick admitted last must not be the one that evicts it.
  return (uint64_t)d->sim_tick + 1 >= last;
}

extern "C" int vorn_rb_driver_poll_admit(VornRbDriver* d) {
  if (!d || !d->started) return 0;
  VornSession* s = rb_session(d);
  if (!s) return 0;
  d->sched_slot = rb_local_slot(d);
  // A replay in progress takes the whole poll; the wire is not drained and no check below runs
  // until it leaves this stage.
  if (d->stage == VORN_RB_STAGE_REPLAYING) return rb_replay_step(d);
  if (!vorn_session_is_running(s)) {
    if (d->quiesce == VORN_RB_QUIESCE_DRAINING) rb_drain_wire(d);
    rb_quiesce_pump(d, false);
    return 0;
  }
  // Drained before the checks, so that they work on what arrived up to this poll.
  rb_drain_wire(d);
  if (d->diverged) {
    // Nothing more is admitted; the peers are told until the host acts.
    rb_diverged_notice(d);
    rb_set_stall(d, "diverged");
    return 0;
  }
  if (rb_is_observer(d)) {
    // True only when a state was just loaded, which has moved sim_tick; admission starts from the
    // new tick on the next poll. While the observer is merely asking for a state, the poll goes on
    // as usual.
    if (rb_catchup_observer(d)) {
      rb_set_stall(d, "catchup");
      return 0;
    }
  } else {
    rb_catchup_serve(d);
  }
  hash_probe(d, s);
  // Runs before the late-input check, so a follow that has become possible starts first and a
  // correction of our own then finds the stage taken.
  deferred_follow(d);
  modset_agreement(d, s);
  rb_send_identity(d);
  late_input_check(d, s);
  if (d->stage == VORN_RB_STAGE_TIPHOLD || d->stage == VORN_RB_STAGE_VERIFYING || d->stage == VORN_RB_STAGE_SEALING)
    rb_episode_step(d);
  // Only a lone peer that has disconnected counts as absence; with two or more peers this stays
  // true.
  const bool peers_present = !(rb_peer_count(d) == 1 && vorn_session_peer_disconnected(s, 0));
  rb_quiesce_pump(d, peers_present);
  rb_check_chain_fork(d);
  // The stage is read again because the steps above can open, advance or end an episode. A replay
  // that has just become ready takes its first step in this same poll, while a tip hold falls
  // through and live ticks go on.
  switch (d->stage) {
    case VORN_RB_STAGE_SEALING:
    case VORN_RB_STAGE_VERIFYING: rb_set_stall(d, "episode"); return 0;
    case VORN_RB_STAGE_REPLAYING: return rb_replay_step(d);
    default: break;
  }
  if (d->refusal) {
    rb_set_stall(d, "refused");
    return 0;
  }
  // The hold tick itself is not admitted: with hold_tick=500, tick 499 is the last one that can
  // pass.
  if (d->hold && d->sim_tick >= d->hold_tick) {
    if (!d->hold_logged) {
      d->hold_logged = 1;
      rb_log(d, "RB hold reached at %u", d->sim_tick);
    }
    rb_set_stall(d, "session_hold");
    return 0;
  }
  return live_admit(d, s);
}
