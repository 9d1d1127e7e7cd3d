// LAN direct rooms: the host and guest ends of the "VORNDJ1" text protocol.
#include "net/lobby/vorn_lan_direct.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <string_view>

#include "net/lobby/vorn_lan_text.h"
#include "net/transport/vorn_os.h"

namespace {

using vorn_lan::copy_cut;
using vorn_lan::field_equals;
using vorn_lan::LineCursor;
using vorn_lan::next_line;
using vorn_lan::text_of;

const char kHeader[] = "VORNDJ1";
const uint64_t kRttCeilingMs = 60000;
// A pump never loops for long, whatever a sender floods the port with.
const int kMaxDatagramsPerPump = 256;

struct ChatQueue {
  VornLanChatLine lines[VORN_LAN_CHAT_QUEUE];
  int read;
  int count;
};

// Wrong room passwords: three from one address within a minute, and that
// address is refused for a minute (with the wrong-password answer, whatever it
// sends), so a room password cannot be guessed at datagram speed.
const int kGuessesAllowed = 3;
const uint64_t kGuessWindowMs = 60000;
const uint64_t kGuessLockMs = 60000;
const int kGuessers = 32;

struct Guesser {
  uint32_t addr;          // network order; 0 a free entry
  int32_t wrong;          // wrong passwords since first_ms
  uint64_t first_ms;      // the first of them
  uint64_t locked_until;  // 0: not locked
};

}  // namespace

struct VornLanDirectHost {
  VornSocket sock;
  sockaddr_in guest;
  int32_t guest_connected;
  char bind_text[64];
  ChatQueue chat;
  int32_t swap_request;
  Guesser guessers[kGuessers];
};

struct VornLanDirectGuest {
  VornSocket sock;
  sockaddr_in host;
  char endpoint[64];
  ChatQueue chat;
  int32_t joining;
  int32_t swap_result;
  int32_t swap_result_arrived;
  int32_t join_result;
  uint64_t last_join_req_ms;
  char join_req[VORN_LAN_DATAGRAM_MAX];
  size_t join_req_len;
  char game_name[64];
  char game_version[32];
  char player_name[64];
};

