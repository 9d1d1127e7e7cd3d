// What the runtime and the host front end ask of the rollback netplay glue.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "net/lobby/vorn_lobby.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornSession VornSession;

// ---- Questions about the match ----
// Every question answers a neutral value while no match runs.

// 1 while a netplay session runs (rewind and run-ahead are unavailable then).
int snes_netplay_active(void);
// True when a session runs and this peer is its host.
bool snes_netplay_is_host(void);
// 1 once the session reached its running state.
int snes_netplay_is_running(void);
// 1 while the rollback driver carries the match.
int snes_netplay_rollback_active(void);
// Rollback only: the driver finished draining (or gave up), or is draining.
int snes_netplay_quiesced(void);
int snes_netplay_draining(void);
// Rollback only: why the driver refused the match; null when it did not.
const char* snes_netplay_refusal(void);
// 1 when the match runs over ICE and the connection failed.
int snes_netplay_ice_failed(void);
// The local seat (0 hosts; an observer holds the seat count); -1 without a match.
int snes_netplay_local_slot(void);
int snes_netplay_is_spectator(void);
// 1 when the launcher put this peer on pad 2.
int snes_netplay_input_player(void);
// Seats in the match (1..8); 2 without a match.
int snes_netplay_slot_count(void);
uint32_t snes_netplay_sim_tick(void);
uint32_t snes_netplay_frames_finished(void);
// The input delay in force; 2 without a match.
int snes_netplay_input_delay(void);
// The highest remote tick minus the simulation tick.
int snes_netplay_remote_lead(void);
// "none", "ice", "ice_hub", "relay" or "lan".
const char* snes_netplay_transport_name(void);
// 1 when the peer said goodbye or fell silent for the timeout (0 = 1,500 ms).
int snes_netplay_peer_disconnected(uint32_t timeout_ms);
// 1 with the record once the peers' resolved inputs differed.
int snes_netplay_input_desync(uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash);
// 1 when the frame loop must sample the local pad for the next tick.
int snes_netplay_needs_local_sample(void);

// The connect wait: 1 once the session has not been running for the timeout
// (0 = never); the clock starts at the first call and stops once it runs.
void snes_netplay_connect_wait_reset(void);
int snes_netplay_connect_timed_out(uint32_t timeout_ms);

// The game's two bytes that travel with every input record: the capture hook
// fills them for a local record, the apply hook gets the host's (slot 0's).
typedef void (*SnesSyncCaptureFn)(uint8_t* bytes);
typedef void (*SnesSyncApplyFn)(const uint8_t* bytes);
void snes_netplay_set_sync_byte_hooks(SnesSyncCaptureFn capture, SnesSyncApplyFn apply);
// Hands the host's last published bytes to the apply hook.
void snes_netplay_apply_host_sync(void);

// Work that stalled the frame loop for elapsed_ms (a line on stderr from
// 250 ms on, at most one every 5 s).
void snes_netplay_note_slow_operation(const char* name, uint64_t elapsed_ms);
// Once per match: why the peer counts as gone, with the link's statistics.
void snes_netplay_log_peer_disconnect(uint32_t timeout_ms);
// 1 when the rollback determinism probe is armed (CORVANE_RB_PROBE).
int snes_rb_probe_armed(void);
// The determinism probe, called at the end of every frame.
void snes_rb_probe_after_frame(uint32_t input_word);

