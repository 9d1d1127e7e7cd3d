// The rollback episode core: the small state machine under the rollback
// driver. When a predicted remote input proves wrong the driver picks a load
// tick (a tick it holds a snapshot for), a target tick (the last tick to re-run)
// and an epoch, and asks the core to seal every seat's input for the ticks from
// load to target. Sealing freezes one VornInputFrame per seat and tick; peers
// exchange their sealed rows so that every machine re-runs exactly the same
// inputs, and per seat an authority mask says which rows are real inputs of
// that seat rather than guesses. The core also holds the episode's phase, the
// tick through which every peer is known to agree (resolved-through), and a
// small FIFO of events for the driver.
//
// No input or output, no clock, no log: the only callback the core calls is
// get-input-row. Every function takes a possibly null handle and then returns
// the stated value (0, false or nothing). Game loop thread only.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "net/rollback/vorn_input_contract.h"
#include "net/transport/vorn_input_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_RB_MAX_SEAL_WINDOW 64
#define VORN_RB_SEATS 8
#define VORN_RB_EVENT_QUEUE 8

// Phases of an episode.
enum {
  VORN_RB_PHASE_IDLE = 0,
  VORN_RB_PHASE_SEALING = 1,    // rows sealed locally, waiting for the peers' rows
  VORN_RB_PHASE_LOADING = 2,    // loading the snapshot at the load tick
  VORN_RB_PHASE_REPLAYING = 3,
  VORN_RB_PHASE_VERIFYING = 4,  // waiting for the peers' post-replay digests
  VORN_RB_PHASE_TIP_HOLD = 5,   // after a committed episode
  VORN_RB_PHASE_COMMITTED = 6,  // committed without tip hold
  VORN_RB_PHASE_CLOSED = 7,
};

typedef struct VornRbConfig {
  uint32_t local_slot;           // this machine's seat; = slot count for an observer
  uint32_t input_delay;          // carried, not used by the core
  uint32_t seal_window;          // most ticks one episode may seal; 0 or > 64 becomes 64
  uint32_t slot_count;           // 0 becomes 2, > 8 becomes 8
  uint32_t tip_runway;           // at most 32
  uint32_t tip_seal_slack;       // ticks past the mismatch a target suggestion adds (see create)
  uint32_t light_tip_max_depth;  // 0 becomes 16, at most 32
  uint32_t expected_peer_mask;   // seats that must deliver seal rows; 0 = all but the local one
} VornRbConfig;

typedef struct VornRbCallbacks {
  void* user;
  // The driver's replay operations: stored, never called by the core.
  int (*save_state)(void* user, uint32_t tick);
  int (*load_state)(void* user, uint32_t tick);
  int (*advance_sim)(void* user, uint32_t tick);
  uint32_t (*state_digest)(void* user, uint32_t tick, uint32_t part);
  bool (*hash_confirm_through)(void* user, uint32_t tick);
  // The best input the owner has for a seat and tick; required.
  bool (*get_input_row)(void* user, int slot, uint32_t tick, VornInputFrame* out);
  VornStickHooks stick;  // the rollback driver passes all seven words as null
} VornRbCallbacks;

typedef struct VornRbEpisode {
  uint32_t epoch_id;
  uint32_t mismatch_tick;  // first tick whose prediction was wrong
  uint32_t load_tick;      // snapshot tick replay starts from
  uint32_t target_tick;    // last tick to re-run
  int32_t corrected_slot;  // seat whose input was corrected, -1 none
  uint8_t initiator;       // filled by the driver, not read by the core
  uint8_t from_peer_notify;
  uint8_t corr_flags;  // bit 0: light tip recommended
  uint8_t pad;
} VornRbEpisode;

// An event record; the core copies it whole and does not interpret it.
typedef struct VornRbEvent {
  uint32_t kind;
  uint32_t words[6];
} VornRbEvent;

typedef struct VornRb {
  VornRbConfig cfg;  // after clamping
  VornRbCallbacks cb;
  uint32_t phase;
  VornRbEpisode ep;
  // seal_window rows by 8 seat columns: row r, column s = seat s at seal_base + r.
  VornInputFrame* rows;
  uint32_t seal_span;
  uint32_t seal_base;
  uint8_t inputs_sealed;
  uint64_t authority[VORN_RB_SEATS];  // bit r of seat s: row r is a real input of s
  uint32_t resolved_through;          // survives episodes and session resets
  VornRbEvent events[VORN_RB_EVENT_QUEUE];
  uint32_t ev_read, ev_write;  // modulo 8
} VornRb;

// Creation and reset.
VornRb* vorn_rb_create(const VornRbConfig* config, const VornRbCallbacks* callbacks);
void vorn_rb_destroy(VornRb* rb);
void vorn_rb_session_reset(VornRb* rb);

