// The rollback episode core: configuration clamps, sealing and extension of
// the row table, peer seal rows with their authority rules, phases with
// resolved-through, and the event FIFO.
#include "net/rollback/vorn_rb_core.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Used where a configuration leaves the light tip depth at 0 and where a caller has no handle or
// gives no depth of its own.
constexpr uint32_t kDefaultLightTipDepth = 16;

// One bit per sealed row from bit 0 up: a span of 3 gives 7. A span of 64 needs its own case
// because shifting a 64-bit value by 64 is undefined in C++.
uint64_t span_mask(uint32_t span) { return span >= 64 ? ~0ull : ((1ull << span) - 1); }

// The stride is the full VORN_RB_SEATS, not the configured slot count, so row 2 of seat 3 is
// element 2 * 8 + 3 = 19 in every configuration. Nothing is checked here; callers keep r below the
// seal window and slot below 8.
VornInputFrame& row_at(const VornRb* rb, uint32_t r, uint32_t slot) { return rb->rows[(size_t)r * VORN_RB_SEATS + slot]; }

bool is_local(const VornRb* rb, uint32_t slot) { return slot == rb->cfg.local_slot; }

// Resolved-through only moves up through this helper, so a late or repeated commit of an older
// target cannot pull it back.
void raise_resolved(VornRb* rb, uint32_t tick) {
  if (rb->resolved_through < tick) rb->resolved_through = tick;
}

// The row contents and seal_base stay as they were. With the sealed flag and the span at zero the
// old rows are out of reach, and authority must go with them, or stale bits would vouch for rows
// of the next seal.
void clear_seal(VornRb* rb) {
  rb->inputs_sealed = 0;
  rb->seal_span = 0;
  memset(rb->authority, 0, sizeof rb->authority);
}

// The row's position decides its tick, whatever the source frame carried. The zero bytes are
// cleared too, so they hold the same value on every sealed row.
VornInputFrame force_tick(VornInputFrame f, uint32_t tick) {
  f.tick = tick;
  memset(f.zero, 0, sizeof f.zero);
  return f;
}

// Row r of seat s at tick t from the owner's best input. A remote seat's row is
// kept only for a real (valid, not invented) input, which also makes it
// authoritative; the local seat's row is whatever the owner has.
void read_row(VornRb* rb, uint32_t r, uint32_t slot, uint32_t tick) {
  VornInputFrame& row = row_at(rb, r, slot);
  // The row is emptied before the owner is asked, so a refused lookup, or a remote guess that is
  // not kept, leaves an invalid row with the right tick instead of leftovers from an earlier
  // episode.
  memset(&row, 0, sizeof row);
  row.tick = tick;
  VornInputFrame f;
  memset(&f, 0, sizeof f);
  if (!rb->cb.get_input_row(rb->cb.user, (int)slot, tick, &f)) return;
  if (is_local(rb, slot)) {
    // No authority bit is set for the local seat here; vorn_rb_seat_row_authoritative judges that
    // seat by the row's valid flag instead.
    row = force_tick(f, tick);
  } else if (f.valid && !f.invented) {
    row = force_tick(f, tick);
    rb->authority[slot] |= 1ull << r;
  }
}

// Both ends are inclusive. seal_base must already be set, since each row's tick is counted from
// it.
void read_rows(VornRb* rb, uint32_t first_row, uint32_t last_row) {
  for (uint32_t r = first_row; r <= last_row; r++)
    for (uint32_t s = 0; s < rb->cfg.slot_count; s++) read_row(rb, r, s, rb->seal_base + r);
}

// Sealing, loading, replaying, verifying and tip hold may still grow; an episode that is idle,
// committed or closed may not, nor one without sealed rows.
bool extension_refused(const VornRb* rb) {
  return !rb->inputs_sealed || rb->phase == VORN_RB_PHASE_IDLE || rb->phase == VORN_RB_PHASE_COMMITTED ||
         rb->phase == VORN_RB_PHASE_CLOSED;
}

bool within_window(const VornRb* rb, uint32_t tick) {
  // The lower bound is tested first so that the unsigned subtraction cannot wrap. With base 100
  // and a window of 64, ticks 100 to 163 fit and 164 does not.
  return tick >= rb->seal_base && tick - rb->seal_base < rb->cfg.seal_window;
}