// The shared save-state menu. Host only: asks the session to pause every peer
// on one common future frame; 1 when the request was sent.
int snes_netplay_menu_open(void);
// True from the request until every peer has resumed.
bool snes_netplay_menu_paused(void);
// True while every peer is paused on the same frame and the menu may be driven.
bool snes_netplay_menu_ready(void);
// Host only, while the shared menu is active: the selected slot, sent to every guest.
void snes_netplay_menu_cursor(int slot);
// Host only, while the menu is ready and nothing else is pending: queue a save
// or load of slot 0-11 on every peer; 1 when queued.
int snes_netplay_menu_save(int slot);
int snes_netplay_menu_load(int slot);
// Host only: queue the resume of every peer; 1 when queued.
int snes_netplay_menu_close(void);
// True while the menu is open and nothing is queued or on its way to the guests.
bool snes_netplay_menu_idle(void);
// Host only, outside the menu: save slot 0-19 here and send the state to every
// guest, or load it on every peer (sent to those that lack it); 0 when no
// session runs, else 1 (a refusal is told on stderr).
int snes_netplay_request_save(int slot);
int snes_netplay_request_load(int slot);

// ---- The match configuration and the frame loop's side of a session ----

// One match's configuration (188 bytes, fields in this order).
typedef struct SnesNetplayConfig {
  int32_t enabled;       // non-zero: a match is to be started
  int32_t slot;          // requested local slot; 0 is the host
  int32_t slots;         // seats in the match (default 2)
  int32_t spectator;
  int32_t relay_slot;
  int32_t input_player;  // -1 none
  int32_t input_delay;   // ticks (default 2)
  int32_t prediction;    // 0 lets the driver choose
  int32_t rollback;      // 1 rollback, 0 delay-sync (default 1)
  uint32_t session_id;   // default 1
  char bind[64];         // default "0.0.0.0:7777"
  char peer[64];         // default "127.0.0.1:7778"
  int32_t transport;     // 0 automatic, 1 ICE, 2 LAN
  int32_t force_turn;
  int32_t force_input_relay;
  int32_t lan_hub;
  int32_t ice_hub;
} SnesNetplayConfig;

// Zeroes the record and sets the defaults (null is ignored).
void snes_netplay_config_defaults(SnesNetplayConfig* config);
// SNES_NETPLAY and the SNES_NET_* variables override the record.
void snes_netplay_apply_env(SnesNetplayConfig* config);
// 0 when a session started, else a non-zero code.
int snes_netplay_start(const SnesNetplayConfig* config);
void snes_netplay_shutdown(void);

// pad 1 | pad 2 << 12 of the current tick, and the marks of a netplay frame.
uint32_t snes_netplay_published_inputs(void);
uint32_t snes_netplay_active_mask(void);
void snes_netplay_finish_frame(void);
// Frames the loop may run to catch up (delay-sync only).
int snes_host_catchup_budget(void);
void snes_netplay_stage_local(uint16_t pad);
// 1 when the next frame may run now.
int snes_netplay_poll_admit(void);

// One step of the session and everything riding on it (signals from the
// lobby, state transfers); nothing without a match.
void snes_netplay_pump(void);
// 1 while a state transfer, a load sync or the shared menu holds the match.
int snes_netplay_state_barrier(void);

// What the frame barrier asks of the loop while it waits.
typedef struct SnesHostBarrierIo {
  uint16_t (*sample_local)(void* user);          // the local 12-bit pad
  void (*poll_quit)(void* user, int* result);    // 0 go on, 2 window closed, other escape
  void* user;
  uint32_t peer_timeout_ms;                      // 0 = 1,500
  uint32_t connect_timeout_ms;                   // 0 = none
  void (*on_connect_timeout)(void* user);
} SnesHostBarrierIo;
// 1 when the next frame may run; writes 0 to *running when it ended the match.
int snes_host_barrier_admit(int from_lobby, int* running, const SnesHostBarrierIo* io);

// Ends the match with a reason; with from_lobby set, asks for the return to the lobby.
void snes_netplay_soft_exit_to_lobby(const char* reason, int from_lobby);
void snes_netplay_request_return_to_lobby(void);
int snes_netplay_return_to_lobby_requested(void);
void snes_netplay_clear_return_to_lobby(void);

// ---- The rollback host binding ----

