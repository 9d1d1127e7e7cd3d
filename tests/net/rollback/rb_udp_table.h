// Rollback drivers in one process, each over its own UDP session on 127.0.0.1
// with a toy host and seeded random inputs, on the test clock (the link
// simulator's delays follow it). Seat 0 hosts: a plain UDP session for two
// seats, a LAN hub for more seats or with observers; or every node speaks
// through a relay like the lobby's input relay. Observers can also join a
// running match. Seat i tunes through SEATiRB_ variables, so one seat at a
// time can carry a knob.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/net/rollback/rb_toy_host.h"

namespace rbtoy {

struct TableOptions {
  uint8_t seats = 2;
  uint8_t observers = 0;  // nodes after the seats, each an observer of the match
  uint8_t delay = 4;
  bool incremental = false;
  uint32_t ring_depth = 0;  // the toy host's snapshot ring; 0 keeps its default
  bool relay = false;       // every node through one relay (observers with relay slots)
  bool hub = false;         // the host a LAN hub even for two seats and no observer yet
};

// A UDP relay like the lobby's input relay: it learns each wire slot's
// address from that slot's first datagram (START and DELAY_SYNC, which name
// no slot, count only from a learnt address), passes every datagram on to
// every other slot it knows, and can lose the START datagrams bound for one
// slot. A slot may be pinned to an address first: a relay in front of a
// single node, with the host pinned, is a lossy path between the two.
struct Relay {
  VornSocket sock = VORN_INVALID_SOCKET;
  struct sockaddr_in addr {};
  std::map<int, struct sockaddr_in> slot_addr;
  int lose_starts_to = -1;  // the slot whose STARTs are lost, while starts_to_lose lasts
  int starts_to_lose = 0;
  int starts_lost = 0;

  Relay() {
    sock = vorn_os_socket_create_dgram();
    vorn_os_resolve_sockaddr("127.0.0.1", 0, &addr);
    vorn_os_bind(sock, &addr);
    vorn_os_set_nonblocking(sock);
    vorn_os_local_address(sock, &addr);
  }
  ~Relay() { vorn_os_socket_destroy(&sock); }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  std::string endpoint() const {
    char ip[32];
    inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
  }
  void pin(int slot, const struct sockaddr_in& a) { slot_addr[slot] = a; }
  int slot_of(const struct sockaddr_in& a) const {
    for (const auto& [slot, at] : slot_addr)
      if (vorn_os_sockaddr_equal(&at, &a)) return slot;
    return -1;
  }
  void pump() {
    uint8_t buf[1500];
    for (int i = 0; i < 512; i++) {
      struct sockaddr_in from {};
      int would_block = 0;
      const int n = vorn_os_recvfrom(sock, buf, sizeof buf, &from, &would_block);
      if (n < 0) return;
      if (n < 14) continue;
      const uint16_t type = (uint16_t)(buf[4] | buf[5] << 8);
      const bool no_slot = type == VORN_MSG_START || type == VORN_MSG_DELAY_SYNC;
      int slot = slot_of(from);
      if (slot < 0) {
        if (no_slot || slot_addr.count(buf[10])) continue;
        slot = buf[10];
        slot_addr[slot] = from;
      }
      for (const auto& [other, at] : slot_addr) {
        if (other == slot) continue;
        if (type == VORN_MSG_START && other == lose_starts_to && starts_to_lose > 0) {
          starts_to_lose--;
          starts_lost++;
          continue;
        }
        vorn_os_sendto(sock, buf, (size_t)n, &at);
      }
    }
  }
};

struct Table {
  std::vector<std::unique_ptr<ToyNode>> nodes;  // the seats, then the observers
  std::vector<std::string> prefixes;
  std::vector<std::unique_ptr<Relay>> relays;  // the match's relay, and one per observer that has its own
  TableOptions options;
  std::string host_endpoint;  // where a node joining the match sends to
  uint8_t seats = 0;
  // Per node: the longest time (test clock) between two live admissions while
  // `measuring` is set, and the time of the last one.
  std::vector<uint64_t> longest_freeze_ms, last_live_ms;
  bool measuring = false;