// The row index of a tick inside the sealed span, or -1.
int64_t sealed_row(const VornRb* rb, uint32_t slot, uint32_t tick) {
  if (!rb || !rb->inputs_sealed || slot >= VORN_RB_SEATS) return -1;
  // The end of the span is computed in 64 bits, because a base near the top of the 32-bit range
  // would wrap and make valid ticks look outside.
  if (tick < rb->seal_base || (uint64_t)tick >= (uint64_t)rb->seal_base + rb->seal_span) return -1;
  return tick - rb->seal_base;
}

}  // namespace

extern "C" {

// ---- Creation and reset ---------------------------------------------------

VornRb* vorn_rb_create(const VornRbConfig* config, const VornRbCallbacks* callbacks) {
  if (!config || !callbacks) return nullptr;
  if (!callbacks->load_state || !callbacks->advance_sim || !callbacks->get_input_row) return nullptr;
  VornRbConfig c = *config;
  // 64 is a hard limit, not just a default: each seat's authority is one 64-bit word with a bit
  // per row.
  if (c.seal_window == 0 || c.seal_window > VORN_RB_MAX_SEAL_WINDOW) c.seal_window = VORN_RB_MAX_SEAL_WINDOW;
  if (c.slot_count == 0) c.slot_count = 2;
  if (c.slot_count > VORN_RB_SEATS) c.slot_count = VORN_RB_SEATS;
  if (c.tip_runway > 32) c.tip_runway = 32;
  // All ones is the way to ask for no slack at all, since 0 means the default: 2 ticks when there
  // is a tip runway, none without one. Other values are capped at 8.
  if (c.tip_seal_slack == 0xFFFFFFFFu)
    c.tip_seal_slack = 0;
  else if (c.tip_seal_slack == 0)
    c.tip_seal_slack = c.tip_runway ? 2 : 0;
  else if (c.tip_seal_slack > 8)
    c.tip_seal_slack = 8;
  if (c.light_tip_max_depth == 0) c.light_tip_max_depth = kDefaultLightTipDepth;
  if (c.light_tip_max_depth > 32) c.light_tip_max_depth = 32;
  // Tested after the slot count is settled, so a count of 0 has become 2 by now. A local slot
  // equal to the count is accepted as an observer; anything above it is refused.
  if (c.local_slot > c.slot_count) return nullptr;

  VornRb* rb = static_cast<VornRb*>(calloc(1, sizeof(VornRb)));
  if (!rb) return nullptr;
  // Allocated once for the largest span the window allows, so sealing and extending never allocate
  // or move rows.
  rb->rows = static_cast<VornInputFrame*>(calloc((size_t)c.seal_window * VORN_RB_SEATS, sizeof(VornInputFrame)));
  if (!rb->rows) {
    free(rb);
    return nullptr;
  }
  rb->cfg = c;
  rb->cb = *callbacks;
  // Zero would name seat 0, so "no seat" has to be written explicitly after the zeroed allocation.
  rb->ep.corrected_slot = -1;
  return rb;
}

void vorn_rb_destroy(VornRb* rb) {
  if (!rb) return;
  free(rb->rows);
  free(rb);
}

// Configuration, callbacks and the row storage survive, and so does resolved_through. A caller
// that wants the latter lower uses vorn_rb_demote_resolved_through.
void vorn_rb_session_reset(VornRb* rb) {
  if (!rb) return;
  rb->phase = VORN_RB_PHASE_IDLE;
  memset(&rb->ep, 0, sizeof rb->ep);
  rb->ep.corrected_slot = -1;
  clear_seal(rb);
  rb->seal_base = 0;
  rb->ev_read = rb->ev_write = 0;
}

// ---- Episode start and sealing --------------------------------------------

uint32_t vorn_rb_suggest_target(const VornRb* rb, uint32_t mismatch_tick, uint32_t tip_tick) {
  // The later of mismatch and tip, plus slack: mismatch 100, tip 103 and slack 2 give 105. If the
  // sum does not fit in 32 bits the slack is dropped rather than wrapped.
  const uint32_t top = mismatch_tick > tip_tick ? mismatch_tick : tip_tick;
  const uint64_t sum = (uint64_t)top + (rb ? rb->cfg.tip_seal_slack : 0);
  return sum > 0xFFFFFFFFu ? top : (uint32_t)sum;
}

bool vorn_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t resolved, uint32_t max_depth) {
  if (target < load || target - load > max_depth) return false;
  // With a known resolved tick the load must not lie before it; with none (0) only spans under 3
  // ticks qualify. Load 100 and target 110 pass with resolved 98 and depth 16, but fail with
  // resolved 0 because 10 is not below 3.
  return resolved != 0 ? load >= resolved : target - load < 3;
}

