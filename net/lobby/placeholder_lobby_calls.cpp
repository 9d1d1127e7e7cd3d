// PLACEHOLDER until the lobby's room state and readiness land: readiness and
// the desync report send what the server expects from what the client already
// holds, and the room queries answer what the client record says.
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"
#include "net/lobby/placeholder_lobby_calls.h"

extern "C" {

int vorn_lobby_report_desync(const VornDesyncReport* r) {
  if (!r || !lobby_is_connected()) return -1;
  LobbyDesyncFields f = {g_lc.join.lobby_id, g_lc.game_version, r->tick, r->partition, r->mine, r->theirs,
                         r->is_host, vorn_lobby_disc_fp(), r->mod_exempt ? r->mod_exempt : ""};
  char msg[1200];
  if (lobby_msg_desync_report(msg, sizeof msg, &f) <= 0) return -1;
  if (queue_send(msg) != 0) return -1;
  flush_pending();
  return 0;
}

void vorn_lobby_clear_last_error(void) { g_lc.join.last_error[0] = 0; }
void vorn_lobby_clear_launch_pending(void) { g_lc.launch_pending = 0; }
int vorn_lobby_launch_pending(void) { return g_lc.launch_pending; }
int vorn_lobby_local_ready(void) { return g_lc.local_ready; }
int vorn_lobby_all_ready(void) { return g_lc.in_room && g_lc.join.player_count > 1 && g_lc.all_ready; }
int vorn_lobby_local_is_spectator(void) { return g_lc.join.local_spectator ? 1 : 0; }
int vorn_lobby_member_count(void) { return g_lc.member_count; }

int vorn_lobby_set_ready(int ready) {
  if (!lobby_is_connected() || !g_lc.in_room) return -1;
  char offer[4700] = "";
  append_mod_offer(offer, sizeof offer);
  char msg[4800];
  int len = lobby_msg_set_ready(msg, sizeof msg, ready, offer[0] ? offer : nullptr);
  if (len <= 0) len = lobby_msg_set_ready(msg, sizeof msg, ready, nullptr);
  if (len <= 0 || queue_send(msg) != 0) return -1;
  flush_pending();
  return 0;
}

// The room's caps as the client holds them; the host's caps change and the
// start request go out as the server expects.
const VornMatchCaps* vorn_lobby_match_caps(void) { return &g_lc.caps; }

int vorn_lobby_set_match_caps(const VornMatchCaps* caps) {
  if (!caps || !caps->valid || !lobby_is_connected() || !g_lc.in_room) return -1;
  g_lc.caps = *caps;
  static char member[12288];
  caps_json_build(member, sizeof member, caps, "set_match_caps");
  static char msg[16384];
  if (lobby_msg_set_match_caps(msg, sizeof msg, member) <= 0 || queue_send(msg) != 0) return -1;
  flush_pending();
  return 0;
}

int vorn_lobby_request_start(const VornMatchCaps* caps) {
  if (!lobby_is_connected() || !g_lc.in_room) return -1;
  static char member[12288];
  member[0] = 0;
  if (caps) caps_json_build(member, sizeof member, caps, "start");
  static char msg[16384];
  if (lobby_msg_start(msg, sizeof msg, member[0] ? member : nullptr) <= 0 || queue_send(msg) != 0) return -1;
  flush_pending();
  return 0;
}

}  // extern "C"
