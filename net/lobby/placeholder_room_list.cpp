// PLACEHOLDER until the game identity, the room list and its list probes land:
// the list request goes out with the client's game name and version, and no
// room is ever probed.
#include <string.h>

#include "net/lobby/lobby_internal.h"

void list_probe_close_all(void) {}

void list_probe_pump(void) {}

void queue_list_request(void) {
  const char* version = g_lc.game_version[0] ? g_lc.game_version : "dev";
  char msg[512];
  if (lobby_msg_list(msg, sizeof msg, g_lc.game_name, version, strchr(version, '+') == nullptr) > 0) queue_send(msg);
}

extern "C" void vorn_lobby_request_list(void) {
  queue_list_request();
  flush_pending();
  g_srv_ping_wanted = 0;
}