bool vorn_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t resolved) {
  return vorn_rb_is_light_tip_candidate_ex(load, target, resolved, kDefaultLightTipDepth);
}

// Starts the sealing phase but seals nothing; vorn_rb_seal_inputs has to follow before rows can be
// read, extended or exchanged.
void vorn_rb_begin_episode(VornRb* rb, const VornRbEpisode* episode) {
  if (!rb || !episode) return;
  rb->ep = *episode;
  // An episode announced by a peer keeps the flags it came with. For one started here bit 0 is
  // added to whatever flags the caller passed.
  if (!rb->ep.from_peer_notify &&
      vorn_rb_is_light_tip_candidate_ex(rb->ep.load_tick, rb->ep.target_tick, rb->resolved_through,
                                        rb->cfg.light_tip_max_depth))
    rb->ep.corr_flags |= 1;
  clear_seal(rb);
  rb->phase = VORN_RB_PHASE_SEALING;
}

bool vorn_rb_seal_inputs(VornRb* rb, uint32_t from_tick, uint32_t to_tick) {
  if (!rb) return false;
  // Cleared before the range check, so a refused call also drops an earlier seal instead of
  // leaving it in force.
  clear_seal(rb);
  if (to_tick < from_tick || to_tick - from_tick >= rb->cfg.seal_window) return false;
  // The base goes first because read_rows derives ticks from it. The range is inclusive: 100 to
  // 105 reads rows 0 to 5 and gives a span of 6.
  rb->seal_base = from_tick;
  read_rows(rb, 0, to_tick - from_tick);
  rb->seal_span = to_tick - from_tick + 1;
  rb->inputs_sealed = 1;
  rb->ep.target_tick = to_tick;
  return true;
}

bool vorn_rb_can_extend_target(const VornRb* rb, uint32_t tick) {
  if (!rb || extension_refused(rb)) return false;
  // The same test vorn_rb_extend_target makes, without changing anything, so a true answer holds
  // until the phase, the seal or the target changes.
  return tick <= rb->ep.target_tick || within_window(rb, tick);
}

bool vorn_rb_extend_target(VornRb* rb, uint32_t tick) {
  if (!rb || extension_refused(rb)) return false;
  if (tick > rb->ep.target_tick) {
    if (!within_window(rb, tick)) return false;
    const uint32_t last_row = tick - rb->seal_base;
    // Only rows past the present span are read. Earlier rows, including those a peer has
    // delivered, are left alone. Going from a span of 6 to base + 8 reads rows 6, 7 and 8.
    if (last_row >= rb->seal_span) {
      read_rows(rb, rb->seal_span, last_row);
      rb->seal_span = last_row + 1;
    }
    rb->ep.target_tick = tick;
  }
  // Verification of the shorter span no longer settles the episode, so it returns to replaying.
  // This also happens when the tick was already within the target.
  if (rb->phase == VORN_RB_PHASE_VERIFYING) rb->phase = VORN_RB_PHASE_REPLAYING;
  return true;
}

bool vorn_rb_resign_slot_range(VornRb* rb, uint32_t slot, uint32_t from_tick, uint32_t to_tick) {
  if (!rb || !rb->inputs_sealed || slot >= VORN_RB_SEATS || to_tick < from_tick) return false;
  // Walking the sealed rows and skipping those outside the range means a request may reach past
  // the span on either side without harm; the result is true even if no row matched.
  for (uint32_t r = 0; r < rb->seal_span; r++) {
    const uint32_t tick = rb->seal_base + r;
    if (tick < from_tick || tick > to_tick) continue;
    VornInputFrame f;
    memset(&f, 0, sizeof f);
    // Where the owner has nothing, the row and its authority bit stay as they are.
    if (!rb->cb.get_input_row(rb->cb.user, (int)slot, tick, &f)) continue;
    const bool local = is_local(rb, slot);
    if (local || (f.valid && !f.invented)) row_at(rb, r, slot) = force_tick(f, tick);
    // Bits are only added here. A remote guess changes neither row nor bit, while a local row is
    // replaced in any case but counts as authoritative only when valid.
    if (f.valid && (local || !f.invented)) rb->authority[slot] |= 1ull << r;
  }
  return true;
}

