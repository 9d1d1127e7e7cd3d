// The two chats of the lobby: the room chat and the server chat, each the last
// 64 lines the server delivered; sending the local player's lines; and reports
// of offending lines to the server by their message ids.
//
// Lines enter the rings only from the server, so what a player sees is what
// everyone in the room saw, each line passed through the word filter first.
// Main thread only.
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"

namespace {

constexpr int kReportMaxIds = 16;
constexpr size_t kReportNoteMax = 500;
constexpr size_t kReportValueMax = 1023;
constexpr size_t kReportBuffer = 2048;
constexpr size_t kMidEscape = 96;

void push(LobbyChatRing* ring, const char* from_id, const char* from_account, const char* from, const char* text,
          const char* mid, bool system) {
  // Bytes that are no text are left out and every cut falls between
  // characters: the filter passes text it cannot decode as it is, so a stray
  // byte would otherwise carry a listed word past it unmasked.
  char clean[sizeof ring->line[0].text];
  if (!text || plat_utf8_clean(clean, sizeof clean, text) == 0) return;
  int at;
  if (ring->count >= kLobbyChatLines) {
    at = ring->start;
    ring->start = (ring->start + 1) % kLobbyChatLines;
  } else {
    at = (ring->start + ring->count) % kLobbyChatLines;
    ring->count++;
  }
  VornLobbyChatLine& l = ring->line[at];
  memset(&l, 0, sizeof l);
  plat_utf8_clean(l.from_player_id, sizeof l.from_player_id, from_id);
  plat_utf8_clean(l.from_account, sizeof l.from_account, from_account);
  plat_utf8_clean(l.from, sizeof l.from, from);
  memcpy(l.text, clean, sizeof l.text);
  if (system) {
    l.system = 1;
  } else {
    lobby_copy(l.mid, sizeof l.mid, mid);
    vorn_chat_filter_apply(l.text, sizeof l.text);
    l.is_self = g_lc.player_id[0] && strcmp(g_lc.player_id, l.from_player_id) == 0 ? 1 : 0;
  }
  l.seq = ++ring->seq;
}

int ring_get(const LobbyChatRing& ring, int i, VornLobbyChatLine* out) {
  if (!out || i < 0 || i >= ring.count) return 0;
  *out = ring.line[(ring.start + i) % kLobbyChatLines];
  return 1;
}

int send_now(const char* msg) {
  if (queue_send(msg) != 0) return -1;
  flush_pending();
  return 0;
}

// A report value: quotes and backslashes escaped, tab, LF and CR as their
// pairs, other control characters as \u00XX; cut at 1,023 bytes between escapes.
void append_value(JsonWriter& w, const char* key, const char* value) {
  char esc[kReportValueMax + 1];
  size_t n = 0;
  for (const unsigned char* s = (const unsigned char*)(value ? value : ""); *s; s++) {
    char piece[8];
    size_t k;
    const unsigned char c = *s;
    if (c == '"' || c == '\\') {
      piece[0] = '\\';
      piece[1] = (char)c;
      k = 2;
    } else if (c == '\t' || c == '\n' || c == '\r') {
      piece[0] = '\\';
      piece[1] = c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
      k = 2;
    } else if (c < 0x20) {
      snprintf(piece, sizeof piece, "\\u%04x", c);
      k = 6;
    } else {
      piece[0] = (char)c;
      k = 1;
    }
    if (n + k > kReportValueMax) break;
    memcpy(esc + n, piece, k);
    n += k;
  }
  esc[n] = 0;
  w.raw("\"");
  w.raw(key);
  w.raw("\":\"");
  w.raw(esc);
  w.raw("\",");
}

}  // namespace

void chat_ring_clear(LobbyChatRing* ring) {
  ring->start = 0;
  ring->count = 0;
}

void chat_push(const char* from_id, const char* from_account, const char* from, const char* text, const char* mid,
               int system) {
  push(&g_lc.room_chat, from_id, from_account, from, text, mid, system != 0);
}

void schat_push(const char* from_id, const char* from_account, const char* from, const char* text, const char* mid) {
  push(&g_lc.server_chat, from_id, from_account, from, text, mid, false);
}

extern "C" {

int vorn_lobby_send_chat(const char* text) {
  if (!text || !text[0] || !lobby_is_connected() || !g_lc.in_room) return -1;
  char msg[kLobbyMaxMessage + 1];
  if (lobby_msg_chat(msg, sizeof msg, text) < 0) return -1;
  return send_now(msg);
}

int vorn_lobby_send_server_chat(const char* text) {
  if (!text || !text[0] || !lobby_is_connected()) return -1;
  char msg[kLobbyMaxMessage + 1];
  if (lobby_msg_server_chat(msg, sizeof msg, g_lc.game_name, text) < 0) return -1;
  return send_now(msg);
}

int vorn_lobby_chat_count(void) { return g_lc.room_chat.count; }
int vorn_lobby_chat_get(int index, VornLobbyChatLine* out) { return ring_get(g_lc.room_chat, index, out); }
int vorn_lobby_server_chat_count(void) { return g_lc.server_chat.count; }
int vorn_lobby_server_chat_get(int index, VornLobbyChatLine* out) { return ring_get(g_lc.server_chat, index, out); }

int vorn_chat_report_build(char* buffer, size_t capacity, const char* const* mids, int count, const char* reason,
                           const char* note, const VornChatReportContext* context) {
  if (count <= 0 || capacity < 64 || !mids || !buffer) return 0;
  static const VornChatReportContext kNone = {};
  const VornChatReportContext& c = context ? *context : kNone;
  char cut_note[kReportNoteMax + 1];
  lobby_copy(cut_note, sizeof cut_note, note);
  JsonWriter w(buffer, capacity);
  w.raw("{\"op\":\"chat_report\",\"v\":1,");
  append_value(w, "reason", reason && reason[0] ? reason : "other");
  append_value(w, "note", cut_note);
  append_value(w, "game", c.game);
  append_value(w, "game_version", c.game_version);
  append_value(w, "platform", c.platform);
  append_value(w, "server", c.server);
  append_value(w, "lobby", c.lobby);
  append_value(w, "scope", c.scope);
  w.raw("\"mids\":[");
  int written = 0;
  for (int i = 0; i < count && i < kReportMaxIds; i++) {
    if (!mids[i] || !mids[i][0]) continue;
    if (written++) w.raw(",");
    w.str(mids[i], kMidEscape);
  }
  w.raw("]}");
  if (written == 0 || !w.ok()) {
    buffer[0] = 0;
    return 0;
  }
  return (int)w.size();
}

int vorn_lobby_report_chat(const char* const* mids, int count, const char* reason, const char* note) {
  if (!lobby_is_connected()) return -1;
  VornChatReportContext c;
  c.game = g_lc.game_name;
  c.game_version = g_lc.game_version[0] ? g_lc.game_version : "dev";
  c.platform = g_cfg.product[0] ? g_cfg.product : "unknown";
  c.server = g_lc.url;
  c.lobby = g_lc.in_room ? g_lc.join.lobby_id : "";
  c.scope = g_lc.in_room ? "lobby" : "server";
  char msg[kReportBuffer];
  if (vorn_chat_report_build(msg, sizeof msg, mids, count, reason, note, &c) == 0) return -1;
  return send_now(msg);
}

}  // extern "C"