  // The relay slot of the k-th observer through the relay: past the seats,
  // as the lobby numbers them (from the room's size on).
  uint8_t relay_slot(size_t k) const { return (uint8_t)(seats + 2 + k); }

  void open(const TableOptions& o) {
    options = o;
    seats = o.seats;
    const uint8_t total = (uint8_t)(o.seats + o.observers);
    for (uint8_t i = 0; i < total; i++) {
      nodes.emplace_back(new ToyNode);
      prefixes.push_back("SEAT" + std::to_string(i) + "RB");
      ToyNode& n = *nodes.back();
      // An observer's local slot is the seat count.
      const uint8_t relay = o.relay && i >= o.seats ? relay_slot(i - o.seats) : 0;
      ASSERT_TRUE(n.create_session(o.seats, i < o.seats ? i : o.seats, o.delay, 0, relay));
      n.input_seed = 0x51u + 0x1000u * i;
      n.change_every = 2 + i;
      if (o.ring_depth) n.host.resize_ring(o.ring_depth);
    }
    ToyNode& host = *nodes[0];
    if (o.relay) {
      relays.emplace_back(new Relay);
      host_endpoint = relays[0]->endpoint();
      ASSERT_EQ(vorn_session_start_lan(host.session, "127.0.0.1:0", host_endpoint.c_str()), 0);
    } else if (o.seats == 2 && o.observers == 0 && !o.hub) {
      ASSERT_EQ(vorn_session_start_lan(host.session, "127.0.0.1:0", ""), 0);
      host_endpoint = endpoint_of(host.session);
    } else {
      ASSERT_EQ(vorn_session_start_lan_hub(host.session, "127.0.0.1:0"), 0);
      host_endpoint = endpoint_of(host.session);
    }
    for (uint8_t i = 1; i < total; i++)
      ASSERT_EQ(vorn_session_start_lan(nodes[i]->session, "127.0.0.1:0", host_endpoint.c_str()), 0);
    for (uint8_t i = 0; i < total; i++) configure(*nodes[i], prefixes[i]);
    for (auto& n : nodes) ASSERT_EQ(n->start(), 1) << n->host.all();
    longest_freeze_ms.assign(nodes.size(), 0);
    last_live_ms.assign(nodes.size(), 0);
  }
  void configure(ToyNode& n, const std::string& prefix) {
    n.default_config(prefix.c_str());
    n.cfg.incremental_replay = options.incremental ? 1 : 0;
    if (options.ring_depth) n.cfg.snap_depth = options.ring_depth;
  }
  // An observer that joins the match now, through the match's relay or
  // straight to the host (or, with `own_relay`, through a relay of its own in
  // front of the host, which the caller can make lose STARTs). Its node.
  ToyNode& add_observer(Relay** own_relay = nullptr) {
    const size_t k = nodes.size() - seats;
    nodes.emplace_back(new ToyNode);
    prefixes.push_back("SEAT" + std::to_string(nodes.size() - 1) + "RB");
    ToyNode& n = *nodes.back();
    const uint8_t relay = options.relay ? relay_slot(k) : 0;
    EXPECT_TRUE(n.create_session(seats, seats, options.delay, 0, relay));
    if (options.ring_depth) n.host.resize_ring(options.ring_depth);
    std::string to = host_endpoint;
    if (own_relay) {
      relays.emplace_back(new Relay);
      struct sockaddr_in host_at {};
      vorn_os_local_address(nodes[0]->session->transport.socket, &host_at);
      relays.back()->pin(0, host_at);
      to = relays.back()->endpoint();
      *own_relay = relays.back().get();
    }
    EXPECT_EQ(vorn_session_start_lan(n.session, "127.0.0.1:0", to.c_str()), 0);
    configure(n, prefixes.back());
    EXPECT_EQ(n.start(), 1) << n.host.all();
    longest_freeze_ms.push_back(0);
    last_live_ms.push_back(0);
    return n;
  }
  // Frame loops in 2 ms steps of the test clock until done() or max_ms.
  bool run(const std::function<bool()>& done, uint32_t max_ms) {
    for (uint32_t t = 0; t < max_ms; t += 2) {
      vorn_os_test_clock_advance(2);
      for (auto& r : relays) r->pump();
      for (size_t i = 0; i < nodes.size(); i++) {
        if (nodes[i]->step() == 1) note_live(i);
      }
      if (done()) return true;
    }
    return false;
  }
  void note_live(size_t i) {
    const uint64_t now = vorn_os_monotonic_ms();
    if (measuring && last_live_ms[i] && now - last_live_ms[i] > longest_freeze_ms[i])
      longest_freeze_ms[i] = now - last_live_ms[i];
    last_live_ms[i] = now;
  }
  bool all(const std::function<bool(ToyNode&)>& f) {
    for (auto& n : nodes)
      if (!f(*n)) return false;
    return true;
  }
  std::string sims() const {
    std::string s;
    for (const auto& n : nodes)
      s += std::to_string(n->sim()) + "/" + (vorn_rb_driver_stall_tag(n->driver) ?: "-") + " ";
    return s;
  }
  std::vector<ToyNode*> seat_nodes() {
    std::vector<ToyNode*> out;
    for (uint8_t i = 0; i < seats; i++) out.push_back(nodes[i].get());
    return out;
  }
  // Runs the seats to a hold at `ticks` (or a little later) that every seat
  // reaches settled; returns its tick, 0 on failure. Freezes are measured
  // from the first tick until the hold is set.
  uint32_t play_to(uint32_t ticks) {
    measuring = true;
    const bool reached = run(
        [&] {
          for (ToyNode* n : seat_nodes())
            if (n->sim() < ticks - 10) return false;
          return true;
        },
        ticks * 400);
    measuring = false;
    if (!reached) {
      ADD_FAILURE() << "stalled at " << sims();
      return 0;
    }
    const uint32_t hold = settle_at_hold(seat_nodes(), ticks,
                                         [&](const std::function<bool()>& done, uint32_t ms) { return run(done, ms); });
    if (!hold) ADD_FAILURE() << "never settled: " << sims();
    for (ToyNode* n : seat_nodes()) EXPECT_EQ(n->sim(), hold);
    return hold;
  }
};

// The same digest for every tick from..ticks-1 of `b` as of `a` (the last run
// of a tick counting); the first tick that differs in the message.
inline ::testing::AssertionResult same_digests(const ToyNode& a, const ToyNode& b, uint32_t ticks,
                                               uint32_t from = 0) {
  const std::map<uint32_t, uint32_t>& x = a.host.digest_of;
  const std::map<uint32_t, uint32_t>& y = b.host.digest_of;
  uint32_t differing = 0, first = 0;
  for (uint32_t t = from; t < ticks; t++) {
    auto i = x.find(t), j = y.find(t);
    if (i == x.end() || j == y.end() || i->second != j->second) {
      if (!differing) first = t;
      differing++;
    }
  }
  if (!differing) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " of " << ticks - from << " ticks differ, the first " << first;
}

// Every tick below `ticks` that `b` ran (the last run counting) ended on the
// digest `a` ran it to: for an observer, which skips what a catch-up jumps over.
inline ::testing::AssertionResult agrees_where_run(const ToyNode& a, const ToyNode& b, uint32_t ticks) {
  uint32_t differing = 0, first = 0, run = 0;
  for (const auto& [t, digest] : b.host.digest_of) {
    if (t >= ticks) break;
    run++;
    auto i = a.host.digest_of.find(t);
    if (i == a.host.digest_of.end() || i->second != digest) {
      if (!differing) first = t;
      differing++;
    }
  }
  if (!differing) return ::testing::AssertionSuccess() << run << " ticks agree";
  return ::testing::AssertionFailure() << differing << " of " << run << " ticks differ, the first " << first;
}

// Environment variables a test sets, unset again when it ends.
struct EnvScope {
  std::vector<std::string> vars;
  void set(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    vars.push_back(name);
  }
  ~EnvScope() {
    for (const std::string& v : vars) unsetenv(v.c_str());
  }
};

}  // namespace rbtoy
