// The rollback driver. Once per host frame it decides whether the next
// simulation tick may run and with which inputs, predicts remote inputs that
// have not arrived, notices predictions that proved wrong and then runs an
// episode with its peers: every peer seals the same inputs for a span of
// ticks, loads the snapshot at the span's first tick, re-runs the span and
// compares digests of the machine state.
//
// The driver knows nothing of the machine it drives: it reaches it only
// through the host table VornRbHostOps, the network only through the session
// (the variable named by the configuration), and keeps its episode bookkeeping
// in the episode core, its inputs in the input history, per-tick digests in
// eight hash windows and its pacing in its own input scheduler instance.
//
// Game loop thread only; nothing is locked. Every function takes a possibly
// null driver and then answers 0, false or null.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "net/transport/vorn_input_frame.h"
#include "net/transport/vorn_session.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornRbDriver VornRbDriver;

// The driver's stage; names as printed: "idle", "sealing", "replaying",
// "verifying", "tiphold" (anything else "?").
typedef enum VornRbStage {
  VORN_RB_STAGE_IDLE = 0,
  VORN_RB_STAGE_SEALING = 1,
  VORN_RB_STAGE_REPLAYING = 2,
  VORN_RB_STAGE_VERIFYING = 3,
  VORN_RB_STAGE_TIPHOLD = 4,
} VornRbStage;

// Quiesce states of vorn_rb_driver_quiesce_state.
enum {
  VORN_RB_QUIESCE_NONE = 0,
  VORN_RB_QUIESCE_DRAINING = 1,  // no new episode or local tip extension opens; open ones finish
  VORN_RB_QUIESCE_DONE = 2,      // drained cleanly
  VORN_RB_QUIESCE_TIMED_OUT = 3,
};

// Copied whole by start. Pointers are read on every use; text pointers must
// stay valid while the driver runs.
typedef struct VornRbDriverConfig {
  VornSession** session;           // required; the variable may hold null ("no session")
  const uint32_t* local_slot;      // null = 0; 0..slot count-1 a seat, = slot count an observer, else 0
  const int32_t* slot_count;       // null = 2; clamped to 1..8
  int32_t* input_delay;            // D; null = 2 where a number is needed, negative = 0 (the scheduler writes it)
  const int32_t* prediction;       // P; a value above 1 becomes the PREDICTION default
  int32_t strict_delay_floor;      // handed to the scheduler binding
  uint32_t expected_peer_mask;     // bit s: seat s takes part; 0 = every seat
  int32_t incremental_replay;      // 1: one replayed tick per host iteration; 0: inline through run_tick
  const char* part_names[3];       // names of digest words 1..3; null = "part0".."part2"
  uint32_t snap_depth;             // the host's snapshot ring depth (reported only)
  const char* log_tag;             // null = "vorn_rb"
  const char* env_prefix;          // tuning read as <prefix>_NAME before VORN_RB_NAME; null/empty skips it
  uint32_t forced_mispredict_mask; // low 16 bits XORed into an injected misprediction; 0 = 0x0040
} VornRbDriverConfig;

// The host's side; every operation gets the user word first. Copied whole by
// start. Required unless marked optional (run_tick only for inline replay).
typedef struct VornRbHostOps {
  void* user;
  int (*snap_save)(void* user, uint32_t tick);  // the live machine as the state at the start of tick
  int (*snap_load)(void* user, uint32_t tick);
  int (*snap_has)(void* user, uint32_t tick);
  int (*snap_oldest)(void* user, uint32_t* out_tick);
  void (*snap_drop_after)(void* user, uint32_t tick);
  // The rows to run for tick: one frame per seat in seat order; replay 1 while re-simulating.
  void (*publish)(void* user, uint32_t tick, const VornInputFrame* rows, uint32_t count, int replay);
  int (*run_tick)(void* user, uint32_t tick);  // runs one frame with the rows last published
  void (*resim_begin)(void* user);
  void (*resim_end)(void* user);
  uint32_t (*digest_master)(void* user);
  void (*digest_parts)(void* user, uint32_t out[4]);  // master, then three part digests
  void (*decode_sample)(void* user, int slot, const VornInputRecord* record, VornInputFrame* out);
  void (*sanitize)(void* user, int slot, VornInputFrame* frame);  // optional
  void (*neutral_row)(void* user, int slot, VornInputFrame* out);
  void (*admit_sample)(void* user, int slot, uint32_t tick, const VornInputRecord* record);  // optional
  void (*boot_digest_noted)(void* user, uint32_t tick, const uint32_t* digest);             // optional
  void (*request_return_to_lobby)(void* user);
  void (*log)(void* user, const char* line);  // optional; each line ends with a newline; null = stderr
  uint32_t (*now_ms)(void* user);             // monotonic milliseconds
} VornRbHostOps;

// For an observer that has fallen more than a ring behind (see
// vorn_rb_driver_catchup_count): on the host, its snapshot of `tick` as bytes
// (returns the size it needs, 0 when it has none; writes nothing unless cap
// holds it all); on the observer, the live machine replaced by such bytes (1
// when loaded). Without them the host sends no state and the observer resumes
// from none. Set with vorn_rb_driver_set_catchup_ops; kept across starts.
typedef struct VornRbCatchupOps {
  void* user;
  size_t (*snap_export)(void* user, uint32_t tick, void* out, size_t cap);
  int (*state_import)(void* user, const void* data, size_t size);
} VornRbCatchupOps;