namespace {

// ---- line routines ----

// A message of the table: header, command, then one field a line.
class Message {
 public:
  explicit Message(const char* command) {
    text_ = kHeader;
    text_ += '\n';
    text_ += command;
    text_ += '\n';
  }
  // Every field stays on its line, whatever the room or the user typed.
  Message& line(std::string_view field) {
    text_ += vorn_lan::one_line(field);
    text_ += '\n';
    return *this;
  }
  template <size_t N>
  Message& line(const char (&field)[N]) {
    return line(vorn_lan::field_text(field));
  }
  Message& number(long long v) { return line(std::to_string(v)); }
  Message& flag(int32_t v) { return line(v ? "1" : "0"); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Sends a whole text of 1..2,048 bytes: 0, -7 when it does not fit, -1 on a send error.
int send_text(VornSocket sock, const std::string& text, const sockaddr_in* to) {
  if (text.empty() || text.size() > VORN_LAN_DATAGRAM_MAX) return VORN_LAN_BAD_ARG;
  return vorn_os_sendto(sock, text.data(), text.size(), to) == (int)text.size() ? VORN_LAN_OK : VORN_LAN_ERR;
}

Message build_pong(std::string_view ping_field) {
  Message m("PONG");
  m.line(ping_field.empty() ? "0" : ping_field);
  return m;
}

Message build_join_req(const char* game, const char* version, const char* password, const char* player) {
  Message m("JOIN_REQ");
  m.line(text_of(game)).line(text_of(version)).line(text_of(password));
  m.line(player && player[0] ? player : "Player");
  return m;
}

// The room's match values as the host writes them.
struct Caps {
  int32_t delay = 2, rollback = 0, prediction = 4, variant = 0;
  uint32_t session_id = 0;
  std::string_view plan;
};

Caps caps_of(const VornLanRoom* room) {
  Caps c;
  if (!room) return c;
  c.delay = vorn_lan::clamp_input_delay(room->input_delay);
  c.rollback = room->rollback ? 1 : 0;
  c.prediction = vorn_lan::wire_prediction(room->prediction);
  c.variant = room->session_variant;
  c.session_id = room->session_id;
  c.plan = room->mod_plan;
  return c;
}

Message build_join_ok(const VornLanRoom* room) {
  Caps c = caps_of(room);
  Message m("JOIN_OK");
  m.line(room->host_endpoint).line(room->host_player_name).line(room->guest_player_name);
  m.line(room->host_seat == 1 ? "1" : "0").line(room->room_name).line(room->game_name).line(room->game_version);
  m.number(c.delay).number(c.rollback).number(c.prediction).number(c.variant).line(c.plan);
  return m;
}

Message build_chat(std::string_view from, std::string_view name, std::string_view text) {
  Message m("CHAT");
  m.line(from).line(name).line(text);
  return m;
}

// A PONG's field as an RTT: false when it is no time stamp or lies in the future.
bool rtt_from_pong_ts(std::string_view field, uint64_t now, uint32_t* rtt) {
  size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) i++;
  uint64_t ts = 0;
  size_t digits = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; i++, digits++) {
    if (ts > (UINT64_MAX - 9) / 10) return false;
    ts = ts * 10 + uint64_t(field[i] - '0');
  }
  if (digits == 0 || ts > now) return false;
  uint64_t d = now - ts;
  *rtt = (uint32_t)(d > kRttCeilingMs ? kRttCeilingMs : d);
  return true;
}

// CAPS and START values on the guest side.
int32_t parse_direct_input_delay_line(std::string_view line) {
  int32_t v;
  return vorn_lan::decimal_value(line, &v) ? vorn_lan::clamp_input_delay(v) : 2;
}

int32_t parse_direct_bool_line(std::string_view line, int32_t previous) {
  int32_t v;
  return vorn_lan::decimal_value(line, &v) ? (v != 0 ? 1 : 0) : previous;
}

int32_t parse_direct_prediction_line(std::string_view line, int32_t previous) {
  int32_t v;
  return vorn_lan::decimal_value(line, &v) ? vorn_lan::clamp_i32(v, 2, 16) : previous;
}

void chat_queue_push(ChatQueue* q, std::string_view from, std::string_view name, std::string_view text) {
  int at;
  if (q->count == VORN_LAN_CHAT_QUEUE) {
    // Full: the oldest line gives way.
    at = q->read;
    q->read = (q->read + 1) % VORN_LAN_CHAT_QUEUE;
  } else {
    at = (q->read + q->count) % VORN_LAN_CHAT_QUEUE;
    q->count++;
  }
  VornLanChatLine* l = &q->lines[at];
  memset(l, 0, sizeof *l);
  copy_cut(l->from, from);
  copy_cut(l->name, name);
  copy_cut(l->text, text);
}

bool chat_queue_take(ChatQueue* q, VornLanChatLine* out) {
  if (q->count == 0) return false;
  if (out) *out = q->lines[q->read];
  q->read = (q->read + 1) % VORN_LAN_CHAT_QUEUE;
  q->count--;
  return true;
}

struct Datagram {
  char bytes[VORN_LAN_DATAGRAM_MAX + 1];
  size_t size = 0;
  sockaddr_in from{};
};

// 1 with a datagram, 0 when none is waiting, -1 on a receive error. Empty and
// oversized datagrams come back with size 0.
int receive(VornSocket sock, Datagram* d) {
  int would_block = 0;
  int n = vorn_os_recvfrom(sock, d->bytes, sizeof d->bytes, &d->from, &would_block);
  if (n < 0) return would_block ? 0 : -1;
  d->size = (n > 0 && n <= VORN_LAN_DATAGRAM_MAX) ? size_t(n) : 0;
  return 1;
}

// Cuts the header and command; false for anything but a "VORNDJ1" datagram.
bool open_datagram(const Datagram& d, LineCursor* c, std::string_view* command) {
  if (d.size == 0) return false;
  *c = vorn_lan::line_cursor(d.bytes, d.size);
  if (next_line(c) != kHeader) return false;
  *command = next_line(c);
  return true;
}

// PING and PONG mean the same on both ends: a PING is answered to its sender, a
// PONG's time stamp may give an RTT. The host takes them from anyone, a joined
// guest only from its host. False for any other command.
bool ping_or_pong(VornSocket sock, std::string_view cmd, LineCursor* c, const Datagram& d, uint32_t* rtt,
                  bool* measured) {
  if (cmd == "PING") {
    send_text(sock, build_pong(next_line(c)).text(), &d.from);
    return true;
  }
  if (cmd != "PONG") return false;
  uint32_t v;
  if (rtt && rtt_from_pong_ts(next_line(c), vorn_os_monotonic_ms(), &v)) {
    *rtt = v;
    if (measured) *measured = true;
  }
  return true;
}

bool parse_endpoint(const char* text, char* host, size_t host_size, uint16_t* port) {
  return text && text[0] && vorn_os_parse_hostport(text, host, host_size, port) == 0;
}

// A UDP socket bound to addr, non-blocking, with address reuse for a fixed
// port (so a room reopens at once on the port it just closed). A socket that
// takes any port goes without: with reuse set on both, the kernel may hand it
// a port another reusing socket already holds, and the answers it waits for
// would then go to that other socket.
VornSocket open_socket(const sockaddr_in* addr) {
  VornSocket s = vorn_os_socket_create_dgram();
  if (!vorn_os_socket_valid(s)) return VORN_INVALID_SOCKET;
  if (addr->sin_port != 0) vorn_os_setsockopt_reuseaddr(s, 1);
  if (vorn_os_bind(s, addr) != 0 || vorn_os_set_nonblocking(s) != 0) vorn_os_socket_destroy(&s);
  return s;
}

// Closes either end's socket and frees it; the handle becomes null.
template <class End>
void close_end(End** end) {
  if (!end || !*end) return;
  vorn_os_socket_destroy(&(*end)->sock);
  delete *end;
  *end = nullptr;
}

void forget_guest(VornLanDirectHost* h) {
  h->guest_connected = 0;
  memset(&h->guest, 0, sizeof h->guest);
}

bool from_guest(const VornLanDirectHost* h, const Datagram& d) {
  return h->guest_connected && vorn_os_sockaddr_equal(&d.from, &h->guest);
}

int send_to_guest(VornLanDirectHost* h, const Message& m) {
  if (!h || !h->guest_connected) return VORN_LAN_ERR;
  return send_text(h->sock, m.text(), &h->guest);
}

// ---- host ----

// The address's entry, else a free or spent one; when every entry is live, the
// unlocked one whose guesses began longest ago, else the lock that ends first.
Guesser* guesser_for(VornLanDirectHost* h, uint32_t addr, uint64_t now) {
  for (Guesser& g : h->guessers)
    if (g.addr == addr) return &g;
  Guesser *spent = nullptr, *oldest_open = nullptr, *first_unlock = nullptr;
  for (Guesser& g : h->guessers) {
    if (!g.addr || (g.locked_until ? now >= g.locked_until : now - g.first_ms >= kGuessWindowMs)) {
      spent = &g;
      break;
    }
    if (!g.locked_until && (!oldest_open || g.first_ms < oldest_open->first_ms)) oldest_open = &g;
    if (g.locked_until && (!first_unlock || g.locked_until < first_unlock->locked_until)) first_unlock = &g;
  }
  Guesser* pick = spent ? spent : oldest_open ? oldest_open : first_unlock;
  memset(pick, 0, sizeof *pick);
  pick->addr = addr;
  return pick;
}

// True while the address is refused; a lock that ran out is forgotten.
bool guesses_locked(VornLanDirectHost* h, uint32_t addr, uint64_t now) {
  for (Guesser& g : h->guessers) {
    if (g.addr != addr || !g.locked_until) continue;
    if (now < g.locked_until) return true;
    memset(&g, 0, sizeof g);
  }
  return false;
}

void count_wrong_guess(VornLanDirectHost* h, uint32_t addr, uint64_t now) {
  Guesser* g = guesser_for(h, addr, now);
  if (g->wrong == 0 || now - g->first_ms >= kGuessWindowMs) {
    g->wrong = 0;
    g->first_ms = now;
  }
  if (++g->wrong >= kGuessesAllowed) g->locked_until = now + kGuessLockMs;
}

// A JOIN_REQ: 1 when the room took a new guest.
int host_join_request(VornLanDirectHost* h, VornLanRoom* room, const Datagram& d, LineCursor* c) {
  std::string_view game = next_line(c), version = next_line(c), password = next_line(c), player = next_line(c);
  bool same_guest = h->guest_connected && room->guest_player_name[0] && vorn_os_sockaddr_equal(&d.from, &h->guest);
  if (same_guest && field_equals(room->password, password) && !room->started) {
    send_text(h->sock, build_join_ok(room).text(), &d.from);
    return 0;
  }
  const char* reason = nullptr;
  const uint64_t now = vorn_os_monotonic_ms();
  const uint32_t addr = d.from.sin_addr.s_addr;
  if (!field_equals(room->game_name, game) || !field_equals(room->game_version, version)) {
    reason = "identity";
  } else if (guesses_locked(h, addr, now)) {
    reason = "password";  // even the right one: the answer tells a guesser nothing
  } else if (!field_equals(room->password, password)) {
    reason = "password";
    count_wrong_guess(h, addr, now);
  } else if (room->started) {
    reason = "started";
  } else if (room->guest_player_name[0]) {
    reason = "full";
  }
  if (reason) {
    send_text(h->sock, Message("JOIN_NAK").line(reason).text(), &d.from);
    return 0;
  }
  copy_cut(room->guest_player_name, player);
  // A name that copies to nothing would leave the seat looking free.
  if (!room->guest_player_name[0]) copy_cut(room->guest_player_name, "Player");
  room->started = 0;
  h->guest = d.from;
  h->guest_connected = 1;
  send_text(h->sock, build_join_ok(room).text(), &d.from);
  return 1;
}

// One datagram; 1 when the room record changed.
int host_handle(VornLanDirectHost* h, VornLanRoom* room, const Datagram& d, uint32_t* rtt) {
  LineCursor c;
  std::string_view cmd;
  if (!open_datagram(d, &c, &cmd) || ping_or_pong(h->sock, cmd, &c, d, rtt, nullptr)) return 0;
  if (cmd == "JOIN_REQ") {
    return host_join_request(h, room, d, &c);
  } else if (!from_guest(h, d)) {
    return 0;
  } else if (cmd == "CHATREQ") {
    std::string_view from = next_line(&c);
    std::string text = vorn_lan::clean_chat(next_line(&c));
    if (text.empty()) return 0;
    const char* name = room->guest_player_name[0] ? room->guest_player_name : "Player";
    chat_queue_push(&h->chat, from, name, text);
    send_text(h->sock, build_chat(from, name, text).text(), &h->guest);
  } else if (cmd == "SWAPREQ") {
    h->swap_request = 1;
  } else if (cmd == "LEAVE" && room->guest_player_name[0]) {
    room->guest_player_name[0] = '\0';
    room->started = 0;
    forget_guest(h);
    return 1;
  }
  return 0;
}

// ---- guest ----

void guest_resend_if_due(VornLanDirectGuest* g) {
  uint64_t now = vorn_os_monotonic_ms();
  if (now < g->last_join_req_ms) g->last_join_req_ms = now;
  if (now - g->last_join_req_ms < VORN_LAN_JOIN_RESEND_MS) return;
  vorn_os_sendto(g->sock, g->join_req, g->join_req_len, &g->host);
  g->last_join_req_ms = now;
}

int join_refusal(std::string_view reason) {
  if (reason == "password") return VORN_LAN_PASSWORD;
  if (reason == "full") return VORN_LAN_FULL;
  if (reason == "identity") return VORN_LAN_IDENTITY;
  if (reason == "started") return VORN_LAN_STARTED;
  return VORN_LAN_ERR;
}

void fill_from_join_ok(VornLanDirectGuest* g, VornLanRoom* room, LineCursor* c) {
  std::string_view endpoint = next_line(c), host_name = next_line(c), guest_name = next_line(c);
  std::string_view seat = next_line(c), room_name = next_line(c), game = next_line(c), version = next_line(c);
  std::string_view delay = next_line(c), rollback = next_line(c), prediction = next_line(c);
  std::string_view variant = next_line(c), plan = next_line(c);
  memset(room, 0, sizeof *room);
  copy_cut(room->mod_plan, plan);
  copy_cut(room->host_endpoint, endpoint.empty() ? std::string_view(g->endpoint) : endpoint);
  copy_cut(room->host_player_name, host_name.empty() ? "Host" : host_name);
  if (guest_name.empty()) guest_name = g->player_name[0] ? g->player_name : "Player";
  copy_cut(room->guest_player_name, guest_name);
  room->host_seat = seat == "1" ? 1 : 0;
  copy_cut(room->room_name, room_name.empty() ? "LAN Lobby" : room_name);
  copy_cut(room->game_name, game.empty() ? std::string_view(g->game_name) : game);
  copy_cut(room->game_version, version.empty() ? std::string_view(g->game_version) : version);
  room->input_delay = parse_direct_input_delay_line(delay);
  int32_t v;
  room->rollback = vorn_lan::decimal_value(rollback, &v) && v != 0 ? 1 : 0;
  room->prediction = vorn_lan::decimal_value(prediction, &v) ? vorn_lan::clamp_i32(v, 2, 16) : 4;
  room->session_variant = vorn_lan::leading_int(variant);
}

// CAPS and START share their first three fields and the last two.
void apply_caps(VornLanRoom* room, std::string_view delay, std::string_view rollback, std::string_view prediction,
                std::string_view variant, std::string_view plan) {
  copy_cut(room->mod_plan, plan);
  room->session_variant = vorn_lan::leading_int(variant);
  room->input_delay = parse_direct_input_delay_line(delay);
  room->rollback = parse_direct_bool_line(rollback, room->rollback);
  room->prediction = parse_direct_prediction_line(prediction, room->prediction);
}

int guest_handle(VornLanDirectGuest* g, VornLanRoom* room, const Datagram& d, uint32_t* rtt) {
  // A joined guest talks with its host alone: anything else is dropped unread,
  // and no stranger's PING is answered.
  if (!vorn_os_sockaddr_equal(&d.from, &g->host)) return 0;
  LineCursor c;
  std::string_view cmd;
  if (!open_datagram(d, &c, &cmd)) return 0;
  bool measured = false;
  if (ping_or_pong(g->sock, cmd, &c, d, rtt, &measured)) return measured ? 3 : 0;
  if (cmd == "ROOM") {
    std::string_view seat = next_line(&c), started;
    std::string_view host_name, guest_name;
    bool has_host = next_line(&c, &host_name), has_guest = next_line(&c, &guest_name);
    started = next_line(&c);
    if (room) {
      room->host_seat = !seat.empty() && seat[0] == '1' ? 1 : 0;
      if (has_host) copy_cut(room->host_player_name, host_name);
      if (has_guest) copy_cut(room->guest_player_name, guest_name);
      room->started = !started.empty() && started[0] == '1' ? 1 : 0;
    }
  } else if (cmd == "SWAPRES") {
    std::string_view v = next_line(&c);
    g->swap_result = !v.empty() && v[0] == '1' ? 1 : 0;
    g->swap_result_arrived = 1;
  } else if (cmd == "CHAT") {
    std::string_view from = next_line(&c), name = next_line(&c);
    std::string text = vorn_lan::clean_chat(next_line(&c));
    if (!text.empty()) chat_queue_push(&g->chat, from, name, text);
  } else if (cmd == "START") {
    std::string_view delay = next_line(&c), rollback = next_line(&c), prediction = next_line(&c);
    std::string_view session_id = next_line(&c), variant = next_line(&c), plan = next_line(&c);
    if (room) {
      apply_caps(room, delay, rollback, prediction, variant, plan);
      room->session_id = vorn_lan::leading_uint(session_id);
      room->started = 1;
    }
    return 1;
  } else if (cmd == "CAPS") {
    std::string_view delay = next_line(&c), rollback = next_line(&c), prediction = next_line(&c);
    std::string_view variant = next_line(&c), plan = next_line(&c);
    if (room) apply_caps(room, delay, rollback, prediction, variant, plan);
  } else if (cmd == "KICK" || cmd == "CLOSE") {
    return 2;
  }
  return 0;
}

int guest_send(VornLanDirectGuest* g, const Message& m) {
  if (!g || !vorn_os_socket_valid(g->sock) || g->joining) return VORN_LAN_ERR;
  return send_text(g->sock, m.text(), &g->host);
}

}  // namespace

