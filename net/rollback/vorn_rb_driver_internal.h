// The rollback driver's object and the routines its files share: the driver
// proper (configuration, start, logging, core callbacks), per-frame admission,
// control-message handling, frame finish with its gates, and the episode
// routines (opening, abort, tip extension, phases, replay and verification).
// Read only by those files and by tests that need to look inside.
#pragma once
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>

#include "net/rollback/vorn_hash_window.h"
#include "net/rollback/vorn_input_history.h"
#include "net/rollback/vorn_rb_core.h"
#include "net/rollback/vorn_rb_driver.h"
#include "net/rollback/vorn_sched.h"

#define RB_SEATS 8
#define RB_OWED 128               // owed-corrections ring, indexed by tick & 127
#define RB_OWED_DONE (-1)         // stored 255: lost or applied
#define RB_NACKS 16
#define RB_ENDED 8                // episodes this machine ended without a commit, answered for late peers
#define RB_SEEN_BEGINS 32
#define RB_EARLY_SEALS 16
#define RB_SEAL_CHUNK_ROWS 24
#define RB_REPLAY_DIGESTS 64
#define RB_SEAL_MASK_ROWS 64      // rows one episode may seal
#define RB_LOG_LINE 4096
#define RB_VAR_NAME 96
#define RB_FORCE_MODSET_CAP 1024  // at most 1,023 characters
#define RB_MODSET_TEXT_CAP 1024   // a received MODSET: at most 1,023 characters
#define RB_MODSET_MSG_CAP 96      // the check and adopt callbacks' message buffers
#define RB_STALL_TAG_CAP 80
#define RB_COOLDOWN_TICKS 30
#define RB_LOOKBACK 128           // ticks the late-input check and the owed ring reach back
#define RB_FORKS_DIVERGED 3       // forks in a row (no commit between) that mean the peers differ for good
#define RB_SYNC_DIVERGED 9        // RB_SYNC kind: the sender's peers diverged at word B
#define RB_SYNC_CATCHUP 10        // RB_SYNC kind: an observer asks the host for its state (word B its sim)

struct RbNack {
  uint32_t epoch, mismatch, load, frontier;
  int32_t slot;
};

// An episode this machine ended without a commit (aborted, or dropped by its
// initiator for a lower seat's): a peer still at it is told again.
struct RbEnded {
  uint32_t epoch, abort_class, told_ms;
};

struct RbEarlySeal {
  uint32_t epoch, load, target, first_row;
  int32_t slot;
  uint16_t count;  // at most 24
  VornInputFrame rows[RB_SEAL_CHUNK_ROWS];
};

struct VornRbDriver {
  // ---- Setup ----
  VornRbDriverConfig cfg;
  VornRbHostOps host;
  VornRb* core;
  VornInputHistory history;
  uint32_t late_unapplied[5];  // late wire inputs not applied, per stage
  VornHashWindow hc[RB_SEATS];  // window s: the digests exchanged with seat s
  VornSched* sched;             // owned from create to destroy; survives start

  // ---- Tick state ----
  int started;
  uint32_t sim_tick;  // the next tick to admit
  VornInputFrame rows[RB_SEATS];

  // ---- Episode ----
  uint32_t stage;  // VornRbStage
  VornRbEpisode ep;
  int32_t initiator;  // 1 when this machine opened the episode
  uint32_t initiated_count;
  uint32_t post_local;
  uint8_t post_mask;
  uint32_t post_digest[RB_SEATS];
  uint32_t post_target[RB_SEATS];
  uint8_t committed_mask;
  uint32_t baseline_local[4];
  int baseline_ready;
  uint8_t baseline_pending;
  uint32_t baseline_peer[RB_SEATS][4];

