// PLACEHOLDER until the lobby client lands: it is never connected, never in a
// room and has no signal, so every match runs on its own transport.
#include "net/lobby/vorn_lobby.h"

namespace {

VornLobbyJoinInfo s_join;
VornLobbyTurnCredentials s_turn;

}  // namespace

extern "C" {

int vorn_lobby_connected(void) { return 0; }
int vorn_lobby_in_lobby(void) { return 0; }
int vorn_lobby_is_host(void) { return 0; }
const char* vorn_lobby_url(void) { return ""; }
const VornLobbyJoinInfo* vorn_lobby_join_info(void) { return &s_join; }
void vorn_lobby_pump(void) {}
int vorn_lobby_request_turn_credentials(void) { return -1; }
const VornLobbyTurnCredentials* vorn_lobby_turn_credentials(void) { return &s_turn; }
int vorn_lobby_ice_take_hub(VornIceHubSeat*, int) { return -1; }
struct VornIceAgent* vorn_lobby_ice_take_guest_agent(void) { return nullptr; }
const char* vorn_lobby_ice_launch_error(void) { return ""; }
int vorn_lobby_send_signal(int, int, const char*) { return -1; }
int vorn_lobby_poll_signal(int*, int*, char*, int) { return 0; }

}  // extern "C"
