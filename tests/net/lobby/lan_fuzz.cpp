// Outside input of the LAN rooms: "VORNDJ1" datagrams into the host pump, the
// guest's join poll and the joined guest's pump (from the peer it talks to and
// from a stranger), "VORNBC1" datagrams into the beacon listener, and lobby
// files into the reader and its rewrites. Nothing may read out of bounds, and
// the records handed back stay terminated.
//
// Input: byte 0 picks the target, byte 1 holds flags, then (except for lobby
// files, which take the rest whole) records of a 2-byte length, a sender byte,
// a clock step and the datagram.
#include <arpa/inet.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/lobby/vorn_lan_beacon.h"
#include "net/lobby/vorn_lan_direct.h"
#include "net/lobby/vorn_lan_lobby.h"
#include "net/transport/vorn_os.h"
#include "platform/platform.h"
#include "tests/net/transport/support/vorn_os_testing.h"
#include "tests/support/fuzz_reader.h"

namespace {

// Loopback port picked once in LLVMFuzzerInitialize and shared by every input: the host target
// binds it and the beacon target listens on the next one up. Zero means that no port could be had,
// and each input then returns at once.
uint16_t g_port = 0;
std::string g_file;

// Owns its descriptor and closes it in the destructor, so pass it by reference: a copy would close
// the same descriptor twice. Non-blocking mode is what lets drain() stop once the queue is empty.
struct Raw {
  int fd = -1;
  Raw() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still zero, so the kernel picks a free one; port() asks for it
    // afterwards.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~Raw() { close(fd); }
  uint16_t port() const {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
  }
  void send(uint16_t to_port, const void* p, size_t n) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(to_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, p, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  void send(uint16_t to_port, const std::string& s) const { send(to_port, s.data(), s.size()); }
  // Drops whatever was sent here; returns the sender port of the last one.
  uint16_t drain() const {
    char buf[4096];
    sockaddr_in from{};
    socklen_t n = sizeof from;
    uint16_t last = 0;
    // A datagram of length zero is legal and returns 0, so only a negative result ends the loop.
    // With ">" an empty datagram would stop it early and leave later ones queued.
    while (recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n) >= 0) {
      last = ntohs(from.sin_port);
      // recvfrom overwrites the length with the size of the address it stored, so it is set back
      // before the next call.
      n = sizeof from;
    }
    return last;
  }
};

// The low bits of "who" steer a step: bit 0 picks the stranger as sender, while bits 1 and 2
// switch optional arguments or extra calls on. The beacon target also builds a source address from
// the whole byte.
struct Record {
  std::string data;
  uint8_t who;
  uint8_t step;
};

// The next record of the input; false when it is used up.
bool next_record(vtest::FuzzReader* in, Record* r) {
  if (!in->more()) return false;
  // Keeps a length within 0 to 2199, so empty datagrams occur too. For example, 65535 becomes
  // 1735.
  size_t len = in->u16() % 2200;
  r->who = in->byte();
  r->step = in->byte();
  r->data = in->bytes(len);
  return true;
}

// Uses memchr bounded by each array's size, so looking for the terminator can't itself run past
// the buffer. abort() is what turns a broken rule into a fuzzer finding.
void check_room(const VornLanRoom& r) {
  if (memchr(r.room_name, 0, sizeof r.room_name) == nullptr || memchr(r.game_name, 0, sizeof r.game_name) == nullptr ||
      memchr(r.host_endpoint, 0, sizeof r.host_endpoint) == nullptr ||
      memchr(r.guest_player_name, 0, sizeof r.guest_player_name) == nullptr ||
      memchr(r.mod_plan, 0, sizeof r.mod_plan) == nullptr)
    abort();
  // A delay is either 0, as in a guest's zeroed room before any join, or 2 to 20; 1 and 21 both
  // abort.
  if (r.input_delay != 0 && (r.input_delay < 2 || r.input_delay > 20)) abort();
}

void sample_room(VornLanRoom* r, uint8_t flags) {
  memset(r, 0, sizeof *r);
  snprintf(r->room_name, sizeof r->room_name, "Den");
  snprintf(r->game_name, sizeof r->game_name, "Vantaris");
  snprintf(r->game_version, sizeof r->game_version, "1.0");
  snprintf(r->host_endpoint, sizeof r->host_endpoint, "127.0.0.1:%u", g_port);
  snprintf(r->host_player_name, sizeof r->host_player_name, "Ann");
  if (flags & 4) snprintf(r->password, sizeof r->password, "pw");
  r->started = (flags & 2) ? 1 : 0;
  r->input_delay = 3;
  r->prediction = 6;
}

// Empties the chat queue after each pump. The terminator is looked for first, since strlen is only
// defined on terminated text; at most 255 bytes may precede it.
void take_all_chat_host(VornLanDirectHost* h) {
  VornLanChatLine l;
  while (vorn_lan_direct_host_take_chat(h, &l))
    if (!memchr(l.text, 0, sizeof l.text) || strlen(l.text) > 255) abort();
}

void fuzz_host(uint8_t flags, vtest::FuzzReader* in) {
  VornLanRoom room;
  sample_room(&room, flags);
  VornLanDirectHost* h = nullptr;
  std::string bind = "127.0.0.1:" + std::to_string(g_port);
  // Another process may hold the port by now; such a run is skipped, not reported as a failure.
  if (vorn_lan_direct_host_open(&h, bind.c_str(), &room) != 0) return;
  Raw guest, stranger;
  // Seats a guest through a proper join first, so that the records that follow meet a room with a
  // peer. The password line repeats what sample_room set under the same flag; otherwise the two
  // would not match.
  if (flags & 1) {
    guest.send(g_port, std::string("VORNDJ1\nJOIN_REQ\nVantaris\n1.0\n") + ((flags & 4) ? "pw" : "") + "\nBo\n");
    // Undoes the started mark that flag 2 may have set, so the join is pumped against a room that
    // has not started.
    room.started = 0;
    vorn_lan_direct_host_pump(h, &room, nullptr);
  }
  Record r;
  uint32_t rtt = 0;
  while (next_record(in, &r)) {
    // Time moves before the datagram is sent, by up to 255 * 7 = 1785 clock units, so the pump
    // sees both the new time and the new input.
    vorn_os_test_clock_advance(r.step * 7u);
    (r.who & 1 ? stranger : guest).send(g_port, r.data.data(), r.data.size());
    vorn_lan_direct_host_pump(h, &room, (r.who & 2) ? &rtt : nullptr);
    check_room(room);
    // Also runs the host's outgoing notices and its swap query between datagrams, in whatever
    // state the input has led to.
    if (r.who & 4) {
      vorn_lan_direct_host_notify_room(h, &room);
      vorn_lan_direct_host_notify_caps(h, &room);
      vorn_lan_direct_host_take_swap_request(h);
    }
    take_all_chat_host(h);
    // Replies are thrown away after each record so that they don't pile up in the sockets' receive
    // buffers.
    guest.drain();
    stranger.drain();
  }
  vorn_lan_direct_host_notify_close(h);
  vorn_lan_direct_host_close(&h);
}

void fuzz_guest(uint8_t flags, vtest::FuzzReader* in, bool joined) {
  Raw fake, stranger;
  std::string ep = "127.0.0.1:" + std::to_string(fake.port());
  VornLanDirectGuest* g = nullptr;
  if (vorn_lan_direct_guest_join_begin(ep.c_str(), "Vantaris", "1.0", "pw", (flags & 1) ? "" : "Bo", nullptr, &g) != 0)
    return;
  // The guest chooses its own port, so it is learned from the sender of the request that
  // join_begin has just sent to the fake host.
  uint16_t guest_port = fake.drain();
  VornLanRoom room;
  // The stranger check below compares the whole struct with memcmp, padding included, so all of
  // its bytes need a defined start.
  memset(&room, 0, sizeof room);
  if (joined) {
    fake.send(guest_port, std::string("VORNDJ1\nJOIN_OK\n\nAnn\nBo\n0\nDen\n\n\n3\n1\n6\n0\nplan\n"));
    // The rest of the joined mode depends on this reply being accepted, so any answer but 0
    // aborts.
    if (vorn_lan_direct_guest_join_poll(g, &room) != 0) abort();
  }
  Record r;
  uint32_t rtt = 0;
  // 1 stands for a join still undecided. The stranger check applies only while the previous poll
  // said so: once the host has settled the join, a later poll may return another value even if a
  // stranger sent the last record.
  int poll_before = 1;
  while (next_record(in, &r)) {
    vorn_os_test_clock_advance(r.step * 7u);
    (r.who & 1 ? stranger : fake).send(guest_port, r.data.data(), r.data.size());
    if (joined) {
      // Copied before the pump, to show afterwards whether a stranger's datagram changed the room.
      VornLanRoom before = room;
      int res = vorn_lan_direct_guest_pump(g, (r.who & 2) ? &room : nullptr, (r.who & 4) ? &rtt : nullptr);
      if (res < -1 || res > 3) abort();
      // What only the host may say does nothing when a stranger says it.
      if ((r.who & 1) && (res == 1 || res == 2 || memcmp(&before, &room, sizeof room) != 0)) abort();
      VornLanChatLine l;
      while (vorn_lan_direct_guest_take_chat(g, &l))
        if (!memchr(l.text, 0, sizeof l.text)) abort();
      // Left unset and not read here; the call only needs somewhere to write.
      int accepted;
      vorn_lan_direct_guest_take_swap_result(g, &accepted);
    } else {
      int res = vorn_lan_direct_guest_join_poll(g, &room);
      if (res < -6 || res > 1) abort();
      // A stranger never decides the join.
      if ((r.who & 1) && poll_before == 1 && res != 1) abort();
      poll_before = res;
    }
    check_room(room);
    fake.drain();
    // A joined guest answers nobody but its host.
    if (stranger.drain() != 0 && joined) abort();
  }
  vorn_lan_direct_guest_close(&g);
}

void fuzz_beacon(vtest::FuzzReader* in) {
  VornLanBeacon* l = nullptr;
  if (vorn_lan_beacon_listen_open(&l, uint16_t(g_port + 1)) != 0) return;
  Record r;
  while (next_record(in, &r)) {
    vorn_os_test_clock_advance(r.step * 40u);
    if (r.who & 1) {
      // The sender byte becomes the last part of a 10.0.0.x address, so 3 gives 10.0.0.3. Bit 0 is
      // set on this path, so x is odd, and repeated bytes let one address announce many rooms.
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = htonl(0x0A000000u | r.who);
      vorn_lan_beacon_listen_inject_from(l, r.data.data(), r.data.size(), &from);
    } else {
      vorn_lan_beacon_listen_inject(l, r.data.data(), r.data.size());
    }
    int n = vorn_lan_beacon_count(l);
    if (n < 0 || n > VORN_LAN_BEACON_TABLE) abort();
    std::vector<std::string> endpoints;
    std::vector<uint32_t> addrs;
    for (int i = 0; i < n; i++) {
      VornLanBeaconRoom room;
      // An index below the count just returned has to yield a row.
      if (!vorn_lan_beacon_get(l, i, &room)) abort();
      uint32_t addr = 0;
      if (!vorn_lan::endpoint_looks_ok(room.endpoint, &addr)) abort();
      // The id is the endpoint's; one row an endpoint, four an address.
      if (std::string(room.room_id) != "lan:" + std::string(room.endpoint)) abort();
      for (const std::string& e : endpoints)
        if (e == room.endpoint) abort();
      endpoints.push_back(room.endpoint);
      addrs.push_back(addr);
      // The current address is already in the list, so the fifth row from one address is the one
      // that aborts.
      if (std::count(addrs.begin(), addrs.end(), addr) > 4) abort();
      char ep[64];
      // Each listed id must also be found by lookup, so the two views of the table can't drift
      // apart.
      if (!vorn_lan_beacon_lookup(l, room.room_id, ep, sizeof ep)) abort();
      char buf[512];
      vorn_lan_beacon_format_announce(&room, buf, sizeof buf);
    }
  }
  vorn_lan_beacon_close(&l);
}

void fuzz_lobby_file(uint8_t flags, const uint8_t* p, size_t n) {
  // Mode "wb" truncates, so nothing of the previous input's file remains, even when this one is
  // empty.
  FILE* f = fopen(g_file.c_str(), "wb");
  if (!f) return;
  if (n) fwrite(p, 1, n, f);
  fclose(f);
  VornLanRoom room;
  int r = vorn_lan_lobby_read(g_file.c_str(), (flags & 1) ? "Vantaris" : nullptr, (flags & 2) ? "1.0" : "", &room);
  // Damaged content may only give -1 or -4. The room is checked after a 0 alone, as a failed read
  // promises nothing about it.
  if (r != 0 && r != -1 && r != -4) abort();
  if (r == 0) check_room(room);
  // The rewrites run in a fixed order, each on what the one before left, and their results are
  // ignored because a damaged file may be refused.
  if (flags & 4) vorn_lan_lobby_join(g_file.c_str(), nullptr, nullptr, (flags & 8) ? "pw" : nullptr, "Bo", &room);
  if (flags & 16) vorn_lan_lobby_set_started(g_file.c_str(), 1);
  if (flags & 32) vorn_lan_lobby_set_host_slot(g_file.c_str(), 1);
  if (flags & 64) vorn_lan_lobby_kick(g_file.c_str());
  // Read again without filters, so that whatever the rewrites left on disk must still give
  // terminated, in-range fields.
  if (vorn_lan_lobby_read(g_file.c_str(), nullptr, nullptr, &room) == 0) check_room(room);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One port for every run's host: the kernel's pick, free just now.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    g_port = ntohs(a.sin_port);
  close(fd);
  // Every rewrite syncs the file to disk; in memory that costs nothing.
  const char* dir = plat_is_dir("/dev/shm") ? "/dev/shm" : ".";
  // The process id keeps fuzzers running side by side from writing to each other's file.
  g_file = std::string(dir) + "/fuzz_lan." + std::to_string(getpid()) + ".txt";
  // Registered after g_file was constructed, so it runs before that string is destroyed. The
  // ".tmp" sibling goes too, in case a rewrite was cut short.
  atexit([] {
    plat_remove_file(g_file.c_str());
    plat_remove_file((g_file + ".tmp").c_str());
  });
  // A fixed start instead of real time; from here only the records' clock steps move it.
  vorn_os_test_clock_set(1000000);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || g_port == 0) return 0;
  vtest::FuzzReader in{data, size, 0};
  // The two declarators are evaluated left to right, so byte 0 gives the mode and byte 1 the
  // flags. A first byte of 7 gives mode 2, the joined guest.
  const uint8_t mode = in.byte() % 5, flags = in.byte();
  switch (mode) {
    case 0: fuzz_host(flags, &in); break;
    case 1: fuzz_guest(flags, &in, false); break;
    case 2: fuzz_guest(flags, &in, true); break;
    case 3: fuzz_beacon(&in); break;
    default: fuzz_lobby_file(flags, data + 2, size - 2); break;
  }
  return 0;
}