  // ---- Timing and counters ----
  uint32_t cooldown_until;  // 0 = none
  uint32_t stage_entered_ms;
  uint32_t episode_timeout_ms;
  uint32_t tip_prepared_tick;
  int tip_prepared;
  int in_resim;
  uint32_t replay_cursor;
  uint32_t last_admit_kind;  // 0 none, 1 live, 2 replayed
  uint32_t episode_count;
  uint32_t desync_count;
  uint64_t resim_ticks;
  int fork_present;
  uint32_t fork_tick;
  const char* fork_partition;
  uint32_t fork_local, fork_peer;
  const char* stall_tag;  // null after an admission; points at stall_buf
  char stall_buf[RB_STALL_TAG_CAP];

  // ---- Tuning and pacing ----
  uint32_t snap_interval;
  int32_t prediction;   // P, whose address the scheduler binding carries
  int32_t inject_seat;  // -1 none
  uint32_t fork_cap;    // 0 = none
  uint32_t tip_extends;
  // The latest extension of the running episode was ours: its BEGIN words,
  // re-sent while a seat's part of the extended span is missing.
  uint8_t ext_local;
  uint32_t ext_tick;
  int32_t ext_slot;
  uint32_t verify_entered_ms;  // 0 = unset
  uint32_t post_sent_ms;
  uint32_t posts_resent;
  uint32_t begin_sent_ms;
  uint32_t probe_ms;
  int probe_ran;
  uint8_t answered_mask;
  uint32_t begins_resent;
  uint32_t seen_begins[RB_SEEN_BEGINS];
  uint32_t seen_count;
  RbNack nacks[RB_NACKS];
  uint32_t nack_count;
  uint32_t rtt_ms;

  // ---- Identity and mod set (identity words and mod-set survive start) ----
  uint32_t build_word, content_word;
  uint32_t peer_build[RB_SEATS], peer_content[RB_SEATS];
  uint8_t identity_mask;
  const char* modset_text;
  VornRbModsetFn modset_check, modset_adopt;
  int modset_agreed;
  uint8_t modset_confirmed;
  int modset_accepted;
  int modset_sent;
  uint32_t modset_wait_ms;
  int modset_waiting;
  int identity_sent;
  int identity_resend;
  uint32_t identity_sent_ms;

  // ---- Chain and boot ----
  uint32_t advisory_tick[RB_SEATS];
  uint8_t advisory_logged;  // seat bits: advisory_tick holds a logged tick
  uint32_t watch_tick[RB_SEATS];
  uint32_t watch_ms[RB_SEATS];  // 0 = not watching
  uint32_t boot_digest;
  uint32_t peer_boot[RB_SEATS];
  uint32_t boot_wait_ms;
  int boot_waiting;
  int boot_captured;
  uint8_t boot_mask;
  int boot_verified;
  int boot_wait_logged;
  int boot_asked;          // a frame-commit request for tick 0 went out (boot_ask_ms: when)
  uint32_t boot_ask_ms;
  const char* refusal;  // null while not refused

  // ---- Corrections ----
  uint32_t lockstep_until;  // 0 = none
  uint32_t owed_tick[RB_OWED];
  int8_t owed_seat[RB_OWED];  // -1 none (also lost or applied)
  uint32_t retry_cooldown;
  uint32_t retry_ms;  // the last retry opened at the edge of the snapshot reach

  // ---- Replay bookkeeping ----
  int baseline_loaded;
  uint32_t saved_tip;
  int32_t replay_missing_seat;  // -1 none, -2 run_tick failed
  uint32_t replay_missing_tick;

  // ---- Holds and test knobs ----
  int hold;
  uint32_t hold_tick;
  int hold_logged;
  uint32_t lockstep_ticks;
  int lockstep_pinned;
  char lockstep_var[RB_VAR_NAME];
  int32_t force_fork;
  uint32_t force_fork_count;
  int32_t force_mispredict;
  uint32_t force_mispredict_count;
  int force_boot_fork;
  int force_mod_mismatch;
  char force_modset[RB_FORCE_MODSET_CAP];
  int allow_boot_fork;
  char allow_boot_fork_var[RB_VAR_NAME];
  int allow_mod_mismatch;
  char allow_mod_mismatch_var[RB_VAR_NAME];
  uint32_t tip_runway;

