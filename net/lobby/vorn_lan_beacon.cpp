// LAN beacons: the "VORNBC1" announcement, its publisher and its listener table.
#include "net/lobby/vorn_lan_beacon.h"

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
using vorn_lan::field_text;
using vorn_lan::LineCursor;
using vorn_lan::next_line;

const int kMaxDatagramsPerPump = 256;
const int kMaxBroadcastTargets = 4;
// The most rooms one address may have in the table: a machine may host a few,
// and no address can crowd the others out.
const int kRowsPerAddress = 4;

// A row is keyed by the endpoint it announced, whose address is the sender's;
// its id and endpoint text are made from that key alone.
struct Entry {
  VornLanBeaconRoom room;
  uint64_t heard_ms;
  uint32_t addr;  // host order
  uint16_t port;
};

}  // namespace

struct VornLanBeacon {
  VornSocket sock;
  uint16_t port;
  int32_t publisher;
  VornLanBeaconRoom room;
  uint64_t next_ms;  // 0: now
  Entry table[VORN_LAN_BEACON_TABLE];
  int filled;
};

namespace vorn_lan {

bool endpoint_looks_ok(const char* endpoint, uint32_t* addr, uint16_t* port_out) {
  if (!endpoint) return false;
  const char* p = endpoint;
  uint32_t a = 0;
  for (int part = 0; part < 4; part++) {
    if (part > 0 && *p++ != '.') return false;
    // A leading zero is refused: some resolvers read "010" as octal, and the
    // address joined would then not be the one checked here.
    if (*p < '0' || *p > '9' || (p[0] == '0' && p[1] >= '0' && p[1] <= '9')) return false;
    uint32_t v = 0;
    for (int digits = 0; *p >= '0' && *p <= '9'; p++, digits++) {
      if (digits == 3) return false;
      v = v * 10 + uint32_t(*p - '0');
    }
    if (v > 255) return false;
    a = (a << 8) | v;
  }
  if (*p++ != ':') return false;
  uint32_t port = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; p++, digits++) {
    if (digits == 5) return false;
    port = port * 10 + uint32_t(*p - '0');
  }
  if (digits == 0 || *p != '\0' || port < 1 || port > 65535) return false;
  bool is_private = (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8;
  if (is_private && addr) *addr = a;
  if (is_private && port_out) *port_out = uint16_t(port);
  return is_private;
}

}  // namespace vorn_lan