// What the glue lends the rollback host: the session variable and the match
// numbers (owned by the glue, read on every use), the strict delay floor
// word, and where published pads and the host's sync bytes go.
typedef struct SnesRbBinding {
  VornSession** session;
  int32_t* local_slot;
  int32_t* slot_count;
  int32_t* input_delay;
  int32_t* prediction;
  int32_t strict_delay_floor;  // the glue passes 0
  void (*publish)(uint32_t tick, const uint16_t* pads, int count);
  void (*apply_sync)(const uint8_t* sync_bytes);
} SnesRbBinding;

// The default ring depth, and the bounds SNES_RB_SNAP_DEPTH may choose from.
enum { SNES_RB_SNAP_DEPTH = 40, SNES_RB_SNAP_DEPTH_MIN = 16, SNES_RB_SNAP_DEPTH_MAX = 240 };

void snes_netplay_rb_set_default(int on);
int snes_netplay_rb_enabled(void);
// Copies the binding; null clears it.
void snes_netplay_rb_bind(const SnesRbBinding* binding);
// 1 when the driver runs (a running one is restarted), 0 with a line on stderr.
int snes_netplay_rb_start(void);
void snes_netplay_rb_shutdown(void);
// A function that runs re-simulated and admitted frames instead of RtlRunFrame.
void snes_netplay_rb_set_replay_frame(void (*run_frame)(uint32_t input_word));

// The rollback driver's mod-set agreement and the identity digests exchanged
// with the peer. The text is kept by address and must outlive the match. The
// adopt callback changes the local selection, so it only ever sees the
// host's set; the check answers for everything else.
typedef int (*SnesModSetCheckFn)(const char* host_set, char* message, uint32_t capacity);
void snes_netplay_rb_set_modset(const char* modset, SnesModSetCheckFn check, SnesModSetCheckFn adopt);
void snes_netplay_rb_set_identity(uint32_t build_fingerprint, uint32_t modset_fingerprint);

// Per frame, under rollback.
void snes_netplay_rb_stage_local(uint16_t pad);
// 1 when a live tick was admitted (the loop runs it and finishes the frame).
int snes_netplay_rb_poll_admit(void);
void snes_netplay_rb_finish_frame(void);

// The driver's answers.
uint32_t snes_netplay_rb_sim_tick(void);
int snes_netplay_rb_draining(void);
int snes_netplay_rb_quiesced(void);
void snes_netplay_rb_set_hold(uint32_t tick);
void snes_netplay_rb_clear_hold(void);
int snes_netplay_rb_hold_settled(void);
uint32_t snes_netplay_rb_episode_count(void);
uint32_t snes_netplay_rb_invent_count(void);
uint32_t snes_netplay_rb_promote_count(void);
uint64_t snes_netplay_rb_resim_ticks(void);
uint32_t snes_netplay_rb_desync_count(void);
uint32_t snes_netplay_rb_rtt_estimate_ms(void);
uint32_t snes_netplay_rb_confirmed_through(void);
uint32_t snes_netplay_rb_confirmed_remaining(void);
int snes_netplay_rb_episode_active(void);
const char* snes_netplay_rb_stall_tag(void);
const char* snes_netplay_rb_refusal(void);
int snes_netplay_rb_last_fork(uint32_t* tick, const char** partition);
int snes_netplay_rb_fork_digests(uint32_t* local_digest, uint32_t* peer_digest);
// 1 with the first tick they differ from once the driver found that the
// machines differ and no episode can mend it; a restart of the driver clears it.
int snes_netplay_rb_peers_diverged(uint32_t* tick);

// ---- The host integration: SDL for a game session, the lobby bridge ----

// 0 when SDL's video, audio and gamepad subsystems run (started now if needed).
int snes_host_ensure_sdl(void);
// The registered game's session-reset hook, when it has one.
void snes_host_session_reset(void);