  // ---- Episode statistics and early buffers ----
  uint32_t draw_tick[RB_SEATS];  // sim tick + 1 of the seat's last injected-misprediction draw
  uint32_t opened_initiator, opened_follower;
  uint32_t tiphold_start;
  const char* stage_end_msg;
  uint8_t early_post_mask;
  uint32_t early_post_epoch[RB_SEATS], early_post_target[RB_SEATS], early_post_digest[RB_SEATS];
  uint8_t early_baseline_mask;
  uint32_t early_baseline_epoch[RB_SEATS], early_baseline_load[RB_SEATS], early_baseline_digest[RB_SEATS][4];
  uint32_t begin_gen[RB_SEATS];  // highest BEGIN generation seen per seat

  // ---- The last episode this machine committed (answers for late peers) ----
  int last_commit_valid;
  uint32_t last_commit_epoch, last_commit_target, last_commit_post;
  // ---- Episodes ended without a commit (answers for late peers) ----
  RbEnded ended[RB_ENDED];
  uint32_t ended_count;

  // ---- Divergence ----
  uint32_t fork_streak;     // baseline or POST forks since the last commit
  uint32_t fork_streak_tick;  // the tick of the first of them
  int diverged;             // the peers differ and no episode can mend it
  uint32_t diverged_tick;
  const char* diverged_why;
  uint32_t diverged_sent_ms;  // the last notice to the peers (0 = none yet)

  // ---- Observer catch-up ----
  VornRbCatchupOps catchup_ops;  // survives start
  int catchup_want;            // host: an observer asked (catchup_slot)
  int32_t catchup_slot;
  uint32_t catchup_sent_ms;    // host: when the last state went out (0 = never)
  uint32_t catchup_ask_ms;     // observer: the last request (0 = never)
  int catchup_asking;          // observer: behind, and said so in the log
  uint32_t catchup_count;
  uint32_t obs_wait_tick, obs_wait_ms;  // observer: the tick it waits on, since when

  // ---- Deferred follow ----
  int deferred;
  uint32_t def_epoch, def_mismatch, def_load, def_target;
  int32_t def_slot;
  uint8_t def_flag;
  uint32_t def_since_ms;
  uint32_t follows_waited, follows_at_tip, observer_ignored;

  // ---- Early SEAL_ROWS ----
  RbEarlySeal early_seals[RB_EARLY_SEALS];
  uint32_t early_seal_count;

  // ---- Replay digests ----
  uint32_t replay_digest[RB_REPLAY_DIGESTS];
  uint64_t replay_mask;

  // ---- Quiesce ----
  uint32_t quiesce;
  uint32_t quiesce_req_ms, quiesce_req_tick;
  const char* quiesce_reason;
  uint32_t quiesce_sent_ms;  // 0 = never sent
  uint32_t quiesce_all_ms;   // 0 = not every marker in yet
  uint8_t quiesce_markers, quiesce_acks;
  uint32_t quiesce_drained;

  int rollback_active;     // the scheduler binding carries its address
  uint32_t sched_slot;     // the local slot as the scheduler sees it (after the local-slot rule)
};