extern "C" {

// ---- host ----

int vorn_lan_direct_host_open(VornLanDirectHost** out, const char* bind, const VornLanRoom* room) {
  (void)room;
  if (!out) return VORN_LAN_BAD_ARG;
  *out = nullptr;
  char host[64];
  uint16_t port = 0;
  if (!parse_endpoint(bind, host, sizeof host, &port) || port == 0) return VORN_LAN_BAD_ARG;
  sockaddr_in addr;
  if (vorn_os_resolve_sockaddr(host, port, &addr) != 0) return VORN_LAN_ERR;
  VornLanDirectHost* h = new (std::nothrow) VornLanDirectHost();
  if (!h) return VORN_LAN_ERR;
  h->sock = open_socket(&addr);
  if (!vorn_os_socket_valid(h->sock)) {
    delete h;
    return VORN_LAN_ERR;
  }
  copy_cut(h->bind_text, bind);
  *out = h;
  return VORN_LAN_OK;
}

void vorn_lan_direct_host_close(VornLanDirectHost** host) { close_end(host); }

int vorn_lan_direct_host_pump(VornLanDirectHost* host, VornLanRoom* room, uint32_t* rtt_ms) {
  if (!host || !vorn_os_socket_valid(host->sock)) return VORN_LAN_ERR;
  if (!room) return VORN_LAN_BAD_ARG;
  int changed = 0;
  Datagram d;
  for (int i = 0; i < kMaxDatagramsPerPump && receive(host->sock, &d) == 1; i++)
    if (host_handle(host, room, d, rtt_ms)) changed = 1;
  return changed;
}

int vorn_lan_direct_host_has_guest(const VornLanDirectHost* host) { return host && host->guest_connected ? 1 : 0; }

const char* vorn_lan_direct_host_bind_text(const VornLanDirectHost* host) { return host ? host->bind_text : ""; }

int vorn_lan_direct_host_ping(VornLanDirectHost* host) {
  return send_to_guest(host, Message("PING").number((long long)vorn_os_monotonic_ms()));
}

int vorn_lan_direct_host_notify_room(VornLanDirectHost* host, const VornLanRoom* room) {
  if (!host || !room) return VORN_LAN_BAD_ARG;
  if (!host->guest_connected) return VORN_LAN_OK;
  Message m("ROOM");
  m.line(room->host_seat == 1 ? "1" : "0").line(room->host_player_name).line(room->guest_player_name);
  m.flag(room->started);
  return send_to_guest(host, m);
}

int vorn_lan_direct_host_notify_caps(VornLanDirectHost* host, const VornLanRoom* room) {
  Caps c = caps_of(room);
  Message m("CAPS");
  m.number(c.delay).number(c.rollback).number(c.prediction).number(c.variant).line(c.plan);
  return send_to_guest(host, m);
}

int vorn_lan_direct_host_notify_start(VornLanDirectHost* host, const VornLanRoom* room) {
  Caps c = caps_of(room);
  Message m("START");
  m.number(c.delay).number(c.rollback).number(c.prediction).number(c.session_id).number(c.variant).line(c.plan);
  return send_to_guest(host, m);
}

int vorn_lan_direct_host_notify_kick(VornLanDirectHost* host) {
  if (!host || !host->guest_connected) return VORN_LAN_ERR;
  send_to_guest(host, Message("KICK"));
  forget_guest(host);
  return VORN_LAN_OK;
}

int vorn_lan_direct_host_notify_close(VornLanDirectHost* host) {
  if (!host) return VORN_LAN_BAD_ARG;
  if (host->guest_connected) send_to_guest(host, Message("CLOSE"));
  forget_guest(host);
  return VORN_LAN_OK;
}

int vorn_lan_direct_host_send_chat(VornLanDirectHost* host, const char* from, const char* name, const char* text) {
  if (!host) return VORN_LAN_ERR;
  std::string clean = vorn_lan::clean_chat(text_of(text));
  if (clean.empty()) return VORN_LAN_BAD_ARG;
  Message m = build_chat(text_of(from), text_of(name), clean);
  if (m.text().size() > VORN_LAN_DATAGRAM_MAX) return VORN_LAN_BAD_ARG;
  chat_queue_push(&host->chat, text_of(from), text_of(name), clean);
  if (!host->guest_connected) return VORN_LAN_OK;
  return send_to_guest(host, m);
}

bool vorn_lan_direct_host_take_chat(VornLanDirectHost* host, VornLanChatLine* out) {
  return host && chat_queue_take(&host->chat, out);
}

bool vorn_lan_direct_host_take_swap_request(VornLanDirectHost* host) {
  if (!host || !host->swap_request) return false;
  host->swap_request = 0;
  return true;
}

int vorn_lan_direct_host_send_swap_result(VornLanDirectHost* host, int accepted) {
  if (!host) return VORN_LAN_ERR;
  if (!host->guest_connected) return VORN_LAN_OK;
  return send_to_guest(host, Message("SWAPRES").flag(accepted));
}

// ---- guest ----

int vorn_lan_direct_guest_join_begin(const char* endpoint, const char* game_name, const char* game_version,
                                     const char* password, const char* player_name, const char* local_bind,
                                     VornLanDirectGuest** out) {
  if (!out) return VORN_LAN_BAD_ARG;
  *out = nullptr;
  if (!game_name || !game_name[0]) return VORN_LAN_BAD_ARG;
  char host[64];
  uint16_t port = 0;
  if (!parse_endpoint(endpoint, host, sizeof host, &port) || endpoint[0] == ':' || port == 0) return VORN_LAN_BAD_ARG;
  sockaddr_in host_addr;
  if (vorn_os_resolve_sockaddr(host, port, &host_addr) != 0) return VORN_LAN_ERR;

  sockaddr_in local;
  char local_host[64];
  uint16_t local_port = 0;
  if (parse_endpoint(local_bind, local_host, sizeof local_host, &local_port)) {
    if (vorn_os_resolve_sockaddr(local_host, local_port, &local) != 0) return VORN_LAN_ERR;
  } else {
    vorn_os_resolve_sockaddr(nullptr, 0, &local);
  }

  VornLanDirectGuest* g = new (std::nothrow) VornLanDirectGuest();
  if (!g) return VORN_LAN_ERR;
  g->host = host_addr;
  copy_cut(g->endpoint, endpoint);
  copy_cut(g->game_name, game_name);
  copy_cut(g->game_version, text_of(game_version));
  copy_cut(g->player_name, text_of(player_name));
  // The request carries the texts as kept, so that the answer's fall-backs and
  // the host's comparison see the same names.
  std::string req = build_join_req(g->game_name, g->game_version, password, g->player_name).text();
  if (req.size() > VORN_LAN_DATAGRAM_MAX) {
    delete g;
    return VORN_LAN_BAD_ARG;
  }
  g->sock = open_socket(&local);
  if (!vorn_os_socket_valid(g->sock)) {
    delete g;
    return VORN_LAN_ERR;
  }
  memcpy(g->join_req, req.data(), req.size());
  g->join_req_len = req.size();
  g->joining = 1;
  vorn_os_sendto(g->sock, g->join_req, g->join_req_len, &g->host);
  g->last_join_req_ms = vorn_os_monotonic_ms();
  *out = g;
  return VORN_LAN_OK;
}

int vorn_lan_direct_guest_join_poll(VornLanDirectGuest* guest, VornLanRoom* room) {
  if (!guest || !room) return VORN_LAN_BAD_ARG;
  if (!guest->joining) return 0;
  if (guest->join_result < 0) return guest->join_result;
  Datagram d;
  for (int i = 0; i < kMaxDatagramsPerPump && receive(guest->sock, &d) == 1; i++) {
    // Only the endpoint we dialled answers a join: anyone else could point us
    // at another host or refuse for it.
    if (!vorn_os_sockaddr_equal(&d.from, &guest->host)) continue;
    LineCursor c;
    std::string_view cmd;
    if (!open_datagram(d, &c, &cmd)) continue;
    if (cmd == "JOIN_NAK") {
      guest->join_result = join_refusal(next_line(&c));
      return guest->join_result;
    }
    if (cmd == "JOIN_OK") {
      fill_from_join_ok(guest, room, &c);
      guest->joining = 0;
      return 0;
    }
  }
  guest_resend_if_due(guest);
  return 1;
}

int vorn_lan_direct_guest_join(const char* endpoint, const char* game_name, const char* game_version,
                               const char* password, const char* player_name, const char* local_bind,
                               int timeout_ms, VornLanRoom* room, VornLanDirectGuest** out) {
  if (room) memset(room, 0, sizeof *room);
  if (out) *out = nullptr;
  if (!room || !out) return VORN_LAN_BAD_ARG;
  VornLanDirectGuest* g = nullptr;
  int r = vorn_lan_direct_guest_join_begin(endpoint, game_name, game_version, password, player_name, local_bind, &g);
  if (r != VORN_LAN_OK) return r;
  const uint64_t limit = timeout_ms > 0 ? uint64_t(timeout_ms) : VORN_LAN_JOIN_DEFAULT_TIMEOUT_MS;
  const uint64_t start = vorn_os_monotonic_ms();
  // Waits that ran out also count, so a clock that stands still cannot keep
  // the join waiting for ever.
  uint64_t waited = 0;
  while ((r = vorn_lan_direct_guest_join_poll(g, room)) == 1) {
    uint64_t now = vorn_os_monotonic_ms();
    uint64_t elapsed = now > start ? now - start : 0;
    if (waited > elapsed) elapsed = waited;
    if (elapsed >= limit) {
      r = VORN_LAN_TIMEOUT;
      break;
    }
    uint64_t wait = limit - elapsed < VORN_LAN_JOIN_RESEND_MS ? limit - elapsed : VORN_LAN_JOIN_RESEND_MS;
    if (vorn_os_poll_recv(g->sock, (int)wait) == 0) waited += wait;
  }
  if (r != VORN_LAN_OK) {
    vorn_lan_direct_guest_close(&g);
    memset(room, 0, sizeof *room);
    return r;
  }
  *out = g;
  return VORN_LAN_OK;
}

void vorn_lan_direct_guest_close(VornLanDirectGuest** guest) { close_end(guest); }

int vorn_lan_direct_guest_pump(VornLanDirectGuest* guest, VornLanRoom* room, uint32_t* rtt_ms) {
  if (!guest || !vorn_os_socket_valid(guest->sock)) return VORN_LAN_ERR;
  if (guest->joining) return 0;
  // Drains what is queued (as many as the host pump takes), so datagrams from
  // others cannot hold START back. A START, KICK or CLOSE ends the pump with
  // its result; what follows it waits for the next call.
  Datagram d;
  int result = 0;
  for (int i = 0; i < kMaxDatagramsPerPump; i++) {
    const int got = receive(guest->sock, &d);
    if (got < 0) return result ? result : VORN_LAN_ERR;
    if (got == 0) break;
    const int r = guest_handle(guest, room, d, rtt_ms);
    if (r == 1 || r == 2) return r;
    if (r == 3) result = 3;
  }
  return result;
}

int vorn_lan_direct_guest_joined(const VornLanDirectGuest* guest) { return guest && !guest->joining ? 1 : 0; }

int vorn_lan_direct_guest_ping(VornLanDirectGuest* guest) {
  return guest_send(guest, Message("PING").number((long long)vorn_os_monotonic_ms()));
}

int vorn_lan_direct_guest_send_chat(VornLanDirectGuest* guest, const char* from, const char* text) {
  if (!guest || !vorn_os_socket_valid(guest->sock) || guest->joining) return VORN_LAN_ERR;
  std::string clean = vorn_lan::clean_chat(text_of(text));
  if (clean.empty()) return VORN_LAN_BAD_ARG;
  return guest_send(guest, Message("CHATREQ").line(text_of(from)).line(clean));
}

bool vorn_lan_direct_guest_take_chat(VornLanDirectGuest* guest, VornLanChatLine* out) {
  return guest && chat_queue_take(&guest->chat, out);
}

int vorn_lan_direct_guest_send_swap_request(VornLanDirectGuest* guest) { return guest_send(guest, Message("SWAPREQ")); }

bool vorn_lan_direct_guest_take_swap_result(VornLanDirectGuest* guest, int* accepted) {
  if (!guest || !guest->swap_result_arrived) return false;
  guest->swap_result_arrived = 0;
  if (accepted) *accepted = guest->swap_result;
  return true;
}

int vorn_lan_direct_guest_leave(VornLanDirectGuest* guest) {
  if (!guest || !vorn_os_socket_valid(guest->sock)) return VORN_LAN_ERR;
  if (guest->joining) return VORN_LAN_OK;
  return send_text(guest->sock, Message("LEAVE").text(), &guest->host);
}

}  // extern "C"
