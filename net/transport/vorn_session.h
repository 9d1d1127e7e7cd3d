// A netplay session: one peer's side of a match of 2 to 8 slots (or an observer
// of one). The owner configures and creates it, gives it a transport (UDP to one
// peer, a UDP LAN hub, one ICE agent, an ICE hub it creates, or ICE agents the
// lobby already connected), pumps it once per frame and, in lockstep, asks it
// for each tick's inputs. The session runs the HELLO / READY / START handshake,
// exchanges input bundles with their acknowledgements, agrees on input-delay
// changes, confirms every admitted tick with a hash of all resolved inputs and
// reports desyncs, stalls and liveness.
//
// Everything runs on the owner's thread. Functions take a possibly null handle
// and answer 0 / -1, or 1 / 0 for yes-or-no questions.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/transport/vorn_proto.h"

struct VornIceConfig;
struct VornIceSignal;
struct VornIceAgent;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornSession VornSession;

#define VORN_SESSION_MAX_SLOTS 8
#define VORN_SESSION_DEFAULT_RESEND_DEPTH 3
#define VORN_SESSION_MIN_DELAY 2
#define VORN_SESSION_MAX_DELAY 20

typedef struct VornSessionConfig {
  uint8_t slot_count;           // 2..8
  uint8_t local_slot;           // 0..slot_count-1 for a player, slot_count for an observer; 0 hosts
  uint8_t observer_relay_slot;  // observer: its slot at the lobby's input relay (>= slot_count), 0 = none
  uint8_t input_delay;          // initial input delay D in ticks
  uint8_t resend_depth;         // input redundancy and window parameter (the program passes 3)
  uint32_t session_id;          // nonzero
  uint32_t magic;               // VORN_PROTO_MAGIC
  uint32_t expected_mask;       // bit s: slot s takes part; 0 = every slot below slot_count
} VornSessionConfig;

typedef struct VornSessionHooks {
  // Required: the local input for a tick.
  void (*sample_local)(uint32_t tick, VornInputRecord* out, void* user);
  // Required: the admitted inputs of every slot for a tick.
  void (*publish)(uint32_t tick, const VornInputRecord* rows, uint8_t slot_count, void* user);
  // Optional monotonic milliseconds; absent means vorn_os_monotonic_ms.
  uint64_t (*now_ms)(void* user);
  // Optional: the ICE signals the session's agents emit, for the lobby.
  void (*on_signal)(const struct VornIceSignal* signal, void* user);
  void* user;
} VornSessionHooks;

typedef enum VornSessionState {
  VORN_SESSION_CONNECTING = 0,    // the ICE transport is not usable yet
  VORN_SESSION_TRANSPORT_UP = 1,  // HELLO exchange
  VORN_SESSION_HELLO_OK = 2,      // READY exchange
  VORN_SESSION_RUNNING = 3,       // after START
} VornSessionState;

typedef enum VornAdmitStall {
  VORN_ADMIT_OK = 0,
  VORN_ADMIT_NOT_RUNNING = 1,
  VORN_ADMIT_STATE_XFER = 2,
  VORN_ADMIT_SIM_MISMATCH = 3,
  VORN_ADMIT_DESYNC = 4,
  VORN_ADMIT_WAIT_LOCAL_INPUT = 5,
  VORN_ADMIT_WAIT_REMOTE_INPUT = 6,
  VORN_ADMIT_WAIT_CONFIRM = 7,
} VornAdmitStall;

typedef struct VornSessionProfile {
  uint32_t id;
  uint32_t value;
  uint32_t capability_mask;  // bit 0 must be set; bit k: the slot can run variant k
  uint32_t small_value;      // below 256
} VornSessionProfile;

typedef struct VornSessionStats {
  uint32_t sim_tick;
  uint8_t input_delay;
  uint8_t local_slot;
  uint8_t slot_count;
  uint32_t running;
  uint32_t bye_received;
  int64_t recv_age_ms;
  uint32_t highest_remote_tick;
  int32_t remote_lead;
  uint32_t stall_code;
  uint32_t consecutive_stalls;
  uint32_t admitted;
  uint32_t stall_episodes;
  uint32_t current_stall_ms;
  uint32_t longest_stall_ms;
  uint32_t desync_flag;
  uint32_t desync_tick;
  uint32_t desync_local_hash;
  uint32_t desync_peer_hash;
  uint32_t ice_state;
  char path_kind[16];
  char local_address[96];
  char remote_address[96];
  uint32_t ice_recv_drops;
  uint32_t transfer_active;
  uint8_t transfer_op;
  uint32_t sending;
  uint32_t transfer_size;
  uint32_t transfer_progress;
  uint32_t datagrams_received;
  uint32_t bundles_sent;
  uint32_t transfer_receivers;
  uint32_t transfer_done_mask;
  uint8_t inbound_mask;
  uint32_t probe_receivers;
  uint32_t probe_replied;
  uint32_t bye_mask;
  int64_t slot_recv_age_ms[VORN_SESSION_MAX_SLOTS];
} VornSessionStats;

