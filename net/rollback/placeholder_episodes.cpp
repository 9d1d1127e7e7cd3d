// Stand-ins for the episode routines (opening, abort, tip extension, phases,
// replay and verification) until they are built. They do the least the rest
// of the driver relies on: no episode ever opens, a BEGIN this machine cannot
// follow is answered with a NACK so that its initiator gives up at once, a
// refusal is kept and handed to the host, and abort and clear put the driver
// back to idle.
#include <string.h>

#include "net/rollback/vorn_rb_driver_internal.h"

namespace {

constexpr uint8_t kNack = 0, kAbort = 2;

uint8_t slot_byte(int slot) { return slot < 0 ? 0 : (uint8_t)slot; }

}  // namespace

int rb_begin_episode(VornRbDriver* d, uint32_t mismatch, int slot, int initiator, uint32_t load, uint32_t target,
                     uint32_t epoch, uint8_t) {
  if (initiator) return 0;
  rb_log(d, "RB follow refused epoch=%u span=%u..%u — this build opens no episode; NACK at frontier=%u", epoch, load,
         target, vorn_rb_resolved_through(d->core));
  rb_send_nack(d, epoch, mismatch, load, slot);
  return 0;
}

bool rb_snap_floor(VornRbDriver* d, uint32_t tick, uint32_t* out_tick) {
  uint32_t oldest = 0;
  if (!d->host.snap_oldest(d->host.user, &oldest)) return false;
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

void rb_stage_set(VornRbDriver* d, uint32_t stage) {
  d->stage_end_msg = nullptr;
  d->stage = stage;
  d->stage_entered_ms = rb_now(d);
}

void rb_episode_clear(VornRbDriver* d) {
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

void rb_episode_abort(VornRbDriver* d, uint32_t abort_class, const char* reason) {
  rb_log(d, "RB abort epoch=%u load=%u target=%u class=%u — %s", d->ep.epoch_id, d->ep.load_tick, d->ep.target_tick,
         abort_class, reason ? reason : "?");
  if (VornSession* s = rb_session(d))
    vorn_session_send_rb_sync(s, d->ep.epoch_id, abort_class, d->sim_tick, 0, slot_byte(d->ep.corrected_slot), kAbort,
                              0);
  rb_episode_clear(d);
  d->cooldown_until = d->sim_tick + RB_COOLDOWN_TICKS;
}

bool rb_tip_extend(VornRbDriver*, uint32_t, int, bool) { return false; }

void rb_nack_begin(VornRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t frontier, int slot) {
  RbNack& n = d->nacks[d->nack_count & (RB_NACKS - 1)];
  n.epoch = epoch;
  n.mismatch = mismatch;
  n.load = load;
  n.frontier = frontier;
  n.slot = slot;
  d->nack_count++;
  if (VornSession* s = rb_session(d)) vorn_session_send_rb_sync(s, epoch, mismatch, load, frontier, slot_byte(slot), kNack, 0);
}

void rb_send_nack(VornRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, int slot) {
  rb_nack_begin(d, epoch, mismatch, load, vorn_rb_resolved_through(d->core), slot);
}

void rb_baseline_try_compare(VornRbDriver*) {}

void rb_refuse(VornRbDriver* d, const char* reason) {
  if (d->refusal) return;
  d->refusal = reason;
  rb_set_stall(d, "refused");
  rb_log(d, "RB match refused (%s) at sim=%u — no further tick is admitted; asking the host to return to the lobby",
         reason, d->sim_tick);
  d->host.request_return_to_lobby(d->host.user);
}

void rb_episode_step(VornRbDriver*) {}

int rb_replay_step(VornRbDriver*) { return 0; }

int rb_advance_sim(void*, uint32_t) { return 0; }

void rb_replay_finish(VornRbDriver*) {}

void rb_enter_verify(VornRbDriver*) {}
