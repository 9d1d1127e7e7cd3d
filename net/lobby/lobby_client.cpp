// The lobby connection: the client state, choosing the server, the opening
// handshake over TCP or verified TLS, the send path (held messages before the
// upgrade, the capped send queue, loss marking), the receive path (4,096-byte
// framing), the pump with its order of work, the hello, the server round-trip
// ping and disconnecting.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/lobby/lobby_internal.h"
#include "net/lobby/vorn_account.h"
#include "net/lobby/vorn_dial.h"
#include "net/lobby/vorn_tls.h"
#include "net/transport/ice_host_check.h"
#include "net/transport/vorn_build_settings.h"
#include "net/transport/vorn_host_relay.h"

VornLobbyClient g_lc;
LobbyConfig g_cfg = {"unknown", 4, 2, ""};
uint64_t g_srv_ping_sent_ms = 0;
uint8_t g_srv_ping_wanted = 0;
int32_t g_srv_rtt_ms = -1;
int32_t g_srv_rtt_reported = -1;
VornHostRelay* g_host_relay = nullptr;
VornHostIce* g_host_ice = nullptr;

namespace {

const char kTag[] = "vorn_lobby: ";
const char kBacklogReason[] = "outbound backlog over its cap (server not reading)";
const char kSocketReason[] = "socket error";
// Reads of one pump: a flooding server cannot keep the pump from returning.
constexpr int kMaxReadsPerPump = 256;
constexpr uint64_t kHeartbeatMs = 1000;

int s_env_disagreements = 0;
// Why the client itself closed its last connection ("" when it did not).
char s_close_reason[32] = "";
// Room messages written while a batch of server messages is handled.
struct HeldMessage {
  std::string text;
  uint32_t room_generation;
};
std::vector<HeldMessage> s_held;
bool s_holding = false;
// When the bytes being handled arrived; 0 outside the pump's reads.
uint64_t s_rx_arrival_ms = 0;

// The messages that speak about the room the client sits in. "leave" is none
// of them: it is what takes the client out.
bool is_room_message(const char* text) {
  static const char* const kOps[] = {"set_ready", "start", "chat", "signal", "kick", "move", "set_match_caps",
                                     "seat_move", "seat_swap_request", "seat_swap_answer"};
  static const char kPrefix[] = "{\"op\":\"";
  if (strncmp(text, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* op = text + sizeof kPrefix - 1;
  for (const char* k : kOps) {
    const size_t n = strlen(k);
    if (strncmp(op, k, n) == 0 && op[n] == '"') return true;
  }
  return false;
}
// Moves on with every disconnect, so a step can tell that a handler closed the
// connection under it.
uint32_t s_generation = 0;

void copy_text(char* dst, size_t size, const char* src) { snprintf(dst, size, "%s", src ? src : ""); }

bool starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// The values of a fresh record that are not zero.
void set_initial(void) {
  g_lc.socket = VORN_INVALID_SOCKET;
  g_lc.port = VORN_LOBBY_DEFAULT_PORT;
  if (!g_lc.game_version[0]) copy_text(g_lc.game_version, sizeof g_lc.game_version, "dev");
  for (int32_t& l : g_lc.latency) l = -1;
  g_lc.next_heartbeat_ms = 0;
}

struct InitialState {
  InitialState() { set_initial(); }
} s_initial;

const char* presented_version(void) { return g_lc.game_version[0] ? g_lc.game_version : "dev"; }

// The URL an empty argument stands for.
void default_url(char* out, size_t size) {
  const char* env = lobby_env("VORN_LOBBY_URL", "LOBBY_URL");
  if (env) {
    copy_text(out, size, env);
  } else if (VORN_DEFAULT_LOBBY_HOST[0]) {
    snprintf(out, size, "ws://%s:%d", VORN_DEFAULT_LOBBY_HOST, VORN_LOBBY_DEFAULT_PORT);
  } else {
    out[0] = 0;
  }
}

// A port of 1..65535 written in decimal digits only.
bool parse_port(const char* text, int* out) {
  if (!text[0] || strlen(text) > 5) return false;
  int v = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  if (v < 1 || v > 65535) return false;
  *out = v;
  return true;
}

// Writes everything within the time-out (the stream is non-blocking).
int write_all(const VornByteStream* st, const char* data, size_t len, int timeout_ms) {
  uint64_t deadline = vorn_os_monotonic_ms() + (uint64_t)timeout_ms;
  while (len > 0) {
    ptrdiff_t w = vorn_stream_write(st, data, len);
    if (w > 0) {
      data += w;
      len -= (size_t)w;
      continue;
    }
    if (w != VORN_STREAM_AGAIN) return -1;
    uint64_t now = vorn_os_monotonic_ms();
    if (now >= deadline || vorn_stream_wait(st, 1, (int)(deadline - now)) < 0) return -1;
  }
  return 0;
}

void close_transport(void) {
  if (g_lc.tls) {
    vorn_tls_free(g_lc.tls);
    g_lc.tls = nullptr;
  }
  vorn_os_socket_destroy(&g_lc.socket);
  g_lc.stream = VornByteStream{};
}

void mark_lost(const char* reason) {
  if (g_lc.lost) return;
  g_lc.lost = 1;
  copy_text(g_lc.lost_reason, sizeof g_lc.lost_reason, reason);
  fprintf(stderr, "%slobby connection lost on send: %s (backlog %zu bytes, %llu would-blocks, %llu mid-frame); disconnecting\n",
          kTag, reason, (size_t)vorn_ws_tx_pending(&g_lc.tx), (unsigned long long)g_lc.tx.would_block,
          (unsigned long long)g_lc.tx.mid_frame);
}

// Queues one frame and flushes: 0, or -1.
int send_frame(int opcode, const void* data, size_t len, const char* what) {
  if (g_lc.lost || !lobby_is_connected()) return -1;
  int r = vorn_ws_tx_queue_frame(&g_lc.tx, opcode, data, len, 1);
  if (r == -2) {
    mark_lost(kBacklogReason);
    return -1;
  }
  if (r < 0) {
    fprintf(stderr, "%scannot frame a %zu-byte message: %.40s...\n", kTag, len, what);
    return -1;
  }
  if (vorn_ws_tx_flush_stream(&g_lc.tx, &g_lc.stream) < 0) {
    mark_lost(kSocketReason);
    return -1;
  }
  return 0;
}

void disconnect_with(const char* why) {
  fprintf(stderr, "%s%s; disconnecting\n", kTag, why);
  vorn_lobby_disconnect();
}

// A server that accepted the connection but never answers the upgrade, or
// never names this player after it, leaves the client closed with a reason the
// launcher shows; connecting again is the player's choice.
void answer_deadlines(void) {
  if (!lobby_is_connected()) return;
  const uint64_t now = vorn_os_monotonic_ms();
  const char* what = nullptr;
  if (!g_lc.upgraded && now - g_lc.connect_ms >= VORN_LOBBY_ANSWER_DEADLINE_MS)
    what = "answered the WebSocket upgrade";
  else if (g_lc.upgraded && !g_lc.player_id[0] && now - g_lc.upgraded_ms >= VORN_LOBBY_ANSWER_DEADLINE_MS)
    what = "sent its welcome";
  if (!what) return;
  fprintf(stderr, "%sThe lobby server did not answer. (it has not %s within %d s); disconnecting\n", kTag, what,
          (int)(VORN_LOBBY_ANSWER_DEADLINE_MS / 1000));
  vorn_lobby_disconnect();
  copy_text(s_close_reason, sizeof s_close_reason, "lobby_no_answer");
}

// Before the upgrade: collects the server's answer to the upgrade request.
void read_upgrade(void) {
  size_t room = sizeof g_lc.upgrade - 1 - (size_t)g_lc.upgrade_len;
  if (room == 0) {
    disconnect_with("the server's upgrade answer is 4096 bytes or more");
    return;
  }
  // Reads no more than the answer may still hold, so frame bytes that follow
  // it cannot make an answer of sound length look too long.
  uint64_t arrival = 0;
  ptrdiff_t n = vorn_stream_read_at(&g_lc.stream, g_lc.upgrade + g_lc.upgrade_len, room, &arrival);
  if (n == VORN_STREAM_AGAIN) return;
  if (n <= 0) {
    disconnect_with(n == VORN_STREAM_CLOSED ? "the server closed the connection during the upgrade"
                                            : "receive error during the upgrade");
    return;
  }
  g_lc.upgrade_len += (uint64_t)n;
  g_lc.upgrade[g_lc.upgrade_len] = 0;
  size_t len = (size_t)g_lc.upgrade_len;
  size_t header = 0;
  for (size_t i = 0; i + 4 <= len; i++) {
    if (memcmp(g_lc.upgrade + i, "\r\n\r\n", 4) == 0) {
      header = i + 4;
      break;
    }
  }
  if (header == 0) {
    if (len + 1 >= sizeof g_lc.upgrade) disconnect_with("the server's upgrade answer is 4096 bytes or more");
    return;
  }
  char reason[128];
  if (!lobby_upgrade_accepted(g_lc.upgrade, header, g_lc.ws_key, reason, sizeof reason)) {
    fprintf(stderr, "%sthe server refused the WebSocket upgrade (%s); disconnecting\n", kTag, reason);
    vorn_lobby_disconnect();
    return;
  }
  size_t rest = len - header;
  memcpy(g_lc.rx, g_lc.upgrade + header, rest);
  g_lc.rx_fill = rest;
  g_lc.upgraded = 1;
  g_lc.upgraded_ms = vorn_os_monotonic_ms();
  g_lc.upgrade_len = 0;
  g_lc.upgrade[0] = 0;
  s_rx_arrival_ms = arrival;
  flush_pending();
  drain_ws_pending();
}

// After the upgrade: reads until the socket would block.
void read_frames(uint32_t gen) {
  for (int i = 0; i < kMaxReadsPerPump; i++) {
    if (g_lc.rx_fill >= sizeof g_lc.rx) {
      disconnect_with("a server message does not fit the 4096-byte receive buffer");
      return;
    }
    uint64_t arrival = 0;
    ptrdiff_t n =
        vorn_stream_read_at(&g_lc.stream, g_lc.rx + g_lc.rx_fill, sizeof g_lc.rx - (size_t)g_lc.rx_fill, &arrival);
    if (n == VORN_STREAM_AGAIN) return;
    if (n <= 0) {
      disconnect_with(n == VORN_STREAM_CLOSED ? "the server closed the connection" : "receive error");
      return;
    }
    g_lc.rx_fill += (uint64_t)n;
    s_rx_arrival_ms = arrival;
    drain_ws_pending();
    if (gen != s_generation) return;
  }
}

void ping_timer(void) {
  uint64_t now = vorn_os_monotonic_ms();
  if (g_srv_ping_sent_ms && now - g_srv_ping_sent_ms > kLobbyPingForgetMs) g_srv_ping_sent_ms = 0;
  // Only over an open WebSocket: a ping held before the upgrade would take the
  // place of a message the player wrote and measure nothing.
  if (!g_lc.upgraded || g_srv_ping_sent_ms || g_srv_ping_wanted) return;
  char msg[32];
  if (lobby_msg_ping(msg, sizeof msg) > 0) queue_send(msg);
  g_srv_ping_sent_ms = now ? now : 1;
  g_srv_ping_wanted = 1;
}

void heartbeat(void) {
  if (!g_lc.in_room || g_lc.is_host || g_lc.launch_pending) return;
  uint64_t now = vorn_os_monotonic_ms();
  if (now < g_lc.next_heartbeat_ms) return;
  char text[24];
  snprintf(text, sizeof text, "%llu", (unsigned long long)now);
  // To the host alone, which answers it: the echo is taken only from there.
  if (g_lc.host_player_id[0] && vorn_lobby_send_signal_to(g_lc.host_player_id, 100, 0, text) == 0)
    lobby_ping_sent(g_lc.host_player_id, now);
  g_lc.next_heartbeat_ms = now + kHeartbeatMs;
}

}  // namespace

// ---- Internals ------------------------------------------------------------------------

void lobby_close_reason_clear(void) { s_close_reason[0] = 0; }

void lobby_hold_room_messages(void) { s_holding = true; }

void lobby_release_room_messages(void) {
  s_holding = false;
  s_rx_arrival_ms = 0;
  std::vector<HeldMessage> held;
  held.swap(s_held);
  for (const HeldMessage& m : held) {
    if (!g_lc.in_room || m.room_generation != g_lc.room_generation) {
      fprintf(stderr, "%sthe room was left while %.40s... waited; it is not sent\n", kTag, m.text.c_str());
      continue;
    }
    if (ws_send(m.text.c_str()) != 0) break;
  }
}

uint64_t lobby_rx_arrival_ms(void) { return s_rx_arrival_ms; }

const char* lobby_env(const char* name, const char* suffix) {
  const char* v = name ? getenv(name) : nullptr;
  const char* pv = nullptr;
  char pname[64];
  if (suffix && g_cfg.env_prefix[0]) {
    snprintf(pname, sizeof pname, "%s%s", g_cfg.env_prefix, suffix);
    pv = getenv(pname);
  }
  if (v && v[0] && pv && pv[0] && strcmp(v, pv) != 0) {
    if (s_env_disagreements++ == 0)
      fprintf(stderr, "%s%s=\"%s\" and %s=\"%s\" disagree; using %s\n", kTag, name, v, pname, pv, name);
  }
  if (v && v[0]) return v;
  if (pv && pv[0]) return pv;
  return nullptr;
}

int lobby_is_connected(void) { return g_lc.connected && g_lc.socket != VORN_INVALID_SOCKET; }

int queue_send(const char* text) {
  if (!text) return -1;
  size_t len = strlen(text);
  if (len > kLobbyMaxMessage) {
    fprintf(stderr, "%srefusing to send a %zu-byte frame (limit %zu): %.40s...\n", kTag, len, kLobbyMaxMessage, text);
    return -1;
  }
  if (g_lc.upgraded && g_lc.socket != VORN_INVALID_SOCKET) return ws_send(text);
  if (g_lc.pre_count >= kLobbyPreQueueSlots) {
    fprintf(stderr, "%ssend queue full before the handshake; dropping %.40s...\n", kTag, text);
    return -1;
  }
  memcpy(g_lc.pre[g_lc.pre_count++], text, len + 1);
  return 0;
}

int ws_send(const char* text) {
  if (!text) return -1;
  if (is_room_message(text)) {
    // Whatever a room message says, the server would read it as coming from
    // outside a room once this client has left it.
    if (!g_lc.in_room) {
      fprintf(stderr, "%snot in a room any more; %.40s... is not sent\n", kTag, text);
      return -1;
    }
    if (s_holding) {
      s_held.push_back({text, g_lc.room_generation});
      return 0;
    }
  }
  return send_frame(VORN_WS_OP_TEXT, text, strlen(text), text);
}

int flush_pending(void) {
  if (!g_lc.upgraded) return 0;
  for (int i = 0; i < g_lc.pre_count; i++)
    if (ws_send(g_lc.pre[i]) != 0) break;
  g_lc.pre_count = 0;
  if (!g_lc.lost && lobby_is_connected() && vorn_ws_tx_flush_stream(&g_lc.tx, &g_lc.stream) < 0)
    mark_lost(kSocketReason);
  return g_lc.lost ? -1 : 0;
}

void drain_ws_pending(void) {
  const uint32_t gen = s_generation;
  for (;;) {
    LobbyWsFrame f;
    int r = lobby_ws_parse_frame(g_lc.rx, (size_t)g_lc.rx_fill, &f);
    if (r == kLobbyWsNeedMore) return;
    if (r == kLobbyWsMasked) return disconnect_with("the server sent a masked frame");
    if (r == kLobbyWsLength64) return disconnect_with("the server sent a frame with a 64-bit length");
    if (r == kLobbyWsTooLarge) return disconnect_with("a server message does not fit the 4096-byte receive buffer");
    const size_t total = f.header + f.payload;
    // The frame is taken out before anything acts on it: a handler may send,
    // or close the connection, which empties the buffer.
    char payload[kLobbyRxSize];
    memcpy(payload, g_lc.rx + f.header, f.payload);
    payload[f.payload] = 0;
    memmove(g_lc.rx, g_lc.rx + total, (size_t)g_lc.rx_fill - total);
    g_lc.rx_fill -= total;
    switch (f.opcode) {
      case VORN_WS_OP_TEXT:
        if (f.payload <= kLobbyMaxServerText) handle_server_json(payload);
        break;
      case VORN_WS_OP_PING:
        send_frame(VORN_WS_OP_PONG, payload, f.payload, "(pong)");
        break;
      case VORN_WS_OP_CLOSE:
        return disconnect_with("the server closed the WebSocket");
      default:  // pongs, binary and continuation frames carry nothing for us
        break;
    }
    if (gen != s_generation) return;
  }
}

void queue_hello(void) {
  char msg[4096];
  if (lobby_msg_hello(msg, sizeof msg, g_lc.display_name, g_lc.game_name, vorn_account_session()) > 0) queue_send(msg);
  flush_pending();
}

// ---- The interface ------------------------------------------------------------------

extern "C" {

int vorn_lobby_connect(const char* url) {
  fprintf(stderr, "%sthis build presents game_version=\"%s\"\n", kTag, presented_version());
  vorn_lobby_disconnect();
  s_close_reason[0] = 0;
  if (vorn_os_startup() != 0) {
    fprintf(stderr, "%sthe socket layer did not start\n", kTag);
    return -3;
  }
  char chosen[256];
  if (url && url[0]) copy_text(chosen, sizeof chosen, url);
  else default_url(chosen, sizeof chosen);
  if (!chosen[0]) {
    fprintf(stderr, "%sno lobby server is set: name one in the lobby settings or with VORN_LOBBY_URL\n", kTag);
    return -2;
  }
  const char* rest = chosen;
  bool tls = false;
  if (starts_with(rest, "ws://")) {
    rest += 5;
  } else if (starts_with(rest, "wss://")) {
    rest += 6;
    tls = true;
  }
  size_t host_len = strcspn(rest, "/");
  char host_part[192];
  snprintf(host_part, sizeof host_part, "%.*s", (int)(host_len < 191 ? host_len : 191), rest);
  copy_text(g_lc.path, sizeof g_lc.path, rest[host_len] == '/' ? rest + host_len : "/");
  char* colon = strrchr(host_part, ':');
  int port = VORN_LOBBY_DEFAULT_PORT;
  if (colon && !strchr(host_part, ']')) {
    *colon = 0;
    if (!parse_port(colon + 1, &port)) {
      fprintf(stderr, "%sthe lobby URL \"%s\" has no usable port\n", kTag, chosen);
      copy_text(g_lc.host, sizeof g_lc.host, host_part);
      copy_text(g_lc.url, sizeof g_lc.url, chosen);
      return -2;
    }
  }
  copy_text(g_lc.host, sizeof g_lc.host, host_part);
  g_lc.port = port;
  copy_text(g_lc.url, sizeof g_lc.url, chosen);

  VornSocket s;
  int rc = vorn_tcp_dial(g_lc.host, port, kLobbyConnectTimeoutMs, &s);
  if (rc == VORN_DIAL_NO_ADDRESS) {
    fprintf(stderr, "%scannot resolve the lobby host \"%s\"\n", kTag, g_lc.host);
    return -2;
  }
  if (rc != 0) {
    fprintf(stderr, "%scannot connect to the lobby at %s:%d\n", kTag, g_lc.host, port);
    return -3;
  }
  g_lc.socket = s;
  if (tls) {
    char err[160] = "";
    g_lc.tls = vorn_tls_connect(g_lc.socket, g_lc.host, kLobbyConnectTimeoutMs, err, sizeof err);
    if (!g_lc.tls) {
      fprintf(stderr, "%sTLS with %s:%d failed: %s\n", kTag, g_lc.host, port, err[0] ? err : "handshake failed");
      close_transport();
      return -5;
    }
    g_lc.stream = vorn_tls_stream(g_lc.tls);
  } else {
    g_lc.stream = vorn_stream_socket(&g_lc.socket);
  }
  char request[512];
  int n = -1;
  if (vorn_ws_make_key(g_lc.ws_key) == 0)
    n = snprintf(request, sizeof request,
                 "GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n",
                 g_lc.path, g_lc.host, port, g_lc.ws_key);
  if (n <= 0 || (size_t)n >= sizeof request ||
      write_all(&g_lc.stream, request, (size_t)n, kLobbyConnectTimeoutMs) != 0) {
    fprintf(stderr, "%scannot send the upgrade request to %s:%d\n", kTag, g_lc.host, port);
    close_transport();
    return -4;
  }
  g_lc.connected = 1;
  g_lc.upgraded = 0;
  g_lc.upgrade_len = 0;
  g_lc.upgrade[0] = 0;
  g_lc.connect_ms = vorn_os_monotonic_ms();
  // Round trips are timed from when the server's bytes arrived, not from when
  // the pump got round to reading them.
  vorn_os_socket_stamp_arrivals(g_lc.socket);
  return 0;
}

const char* vorn_lobby_close_reason(void) { return s_close_reason; }

void vorn_lobby_disconnect(void) {
  if (g_host_relay) vorn_host_relay_leave(g_host_relay);
  close_transport();
  vorn_ws_tx_free(&g_lc.tx);
  mod_xfer_close_for_disconnect();
  ice_launch_discard_all();
  vorn_host_ice_destroy(&g_host_ice);
  char name[64], game[64], version[32];
  copy_text(name, sizeof name, g_lc.display_name);
  copy_text(game, sizeof game, g_lc.game_name);
  copy_text(version, sizeof version, g_lc.game_version);
  memset(&g_lc, 0, sizeof g_lc);
  copy_text(g_lc.display_name, sizeof g_lc.display_name, name);
  copy_text(g_lc.game_name, sizeof g_lc.game_name, game);
  copy_text(g_lc.game_version, sizeof g_lc.game_version, version);
  set_initial();
  // As the pump does once it sees no connection: a connection opened right
  // after this one must ping the server afresh.
  g_srv_ping_sent_ms = 0;
  g_srv_ping_wanted = 0;
  g_srv_rtt_reported = -1;
  json_notes_reset();
  s_generation++;
}

void vorn_lobby_pump(void) {
  if (!g_host_relay) g_host_relay = vorn_host_relay_create();
  if (g_host_relay) lobby_host_relay_update();
  if (!g_host_ice) g_host_ice = vorn_host_ice_create();
  if (g_host_ice) lobby_host_ice_update();
  lobby_ice_wait_step();
  lobby_apply_deferred_update();
  vorn_lobby_mod_xfer_pump();
  automatch_probe_poll();
  if (!lobby_is_connected()) {
    g_srv_ping_sent_ms = 0;
    g_srv_ping_wanted = 0;
    g_srv_rtt_reported = -1;
    list_probe_close_all();
    return;
  }
  list_probe_pump();
  ping_timer();
  if (g_lc.lost) {
    vorn_lobby_disconnect();
    return;
  }
  const uint32_t gen = s_generation;
  lobby_hold_room_messages();
  if (!g_lc.upgraded) {
    read_upgrade();
  } else if (flush_pending() != 0) {
    vorn_lobby_disconnect();
  } else {
    drain_ws_pending();
    if (gen == s_generation) read_frames(gen);
  }
  lobby_release_room_messages();
  if (gen != s_generation) return;
  answer_deadlines();
  if (gen != s_generation || !g_lc.upgraded) return;
  heartbeat();
}

int vorn_lobby_connected(void) { return lobby_is_connected(); }

int vorn_lobby_ready(void) { return lobby_is_connected() && g_lc.upgraded && g_lc.player_id[0]; }

const char* vorn_lobby_url(void) { return lobby_is_connected() ? g_lc.url : ""; }

const char* vorn_lobby_default_url(void) {
  static char url[256];
  default_url(url, sizeof url);
  return url;
}

void vorn_lobby_set_display_name(const char* name) {
  char next[64];
  copy_text(next, sizeof next, name);
  bool changed = strcmp(next, g_lc.display_name) != 0;
  memcpy(g_lc.display_name, next, sizeof next);
  if (changed && lobby_is_connected()) queue_hello();
}

const char* vorn_lobby_display_name(void) { return g_lc.display_name; }

const char* vorn_lobby_player_id(void) { return g_lc.player_id; }

int vorn_lobby_server_rtt_ms(void) { return lobby_is_connected() ? g_srv_rtt_ms : -1; }

void vorn_lobby_chat_clear(void) { chat_ring_clear(&g_lc.room_chat); }

int vorn_lobby_set_blocks(const char* accounts) {
  if (!lobby_is_connected()) return -1;
  static char msg[10560];
  if (lobby_msg_set_blocks(msg, sizeof msg, accounts) < 0) return -1;
  return queue_send(msg) == 0 ? 0 : -1;
}

}  // extern "C"