// The mod-set agreement callbacks: (host's set text, message buffer, its
// capacity) → 0 when the sets agree (check) or the host's set was adopted.
typedef int (*VornRbModsetFn)(const char* host_set, char* message, unsigned capacity);

// Lifecycle.
VornRbDriver* vorn_rb_driver_create(void);
void vorn_rb_driver_destroy(VornRbDriver* d);
void vorn_rb_driver_shutdown(VornRbDriver* d);
// Both survive start; the text is kept by pointer.
void vorn_rb_driver_set_identity(VornRbDriver* d, uint32_t build_word, uint32_t content_word);
void vorn_rb_driver_set_modset(VornRbDriver* d, const char* text, VornRbModsetFn check, VornRbModsetFn adopt);
void vorn_rb_driver_set_catchup_ops(VornRbDriver* d, const VornRbCatchupOps* ops);  // null clears
int vorn_rb_driver_start(VornRbDriver* d, const VornRbDriverConfig* config, const VornRbHostOps* host);
void vorn_rb_driver_request_quiesce(VornRbDriver* d);
int vorn_rb_driver_quiesce_state(const VornRbDriver* d);

// Per frame: 1 a live tick was published, 2 one replayed tick was published,
// 0 nothing to run (see the stall tag). After 1 or 2 the host runs the frame
// and then calls finish_frame.
int vorn_rb_driver_poll_admit(VornRbDriver* d);
void vorn_rb_driver_finish_frame(VornRbDriver* d);

// Queries.
uint32_t vorn_rb_driver_sim_tick(const VornRbDriver* d);
uint32_t vorn_rb_driver_episode_count(const VornRbDriver* d);
uint32_t vorn_rb_driver_invent_count(const VornRbDriver* d);
uint32_t vorn_rb_driver_promote_count(const VornRbDriver* d);
uint64_t vorn_rb_driver_resim_ticks(const VornRbDriver* d);
uint32_t vorn_rb_driver_desync_count(const VornRbDriver* d);
uint32_t vorn_rb_driver_rtt_estimate_ms(const VornRbDriver* d);
uint32_t vorn_rb_driver_confirmed_through(const VornRbDriver* d);
uint32_t vorn_rb_driver_confirmed_remaining(const VornRbDriver* d);
int vorn_rb_driver_episode_active(const VornRbDriver* d);
int vorn_rb_driver_in_resim(const VornRbDriver* d);
const char* vorn_rb_driver_stall_tag(const VornRbDriver* d);
const char* vorn_rb_driver_refusal(const VornRbDriver* d);
int vorn_rb_driver_last_fork(const VornRbDriver* d, uint32_t* out_tick, const char** out_partition);

// The peers diverged: 1 once the driver has found that the machines differ
// from a tick on and that no episode can mend it, with that tick and a short
// reason (out pointers may be null). It says so once in its log ("RB peers
// DIVERGED at tick=%u — ..."), tells its peers (which then report it too),
// ends any open episode and admits no further tick: the stall tag is
// "diverged". Reported when a correction is lost (no snapshot reaches it, its
// replay would exceed the seal mask, or it aged out of the input history), when
// three episodes in a row fork (at the baseline or the POST) without a commit
// between them, with one peer when a tick's digests differ, no episode can
// replay it any more and no tick both sides reported since agrees, and when a
// peer reports it. The host acts on it: it
// resynchronises the machines from one state (a state transfer and a hard
// resynchronisation of the session) and starts the driver again, which clears
// the report; or it ends the match.
int vorn_rb_driver_peers_diverged(const VornRbDriver* d, uint32_t* out_tick, const char** out_reason);

// Observer catch-up. An observer that runs a ring or more behind the players,
// or has waited a second for an input nobody will send it again, asks the host
// for its state (RB_SYNC kind 10, every 500 ms while it is behind). The host's
// driver answers by itself when it can vouch for a state (no episode, no owed
// correction): the snapshot of the tick after the one both seats' digests
// agree through, with every seat's inputs from there, as a state transfer of
// op 7 to that observer alone, play going on meanwhile. The observer's driver
// takes it (the host glue leaves op 7 alone), loads it and runs on from that
// tick. The count: catch-ups sent (host) or resumed from (observer).
uint32_t vorn_rb_driver_catchup_count(const VornRbDriver* d);
int vorn_rb_driver_fork_digests(const VornRbDriver* d, uint32_t* out_local, uint32_t* out_peer);

// Holds: live admission stops once the sim tick reaches the hold tick.
void vorn_rb_driver_set_hold(VornRbDriver* d, uint32_t tick);
void vorn_rb_driver_clear_hold(VornRbDriver* d);
int vorn_rb_driver_hold_settled(const VornRbDriver* d);

// One line of state for diagnostics, cut to the buffer.
void vorn_rb_driver_debug_state(const VornRbDriver* d, char* buffer, size_t size);

#ifdef __cplusplus
}
static_assert(sizeof(VornRbHostOps) == 20 * sizeof(void*), "VornRbHostOps is 20 words");
#endif