// ---- Peer seal rows ---------------------------------------------------------

bool vorn_rb_apply_peer_seal_rows(VornRb* rb, uint32_t epoch_id, uint32_t base_tick, uint32_t target_tick,
                                  uint32_t slot, uint32_t first_row, const VornInputFrame* frames, uint32_t count) {
  if (!rb || !frames || slot >= VORN_RB_SEATS || !rb->inputs_sealed) return false;
  // Row numbers are relative to the base, so both sides must have sealed from the same tick. A
  // shorter target is refused, a longer one extends ours below.
  if (epoch_id != rb->ep.epoch_id || base_tick != rb->seal_base || target_tick < rb->ep.target_tick) return false;
  // Our own seat's sealed rows come from our own input; a peer naming our seat
  // must not rewrite what we replay.
  if (is_local(rb, slot)) return false;
  // Extending first fills the new rows from our own owner; the peer's frames are then laid over
  // them in the loop.
  if (target_tick > rb->ep.target_tick && !vorn_rb_extend_target(rb, target_tick)) return false;
  for (uint32_t i = 0; i < count; i++) {
    const uint64_t r = (uint64_t)first_row + i;  // the first-row word is the peer's
    // The 64-bit sum matters: first_row 0xFFFFFFFF with i = 1 stays far beyond the span, where a
    // 32-bit sum would wrap to row 0. Rows past the span are dropped and the call still succeeds.
    if (r >= rb->seal_span) break;
    const VornInputFrame& in = frames[i];
    if (!in.valid) continue;
    VornInputFrame& stored = row_at(rb, (uint32_t)r, slot);
    const bool stored_real = stored.valid && !stored.invented;
    // A peer's guess never replaces a real input already held, while a real frame replaces
    // anything. The tick is taken from the row, not from the frame.
    if (!(in.invented && stored_real)) stored = force_tick(in, rb->seal_base + (uint32_t)r);
    rb->authority[slot] |= 1ull << r;
  }
  return true;
}

bool vorn_rb_export_seal_rows_chunk(const VornRb* rb, uint32_t slot, uint32_t start_row, uint32_t max_rows,
                                    VornInputFrame* out_frames, uint32_t* out_count) {
  if (!rb || !out_frames || !out_count || slot >= VORN_RB_SEATS || !rb->inputs_sealed) return false;
  uint32_t n = 0;
  if (start_row < rb->seal_span) {
    // With a span of 10 and max_rows 4, starts 0, 4 and 8 yield 4, 4 and 2 rows. A start at or
    // past the span succeeds with a count of 0, which can end a sending loop.
    n = rb->seal_span - start_row;
    if (n > max_rows) n = max_rows;
  }
  for (uint32_t i = 0; i < n; i++) out_frames[i] = row_at(rb, start_row + i, slot);
  *out_count = n;
  return true;
}

bool vorn_rb_seat_row_authoritative(const VornRb* rb, uint32_t slot, uint32_t tick) {
  const int64_t r = sealed_row(rb, slot, tick);
  if (r < 0) return false;
  const VornInputFrame& row = row_at(rb, (uint32_t)r, slot);
  if (is_local(rb, slot)) return row.valid != 0;
  // A remote row counts by its authority bit or, failing that, by being valid and not invented.
  if (rb->authority[slot] & (1ull << r)) return true;
  return row.valid && !row.invented;
}

bool vorn_rb_peer_seal_rows_complete(const VornRb* rb, uint32_t slot) {
  if (!rb || !rb->inputs_sealed || slot >= VORN_RB_SEATS) return false;
  // Each sealed row needs its bit: a span of 6 needs 0x3F. Extending the target widens this mask,
  // so a seat that was complete can become incomplete again.
  const uint64_t need = span_mask(rb->seal_span);
  return (rb->authority[slot] & need) == need;
}