// One adopted hub agent (host side) from the lobby.
typedef struct VornSessionHubAgent {
  int32_t slot;  // 1..7
  struct VornIceAgent* agent;
} VornSessionHubAgent;

// Object, configuration and start.
VornSession* vorn_session_create(const VornSessionConfig* config, const VornSessionHooks* hooks);
void vorn_session_destroy(VornSession* s);
int vorn_session_start_lan(VornSession* s, const char* bind_address, const char* peer_address);
int vorn_session_start_lan_hub(VornSession* s, const char* bind_address);
// A LAN hub's guest or observer slot bound to the "ip:port" the match named
// for it (a room join, a hand-over), after vorn_session_start_lan_hub: only
// that address speaks for the slot. Slots not bound so are learnt from the
// first HELLO, and released again when that sender has sent no READY within
// 5 s, so that a stranger's early HELLO cannot keep the real guest out.
int vorn_session_set_hub_peer(VornSession* s, int slot, const char* endpoint);
int vorn_session_start_ice(VornSession* s, const struct VornIceConfig* config);
int vorn_session_start_ice_hub(VornSession* s, const struct VornIceConfig* config, uint32_t slot_flags);
int vorn_session_start_ice_hub_adopt(VornSession* s, const VornSessionHubAgent* agents, int count);
int vorn_session_adopt_ice_agent(VornSession* s, struct VornIceAgent* agent);
void vorn_session_push_signal(VornSession* s, const struct VornIceSignal* signal);
int vorn_session_push_signal_from(VornSession* s, int slot, const struct VornIceSignal* signal);
int vorn_session_ice_state(VornSession* s);
int vorn_session_wait_recv(VornSession* s, int timeout_ms);
int vorn_session_local_slot(VornSession* s);
int vorn_session_is_observer(VornSession* s);
int vorn_session_profiles_begin(VornSession* s, uint32_t agreement_value, const VornSessionProfile* local);
int vorn_session_profiles_status(VornSession* s, uint32_t* variant, uint32_t* digest);
int vorn_session_profiles_peer(VornSession* s, int slot, VornSessionProfile* out);

// Pump, connection state and liveness.
void vorn_session_pump(VornSession* s);
int vorn_session_state(VornSession* s);  // VornSessionState, -1 for null
int vorn_session_is_running(VornSession* s);
int vorn_session_send_bye(VornSession* s);
int vorn_session_peer_disconnected(VornSession* s, uint64_t timeout_ms);
int vorn_session_peer_slot_disconnected(VornSession* s, int slot, uint64_t timeout_ms);
uint32_t vorn_session_disconnected_peers(VornSession* s, uint64_t timeout_ms);
int vorn_session_peer_gone(VornSession* s, int slot);
uint32_t vorn_session_peer_gone_mask(VornSession* s);
int64_t vorn_session_peer_rx_age_ms(VornSession* s, int slot);
void vorn_session_touch_peer_liveness(VornSession* s);
int vorn_session_peer_wire_version_mismatch(VornSession* s);

// Input exchange and lockstep admission.
int vorn_session_try_admit(VornSession* s, uint32_t tick);
void vorn_session_advance(VornSession* s);
uint32_t vorn_session_sim_tick(VornSession* s);
uint8_t vorn_session_committed_delay(VornSession* s);
int vorn_session_request_delay_change(VornSession* s, int requested_delay);
int vorn_session_input_desync(VornSession* s, uint32_t* tick, uint32_t* local_hash, uint32_t* peer_hash);
void vorn_session_get_stats(VornSession* s, VornSessionStats* out);
const char* vorn_admit_stall_name(uint32_t code);
// The resolved-input hash of one tick over slot_count rows (empty rows for slots
// outside the expected mask, which the caller passes as length 0).
uint32_t vorn_session_hash_rows(uint32_t tick, const VornInputRecord* rows, uint8_t slot_count);

#ifdef __cplusplus
}
#endif

// State transfer, rollback control, SIO multi transfer and mod-set messages.
#include "net/transport/vorn_session_control.h"
#include "net/transport/vorn_session_transfer.h"