// A room's match capabilities in the game's layout.
typedef struct SnesMatchCaps {
  int32_t valid;
  int32_t widescreen;
  int32_t widescreen_hud;
  int32_t ignore_aspect;
  int32_t input_delay;
  int32_t ws_extra;
  int32_t force_turn;
  int32_t force_input_relay;
  int32_t rollback;
  int32_t input_prediction;
  int32_t mod_count;
  uint8_t mod_rows[16 * 576];
  char mod_set[512];
  char mod_cosmetic_allow[512];
} SnesMatchCaps;

// An automatch ruleset the lobby lists.
typedef struct SnesAutomatchRuleset {
  char id[48];
  char label[64];
  char summary[96];
  SnesMatchCaps caps;
  uint8_t tail[32];
} SnesAutomatchRuleset;

typedef struct RecompLauncherCSettings RecompLauncherCSettings;
typedef struct RecompLauncherCNetplayLaunch RecompLauncherCNetplayLaunch;
typedef struct RecompLauncherCNetplayCallbacks RecompLauncherCNetplayCallbacks;

typedef void (*SnesFillMatchCapsFn)(void* user, const RecompLauncherCSettings* settings, SnesMatchCaps* caps);
typedef int (*SnesAutomatchModsFn)(void* user, const char* ruleset_id, char* message, int capacity);

typedef struct SnesHostLobbyInfo {
  const char* title;
  const char* version;
  const char* lan_lobby_file;
  const char* lobby_title;
} SnesHostLobbyInfo;

typedef struct SnesHostLobbyOptions {
  int32_t option_word[2];  // passed on to the bridge (the game passes 0 and 1)
  SnesFillMatchCapsFn fill_match_caps;
  void* fill_match_caps_user;
  SnesAutomatchModsFn automatch_mods_enabled;
  void* automatch_mods_enabled_user;
  const char* cosmetic_allow;
  int32_t max_slots;       // 2-4, other values 4
} SnesHostLobbyOptions;

struct RecompLauncherCConfig;

// 0, or -1 for a missing title or when the bridge refuses.
int snes_host_lobby_init(const SnesHostLobbyInfo* info, const SnesHostLobbyOptions* options);
// The bridge's own calls, passed through. The launcher's netplay callback
// table is null while there is no lobby.
const RecompLauncherCNetplayCallbacks* snes_host_lobby_callbacks(void);
void snes_host_lobby_shutdown(void);
void snes_host_lobby_leave(void);
void snes_host_lobby_disconnect(void);
int snes_host_lobby_prepare_rematch(void);
const char* snes_host_lobby_resume_endpoint(void);
int snes_host_lobby_in_lan(void);
// Why a lobby match ended, an error code the launcher shows (63 characters).
void snes_host_lobby_set_runtime_error(const char* reason);
// The self-test: "host" or "guest" meet in the named online room; 0 with the
// launch block filled, else a negative stage code.
int snes_host_lobby_auto_launch(const char* role, const char* player_name, const char* room_name, int timeout_ms,
                                RecompLauncherCNetplayLaunch* out);
// Back to the room after a match: the rematch, the return latch cleared; with
// a launcher configuration and a nonzero flag the launcher opens on the room.
void snes_host_app_begin_soft_return(struct RecompLauncherCConfig* config, int flag);

// The lobby connect timeout of a launched match, and what the player is told
// when it fires: the launcher's error code and the full text (ICE flag 1 for
// an online connection, 0 for a direct one).
enum { SNES_HOST_CONNECT_TIMEOUT_MS = 30000 };
const char* snes_host_connect_timeout_error_code(int ice);
const char* snes_host_connect_timeout_message(int ice);

// [Netplay] PlayerName of the "config.ini" beside the executable: 1 with a
// non-empty name, else 0 and an empty buffer.
int snes_netplay_identity_load(char* buffer, size_t size);
// Replaces or adds that one line (control characters and brackets dropped) and
// makes it the program's configured name; 1 when the file was written.
int snes_netplay_identity_store(const char* name);

