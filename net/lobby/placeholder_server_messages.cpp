// PLACEHOLDER until the server messages are handled: "welcome" is answered as
// the client must (hello, room-list request, TURN credentials request) and
// "turn_credentials" fills the credentials; every operation but the welcome is
// recorded, so tests can see what arrived.
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"

namespace {

constexpr int kSeen = 64;
char s_seen[kSeen][32];
int s_seen_count = 0;

}  // namespace

void handle_server_json(const char* text) {
  char op[32];
  if (!json_get_str(text, "op", op, sizeof op)) return;
  if (strcmp(op, "welcome") != 0) {
    memcpy(s_seen[s_seen_count % kSeen], op, sizeof op);
    s_seen_count++;
    if (strcmp(op, "turn_credentials") == 0) lobby_turn_on_answer(text);
    return;
  }
  json_get_str(text, "player_id", g_lc.player_id, sizeof g_lc.player_id);
  queue_hello();
  fprintf(stderr, "vorn_lobby: hello as \"%s\" for game \"%s\"\n", g_lc.display_name,
          g_lc.game_name[0] ? g_lc.game_name : "(none)");
  queue_list_request();
  if (lobby_is_connected()) lobby_turn_send_request();
}

int lobby_seen_op_count(void) { return s_seen_count; }

const char* lobby_seen_op(int i) {
  if (i < 0 || i >= s_seen_count || i < s_seen_count - kSeen) return "";
  return s_seen[i % kSeen];
}
