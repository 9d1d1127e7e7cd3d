// The scripted lobby client (see lobby_double.h).
#include "tests/net/game/support/lobby_double.h"

#include <stdio.h>
#include <string.h>

namespace lobby_double {
namespace {

// One state serves both sides: the test scripts it through lobby(), and the C functions below read
// and change it.
Lobby s_lobby;

}  // namespace

Lobby& lobby() { return s_lobby; }

// Queued signals and counters go as well. Text pointers handed out earlier must not be used after
// this.
void reset() { s_lobby = Lobby{}; }

}  // namespace lobby_double

extern "C" {

int vorn_lobby_connected(void) { return lobby_double::lobby().connected; }
int vorn_lobby_in_lobby(void) { return lobby_double::lobby().in_room; }
int vorn_lobby_is_host(void) { return lobby_double::lobby().is_host; }
const char* vorn_lobby_url(void) { return lobby_double::lobby().url.c_str(); }
const VornLobbyJoinInfo* vorn_lobby_join_info(void) { return &lobby_double::lobby().join; }
// The count serves as the clock for turn_ready_after_pumps.
void vorn_lobby_pump(void) { lobby_double::lobby().pumps++; }
const char* snes_lobby_default_url(void) { return lobby_double::lobby().default_url.c_str(); }
void snes_host_lobby_set_runtime_error(const char* code) { lobby_double::lobby().runtime_error = code ? code : ""; }

int vorn_lobby_request_turn_credentials(void) {
  lobby_double::Lobby& l = lobby_double::lobby();
  if (!l.connected) return -1;
  l.turn_requests++;
  return 0;
}

const VornLobbyTurnCredentials* vorn_lobby_turn_credentials(void) {
  lobby_double::Lobby& l = lobby_double::lobby();
  static VornLobbyTurnCredentials view;
  memset(&view, 0, sizeof view);
  // Needs a request first, then enough pumps, counted from the start and not from the request. A
  // negative turn_ready_after_pumps means never; until ready the caller gets a zeroed view, not
  // null.
  const bool ready = l.turn.valid && l.turn_requests > 0 && l.turn_ready_after_pumps >= 0 &&
                     l.pumps >= l.turn_ready_after_pumps;
  if (ready) view = l.turn;
  return &view;
}

int vorn_lobby_ice_take_hub(VornIceHubSeat* out, int capacity) {
  lobby_double::Lobby& l = lobby_double::lobby();
  if (!out || capacity <= 0 || l.hub_result < 0) return -1;
  // Seats beyond `capacity` are dropped by the clear below, and the return value is the scripted
  // hub_result, not n. A negative hub_result leaves the hub in place.
  const int n = (int)l.hub.size() < capacity ? (int)l.hub.size() : capacity;
  for (int i = 0; i < n; i++) out[i] = l.hub[(size_t)i];
  l.hub.clear();
  return l.hub_result;
}

struct VornIceAgent* vorn_lobby_ice_take_guest_agent(void) {
  lobby_double::Lobby& l = lobby_double::lobby();
  VornIceAgent* a = l.guest_agent;
  // Handed out once: a second call gives null until a test sets another agent.
  l.guest_agent = nullptr;
  return a;
}

const char* vorn_lobby_ice_launch_error(void) { return lobby_double::lobby().launch_error.c_str(); }
const char* vorn_lobby_launch_refusal(void) { return lobby_double::lobby().launch_refusal.c_str(); }

int vorn_lobby_send_signal(int type, int flag, const char* text) {
  lobby_double::Lobby& l = lobby_double::lobby();
  // A refused signal is not recorded in `sent`.
  if (!l.connected || !l.in_room) return -1;
  l.sent.push_back({type, flag, text ? text : ""});
  return 0;
}

int vorn_lobby_poll_signal(int* type, int* flag, char* text, int capacity) {
  lobby_double::Lobby& l = lobby_double::lobby();
  if (l.to_game.empty()) return 0;
  // Copied because pop_front destroys the original.
  const lobby_double::Signal s = l.to_game.front();
  l.to_game.pop_front();
  if (type) *type = s.type;
  if (flag) *flag = s.flag;
  // Long text is cut but still terminated: "hello" with capacity 4 gives "hel".
  if (text && capacity > 0) snprintf(text, (size_t)capacity, "%s", s.text.c_str());
  return 1;
}

}  // extern "C"
