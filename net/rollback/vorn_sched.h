// The input scheduler. For every tick the rollback driver wants to admit it
// decides whether to admit now, to stall a few milliseconds, or to invent
// (predict) a missing remote input; and it keeps the input delay D and the
// local pace matched to the peers. Four mechanisms:
//  - delay mode: which remote wire tick a simulation tick consumes;
//  - timesync: a machine that keeps running ahead of its peers accumulates a
//    small time debt and pays it back by stalling admits (at most 6 ms each);
//  - invention policy on a remote miss: wait a short measured grace, refuse
//    while the prediction cap or a cushion rebuild forbids it, else invent;
//  - delay provisioning: the host raises or lowers D from measured arrival
//    misses and lateness (auto delay), and bumps it when the prediction cap
//    keeps freezing (adaptive delay).
// Everything else is rate-limited diagnostics on standard error ("rbe: ").
//
// All state lives in a VornSched instance: the binding, the per-session state
// (reset by bind and reset_session) and the decision state that outlives a
// session (auto-delay timers and streak, per-seat grace, miss bookkeeping, log
// timers). Only the RBE_ / ZOR_ switches (read once per process) and the
// once-only log lines are process-wide. Each function comes in two forms: the
// plain name works on the default instance (vorn_sched_default), the _in form
// on the instance given first, which is what a driver calls.
//
// Game loop thread only; nothing is locked.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "net/transport/vorn_session.h"