uint32_t vorn_rb_expected_peer_mask(const VornRb* rb) {
  if (!rb) return 0;
  const uint32_t n = rb->cfg.slot_count >= 1 && rb->cfg.slot_count <= 8 ? rb->cfg.slot_count : 8;
  // Four slots with local seat 1 give binary 1101. An observer's slot equals the count, so nothing
  // is taken out and it waits for every configured seat.
  uint32_t mask = (1u << n) - 1;
  if (rb->cfg.local_slot < n) mask &= ~(1u << rb->cfg.local_slot);
  return mask & (rb->cfg.expected_peer_mask ? rb->cfg.expected_peer_mask : 0xFFu);
}

bool vorn_rb_all_peer_seal_rows_complete(const VornRb* rb) {
  if (!rb || !rb->inputs_sealed) return false;
  // With no peers expected the mask is 0 and the answer is true as soon as our own rows are
  // sealed.
  const uint32_t mask = vorn_rb_expected_peer_mask(rb);
  for (uint32_t s = 0; s < VORN_RB_SEATS; s++)
    if ((mask & (1u << s)) && !vorn_rb_peer_seal_rows_complete(rb, s)) return false;
  return true;
}

// ---- Reading sealed rows --------------------------------------------------

bool vorn_rb_inputs_sealed(const VornRb* rb) { return rb && rb->inputs_sealed; }

uint32_t vorn_rb_get_seal_span(const VornRb* rb) { return rb ? rb->seal_span : 0; }

uint32_t vorn_rb_get_seal_base_tick(const VornRb* rb) { return rb ? rb->seal_base : 0; }

// Seat 0 only satisfies the slot check; the span is the same for all seats.
bool vorn_rb_tick_in_sealed_span(const VornRb* rb, uint32_t tick) { return sealed_row(rb, 0, tick) >= 0; }

// A 0 can mean two things: the tick is outside the span and out is untouched, or the row was
// copied but is not valid.
uint8_t vorn_rb_get_sealed_frame(const VornRb* rb, uint32_t slot, uint32_t tick, VornInputFrame* out) {
  if (!out) return 0;
  const int64_t r = sealed_row(rb, slot, tick);
  if (r < 0) return 0;
  *out = row_at(rb, (uint32_t)r, slot);
  return out->valid;
}

// ---- Phase and resolved-through ---------------------------------------------

void vorn_rb_set_phase(VornRb* rb, uint32_t phase) {
  if (!rb) return;
  rb->phase = phase;
  // The episode's target becomes resolved only on these two phases; the phase value itself is
  // stored without checking the transition.
  if (phase == VORN_RB_PHASE_COMMITTED || phase == VORN_RB_PHASE_CLOSED) raise_resolved(rb, rb->ep.target_tick);
}

void vorn_rb_on_post_match(VornRb* rb) {
  if (!rb) return;
  raise_resolved(rb, rb->ep.target_tick);
  rb->phase = VORN_RB_PHASE_COMMITTED;
}

// Resolved-through stays put, since the peers have not agreed on the target.
void vorn_rb_on_post_diverge(VornRb* rb) {
  if (rb) rb->phase = VORN_RB_PHASE_VERIFYING;
}

// Tip hold is entered only from verification with rows still sealed. It resolves the target just
// as a commit does, but the rows stay open to extension.
bool vorn_rb_enter_tip_hold(VornRb* rb) {
  if (!rb || rb->phase != VORN_RB_PHASE_VERIFYING || !rb->inputs_sealed) return false;
  raise_resolved(rb, rb->ep.target_tick);
  rb->phase = VORN_RB_PHASE_TIP_HOLD;
  return true;
}

void vorn_rb_commit_promote_sealed(VornRb* rb) {
  if (rb) raise_resolved(rb, rb->ep.target_tick);
}

uint32_t vorn_rb_resolved_through(const VornRb* rb) { return rb ? rb->resolved_through : 0; }

void vorn_rb_set_peer_convergence(VornRb* rb, uint32_t tick) {
  if (rb) raise_resolved(rb, tick);
}

// The counterpart to raise_resolved, for when an agreement counted earlier no longer stands. It
// never raises the value.
void vorn_rb_demote_resolved_through(VornRb* rb, uint32_t tick) {
  if (rb && rb->resolved_through > tick) rb->resolved_through = tick;
}