// ---- Shared helpers (vorn_rb_driver.cpp) ----
VornSession* rb_session(const VornRbDriver* d);
uint32_t rb_now(const VornRbDriver* d);
uint32_t rb_slot_count(const VornRbDriver* d);
uint32_t rb_local_slot(const VornRbDriver* d);  // a seat, the slot count (observer), or 0
bool rb_is_observer(const VornRbDriver* d);
int32_t rb_delay(const VornRbDriver* d);         // D: 2 without a pointer, negative reads 0
uint32_t rb_expect_mask(const VornRbDriver* d);
int rb_bit_slot(uint32_t mask);                  // lowest set bit, -1 for none
int rb_peer_count(const VornRbDriver* d);
const char* rb_stage_name(uint32_t stage);
bool rb_snap_due(const VornRbDriver* d, uint32_t tick);  // the snapshot interval rule
void rb_log(const VornRbDriver* d, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void rb_log_raw(const VornRbDriver* d, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void rb_set_stall(VornRbDriver* d, const char* tag);  // copies; null clears
// Decodes a wire record of a seat into a frame for tick: pre-filled, decoded,
// tick forced, not invented, valid, then sanitized.
void rb_decode(VornRbDriver* d, int slot, const VornInputRecord* record, uint32_t tick, VornInputFrame* out);
void rb_sanitize(VornRbDriver* d, int slot, VornInputFrame* f);
void rb_begin_quiesce(VornRbDriver* d);  // the draining that a request or a peer's marker starts
// The peers differ from `tick` on and no episode can mend it: stops live
// admission for good (until the host starts the driver again), ends a running
// episode, logs it once and tells the peers. `why` is a static text.
void rb_report_diverged(VornRbDriver* d, uint32_t tick, const char* why);
// While diverged: the notice to the peers again, every 250 ms.
void rb_diverged_notice(VornRbDriver* d);

// Owed corrections.
void rb_owe(VornRbDriver* d, uint32_t tick, int seat);
bool rb_owed_at(const VornRbDriver* d, uint32_t tick, int* out_seat);
void rb_owed_done(VornRbDriver* d, uint32_t tick);
// The oldest owed correction among the last min(sim, 128) ticks.
bool rb_owed_oldest(const VornRbDriver* d, uint32_t* out_tick, int* out_seat);
uint32_t rb_owed_count(const VornRbDriver* d);

// Core callbacks.
int rb_vt_save_state(void* user, uint32_t tick);
int rb_vt_load_state(void* user, uint32_t tick);
uint32_t rb_vt_state_digest(void* user, uint32_t tick, uint32_t part);
bool rb_vt_hash_confirm_through(void* user, uint32_t tick);
bool rb_vt_get_input_row(void* user, int slot, uint32_t tick, VornInputFrame* out);

// ---- Per-frame admission (vorn_rb_admit.cpp) ----
// The remote pass of the late-input check over the ticks below `below` (and
// below the sim tick): promotes the received input over every prediction it
// finds, and stops at the first prediction that proved wrong, giving its tick,
// seat and both frames.
bool rb_find_late_mispredict(VornRbDriver* d, VornSession* session, uint32_t below, uint32_t* out_tick, int* out_seat,
                             VornInputFrame* out_predicted, VornInputFrame* out_actual);

// True while live admission must wait for the oldest owed correction: one more
// live tick would carry it out of the snapshot ring's reach or past the seal
// mask, so that no episode could replay it any more.
bool rb_owed_edge(VornRbDriver* d);

// ---- Observer catch-up (vorn_rb_catchup.cpp) ----
// Host: an observer's request (kind 10) from `slot`.
void rb_catchup_requested(VornRbDriver* d, int slot);
// Each poll: the host sends its state when asked and able; an observer
// resumes from one that arrived (true: it did now) or asks for one.
void rb_catchup_serve(VornRbDriver* d);
bool rb_catchup_observer(VornRbDriver* d);

// ---- Control messages (vorn_rb_wire.cpp) ----
int rb_attr_seat(const VornRbDriver* d);  // the seat the last taken message is attributed to, -1 none
bool rb_pending_begin_ok(const VornRbDriver* d, uint32_t epoch);
bool rb_episode_running(const VornRbDriver* d, uint32_t epoch);  // not idle and this epoch
void rb_drain_wire(VornRbDriver* d);
// Remembers a BEGIN to follow later; the per-frame poll resumes or refuses it.
void rb_defer_follow(VornRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int slot,
                     uint8_t flag);
void rb_send_identity(VornRbDriver* d);
void rb_quiesce_pump(VornRbDriver* d, bool peers_present);
void rb_quiesce_send(VornRbDriver* d);
void rb_check_chain_fork(VornRbDriver* d);

// ---- Frame finish and gates (vorn_rb_finish.cpp) ----
void rb_hc_note_local(VornRbDriver* d, uint32_t tick, uint32_t digest);
void rb_stats_slowest_tip(const VornRbDriver* d, VornSession* s, VornSessionStats* stats);
void rb_stats_seat_tip(const VornRbDriver* d, VornSession* s, int seat, VornSessionStats* stats);
uint32_t rb_gate_now_ms(void* user);
uint32_t rb_gate_rtt_ms(void* user);
bool rb_gate_episode_active(void* user);
bool rb_gate_tip_holding(void* user);
bool rb_gate_lockstep_no_invent(void* user);
const char* rb_gate_lockstep_tag(void* user);
bool rb_gate_pre_admit_hold(void* user, uint32_t sim_tick, uint32_t wire_tick, const char** out_tag);
uint32_t rb_gate_episode_count(void* user);
uint64_t rb_gate_replay_ticks(void* user);

// ---- Episodes: opening, abort, tip extension, phases and replay ----
// initiator: mismatch and slot given, load/target/epoch/flag 0. Follower: the BEGIN's values.
int rb_begin_episode(VornRbDriver* d, uint32_t mismatch, int slot, int initiator, uint32_t load, uint32_t target,
                     uint32_t epoch, uint8_t flag);
// The newest snapshot tick at or below tick (and below the fork cap); false when none reaches.
bool rb_snap_floor(VornRbDriver* d, uint32_t tick, uint32_t* out_tick);
// True when our own seat has an input row for every tick first..last (always
// for an observer); otherwise the first tick without one is written out.
bool rb_local_rows_cover(VornRbDriver* d, uint32_t first, uint32_t last, uint32_t* out_missing);
void rb_send_local_seal_rows(VornRbDriver* d);  // our sealed rows of the span, in chunks of 24
void rb_early_seal_take(VornRbDriver* d);       // applies held SEAL_ROWS of the current epoch
void rb_episode_abort(VornRbDriver* d, uint32_t abort_class, const char* reason);
void rb_episode_clear(VornRbDriver* d);
void rb_stage_set(VornRbDriver* d, uint32_t stage);
bool rb_tip_extend(VornRbDriver* d, uint32_t tick, int slot, bool local);
void rb_nack_begin(VornRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t frontier, int slot);
void rb_send_nack(VornRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, int slot);
// The interval of every re-send of an episode's messages: half the round
// trip, at least 50 ms.
uint32_t rb_resend_interval(const VornRbDriver* d);
// Sends ABORT of the running episode (our sim tick, its corrected slot) and
// keeps it among the episodes ended without a commit.
void rb_send_abort(VornRbDriver* d, uint32_t abort_class);
// A peer's message for an episode we ended without a commit: it is told
// again that the episode is over (at most once per resend interval). True
// when the epoch was one of those.
bool rb_answer_ended(VornRbDriver* d, uint32_t epoch);
void rb_baseline_try_compare(VornRbDriver* d);
// Counts a fork at `tick` (after its abort); a run of them reports divergence.
void rb_note_fork(VornRbDriver* d, uint32_t tick);
// Our BEGIN (or our tip extension) and our rows again, now.
void rb_begin_send_again(VornRbDriver* d);
void rb_refuse(VornRbDriver* d, const char* reason);
// Lockstep for LOCKSTEP_TICKS after a fork, unless a longer one is pending.
void rb_lockstep_after_fork(VornRbDriver* d, const char* why);
// Aborts (class 1) a replay that stopped: a missing sealed row or a failed run_tick.
void rb_replay_missing_abort(VornRbDriver* d);
// One step of the running episode in "sealing", "verifying" or "tiphold".
void rb_episode_step(VornRbDriver* d);
// One tick of an incremental replay: 2 when published, 0 otherwise.
int rb_replay_step(VornRbDriver* d);
int rb_advance_sim(void* user, uint32_t tick);  // also the core's advance-sim callback
void rb_replay_finish(VornRbDriver* d);
void rb_enter_verify(VornRbDriver* d);
