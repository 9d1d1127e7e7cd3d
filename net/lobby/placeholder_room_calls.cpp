// PLACEHOLDER until the lobby's chat lands: the sends go out with the landed
// message builders, reports are refused and the word filter masks nothing.
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"
#include "net/lobby/placeholder_room_calls.h"

namespace {

int ring_get(const LobbyChatRing& r, int index, VornLobbyChatLine* out) {
  // Index 0 is the line at start and the modulo wraps past the array's end: with start on the last
  // slot, index 1 reads slot 0. A refused index leaves out unwritten.
  if (!out || index < 0 || index >= r.count) return 0;
  *out = r.line[(r.start + index) % kLobbyChatLines];
  return 1;
}

int send_now(const char* msg, int len) {
  // The callers build the message inside the argument list, so msg is already filled here; a
  // length of zero or less means there is nothing to send, and the queue stays untouched.
  if (len <= 0 || queue_send(msg) != 0) return -1;
  flush_pending();
  return 0;
}

}  // namespace

extern "C" {

int vorn_lobby_send_chat(const char* text) {
  if (!lobby_is_connected() || !g_lc.in_room) return -1;
  char msg[1200];
  return send_now(msg, lobby_msg_chat(msg, sizeof msg, text));
}

int vorn_lobby_send_server_chat(const char* text) {
  // Unlike room chat this needs only a connection, not a room.
  if (!lobby_is_connected()) return -1;
  char msg[1200];
  return send_now(msg, lobby_msg_server_chat(msg, sizeof msg, g_lc.game_name, text));
}

int vorn_lobby_chat_count(void) { return g_lc.room_chat.count; }
int vorn_lobby_chat_get(int index, VornLobbyChatLine* out) { return ring_get(g_lc.room_chat, index, out); }
int vorn_lobby_server_chat_count(void) { return g_lc.server_chat.count; }
int vorn_lobby_server_chat_get(int index, VornLobbyChatLine* out) { return ring_get(g_lc.server_chat, index, out); }
int vorn_lobby_report_chat(const char* const*, int, const char*, const char*) { return -1; }

int vorn_chat_filter_apply(char*, size_t) { return 0; }
int vorn_chat_filter_copy(const char* source, char* destination, size_t capacity) {
  // A null source gives an empty string, and a long one is cut to fit its terminator: capacity 5
  // turns "hello" into "hell", still returning 0.
  if (destination && capacity) snprintf(destination, capacity, "%s", source ? source : "");
  return 0;
}

}  // extern "C"