// ---- Queries ----------------------------------------------------------------

uint32_t vorn_rb_get_phase(const VornRb* rb) { return rb ? rb->phase : 0; }

bool vorn_rb_is_active(const VornRb* rb) { return rb && rb->phase != VORN_RB_PHASE_IDLE; }

bool vorn_rb_is_resimulating(const VornRb* rb) {
  // Relies on loading, replaying and verifying being consecutive in the phase enum; a phase
  // inserted between them would count as re-simulation.
  return rb && rb->phase >= VORN_RB_PHASE_LOADING && rb->phase <= VORN_RB_PHASE_VERIFYING;
}

bool vorn_rb_is_tip_holding(const VornRb* rb) { return rb && rb->phase == VORN_RB_PHASE_TIP_HOLD; }

uint32_t vorn_rb_get_tip_runway(const VornRb* rb) { return rb ? rb->cfg.tip_runway : 0; }

uint32_t vorn_rb_get_tip_seal_slack(const VornRb* rb) { return rb ? rb->cfg.tip_seal_slack : 0; }

uint32_t vorn_rb_get_light_tip_max_depth(const VornRb* rb) {
  return rb ? rb->cfg.light_tip_max_depth : kDefaultLightTipDepth;
}

uint32_t vorn_rb_get_epoch_id(const VornRb* rb) { return rb ? rb->ep.epoch_id : 0; }

uint32_t vorn_rb_get_mismatch_tick(const VornRb* rb) { return rb ? rb->ep.mismatch_tick : 0; }

uint32_t vorn_rb_get_load_tick(const VornRb* rb) { return rb ? rb->ep.load_tick : 0; }

uint32_t vorn_rb_get_target_tick(const VornRb* rb) { return rb ? rb->ep.target_tick : 0; }

bool vorn_rb_is_observer(const VornRb* rb) { return rb && rb->cfg.local_slot >= rb->cfg.slot_count; }

int32_t vorn_rb_get_corrected_slot(const VornRb* rb) { return rb ? rb->ep.corrected_slot : -1; }

bool vorn_rb_is_from_peer_notify(const VornRb* rb) { return rb && rb->ep.from_peer_notify; }

uint8_t vorn_rb_get_corr_flags(const VornRb* rb) { return rb ? rb->ep.corr_flags : 0; }

bool vorn_rb_recommend_light_tip(const VornRb* rb) { return rb && (rb->ep.corr_flags & 1); }

// ---- Events -------------------------------------------------------------------

void vorn_rb_enqueue_event(VornRb* rb, const VornRbEvent* event) {
  if (!rb || !event) return;
  // One entry always stays empty, because equal read and write positions already mean an empty
  // queue.
  const uint32_t next = (rb->ev_write + 1) % VORN_RB_EVENT_QUEUE;
  if (next == rb->ev_read % VORN_RB_EVENT_QUEUE) return;  // 7 held: the newcomer is dropped
  rb->events[rb->ev_write % VORN_RB_EVENT_QUEUE] = *event;
  rb->ev_write = next;
}

bool vorn_rb_drain_next_event(VornRb* rb, VornRbEvent* out) {
  if (!rb || !out || !vorn_rb_has_pending_events(rb)) return false;
  *out = rb->events[rb->ev_read % VORN_RB_EVENT_QUEUE];
  rb->ev_read = (rb->ev_read + 1) % VORN_RB_EVENT_QUEUE;
  return true;
}

bool vorn_rb_has_pending_events(const VornRb* rb) {
  return rb && rb->ev_read % VORN_RB_EVENT_QUEUE != rb->ev_write % VORN_RB_EVENT_QUEUE;
}

// ---- Stick decision ---------------------------------------------------------

uint32_t vorn_rb_decide_stick_replace(const VornRb* rb, const VornContractFrame* predicted,
                                      const VornContractFrame* actual, uint8_t flag) {
  if (!rb) return 0;
  // Parameters are rebuilt from the contract defaults on each call; from the handle only the stick
  // hooks are used.
  VornStickParams p;
  vorn_input_contract_params_init_defaults(&p);
  return vorn_input_contract_stick_replace_decide(predicted, actual, flag, &p, &rb->cb.stick);
}

}  // extern "C"