#ifdef __cplusplus
extern "C" {
#endif

// The scheduler's view of its match, copied whole by bind. Any gate may be
// null and then counts as false (or 0).
typedef struct VornSchedBinding {
  VornSession** session;   // the variable holding the session handle; may hold null
  int32_t* delay;          // input delay D of the match (read and written)
  int32_t* prediction;     // prediction depth P
  uint32_t* local_slot;    // this machine's seat (0 = host)
  intptr_t strict_floor;   // nonzero raises the auto-delay floor from 3 to 6
  int* rollback_active;    // nonzero while rollback is active
  void* user;              // first argument of every gate
  uint32_t (*now_ms)(void* user);
  uint32_t (*rtt_ms)(void* user);  // measured round trip, 0 when not measured
  bool (*episode_active)(void* user);
  bool (*tip_holding)(void* user);
  bool (*lockstep_no_invent)(void* user);    // invention is forbidden
  const char* (*lockstep_tag)(void* user);   // stall tag while invention is forbidden
  bool (*quiet)(void* user);                 // suppresses timesync and delay provisioning
  bool (*desync_hold)(void* user);           // read only when lockstep_tag is null
  bool (*pre_admit_hold)(void* user, uint32_t sim_tick, uint32_t wire_tick, const char** out_tag);
  uint32_t (*episode_count)(void* user);
  uint64_t (*replay_ticks)(void* user);
} VornSchedBinding;

// The session calls the scheduler makes; an instance starts with the real
// session functions. A different table serves a scheduler over another wire.
typedef struct VornSchedSessionOps {
  uint8_t (*committed_delay)(VornSession* s);
  int (*request_delay_change)(VornSession* s, int requested_delay);
  void (*get_stats)(VornSession* s, VornSessionStats* out);
  int (*peek_remote_input)(VornSession* s, int slot, uint32_t tick, VornInputRecord* out);
  int64_t (*remote_arrival_age_ms)(VornSession* s, int slot, uint32_t tick);
} VornSchedSessionOps;

#define VORN_SCHED_TAG_CAP 80  // stall tag: at most 79 characters
#define VORN_SCHED_SEATS 8

typedef struct VornSchedTimer {
  uint32_t set;
  uint32_t ms;
} VornSchedTimer;

// Per-session state: zeroed by bind and reset_session.
typedef struct VornSchedSessionState {
  char admit_stall_tag[VORN_SCHED_TAG_CAP];
  // Remote tip tracking.
  uint32_t tip_seen, tip_have_advance, tip_last_highest, tip_last_advance_ms, tip_arrival_ema_ms;
  // Timesync.
  uint32_t ts_tick_ema_ms, ts_debt_ms;
  VornSchedTimer ts_stall_until;
  uint32_t ts_stall_logged;
  uint32_t ts_have_wire, ts_last_wire, ts_last_wire_ms;
  VornSchedTimer ts_off_until;
  uint32_t ts_pegged_streak, ts_ahead_streak, ts_debt_added_ms;
  uint32_t ts_note_late_applied, ts_note_late_suppressed_rb, ts_note_late_suppressed_off;
  uint32_t mispredicts, mispredict_age_max;
  uint64_t mispredict_age_sum;
  int64_t lead_sum;  // phase-control line statistics
  int32_t lead_min, lead_max;
  uint32_t lead_n;
  // Cushion rebuild after an episode boundary.
  uint32_t cushion_rebuild, cushion_rebuild_since_ms;
  VornSchedTimer absurd_catchup_until;
  // Prediction cap.
  uint32_t pcap_frozen, admit_pcap_stalls, admit_pcap_enters;
  VornSchedTimer pcap_last_stall;
  uint32_t pcap_window_open, pcap_window_t0_ms, pcap_freeze_enters_window;
  VornSchedTimer adapt_last_bump;
  // Auto delay samples of the current window.
  uint32_t ad_ticks, ad_miss, ad_miss_pending, ad_miss_t0_ms;
  int64_t ad_lead_sum;
  int32_t ad_lead_min;
  uint64_t ad_late_sum_ms;
  uint32_t ad_late_max_ms, ad_late_n;
  uint32_t ad_have_sim, ad_last_sim;
  uint32_t transit_have, transit_x16;  // one-way transit estimate, sixteenths of a tick
  // Gap-1 handling.
  uint32_t gap1_expire_invent_streak;
  VornSchedTimer gap1_shrink_until;
  // Invention counters.
  uint32_t admit_invent_gap1, admit_invent_gap2, admit_invent_gap3p;
  uint32_t admit_invent_runway_empty, admit_invent_tip_stale, admit_invent_gap1_legacy;
  uint32_t admit_gap1_grace, admit_gap1_case_a, admit_gap1_case_b, admit_cushion_wait;
  uint32_t boot_tip_logged;
  // Scorecard window.
  uint32_t sc_started, sc_window_t0_ms, sc_base_episodes, sc_base_gap1, sc_base_tip_stale;
  uint64_t sc_base_replay;
  int64_t sc_lead_sum;
  int32_t sc_lead_min, sc_lead_max;
  uint32_t sc_lead_n;
  uint64_t sc_slack_sum;
  uint32_t sc_slack_min, sc_slack_max, sc_slack_n, sc_miss_need;
  uint32_t sc_have_sim, sc_last_sim;
  // Cross-platform pacing line: counters at the previous line.
  uint32_t xo_debt_added, xo_gap1, xo_gap2, xo_gap3p, xo_grace, xo_tip_stale, xo_runway, xo_cushion_wait;
} VornSchedSessionState;

typedef struct VornSchedSeatGrace {
  uint32_t have, wire, wire_ms, ema_ms, expired, logged;
} VornSchedSeatGrace;

// Decision and log state that outlives a session (kept across binds).
typedef struct VornSchedProcessState {
  // Log line timers.
  VornSchedTimer log_runway, log_phase, log_admit_stats, log_cross_os, log_cushion, log_wire_hole;
  uint32_t wire_hole_last_wire, wire_hole_last_tip;
  VornSchedTimer invent_printed;
  uint32_t invent_burst;
  // Auto-delay evaluation.
  VornSchedTimer ad_last_eval, ad_last_change;
  uint32_t ad_changed;  // a change has happened
  uint32_t ad_streak;
  int32_t ad_last_target;  // -1: none
  // Per-seat invent grace.
  VornSchedSeatGrace seat[VORN_SCHED_SEATS];
  uint32_t grace_expiry_streak;
  VornSchedTimer grace_off_until;
  // Remote-miss bookkeeping, per wire tick.
  uint32_t miss_have, miss_wire, miss_first_ms;
  uint32_t cushion_wait_have, cushion_wait_wire;
  uint32_t gap1_grace_have, gap1_grace_wire;
} VornSchedProcessState;

typedef struct VornSched {
  VornSchedBinding binding;
  VornSchedSessionOps ops;
  VornSchedSessionState s;
  VornSchedProcessState p;
} VornSched;

// Instances.
VornSched* vorn_sched_default(void);
void vorn_sched_init(VornSched* sc);  // unbound, real session functions
VornSched* vorn_sched_create(void);   // null when memory runs out
void vorn_sched_destroy(VornSched* sc);
void vorn_sched_set_session_ops_in(VornSched* sc, const VornSchedSessionOps* ops);  // null: the real ones

// The delay mode, read once per process: 1 real delay, 0 zero delay.
int vorn_sched_real_delay_enabled(void);

// On the default instance.
void vorn_sched_bind(const VornSchedBinding* binding);
void vorn_sched_reset_session(void);
uint32_t vorn_sched_wire_for_sim(uint32_t sim_tick);
void vorn_sched_sync_delay_from_session(void);
int vorn_sched_pre_admit(uint32_t sim_tick, uint32_t wire_tick, const VornSessionStats* stats);
int vorn_sched_on_remote_miss(int slot, uint32_t sim_tick, uint32_t wire_tick, const VornSessionStats* stats,
                              int prediction, const char** out_reason);
void vorn_sched_post_admit(int log_flag);
void vorn_sched_note_remote_hit(void* user, int slot, const VornSessionStats* stats);
void vorn_sched_note_mispredict(uint32_t age_ticks);
void vorn_sched_note_episode_boundary(void);
void vorn_sched_timesync_on_episode_boundary(void);
void vorn_sched_arm_absurd_invent_catchup(void);
void vorn_sched_set_admit_stall(const char* text);
void vorn_sched_clear_admit_stall(void);
const char* vorn_sched_admit_stall_tag(void);

// On a given instance.
void vorn_sched_bind_in(VornSched* sc, const VornSchedBinding* binding);
void vorn_sched_reset_session_in(VornSched* sc);
uint32_t vorn_sched_wire_for_sim_in(VornSched* sc, uint32_t sim_tick);
void vorn_sched_sync_delay_from_session_in(VornSched* sc);
int vorn_sched_pre_admit_in(VornSched* sc, uint32_t sim_tick, uint32_t wire_tick, const VornSessionStats* stats);
int vorn_sched_on_remote_miss_in(VornSched* sc, int slot, uint32_t sim_tick, uint32_t wire_tick,
                                 const VornSessionStats* stats, int prediction, const char** out_reason);
void vorn_sched_post_admit_in(VornSched* sc, int log_flag);
void vorn_sched_note_remote_hit_in(VornSched* sc, void* user, int slot, const VornSessionStats* stats);
void vorn_sched_note_mispredict_in(VornSched* sc, uint32_t age_ticks);
void vorn_sched_note_episode_boundary_in(VornSched* sc);
void vorn_sched_timesync_on_episode_boundary_in(VornSched* sc);
void vorn_sched_arm_absurd_invent_catchup_in(VornSched* sc);
void vorn_sched_set_admit_stall_in(VornSched* sc, const char* text);
void vorn_sched_clear_admit_stall_in(VornSched* sc);
const char* vorn_sched_admit_stall_tag_in(const VornSched* sc);

#ifdef __cplusplus
}
static_assert(sizeof(VornSchedBinding) == 18 * sizeof(void*), "VornSchedBinding is 18 words");
#endif
