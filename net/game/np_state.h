// The netplay glue's one state record and its companion globals, shared by the
// glue's own files (match start and shutdown, the frame barrier, the shared
// menu, diagnostics) and by tests. The program reaches the glue only through
// net/game/netplay_services.h.
//
// Main thread only; nothing is locked.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/game/netplay_services.h"
#include "net/transport/vorn_session.h"

#ifdef __cplusplus
extern "C" {
#endif

// A stretch without a pump this long counts as this process starved.
#define SNES_NP_STARVED_MS 100u
#define SNES_NP_STARVED_SPANS 32u

// Bits of SnesNetplayState.log_flags: the matching "logged" time is valid.
enum {
  SNES_NP_LOGGED_PUMP_GAP = 1u << 0,
  SNES_NP_LOGGED_PUMP_DURATION = 1u << 1,
  SNES_NP_LOGGED_SLOW_OP = 1u << 2,
};

// Fields in the order the glue's parts rely on; zero means "no match".
typedef struct SnesNetplayState {
  // ---- Session and input staging ----
  VornSession* session;  // owned: created by the match start, destroyed by its shutdown
  uint16_t staged_pad;   // the local 12-bit pad word for the next sample
  int32_t staged;        // staged_pad holds a value
  int32_t active;        // a match was started
  int32_t slot_count;
  int32_t local_slot;    // 0 hosts; an observer holds slot_count
  int32_t spectator;
  int32_t input_player;  // 1 when the launcher assigned pad 2, else 0
  int32_t admitted;      // delay-sync: the current tick was admitted and not yet finished
  int32_t staged_tick_valid;
  uint32_t staged_tick;  // delay-sync: the session tick staged_pad belongs to
  uint16_t published_pads[8];
  uint8_t host_sync_bytes[2];  // slot 0's two game bytes of its last published record
  int32_t host_sync_valid;
  int32_t ice;
  int32_t ice_hub;
  int32_t guest_save_root;  // this guest switched the save root to "saves/netplay"

  // ---- Battery-save sync ----
  int32_t sram_sync_started;
  int32_t sram_synced;
  int32_t sram_sending;

  // ---- Shared menu and state sync ----
  int32_t menu_state;  // 0..9
  uint32_t menu_serial;
  uint32_t menu_step_ms;
  uint32_t hold_tick;
  int32_t hold_valid;
  int32_t menu_changed;
  int32_t menu_resynced;
  int32_t ctl_op;
  uint32_t ctl_arg;
  uint32_t ctl_counter;
  uint32_t last_ctl_code;
  int32_t cursor_wanted;
  int32_t cursor_sent;
  int32_t menu_request;
  int32_t request_slot;
  uint8_t* pause_blob;  // owned
  uint64_t pause_blob_size;
  uint32_t pause_hash;
  int32_t load_state;  // 0..3
  int32_t load_slot;
  int32_t load_applied;
  uint32_t load_cooldown_until;

  // ---- ICE settings kept for the match ----
  char stun_host[128];
  char turn_host[128];
  char turn_user[192];
  char turn_credential[128];
  char ice_bind[16];
  int32_t turn_configured;

  // ---- Match description ----
  char match_kind[24];  // "hosted_lobby" or "direct_ip"
  char lobby_url[256];
  char lobby_id[64];
  char bind_text[64];
  char peer_text[64];
  int32_t input_delay;
  int32_t prediction;
  int32_t force_input_relay;
  uint32_t session_id;
  int32_t is_host;
  int32_t stun_port;
  int32_t turn_port;
  uint32_t match_count;  // every successful start adds one
  uint32_t frames_finished;

  // ---- Pump and slow-operation diagnostics (milliseconds) ----
  uint64_t session_start_ms;
  uint64_t pump_start_ms;
  uint64_t pump_end_ms;
  uint64_t pump_gap_ms;
  uint64_t pump_gap_max_ms;
  uint64_t last_slow_pump_gap_ms;
  uint64_t pump_duration_ms;
  uint64_t pump_duration_max_ms;
  uint64_t slow_op_ms;
  uint64_t slow_op_max_ms;
  uint64_t gap_logged_ms;
  uint64_t duration_logged_ms;
  uint64_t slow_op_logged_ms;
  uint32_t log_flags;  // SNES_NP_LOGGED_*
  int32_t pumped;      // a pump has ended before
  // The latest stretches in which this process did not run the match (a gap
  // between two pumps, or one pump, of SNES_NP_STARVED_MS or more): a peer's
  // silence over them is not held against it. A ring, oldest overwritten.
  uint64_t starved_from_ms[SNES_NP_STARVED_SPANS];
  uint64_t starved_to_ms[SNES_NP_STARVED_SPANS];
  uint32_t starved_count;
  int32_t disconnect_logged;
  char slow_op_name[48];
  char slow_op_max_name[48];
} SnesNetplayState;

extern SnesNetplayState g_np;
extern uint8_t g_np_rollback;                // 1 while the rollback driver carries the match
extern int32_t g_return_to_lobby;            // latch
extern uint32_t g_connect_wait_started_ms;   // SDL ticks; 0 = not waiting
extern SnesSyncCaptureFn g_capture_sync_bytes;
extern SnesSyncApplyFn g_apply_sync_bytes;

// The glue's clocks. np_mono_ms: monotonic milliseconds from the high-resolution
// counter. np_ticks_ms: the millisecond tick count the shared menu and the
// connect wait measure with. np_driver_ms: the rollback driver's clock. All
// answer the override while one is set (tests).
uint64_t np_mono_ms(void);
uint32_t np_ticks_ms(void);
uint32_t np_driver_ms(void);
void np_clock_override(uint64_t (*now_ms)(void));

// The local-slow line: kind "operation", "pump_gap" or "pump_duration".
void np_log_local_slow(const char* kind, const char* operation, uint64_t elapsed_ms);

// ---- Match start, shutdown and the frame barrier's helpers ----

// The state transfer that carries the host's machine to every guest when the
// peers' machines were found to differ (op 3 is no menu or load op).
enum { SNES_NP_RESYNC_OP = 3, SNES_NP_RESYNC_TAG = 0x52 };

// The starvation record of the delay-sync barrier.
typedef struct SnesStarvation {
  int32_t latched;
  int32_t fail_streak;   // consecutive failed admissions while not latched
  int32_t exit_streak;   // consecutive calls with enough runway while latched
  int32_t burst;         // recovery-burst frames offered once
  int32_t burst_active;
  int32_t latch_logged;
  int32_t just_cleared;  // the latch was left; the next admission reports it
} SnesStarvation;
extern SnesStarvation g_starv;

// The session hooks of a match and the rollback binding's callbacks.
void host_sample_local(uint32_t tick, VornInputRecord* out, void* user);
void host_publish(uint32_t tick, const VornInputRecord* rows, uint8_t count, void* user);
void np_rb_publish(uint32_t tick, const uint16_t* pads, int count);
void np_rb_apply_sync(const uint8_t* sync_bytes);
// Binds and starts the rollback driver; on failure the match runs delay-sync.
void np_rollback_try_start(void);

// The session pump with its timing diagnostics, the lobby's signals and the
// state-transfer steps.
void np_pump_session(void);
// Step five of the pump: probes, completed transfers, the battery-save sync,
// the shared menu and the resynchronisation after a divergence.
void np_state_sync_steps(void);
// The host's battery save goes to every guest before they are admitted.
void np_host_sram_sync_start(void);
void np_apply_sram_blob(const uint8_t* data, size_t size);

// Resynchronisation after the peers diverged (rollback only): the host sends
// its machine, every guest loads it, both restart the driver on it.
void np_resync_step(void);
// A completed resync transfer (the caller took it; this finishes it).
void np_resync_take(int slot, const uint8_t* data, size_t size);
// 1 while a resync holds admission; 1 once it failed (the match must end).
int np_resync_holds(void);
int np_resync_failed(uint32_t* tick);
void np_resync_reset(void);
// The resyncs of this match and what the driver counted before each restart.
void np_resync_counts(uint32_t* resyncs, uint32_t* episodes, uint64_t* resim_ticks, uint32_t* desyncs);

// The peer counts as gone: the session's answer, and also a peer never heard
// while the session never left its connecting state, after the same budget
// the session gives a never-heard peer in its other states.
int np_peer_gone(uint32_t timeout_ms);
// Notes a stretch [from, to] (np_mono_ms) in which this process ran no pump.
void np_note_starved(uint64_t from_ms, uint64_t to_ms);

// ---- The shared menu's and the diagnostics log's steps (net/game/np_sync.h
// has the rest of them), called from the pump ----
// Guests' answers to the host's state probes, and the host's load-sync and
// shared-menu steps.
void np_guest_probe_steps(void);
void np_host_menu_steps(void);
// A completed transfer of the menu's and the load sync's ops (0, 1, 4 to 6,
// 8 and above): taken by the caller, finished here.
void np_menu_take_transfer(int slot, uint8_t op, uint8_t tag, const uint8_t* data, size_t size);
// The diagnostics log: one tick; closing it and clearing its state.
void snes_netplay_diag_tick(void);
void snes_netplay_diag_reset(void);

#ifdef __cplusplus
}
#endif