namespace {

bool fresh(const Entry& e, uint64_t now) { return e.heard_ms >= now || now - e.heard_ms <= VORN_LAN_BEACON_FRESH_MS; }

// A room with every text cut to its field and terminated.
VornLanBeaconRoom tidy(const VornLanBeaconRoom& in) {
  VornLanBeaconRoom r;
  memset(&r, 0, sizeof r);
  copy_cut(r.room_id, field_text(in.room_id));
  copy_cut(r.endpoint, field_text(in.endpoint));
  copy_cut(r.game_name, field_text(in.game_name));
  copy_cut(r.game_version, field_text(in.game_version));
  copy_cut(r.room_name, field_text(in.room_name));
  r.password = in.password;
  r.players = in.players;
  r.max_players = in.max_players;
  r.started = in.started;
  return r;
}

// sscanf's reading of a "%d": blanks, a sign, digits (saturated).
bool scan_int(std::string_view s, size_t* i, int32_t* out) {
  while (*i < s.size() && (s[*i] == ' ' || (s[*i] >= '\t' && s[*i] <= '\r'))) (*i)++;
  size_t start = *i;
  if (*i < s.size() && (s[*i] == '-' || s[*i] == '+')) (*i)++;
  size_t digits_at = *i;
  while (*i < s.size() && s[*i] >= '0' && s[*i] <= '9') (*i)++;
  if (*i == digits_at) return false;
  *out = vorn_lan::leading_int(s.substr(start, *i - start));
  return true;
}

// A literal of the pattern; a blank in it matches any run of blanks, none included.
bool scan_literal(std::string_view s, size_t* i, const char* lit) {
  for (; *lit; lit++) {
    if (*lit == ' ') {
      while (*i < s.size() && (s[*i] == ' ' || (s[*i] >= '\t' && s[*i] <= '\r'))) (*i)++;
    } else if (*i < s.size() && s[*i] == *lit) {
      (*i)++;
    } else {
      return false;
    }
  }
  return true;
}

// "pw=%d players=%d max=%d started=%d" with all four numbers.
bool scan_counts(std::string_view s, int32_t v[4]) {
  static const char* const kNames[4] = {"pw=", " players=", " max=", " started="};
  size_t i = 0;
  for (int k = 0; k < 4; k++)
    if (!scan_literal(s, &i, kNames[k]) || !scan_int(s, &i, &v[k])) return false;
  return true;
}

// The row for an announcement of that endpoint: its own row, else a free one,
// else (the address holding its share already) its own oldest, else a row no
// longer listed. -1 when every row belongs to other addresses and is fresh: an
// announcement never takes another address's room off the list.
int row_for(VornLanBeacon* b, uint32_t addr, uint16_t port, uint64_t now) {
  int own = 0, own_oldest = -1, stalest = -1;
  for (int i = 0; i < b->filled; i++) {
    const Entry& e = b->table[i];
    if (e.addr == addr && e.port == port) return i;
    if (e.addr == addr) {
      own++;
      if (own_oldest < 0 || e.heard_ms < b->table[own_oldest].heard_ms) own_oldest = i;
    }
    if (!fresh(e, now) && (stalest < 0 || e.heard_ms < b->table[stalest].heard_ms)) stalest = i;
  }
  if (own >= kRowsPerAddress) return own_oldest;
  if (b->filled < VORN_LAN_BEACON_TABLE) return b->filled++;
  return stalest;
}

int inject(VornLanBeacon* b, const void* bytes, size_t length, const sockaddr_in* from) {
  if (!b || b->publisher || !bytes) return 0;
  LineCursor c = vorn_lan::line_cursor(bytes, length < VORN_LAN_BEACON_DATAGRAM_MAX ? length : VORN_LAN_BEACON_DATAGRAM_MAX);
  std::string_view header = next_line(&c), command = next_line(&c), id = next_line(&c);
  std::string endpoint(next_line(&c));
  uint32_t addr = 0;
  uint16_t port = 0;
  if (header != "VORNBC1" || command != "ANNOUNCE" || id.empty()) return 0;
  // The whole line is the endpoint: a NUL inside would hide the rest of it
  // from the check.
  if (endpoint.find('\0') != std::string::npos) return 0;
  if (!vorn_lan::endpoint_looks_ok(endpoint.c_str(), &addr, &port)) return 0;
  // Someone else's address in the endpoint would send joining guests there.
  if (from && ntohl(from->sin_addr.s_addr) != addr) return 0;

  // The announced id is not used: the id is what Join dials, so it is made
  // from the checked endpoint, written the one way.
  VornLanBeaconRoom r;
  memset(&r, 0, sizeof r);
  char canonical[32];
  snprintf(canonical, sizeof canonical, "%u.%u.%u.%u:%u", addr >> 24, (addr >> 16) & 0xFF, (addr >> 8) & 0xFF,
           addr & 0xFF, unsigned(port));
  snprintf(r.room_id, sizeof r.room_id, "lan:%s", canonical);
  copy_cut(r.endpoint, canonical);
  copy_cut(r.game_name, next_line(&c));
  copy_cut(r.game_version, next_line(&c));
  copy_cut(r.room_name, next_line(&c));
  int32_t v[4];
  if (scan_counts(next_line(&c), v)) {
    r.password = v[0] ? 1 : 0;
    r.players = v[1];
    r.max_players = v[2];
    r.started = v[3] ? 1 : 0;
  }

  const uint64_t now = vorn_os_monotonic_ms();
  const int at = row_for(b, addr, port, now);
  if (at < 0) return 0;
  b->table[at].room = r;
  b->table[at].heard_ms = now;
  b->table[at].addr = addr;
  b->table[at].port = port;
  return 1;
}

int open_beacon(VornLanBeacon** out, uint16_t port, bool publisher) {
  if (!out) return -1;
  *out = nullptr;
  VornLanBeacon* b = new (std::nothrow) VornLanBeacon();
  if (!b) return -1;
  b->port = port ? port : VORN_LAN_BEACON_PORT;
  b->publisher = publisher ? 1 : 0;
  b->sock = vorn_os_socket_create_dgram();
  sockaddr_in any;
  vorn_os_resolve_sockaddr(nullptr, publisher ? 0 : b->port, &any);
  bool ok = vorn_os_socket_valid(b->sock) && (publisher || vorn_os_setsockopt_reuseaddr(b->sock, 1) == 0) &&
            vorn_os_setsockopt_broadcast(b->sock, 1) == 0 && vorn_os_set_nonblocking(b->sock) == 0 &&
            vorn_os_bind(b->sock, &any) == 0;
  if (!ok) {
    vorn_os_socket_destroy(&b->sock);
    delete b;
    return -1;
  }
  *out = b;
  return 0;
}

const Entry* fresh_entry(const VornLanBeacon* b, int n) {
  if (!b || b->publisher || n < 0) return nullptr;
  const uint64_t now = vorn_os_monotonic_ms();
  for (int i = 0; i < b->filled; i++)
    if (fresh(b->table[i], now) && n-- == 0) return &b->table[i];
  return nullptr;
}

}  // namespace

