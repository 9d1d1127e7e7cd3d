// PLACEHOLDER until the ICE hand-over, the room's signals and the TURN
// credentials land: the host relay driver and the host ICE checker are left
// alone, nothing is ever handed over, and no signal goes to or comes from a room.
#include "net/lobby/lobby_internal.h"

static const char* s_capture_error = "";

void lobby_host_relay_update(void) {}

void lobby_host_ice_update(void) {}

void ice_launch_discard_all(void) { s_capture_error = ""; }

extern "C" {

int vorn_lobby_request_turn_credentials(void) { return -1; }
const VornLobbyTurnCredentials* vorn_lobby_turn_credentials(void) { return &g_lc.turn; }
int vorn_lobby_ice_take_hub(VornIceHubSeat*, int) { return -1; }
struct VornIceAgent* vorn_lobby_ice_take_guest_agent(void) { return nullptr; }
const char* vorn_lobby_ice_launch_error(void) { return s_capture_error; }
int vorn_lobby_send_signal_to(const char*, int, int, const char*) { return -1; }
int vorn_lobby_send_signal(int, int, const char*) { return -1; }
int vorn_lobby_poll_signal(int*, int*, char*, int) { return 0; }
// The preference starts on and nothing here can turn it off yet.
int vorn_lobby_relay_via_ice(void) { return 1; }

}  // extern "C"

// Nothing is ever captured: every ICE launch is refused.
void ice_launch_capture(void) { s_capture_error = "no ICE agents exist (this build cannot run ICE, or the room was not seated)"; }