// Episode start and sealing.
uint32_t vorn_rb_suggest_target(const VornRb* rb, uint32_t mismatch_tick, uint32_t tip_tick);
bool vorn_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t resolved);
bool vorn_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t resolved, uint32_t max_depth);
void vorn_rb_begin_episode(VornRb* rb, const VornRbEpisode* episode);
// True when the rows were sealed (refused: nothing sealed).
bool vorn_rb_seal_inputs(VornRb* rb, uint32_t from_tick, uint32_t to_tick);
bool vorn_rb_can_extend_target(const VornRb* rb, uint32_t tick);
bool vorn_rb_extend_target(VornRb* rb, uint32_t tick);
bool vorn_rb_resign_slot_range(VornRb* rb, uint32_t slot, uint32_t from_tick, uint32_t to_tick);

// Peer seal rows.
bool vorn_rb_apply_peer_seal_rows(VornRb* rb, uint32_t epoch_id, uint32_t base_tick, uint32_t target_tick,
                                  uint32_t slot, uint32_t first_row, const VornInputFrame* frames, uint32_t count);
bool vorn_rb_export_seal_rows_chunk(const VornRb* rb, uint32_t slot, uint32_t start_row, uint32_t max_rows,
                                    VornInputFrame* out_frames, uint32_t* out_count);
bool vorn_rb_seat_row_authoritative(const VornRb* rb, uint32_t slot, uint32_t tick);
bool vorn_rb_peer_seal_rows_complete(const VornRb* rb, uint32_t slot);
uint32_t vorn_rb_expected_peer_mask(const VornRb* rb);
bool vorn_rb_all_peer_seal_rows_complete(const VornRb* rb);

// Reading sealed rows.
bool vorn_rb_inputs_sealed(const VornRb* rb);
uint32_t vorn_rb_get_seal_span(const VornRb* rb);
uint32_t vorn_rb_get_seal_base_tick(const VornRb* rb);
bool vorn_rb_tick_in_sealed_span(const VornRb* rb, uint32_t tick);
uint8_t vorn_rb_get_sealed_frame(const VornRb* rb, uint32_t slot, uint32_t tick, VornInputFrame* out);

// Phase and resolved-through.
void vorn_rb_set_phase(VornRb* rb, uint32_t phase);
void vorn_rb_on_post_match(VornRb* rb);
void vorn_rb_on_post_diverge(VornRb* rb);
bool vorn_rb_enter_tip_hold(VornRb* rb);
void vorn_rb_commit_promote_sealed(VornRb* rb);
uint32_t vorn_rb_resolved_through(const VornRb* rb);
void vorn_rb_set_peer_convergence(VornRb* rb, uint32_t tick);
void vorn_rb_demote_resolved_through(VornRb* rb, uint32_t tick);

// Queries.
uint32_t vorn_rb_get_phase(const VornRb* rb);
bool vorn_rb_is_active(const VornRb* rb);
bool vorn_rb_is_resimulating(const VornRb* rb);
bool vorn_rb_is_tip_holding(const VornRb* rb);
uint32_t vorn_rb_get_tip_runway(const VornRb* rb);
uint32_t vorn_rb_get_tip_seal_slack(const VornRb* rb);
uint32_t vorn_rb_get_light_tip_max_depth(const VornRb* rb);
uint32_t vorn_rb_get_epoch_id(const VornRb* rb);
uint32_t vorn_rb_get_mismatch_tick(const VornRb* rb);
uint32_t vorn_rb_get_load_tick(const VornRb* rb);
uint32_t vorn_rb_get_target_tick(const VornRb* rb);
bool vorn_rb_is_observer(const VornRb* rb);
int32_t vorn_rb_get_corrected_slot(const VornRb* rb);
bool vorn_rb_is_from_peer_notify(const VornRb* rb);
uint8_t vorn_rb_get_corr_flags(const VornRb* rb);
bool vorn_rb_recommend_light_tip(const VornRb* rb);

// Events: a plain copy-in, copy-out FIFO of 7 usable entries.
void vorn_rb_enqueue_event(VornRb* rb, const VornRbEvent* event);
bool vorn_rb_drain_next_event(VornRb* rb, VornRbEvent* out);
bool vorn_rb_has_pending_events(const VornRb* rb);

// Stick decision with the contract defaults and the core's stick hooks.
uint32_t vorn_rb_decide_stick_replace(const VornRb* rb, const VornContractFrame* predicted,
                                      const VornContractFrame* actual, uint8_t flag);

#ifdef __cplusplus
}
static_assert(sizeof(VornRbConfig) == 32, "VornRbConfig is eight 32-bit words");
static_assert(sizeof(VornRbCallbacks) == 14 * sizeof(void*), "VornRbCallbacks is 14 words");
static_assert(sizeof(VornRbEvent) == 28, "VornRbEvent is 28 bytes");
#endif