extern "C" {

int vorn_lan_beacon_publish_open(VornLanBeacon** out, uint16_t port) { return open_beacon(out, port, true); }

int vorn_lan_beacon_listen_open(VornLanBeacon** out, uint16_t port) { return open_beacon(out, port, false); }

void vorn_lan_beacon_close(VornLanBeacon** beacon) {
  if (!beacon || !*beacon) return;
  vorn_os_socket_destroy(&(*beacon)->sock);
  delete *beacon;
  *beacon = nullptr;
}

int vorn_lan_beacon_publish_set_room(VornLanBeacon* publisher, const VornLanBeaconRoom* room) {
  if (!publisher || !publisher->publisher) return -1;
  if (room) {
    VornLanBeaconRoom r = tidy(*room);
    if (r.room_id[0] && vorn_lan::endpoint_looks_ok(r.endpoint)) {
      publisher->room = r;
      publisher->next_ms = 0;
      return 0;
    }
  }
  memset(&publisher->room, 0, sizeof publisher->room);
  return -1;
}

int vorn_lan_beacon_publish_set(VornLanBeacon* publisher, const char* room_id, const char* endpoint,
                                const char* game_name) {
  VornLanBeaconRoom r;
  memset(&r, 0, sizeof r);
  copy_cut(r.room_id, vorn_lan::text_of(room_id));
  copy_cut(r.endpoint, vorn_lan::text_of(endpoint));
  copy_cut(r.game_name, vorn_lan::text_of(game_name));
  return vorn_lan_beacon_publish_set_room(publisher, &r);
}

int vorn_lan_beacon_publish_tick(VornLanBeacon* publisher) {
  if (!publisher || !publisher->publisher || !vorn_os_socket_valid(publisher->sock)) return -1;
  if (!publisher->room.room_id[0] || !publisher->room.endpoint[0]) return 0;
  const uint64_t now = vorn_os_monotonic_ms();
  if (publisher->next_ms != 0 && now < publisher->next_ms) return 0;
  char text[VORN_LAN_BEACON_DATAGRAM_MAX + 1];
  int n = vorn_lan_beacon_format_announce(&publisher->room, text, sizeof text);
  if (n < 0) return -1;
  // The announcement goes to the broadcast address of the link that holds the
  // room's address: 255.255.255.255 follows the default route, which a LAN
  // without a router lacks and a machine on two networks may send elsewhere.
  // The limited broadcast is kept for a link whose broadcast address is unknown.
  uint32_t addr = 0, targets[kMaxBroadcastTargets];
  vorn_lan::endpoint_looks_ok(publisher->room.endpoint, &addr);
  int count = vorn_ipv4_broadcasts_of(addr, targets, kMaxBroadcastTargets);
  if (count > kMaxBroadcastTargets) count = kMaxBroadcastTargets;
  if (count <= 0) {
    targets[0] = INADDR_BROADCAST;
    count = 1;
  }
  int sent = 0;
  for (int i = 0; i < count; i++) {
    sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(publisher->port);
    to.sin_addr.s_addr = htonl(targets[i]);
    if (vorn_os_sendto(publisher->sock, text, size_t(n), &to) == n) sent++;
  }
  if (sent == 0) return -1;
  publisher->next_ms = now + VORN_LAN_BEACON_INTERVAL_MS;
  return 0;
}

int vorn_lan_beacon_format_announce(const VornLanBeaconRoom* room, char* buf, size_t size) {
  if (!room || !buf || size < 32) return -1;
  VornLanBeaconRoom r = tidy(*room);
  if (!r.room_id[0] || !vorn_lan::endpoint_looks_ok(r.endpoint)) return -1;
  std::string t = "VORNBC1\nANNOUNCE\n";
  for (std::string_view f : {field_text(r.room_id), field_text(r.endpoint), field_text(r.game_name),
                             field_text(r.game_version), field_text(r.room_name)}) {
    t += vorn_lan::one_line(f);
    t += '\n';
  }
  t += "pw=" + std::to_string(r.password ? 1 : 0) + " players=" + std::to_string(r.players) +
       " max=" + std::to_string(r.max_players) + " started=" + std::to_string(r.started ? 1 : 0) + "\n";
  if (t.size() > VORN_LAN_BEACON_DATAGRAM_MAX || t.size() >= size) return -1;
  memcpy(buf, t.data(), t.size());
  buf[t.size()] = '\0';
  return int(t.size());
}

int vorn_lan_beacon_listen_pump(VornLanBeacon* listener) {
  if (!listener || listener->publisher || !vorn_os_socket_valid(listener->sock)) return 0;
  int accepted = 0;
  char buf[VORN_LAN_BEACON_DATAGRAM_MAX];
  for (int i = 0; i < kMaxDatagramsPerPump; i++) {
    sockaddr_in from;
    int n = vorn_os_recvfrom(listener->sock, buf, sizeof buf, &from, nullptr);
    if (n < 0) break;
    accepted += inject(listener, buf, size_t(n), &from);
  }
  return accepted;
}

int vorn_lan_beacon_listen_inject(VornLanBeacon* listener, const void* bytes, size_t length) {
  return inject(listener, bytes, length, nullptr);
}

int vorn_lan_beacon_listen_inject_from(VornLanBeacon* listener, const void* bytes, size_t length,
                                       const struct sockaddr_in* from) {
  if (!from) return 0;
  return inject(listener, bytes, length, from);
}

int vorn_lan_beacon_count(const VornLanBeacon* listener) {
  int n = 0;
  while (fresh_entry(listener, n)) n++;
  return n;
}

bool vorn_lan_beacon_get(const VornLanBeacon* listener, int n, VornLanBeaconRoom* out) {
  const Entry* e = fresh_entry(listener, n);
  if (!e || !out) return false;
  *out = e->room;
  return true;
}

bool vorn_lan_beacon_lookup(const VornLanBeacon* listener, const char* room_id, char* out, size_t capacity) {
  if (!listener || listener->publisher || !room_id || !out || capacity == 0) return false;
  const uint64_t now = vorn_os_monotonic_ms();
  for (int i = 0; i < listener->filled; i++) {
    const Entry& e = listener->table[i];
    if (strcmp(e.room.room_id, room_id) != 0) continue;
    if (!fresh(e, now)) return false;
    copy_cut(out, capacity, e.room.endpoint);
    return out[0] != '\0';
  }
  return false;
}

}  // extern "C"
