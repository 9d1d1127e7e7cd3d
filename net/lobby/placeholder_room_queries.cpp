// PLACEHOLDER until the lobby's room state and readiness land: the queries
// answer from what the client record holds, and the host's caps, seat moves
// and swap requests are sent as the server expects them.
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"
#include "net/lobby/placeholder_room_queries.h"

namespace {

int send_now(const char* msg, int len) {
  // Every sender below passes through here, so none of them can send outside a room, even with a
  // message already built.
  if (len <= 0 || !lobby_is_connected() || !g_lc.in_room) return -1;
  if (queue_send(msg) != 0) return -1;
  flush_pending();
  return 0;
}

}  // namespace

extern "C" {

// Points into the live record, so the contents change under the caller when new caps are stored.
const VornMatchCaps* vorn_lobby_match_caps(void) { return &g_lc.caps; }

int vorn_lobby_set_match_caps(const VornMatchCaps* caps) {
  if (!caps || !g_lc.in_room || !g_lc.is_host) return -1;
  // Static buffers keep about 9.5 KB off the stack, but calls share them and must not overlap.
  static char member[4700];
  if (caps_json_build(member, sizeof member, caps, "set_match_caps") <= 0) return -1;
  static char msg[4800];
  int len = lobby_msg_set_match_caps(msg, sizeof msg, member);
  if (send_now(msg, len) != 0) return -1;
  // Stored only after the send succeeded, so a failure at any step leaves the previous caps in
  // force.
  g_lc.caps = *caps;
  return 0;
}

int vorn_lobby_member_get(int index, VornLobbyMember* out) {
  // The second upper bound still holds if the count ever exceeds the maximum.
  if (!out || index < 0 || index >= g_lc.member_count || index >= VORN_LOBBY_MAX_MEMBERS) return 0;
  *out = g_lc.members[index];
  return 1;
}

int vorn_lobby_member_latency_ms(int) { return -1; }

int vorn_lobby_member_is_host(const VornLobbyMember* m) {
  // An empty host id matches nobody; without that test a member with an empty id would compare
  // equal to it.
  return m && g_lc.host_player_id[0] && strcmp(m->player_id, g_lc.host_player_id) == 0 ? 1 : 0;
}

int vorn_lobby_member_mod_readiness(int, int*, int*, char* text, int capacity) {
  // Only the text is cleared; the two int outputs are never written.
  if (text && capacity > 0) text[0] = 0;
  return 0;
}

int vorn_lobby_allow_spectators_pref(void) { return g_allow_spectators_pref; }
int vorn_lobby_set_allow_spectators(int allow) {
  g_allow_spectators_pref = allow ? 1 : 0;
  return 0;
}
// Outside a room these answer 0, whatever the join record still holds.
int vorn_lobby_allow_spectators(void) { return g_lc.in_room ? g_lc.join.allow_spectators : 0; }
int vorn_lobby_max_spectators(void) { return g_lc.in_room ? g_lc.join.max_spectators : 0; }
int vorn_lobby_spectator_count(void) { return g_lc.in_room ? g_lc.join.spectator_count : 0; }
int vorn_lobby_spectator_slot(int) { return -1; }

int vorn_lobby_seat_swap_incoming(char* name, int capacity, int* seat) {
  // With no request waiting, name and seat keep the caller's values.
  if (!g_lc.swap_incoming) return 0;
  if (name && capacity > 0) snprintf(name, (size_t)capacity, "%s", g_lc.swap_asker_name);
  if (seat) *seat = g_lc.swap_asker_seat;
  return 1;
}
int vorn_lobby_seat_swap_outgoing(void) { return g_lc.swap_outgoing; }

int vorn_lobby_seat_move_self(int seat) {
  char msg[64];
  return send_now(msg, lobby_msg_seat_move(msg, sizeof msg, seat));
}

int vorn_lobby_seat_swap_request(int seat) {
  // The value 1 marks a request still awaiting its outcome, so a second is refused.
  if (g_lc.swap_outgoing == 1) return -1;
  char msg[64];
  if (send_now(msg, lobby_msg_seat_swap_request(msg, sizeof msg, seat)) != 0) return -1;
  g_lc.swap_outgoing = 1;
  return 0;
}

int vorn_lobby_seat_swap_respond(int accept) {
  if (!g_lc.swap_incoming) return -1;
  char msg[128];
  if (send_now(msg, lobby_msg_seat_swap_answer(msg, sizeof msg, accept, g_lc.swap_asker_id)) != 0) return -1;
  // Accepting and declining both end the request; a failed send keeps it, so it can be answered
  // again.
  g_lc.swap_incoming = 0;
  return 0;
}

void vorn_lobby_seat_swap_clear(void) {
  // Resets any other value, say 2, to 0 but leaves a pending 1 alone.
  if (g_lc.swap_outgoing != 1) g_lc.swap_outgoing = 0;
}

void vorn_lobby_set_launch_blocked(int) {}

}  // extern "C"
