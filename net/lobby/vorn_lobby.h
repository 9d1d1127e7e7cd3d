// The lobby client as a match sees it: whether it is connected and in a room,
// the room's join record, the TURN credentials the server handed out, the ICE
// agents it negotiated for the match, and the signal channel through which a
// session's own ICE agent talks to its peer.
//
// Main thread only.
#pragma once
#include <stdint.h>

struct VornIceAgent;

#ifdef __cplusplus
extern "C" {
#endif

// The current room and its launch parameters (all zero outside a room).
typedef struct VornLobbyJoinInfo {
  int32_t valid;
  char lobby_id[40];
  int32_t session_id;
  int32_t local_slot;
  char host_endpoint[64];
  char guest_endpoint[64];
  char local_bind[64];
  char peer_endpoint[64];
  int32_t player_count;
  int32_t max_slots;
  int32_t local_spectator;
  int32_t allow_spectators;
  int32_t max_spectators;
  int32_t spectator_count;
  int32_t spectator_slot_base;
  int32_t spectator_relay_base;
  int32_t input_relay;
  int32_t transport_host;
  int32_t ice_launch;
  int32_t host_spectates;
  char last_error[64];
} VornLobbyJoinInfo;

// Short-lived TURN credentials from the server; the user name and the
// credential are secrets passed only to ICE agents, never printed.
typedef struct VornLobbyTurnCredentials {
  int32_t valid;
  char stun_host[128];
  int32_t stun_port;
  char turn_host[128];
  int32_t turn_port;
  char user[192];
  char credential[128];
  uint32_t lifetime_s;
  int64_t received_s;
  int32_t requested;
} VornLobbyTurnCredentials;

// One seat of the host's ICE hub hand-over; the agent belongs to whoever took it.
typedef struct VornIceHubSeat {
  int32_t slot;
  char player_id[40];
  struct VornIceAgent* agent;
} VornIceHubSeat;

int vorn_lobby_connected(void);
// 1 while in a room, 1 while hosting it.
int vorn_lobby_in_lobby(void);
int vorn_lobby_is_host(void);
// The URL of the open connection, "" when there is none.
const char* vorn_lobby_url(void);
const VornLobbyJoinInfo* vorn_lobby_join_info(void);
// One step of all lobby work.
void vorn_lobby_pump(void);

// -1 when not connected; 0 otherwise (asks unless valid ones have more than 60 s left).
int vorn_lobby_request_turn_credentials(void);
// The record, expired credentials cleared first.
const VornLobbyTurnCredentials* vorn_lobby_turn_credentials(void);

// The host's seats (count, or -1); the guest's agent toward the host (or null).
int vorn_lobby_ice_take_hub(VornIceHubSeat* out, int capacity);
struct VornIceAgent* vorn_lobby_ice_take_guest_agent(void);
const char* vorn_lobby_ice_launch_error(void);

// A session's ICE signal to the whole room: -1 unless connected and in a room.
int vorn_lobby_send_signal(int type, int flag, const char* text);
// 1 and the oldest queued signal for the game (text cut to capacity - 1), or 0.
int vorn_lobby_poll_signal(int* type, int* flag, char* text, int capacity);

#ifdef __cplusplus
}
#endif