// The accepted match as a netplay configuration.
typedef struct SnesHostAppLaunch {
  uint8_t reserved[8];
  int32_t applied[2];
  SnesNetplayConfig config;
  int32_t ws_extra;  // the match caps' widescreen margin, -1 when none
} SnesHostAppLaunch;
void snes_host_app_apply_launch(const RecompLauncherCNetplayLaunch* launch, SnesHostAppLaunch* out);

// ---- The lobby client, bound to this game ----

// Configures the client once (product "snes", version "0.1.12", prefix
// "SNES_NET_", four seats) and installs the caps codec; every call below does
// it first.
void snes_lobby_configure(void);
// The lobby address used when none is configured.
const char* snes_lobby_default_url(void);
int snes_lobby_connect(const char* url);
// An empty version stands for "0.1.12".
void snes_lobby_set_game_identity(const char* name, const char* version);
const char* snes_lobby_game_version(void);
int snes_lobby_version_filter_strict(void);
int snes_lobby_create(const char* room_name, const char* game_name, const char* game_version, const char* password,
                      const char* host_bind, const SnesMatchCaps* caps, int max_slots);
// The room's caps (all zero without any); valid until the next call.
const SnesMatchCaps* snes_lobby_match_caps(void);
int snes_lobby_set_match_caps(const SnesMatchCaps* caps);
int snes_lobby_request_start(const SnesMatchCaps* caps);
// The two layouts of a room's caps; the output is zeroed first.
void snes_lobby_caps_to_vorn(const SnesMatchCaps* caps, VornMatchCaps* out);
void snes_lobby_caps_from_vorn(const VornMatchCaps* caps, SnesMatchCaps* out);
// The codec that carries the widescreen settings in the lobby's caps object.
const VornCapsCodec* snes_lobby_caps_codec(void);
extern const VornCapsCodec g_snes_codec;
// The codec's two halves: the members appended to the caps object (-1 when
// they do not fit), and their reading back.
int snes_caps_write(void* user, const VornMatchCaps* caps, char* out, size_t capacity);
void snes_caps_parse(void* user, const char* object_text, VornMatchCaps* caps);
// Automatch rulesets: 1 with the ruleset of that index, else 0 (out untouched).
int snes_lobby_automatch_ruleset_get(int index, SnesAutomatchRuleset* out);
// The lobby's own count, its automatch room mark and the ROM fingerprint are in
// net/lobby/vorn_lobby.h.

// ---- Machine-state digests ----

// Each part is the CRC-32 of that part's save stream; master is the CRC-32 of
// the six part words. Part indices: 0 master, 1 cpu, 2 wram, 3 apu, 4 ppu,
// 5 dma, 6 cart.
typedef struct SnesStateDigest {
  uint32_t cpu, wram, apu, ppu, dma, cart, master;
} SnesStateDigest;
typedef struct Apu Apu;
// All seven digests of the live machine; all zero without a machine.
void snes_state_digest_parts(SnesStateDigest* out);
// One digest by index (0 computes every part); 0 for other indices or without a machine.
uint32_t snes_state_digest(int index);
// The apu digest of a given audio processor; 0 for null.
uint32_t snes_state_digest_apu_of(Apu* apu);
// "master", "cpu", "wram", "apu", "ppu", "dma", "cart"; "?" for other indices.
const char* snes_state_digest_part_name(int index);
// The first differing part, 1 (cpu) to 6 (cart); 7 when none differs or either is null.
int snes_state_digest_first_diff(const SnesStateDigest* a, const SnesStateDigest* b);
// Bytes of the audio stream the apu digest leaves out (the produced sample ring).
uint32_t snes_digest_dsp_ring_bytes(void);

#ifdef __cplusplus
}
static_assert(sizeof(SnesNetplayConfig) == 188, "the netplay configuration is 188 bytes");
static_assert(sizeof(SnesStateDigest) == 28, "seven digests");
#endif
