// Datagram transports over loopback (fixed peer, first-sender adoption, LAN hub),
// the ICE kinds through stand-in agent functions, the input ring and the link
// simulator (driven by the test clock rather than real waiting).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "net/transport/vorn_netsim.h"
#include "net/transport/vorn_os.h"
#include "net/transport/vorn_proto.h"
#include "net/transport/vorn_ring.h"
#include "net/transport/vorn_transport.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kMagic = VORN_PROTO_MAGIC;
constexpr uint32_t kSid = 1;

std::string endpoint_of(const struct sockaddr_in& a) {
  char ip[32];
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// A plain loopback socket standing in for a remote peer.
struct Peer {
  VornSocket s = VORN_INVALID_SOCKET;
  struct sockaddr_in addr {};
  Peer() {
    s = vorn_os_socket_create_dgram();
    vorn_os_resolve_sockaddr("127.0.0.1", 0, &addr);
    vorn_os_bind(s, &addr);
    vorn_os_set_nonblocking(s);
    vorn_os_local_address(s, &addr);
  }
  ~Peer() { vorn_os_socket_destroy(&s); }
  std::string endpoint() const { return endpoint_of(addr); }
  void send_to(const struct sockaddr_in& to, const Bytes& b) const {
    ASSERT_EQ(vorn_os_sendto(s, b.data(), b.size(), &to), (int)b.size());
  }
  // The next datagram, waiting up to 2 s; empty when none came.
  Bytes recv(int timeout_ms = 2000) const {
    uint8_t buf[1500];
    for (int waited = 0;; waited += 10) {
      int n = vorn_os_recvfrom(s, buf, sizeof buf, nullptr, nullptr);
      if (n >= 0) return Bytes(buf, buf + n);
      if (waited >= timeout_ms) return {};
      vorn_os_poll_recv(s, 10);
    }
  }
  bool nothing_waiting() const {
    uint8_t buf[16];
    return vorn_os_poll_recv(s, 30) == 0 && vorn_os_recvfrom(s, buf, sizeof buf, nullptr, nullptr) < 0;
  }
};

struct sockaddr_in bound_address(const VornTransport& t) {
  struct sockaddr_in a {};
  vorn_os_local_address(t.socket, &a);
  return a;
}

// The next datagram the transport delivers, waiting up to 2 s.
Bytes transport_recv(VornTransport* t, int timeout_ms = 2000) {
  uint8_t buf[1200];
  for (int waited = 0;; waited += 10) {
    int n = vorn_transport_recv(t, buf, sizeof buf);
    if (n > 0) return Bytes(buf, buf + n);
    if (n < 0 || waited >= timeout_ms) return {};
    vorn_os_poll_recv(t->socket, 10);
  }
}

bool transport_idle(VornTransport* t) {
  uint8_t buf[1200];
  vorn_os_poll_recv(t->socket, 30);
  return vorn_transport_recv(t, buf, sizeof buf) == 0;
}

Bytes hello(uint8_t slot) {
  Bytes b(20);
  b.resize((size_t)vorn_proto_encode_hello(b.data(), b.size(), kMagic, kSid, slot, 4, 2));
  return b;
}
Bytes ready(uint8_t slot) {
  Bytes b(18);
  b.resize((size_t)vorn_proto_encode_ready(b.data(), b.size(), kMagic, kSid, slot));
  return b;
}
Bytes start_msg(uint32_t tick) {
  Bytes b(20);
  b.resize((size_t)vorn_proto_encode_start(b.data(), b.size(), kMagic, kSid, tick));
  return b;
}
Bytes delay_sync(uint8_t delay) {
  Bytes b(24);
  b.resize((size_t)vorn_proto_encode_delay_sync(b.data(), b.size(), kMagic, kSid, delay, 100));
  return b;
}
Bytes text(const char* s) { return Bytes(s, s + strlen(s)); }

class NetTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"VORN_SIM_LATENCY_MS", "VORN_SIM_LOSS_PCT", "VORN_SIM_JITTER_MS", "VORN_SIM_SEED",
                          "VORN_SIM_DUP_PCT", "VORN_SIM_REORDER_PCT"})
      unsetenv(v);
    vorn_transport_init(&t);
  }
  void TearDown() override {
    vorn_transport_shutdown(&t);
    vorn_os_test_clock_release();
  }
  VornTransport t;
};

TEST_F(NetTransport, FixedPeerIgnoresAThirdAddress) {
  Peer b, c;
  ASSERT_EQ(vorn_transport_start_lan(&t, "127.0.0.1:0", b.endpoint().c_str()), 0);
  EXPECT_EQ(t.kind, VORN_TRANSPORT_UDP);
  EXPECT_EQ(t.has_remote, 1u);
  struct sockaddr_in me = bound_address(t);
  c.send_to(me, text("from c, must be dropped"));
  b.send_to(me, text("from b"));
  EXPECT_EQ(transport_recv(&t), text("from b"));
  c.send_to(me, text("again from c"));
  EXPECT_TRUE(transport_idle(&t));
  ASSERT_EQ(vorn_transport_send(&t, "hi", 2), 2);
  EXPECT_EQ(b.recv(), text("hi"));
  EXPECT_TRUE(c.nothing_waiting());
  EXPECT_EQ(vorn_transport_accept_pending_peer(&t), -1);  // a fixed peer is never replaced

  // Peer endpoints that cannot be used close the socket again.
  EXPECT_EQ(vorn_transport_start_lan(&t, "127.0.0.1:0", "127.0.0.1:0"), -1);
  EXPECT_EQ(t.kind, VORN_TRANSPORT_NONE);
  EXPECT_FALSE(vorn_os_socket_valid(t.socket));
  EXPECT_EQ(vorn_transport_start_lan(&t, "127.0.0.1:0", "no-port"), -1);
  EXPECT_EQ(vorn_transport_start_lan(&t, "bad", nullptr), -1);
  EXPECT_EQ(vorn_transport_start_lan(nullptr, "127.0.0.1:0", nullptr), -1);
  EXPECT_EQ(vorn_transport_send(&t, "x", 1), -1);
  uint8_t buf[16];
  EXPECT_EQ(vorn_transport_recv(&t, buf, sizeof buf), 0);
  EXPECT_EQ(vorn_transport_recv(&t, buf, 0), -1);
}

TEST_F(NetTransport, FirstSenderIsAdoptedOnlyWhenAccepted) {
  Peer b, c;
  ASSERT_EQ(vorn_transport_start_lan(&t, "127.0.0.1:0", ""), 0);
  EXPECT_EQ(t.learn_first_sender, 1u);
  EXPECT_EQ(vorn_transport_send(&t, "x", 1), -1);  // nobody to send to yet
  EXPECT_EQ(vorn_transport_accept_pending_peer(&t), -1);
  struct sockaddr_in me = bound_address(t);
  b.send_to(me, text("b1"));
  EXPECT_EQ(transport_recv(&t), text("b1"));
  EXPECT_EQ(t.pending_valid, 1u);
  EXPECT_TRUE(vorn_os_sockaddr_equal(&t.pending_sender, &b.addr));
  c.send_to(me, text("c1"));
  EXPECT_EQ(transport_recv(&t), text("c1"));  // still open to everyone
  EXPECT_TRUE(vorn_os_sockaddr_equal(&t.pending_sender, &c.addr));
  EXPECT_EQ(t.has_remote, 0u);

  ASSERT_EQ(vorn_transport_accept_pending_peer(&t), 0);
  EXPECT_EQ(t.has_remote, 1u);
  EXPECT_EQ(t.pending_valid, 0u);
  b.send_to(me, text("b2"));
  c.send_to(me, text("c2"));
  EXPECT_EQ(transport_recv(&t), text("c2"));
  EXPECT_TRUE(transport_idle(&t));
  EXPECT_EQ(vorn_transport_accept_pending_peer(&t), -1);
  ASSERT_EQ(vorn_transport_send(&t, "to c", 4), 4);
  EXPECT_EQ(c.recv(), text("to c"));

  // Shutdown keeps the address bytes but nothing else.
  vorn_transport_shutdown(&t);
  EXPECT_EQ(t.kind, VORN_TRANSPORT_NONE);
  EXPECT_EQ(t.has_remote, 0u);
  EXPECT_FALSE(vorn_os_socket_valid(t.socket));
  EXPECT_TRUE(vorn_os_sockaddr_equal(&t.remote, &c.addr));
}

TEST_F(NetTransport, LanHubLearnsFromHelloAndRelaysOnlyMatchingSlots) {
  Peer g1, g2, g3;
  ASSERT_EQ(vorn_transport_start_lan_hub(&t, "127.0.0.1:0"), 0);
  EXPECT_EQ(t.hub, 1u);
  EXPECT_EQ(vorn_transport_send(&t, "x", 1), 0);  // no peer yet: nobody accepted it
  struct sockaddr_in hub = bound_address(t);
  const Peer* guests[3] = {&g1, &g2, &g3};
  for (int i = 0; i < 3; i++) {
    guests[i]->send_to(hub, hello((uint8_t)(i + 1)));
    EXPECT_EQ(transport_recv(&t), hello((uint8_t)(i + 1)));
  }
  for (int s = 1; s <= 3; s++) {
    EXPECT_EQ(t.peer_known[s], 1u);
    EXPECT_TRUE(vorn_os_sockaddr_equal(&t.peer_addr[s], &guests[s - 1]->addr));
  }
  EXPECT_EQ(t.has_remote, 1u);
  // Later guests' HELLOs were relayed to the ones already known.
  EXPECT_EQ(g1.recv(), hello(2));
  EXPECT_EQ(g1.recv(), hello(3));
  EXPECT_EQ(g2.recv(), hello(3));
  EXPECT_TRUE(g3.nothing_waiting());

  // A guest's datagram goes to every other known guest.
  g1.send_to(hub, ready(1));
  EXPECT_EQ(transport_recv(&t), ready(1));
  EXPECT_EQ(g2.recv(), ready(1));
  EXPECT_EQ(g3.recv(), ready(1));
  EXPECT_TRUE(g1.nothing_waiting());

  // START and DELAY_SYNC belong to the host (the hub) alone: one from a guest
  // reaches the hub but no other guest, and its byte 10 (no slot) teaches nothing.
  g2.send_to(hub, start_msg(5));
  EXPECT_EQ(transport_recv(&t), start_msg(5));
  g3.send_to(hub, delay_sync(1));
  EXPECT_EQ(transport_recv(&t), delay_sync(1));
  EXPECT_EQ(t.peer_known[5], 0u);
  EXPECT_TRUE(vorn_os_sockaddr_equal(&t.peer_addr[1], &g1.addr));
  EXPECT_TRUE(g1.nothing_waiting());
  EXPECT_TRUE(g2.nothing_waiting());
  EXPECT_TRUE(g3.nothing_waiting());

  // Impersonation: guest 3 claiming slot 1 is neither delivered nor relayed,
  // and slot 1 keeps its address.
  g3.send_to(hub, ready(1));
  g3.send_to(hub, hello(1));
  g1.send_to(hub, hello(4));  // a known guest claiming a second slot
  g1.send_to(hub, text("marker from g1, slot 1.."));
  Bytes marker = text("marker from g1, slot 1..");
  marker[10] = 1;
  g1.send_to(hub, marker);
  EXPECT_EQ(transport_recv(&t), marker);  // the earlier datagrams were discarded
  EXPECT_TRUE(vorn_os_sockaddr_equal(&t.peer_addr[1], &g1.addr));
  EXPECT_EQ(t.peer_known[4], 0u);
  EXPECT_EQ(g2.recv(), marker);
  EXPECT_EQ(g3.recv(), marker);

  // A stranger claiming a learnt slot is dropped; a runt is delivered but not
  // relayed; a slot byte of 8 or more is never learnt.
  Peer stranger;
  stranger.send_to(hub, ready(2));
  stranger.send_to(hub, text("runt-13-bytes"));
  Bytes wide = ready(9);
  stranger.send_to(hub, wide);
  EXPECT_EQ(transport_recv(&t), text("runt-13-bytes"));
  EXPECT_EQ(transport_recv(&t), wide);
  EXPECT_TRUE(transport_idle(&t));
  g1.send_to(hub, text("g1 runt......"));
  EXPECT_EQ(transport_recv(&t), text("g1 runt......"));

  // A HELLO whose check word is wrong teaches nothing: a slot is kept for good
  // once learnt, so only a well-formed HELLO may claim one.
  Bytes broken = hello(5);
  broken[12] ^= 0x40;
  stranger.send_to(hub, broken);
  EXPECT_EQ(transport_recv(&t), broken);
  EXPECT_EQ(t.peer_known[5], 0u);

  // Slot 0 is the hub's own: a stranger's HELLO claiming it teaches nothing and
  // reaches nobody, and neither does anything else naming slot 0.
  stranger.send_to(hub, hello(0));
  stranger.send_to(hub, ready(0));
  g2.send_to(hub, ready(2));
  EXPECT_EQ(transport_recv(&t), ready(2));  // the earlier two were discarded
  EXPECT_EQ(t.peer_known[0], 0u);
  EXPECT_TRUE(stranger.nothing_waiting());
  EXPECT_EQ(g1.recv(), ready(2));
  EXPECT_EQ(g3.recv(), ready(2));
  for (const Peer* g : guests) EXPECT_TRUE(g->nothing_waiting());
  EXPECT_EQ(vorn_transport_send(&t, "from hub", 8), 8);
  for (const Peer* g : guests) EXPECT_EQ(g->recv(), text("from hub"));
  EXPECT_TRUE(stranger.nothing_waiting());

  // Narrowed to the slots of a match, the hub learns no other slot: a HELLO for
  // an unused slot is handed to the hub's session (which knows no such peer) but
  // never relayed, and the slot stays unclaimed.
  vorn_transport_set_hub_slots(&t, 0x0F);  // slots 1..3 (slot 0 is dropped from any mask)
  EXPECT_EQ(t.hub_learn_mask, 0x0Eu);
  stranger.send_to(hub, hello(4));
  EXPECT_EQ(transport_recv(&t), hello(4));
  EXPECT_EQ(t.peer_known[4], 0u);
  for (const Peer* g : guests) EXPECT_TRUE(g->nothing_waiting());
}

// Stand-in ICE agents: queues behind the transport's function pointers.
struct FakeAgent {
  std::deque<Bytes> inbox;
  std::vector<Bytes> sent;
  bool accepts = true;
};
VornIceAgent* as_agent(FakeAgent* f) { return reinterpret_cast<VornIceAgent*>(f); }
int fake_send(VornIceAgent* a, const void* data, size_t len) {
  FakeAgent* f = reinterpret_cast<FakeAgent*>(a);
  if (!f->accepts) return -1;
  f->sent.emplace_back((const uint8_t*)data, (const uint8_t*)data + len);
  return (int)len;
}
int fake_recv(VornIceAgent* a, void* buf, size_t cap, size_t* len) {
  FakeAgent* f = reinterpret_cast<FakeAgent*>(a);
  if (f->inbox.empty()) return -1;
  Bytes b = f->inbox.front();
  f->inbox.pop_front();
  *len = b.size() < cap ? b.size() : cap;
  memcpy(buf, b.data(), *len);
  return 0;
}

TEST_F(NetTransport, IceHubReadsRoundRobinAndRelays) {
  FakeAgent a0, a1, a2, a3;
  VornIceAgent* table[8] = {as_agent(&a0), as_agent(&a1), as_agent(&a2), as_agent(&a3)};
  VornIceAgent* empty[8] = {as_agent(&a0)};  // slot 0 never counts
  EXPECT_EQ(vorn_transport_start_ice_hub(&t, fake_send, fake_recv, empty), -1);
  EXPECT_EQ(vorn_transport_start_ice_hub(&t, nullptr, fake_recv, table), -1);
  EXPECT_EQ(vorn_transport_start_ice_hub(&t, fake_send, nullptr, table), -1);
  EXPECT_EQ(vorn_transport_start_ice_hub(&t, fake_send, fake_recv, nullptr), -1);
  ASSERT_EQ(vorn_transport_start_ice_hub(&t, fake_send, fake_recv, table), 0);
  EXPECT_EQ(t.kind, VORN_TRANSPORT_ICE_HUB);
  EXPECT_EQ(t.hub_agents[0], nullptr);

  a1.inbox = {ready(1), hello(1)};
  a2.inbox = {ready(2), hello(2)};
  a3.inbox = {text("runt-13-bytes"), ready(3)};
  a0.inbox = {ready(0)};
  std::vector<Bytes> order;
  uint8_t buf[1200];
  for (;;) {
    int n = vorn_transport_recv(&t, buf, sizeof buf);
    if (n <= 0) break;
    order.emplace_back(buf, buf + n);
  }
  const std::vector<Bytes> want = {ready(1), ready(2), ready(3), hello(1), hello(2)};
  EXPECT_EQ(order, want);
  EXPECT_EQ(a0.inbox.size(), 1u);  // slot 0's agent is never read
  EXPECT_TRUE(a0.sent.empty());
  for (int s = 1; s <= 3; s++) EXPECT_EQ(t.peer_known[s], 1u);
  // Each delivered datagram went to the other agents, the runt nowhere.
  const std::vector<Bytes> to1 = {ready(2), ready(3), hello(2)};
  const std::vector<Bytes> to3 = {ready(1), ready(2), hello(1), hello(2)};
  EXPECT_EQ(a1.sent, to1);
  EXPECT_EQ(a3.sent, to3);

  // An agent speaks for its own slot only: another slot's byte is dropped, and
  // START / DELAY_SYNC (the host's own messages) reach the host but nobody else.
  a1.sent.clear(), a2.sent.clear(), a3.sent.clear();
  a2.inbox = {ready(3), start_msg(0), delay_sync(4)};
  EXPECT_EQ(transport_recv(&t, 0), start_msg(0));
  EXPECT_EQ(t.last_hub_slot, 2);
  EXPECT_EQ(transport_recv(&t, 0), delay_sync(4));
  EXPECT_TRUE(a1.sent.empty() && a3.sent.empty());

  a1.sent.clear(), a2.sent.clear(), a3.sent.clear();
  EXPECT_EQ(vorn_transport_send(&t, "abc", 3), 3);
  EXPECT_EQ(a1.sent.size() + a2.sent.size() + a3.sent.size(), 3u);
  a1.accepts = a2.accepts = a3.accepts = false;
  EXPECT_EQ(vorn_transport_send(&t, "abc", 3), 0);
  EXPECT_EQ(vorn_transport_send(&t, nullptr, 3), -1);
}

TEST_F(NetTransport, SingleIceAgentThroughItsFunctions) {
  FakeAgent a;
  t.kind = VORN_TRANSPORT_ICE;
  t.send_fn = fake_send;
  t.recv_fn = fake_recv;
  t.agent = as_agent(&a);
  a.inbox = {text("x"), ready(1)};
  EXPECT_EQ(transport_recv(&t, 0), text("x"));  // no runt rule without a hub
  EXPECT_EQ(transport_recv(&t, 0), ready(1));
  uint8_t buf[16];
  EXPECT_EQ(vorn_transport_recv(&t, buf, sizeof buf), 0);
  EXPECT_EQ(t.pending_valid, 0u);  // ICE datagrams have no sender address
  EXPECT_EQ(vorn_transport_send(&t, "hey", 3), 3);
  ASSERT_EQ(a.sent.size(), 1u);
  t.send_fn = nullptr;
  EXPECT_EQ(vorn_transport_send(&t, "hey", 3), -1);
}

TEST(NetRing, StoresByTickModulo128) {
  VornInputRing ring;
  vorn_ring_clear(&ring);
  EXPECT_EQ(vorn_ring_highest_valid(&ring), 0u);
  VornInputRecord r{};
  r.tick = 2;
  r.length = 1;
  r.data[0] = 0xAA;
  r.valid = 0;
  vorn_ring_store(&ring, &r);  // invalid records are ignored
  EXPECT_EQ(vorn_ring_highest_valid(&ring), 0u);
  VornInputRecord out;
  EXPECT_EQ(vorn_ring_get(&ring, 2, &out), 0);
  r.valid = 1;
  vorn_ring_store(&ring, &r);
  ASSERT_EQ(vorn_ring_get(&ring, 2, &out), 1);
  EXPECT_EQ(out.data[0], 0xAA);
  r.tick = 130;
  r.data[0] = 0xBB;
  vorn_ring_store(&ring, &r);
  EXPECT_EQ(vorn_ring_get(&ring, 2, &out), 0);
  ASSERT_EQ(vorn_ring_get(&ring, 130, &out), 1);
  EXPECT_EQ(out.data[0], 0xBB);
  EXPECT_EQ(vorn_ring_highest_valid(&ring), 130u);
  r.tick = 0xFFFFFFF0u;
  vorn_ring_store(&ring, &r);
  EXPECT_EQ(vorn_ring_highest_valid(&ring), 0xFFFFFFF0u);
}

// Simulator tests set the environment and the test clock.
class NetSim : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_env();
    vorn_os_test_clock_set(1000000);
  }
  void TearDown() override {
    clear_env();
    vorn_os_test_clock_release();
  }
  static void clear_env() {
    for (const char* v : {"VORN_SIM_LATENCY_MS", "VORN_SIM_LOSS_PCT", "VORN_SIM_JITTER_MS", "VORN_SIM_SEED",
                          "VORN_SIM_DUP_PCT", "VORN_SIM_REORDER_PCT"})
      unsetenv(v);
  }
  static void env(const char* name, const char* value) { setenv(name, value, 1); }
};

TEST_F(NetSim, EnvironmentDecidesWhetherItEngages) {
  EXPECT_EQ(vorn_netsim_create(), nullptr);
  env("VORN_SIM_JITTER_MS", "30");
  EXPECT_EQ(vorn_netsim_create(), nullptr);  // jitter alone does not engage it

  env("VORN_SIM_LATENCY_MS", "2500");
  testing::internal::CaptureStderr();
  EXPECT_EQ(vorn_netsim_create(), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("vorn: VORN_SIM_LATENCY_MS=2500 exceeds the 2000 ms ceiling \xE2\x80\x94 refusing to engage"),
            std::string::npos)
      << err;

  env("VORN_SIM_LATENCY_MS", "20");
  env("VORN_SIM_LOSS_PCT", "95");
  testing::internal::CaptureStderr();
  VornNetsim* s = vorn_netsim_create();
  err = testing::internal::GetCapturedStderr();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->loss_pct, 90u);
  EXPECT_EQ(s->jitter_ms, 20u);  // clamped to the latency
  EXPECT_EQ(s->rng, VORN_NETSIM_DEFAULT_SEED);
  EXPECT_NE(err.find("vorn: VORN_SIM_LOSS_PCT=95 clamped to 90 \xE2\x80\x94 above that"), std::string::npos) << err;
  EXPECT_NE(err.find("vorn: VORN_SIM_JITTER_MS=30 clamped to the 20 ms latency"), std::string::npos) << err;
  EXPECT_NE(err.find("vorn: *** LINK SIMULATOR ENGAGED *** +20ms recv delay, +/-20ms jitter, 90% loss (this side "
                     "only; peer adds its own). held=0 dropped=0 overflow=0 queue=0/256"),
            std::string::npos)
      << err;

  // The heartbeat repeats the line every 10 s of the clock.
  testing::internal::CaptureStderr();
  vorn_netsim_heartbeat(s);
  vorn_os_test_clock_advance(10000);
  vorn_netsim_heartbeat(s);
  vorn_netsim_heartbeat(s);
  err = testing::internal::GetCapturedStderr();
  size_t first = err.find("LINK SIMULATOR ENGAGED");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(err.find("LINK SIMULATOR ENGAGED", first + 1), std::string::npos);

  testing::internal::CaptureStderr();
  vorn_netsim_destroy(s);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("vorn: link simulator released \xE2\x80\x94 held=0 dropped=0 overflow=0 peak queue=0"),
            std::string::npos)
      << err;
  vorn_netsim_destroy(nullptr);
}

// The loss pattern of 300 datagrams under a given seed setting.
std::string loss_pattern(const char* seed) {
  if (seed) setenv("VORN_SIM_SEED", seed, 1);
  else unsetenv("VORN_SIM_SEED");
  setenv("VORN_SIM_LOSS_PCT", "50", 1);
  testing::internal::CaptureStderr();
  VornNetsim* s = vorn_netsim_create();
  std::string pattern;
  uint8_t d[4] = {1, 2, 3, 4};
  struct sockaddr_in out;
  uint8_t buf[8];
  for (int i = 0; i < 300 && s; i++) {
    uint64_t before = s->dropped_count;
    vorn_netsim_hold(s, d, sizeof d, nullptr);
    pattern += s->dropped_count > before ? 'x' : '.';
    while (vorn_netsim_due(s, buf, sizeof buf, &out) > 0) {
    }
  }
  vorn_netsim_destroy(s);
  testing::internal::GetCapturedStderr();
  return pattern;
}

TEST_F(NetSim, SeedZeroOrTextMeansTheDefaultSeed) {
  std::string none = loss_pattern(nullptr);
  ASSERT_EQ(none.size(), 300u);
  EXPECT_EQ(loss_pattern("0"), none);
  EXPECT_EQ(loss_pattern("seven"), none);
  EXPECT_EQ(loss_pattern(""), none);
  EXPECT_EQ(loss_pattern("1592594996"), none);  // the default, spelt out
  EXPECT_NE(loss_pattern("7"), none);
}

TEST_F(NetSim, HoldQueueLimitsAndDeliveryOrder) {
  env("VORN_SIM_LATENCY_MS", "10");
  testing::internal::CaptureStderr();
  VornNetsim* s = vorn_netsim_create();
  ASSERT_NE(s, nullptr);
  uint8_t big[1201] = {};
  struct sockaddr_in from {};
  from.sin_family = AF_INET;
  from.sin_port = htons(4242);
  EXPECT_EQ(vorn_netsim_hold(s, big, 1201, &from), 0);  // longer than any datagram: deliver now
  EXPECT_EQ(vorn_netsim_hold(s, big, 0, &from), 0);
  EXPECT_EQ(vorn_netsim_hold(s, big, 1200, &from), 1);  // the largest datagram is held
  uint8_t out[1200];
  struct sockaddr_in got;
  EXPECT_EQ(vorn_netsim_due(s, out, sizeof out, &got), 0);  // not due yet
  vorn_os_test_clock_advance(10);
  EXPECT_EQ(vorn_netsim_due(s, out, sizeof out, &got), 1200);
  EXPECT_EQ(ntohs(got.sin_port), 4242);

  // 257 datagrams inside the latency: the 257th goes through at once.
  for (int i = 0; i < 256; i++) {
    uint8_t d[2] = {(uint8_t)i, (uint8_t)(i >> 8)};
    ASSERT_EQ(vorn_netsim_hold(s, d, 2, nullptr), 1) << i;
  }
  uint8_t extra[2] = {0xFF, 0xFF};
  EXPECT_EQ(vorn_netsim_hold(s, extra, 2, nullptr), 0);
  EXPECT_EQ(s->overflow_count, 1u);
  EXPECT_EQ(s->peak_queued, 256u);
  // Same due time: slot order, so the original order comes back.
  vorn_os_test_clock_advance(10);
  for (int i = 0; i < 256; i++) {
    ASSERT_EQ(vorn_netsim_due(s, out, sizeof out, &got), 2);
    ASSERT_EQ(out[0] | (out[1] << 8), i);
    EXPECT_EQ(got.sin_family, 0);  // held without a sender
  }
  EXPECT_EQ(s->queued_count, 0u);

  // Earliest due time first, whatever the slot.
  uint8_t a = 'a', b = 'b', c = 'c', d = 'd';
  vorn_netsim_hold(s, &a, 1, nullptr);  // slot 0, due +10
  vorn_netsim_hold(s, &b, 1, nullptr);  // slot 1, due +10
  vorn_os_test_clock_advance(3);
  vorn_netsim_hold(s, &c, 1, nullptr);  // slot 2, due +13
  vorn_os_test_clock_advance(7);
  ASSERT_EQ(vorn_netsim_due(s, out, sizeof out, &got), 1);
  EXPECT_EQ(out[0], 'a');
  vorn_netsim_hold(s, &d, 1, nullptr);  // slot 0 again, due +20
  vorn_os_test_clock_advance(20);
  std::string order;
  while (vorn_netsim_due(s, out, sizeof out, &got) > 0) order += (char)out[0];
  EXPECT_EQ(order, "bcd");

  // A held datagram too large for the caller is dropped and said so.
  vorn_netsim_hold(s, big, 100, nullptr);
  vorn_os_test_clock_advance(10);
  EXPECT_EQ(vorn_netsim_due(s, out, 50, &got), 0);
  EXPECT_EQ(s->queued_count, 0u);
  EXPECT_EQ(vorn_netsim_due(s, out, sizeof out, &got), 0);
  vorn_netsim_destroy(s);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("vorn: LINK SIMULATOR OVERFLOW \xE2\x80\x94 hold queue full at 256, delivering undelayed (total "
                     "1). Timings in this run are NOT the configured ones."),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("vorn: link simulator dropping a 100-byte datagram into a 50-byte buffer \xE2\x80\x94 this is a "
                     "caller bug, not simulated loss"),
            std::string::npos)
      << err;
}

// Datagrams 0..n-1 held one per millisecond, then everything delivered: the
// sequence numbers in delivery order.
std::vector<uint32_t> deliveries(VornNetsim* s, uint32_t n) {
  std::vector<uint32_t> order;
  uint8_t out[16];
  struct sockaddr_in got;
  auto drain = [&] {
    int len;
    while ((len = vorn_netsim_due(s, out, sizeof out, &got)) > 0) {
      uint32_t seq;
      memcpy(&seq, out, 4);
      order.push_back(seq);
    }
  };
  for (uint32_t i = 0; i < n; i++) {
    uint8_t d[4];
    memcpy(d, &i, 4);
    vorn_netsim_hold(s, d, sizeof d, nullptr);
    drain();
    vorn_os_test_clock_advance(1);
  }
  for (int ms = 0; ms < 500; ms++) {
    drain();
    vorn_os_test_clock_advance(1);
  }
  return order;
}

TEST_F(NetSim, DuplicationAndReorderingEngageItAndDoWhatTheySay) {
  struct Case {
    const char *latency, *dup, *reorder;
    uint32_t dup_pct, reorder_pct;
    const char* line;
  } cases[] = {
      {"0", "100", "0", 100, 0, "+0ms recv delay, +/-0ms jitter, 0% loss, 100% duplicated, 0% reordered (this side"},
      {"40", "0", "30", 0, 30, "+40ms recv delay, +/-0ms jitter, 0% loss, 0% duplicated, 30% reordered (this side"},
      {"40", "10", "250", 10, 100, "0% loss, 10% duplicated, 100% reordered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("dup=") + c.dup + " reorder=" + c.reorder);
    env("VORN_SIM_LATENCY_MS", c.latency);
    env("VORN_SIM_DUP_PCT", c.dup);
    env("VORN_SIM_REORDER_PCT", c.reorder);
    testing::internal::CaptureStderr();
    VornNetsim* s = vorn_netsim_create();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->dup_pct, c.dup_pct);
    EXPECT_EQ(s->reorder_pct, c.reorder_pct);
    const std::vector<uint32_t> order = deliveries(s, 200);
    const uint64_t duplicated = s->duplicated_count, reordered = s->reordered_count;
    vorn_netsim_destroy(s);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    if (std::string(c.reorder) == "250") {
      EXPECT_NE(err.find("VORN_SIM_REORDER_PCT=250 clamped to 100"), std::string::npos) << err;
    }
    EXPECT_NE(err.find("duplicated=" + std::to_string(duplicated) + " reordered=" + std::to_string(reordered)),
              std::string::npos)
        << err;
    // Every datagram arrives, once and once more per duplicate.
    std::vector<int> seen(200, 0);
    for (uint32_t seq : order) seen[seq]++;
    for (uint32_t i = 0; i < 200; i++) EXPECT_GE(seen[i], 1) << i;
    EXPECT_EQ(order.size(), 200u + duplicated);
    if (c.dup_pct == 100) {
      EXPECT_EQ(duplicated, 200u);
    } else if (c.dup_pct == 0) {
      EXPECT_EQ(duplicated, 0u);
    }
    // A reordered datagram is overtaken by the ones held after it.
    size_t overtaken = 0;
    for (size_t i = 1; i < order.size(); i++) overtaken += order[i] < order[i - 1] ? 1 : 0;
    if (c.reorder_pct == 0 && c.dup_pct == 0) {
      EXPECT_EQ(overtaken, 0u);
    }
    if (c.reorder_pct != 0) {
      EXPECT_GT(overtaken, 0u);
      EXPECT_NEAR((double)reordered / 200.0, c.reorder_pct / 100.0, 0.12);
    }
  }
}

TEST_F(NetSim, DuplicationAndReorderingLeftAtZeroChangeNoRandomDraw) {
  const std::string plain = loss_pattern("7");
  env("VORN_SIM_DUP_PCT", "0");
  env("VORN_SIM_REORDER_PCT", "0");
  EXPECT_EQ(loss_pattern("7"), plain);
}

TEST_F(NetSim, TwoThousandDatagramsThroughAUdpTransport) {
  env("VORN_SIM_LATENCY_MS", "40");
  env("VORN_SIM_JITTER_MS", "10");
  env("VORN_SIM_LOSS_PCT", "25");
  env("VORN_SIM_SEED", "7");
  VornTransport t;
  vorn_transport_init(&t);
  Peer peer;
  ASSERT_EQ(vorn_transport_start_lan(&t, "127.0.0.1:0", peer.endpoint().c_str()), 0);
  struct sockaddr_in me = bound_address(t);
  testing::internal::CaptureStderr();

  const int kTotal = 2000;
  std::vector<uint64_t> sent_at(kTotal, 0);
  std::vector<int64_t> delay(kTotal, -1);
  uint8_t buf[1200];
  auto take = [&](int n) {
    ASSERT_EQ(n, 8);
    uint32_t seq;
    memcpy(&seq, buf, 4);
    ASSERT_LT(seq, (uint32_t)kTotal);
    ASSERT_EQ(delay[seq], -1) << "delivered twice";
    delay[seq] = (int64_t)(vorn_os_monotonic_ms() - sent_at[seq]);
  };
  int sent = 0;
  while (sent < kTotal) {
    for (int k = 0; k < 5 && sent < kTotal; k++, sent++) {
      uint8_t d[8] = {};
      uint32_t seq = (uint32_t)sent;
      memcpy(d, &seq, 4);
      sent_at[sent] = vorn_os_monotonic_ms();
      ASSERT_EQ(vorn_os_sendto(peer.s, d, sizeof d, &me), 8);
    }
    // Let the transport read everything sent so far at this same clock reading.
    for (int waited = 0;; waited++) {
      int n = vorn_transport_recv(&t, buf, sizeof buf);
      if (n > 0) {
        take(n);
        continue;
      }
      ASSERT_GE(n, 0);
      ASSERT_NE(t.sim, nullptr);
      if (t.sim->held_count + t.sim->dropped_count + t.sim->overflow_count >= (uint64_t)sent) break;
      ASSERT_LT(waited, 200) << "datagrams did not arrive on loopback";
      vorn_os_poll_recv(t.socket, 10);
    }
    vorn_os_test_clock_advance(1);
  }
  for (int ms = 0; ms < 60; ms++) {
    int n;
    while ((n = vorn_transport_recv(&t, buf, sizeof buf)) > 0) take(n);
    vorn_os_test_clock_advance(1);
  }
  ASSERT_NE(t.sim, nullptr);
  const VornNetsim& s = *t.sim;
  EXPECT_EQ(s.overflow_count, 0u);
  EXPECT_EQ(s.held_count + s.dropped_count, (uint64_t)kTotal);
  int delivered = 0;
  int64_t lo = 1000, hi = -1, sum = 0;
  for (int64_t d : delay) {
    if (d < 0) continue;
    delivered++;
    lo = std::min(lo, d);
    hi = std::max(hi, d);
    sum += d;
  }
  EXPECT_EQ((uint64_t)delivered, s.held_count);
  EXPECT_GE(lo, 30);
  EXPECT_LE(hi, 50);
  EXPECT_LE(lo, 32);  // the whole jitter span is used
  EXPECT_GE(hi, 48);
  double mean = (double)sum / delivered;
  EXPECT_NEAR(mean, 40.0, 1.5);
  double loss = (double)s.dropped_count / kTotal;
  EXPECT_GT(loss, 0.21);
  EXPECT_LT(loss, 0.29);
  vorn_transport_shutdown(&t);
  EXPECT_EQ(t.sim, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("+40ms recv delay, +/-10ms jitter, 25% loss"), std::string::npos) << err;
  EXPECT_NE(err.find("vorn: link simulator released"), std::string::npos) << err;
}

TEST_F(NetSim, OverflowOnATransportDeliversUndelayed) {
  env("VORN_SIM_LATENCY_MS", "100");
  VornTransport t;
  vorn_transport_init(&t);
  Peer peer;
  ASSERT_EQ(vorn_transport_start_lan(&t, "127.0.0.1:0", peer.endpoint().c_str()), 0);
  struct sockaddr_in me = bound_address(t);
  testing::internal::CaptureStderr();
  uint8_t buf[1200];
  int got = 0;
  for (int i = 0; i < 257; i++) {
    uint8_t d[4];
    memcpy(d, &i, 4);
    peer.send_to(me, Bytes(d, d + 4));
  }
  for (int waited = 0; waited < 200 && got == 0; waited++) {
    int n = vorn_transport_recv(&t, buf, sizeof buf);
    if (n > 0) {
      int seq;
      memcpy(&seq, buf, 4);
      EXPECT_EQ(seq, 256);  // only the 257th comes at once
      got++;
    } else {
      vorn_os_poll_recv(t.socket, 10);
    }
  }
  EXPECT_EQ(got, 1);
  EXPECT_EQ(t.sim->overflow_count, 1u);
  vorn_os_test_clock_advance(100);
  int later = 0;
  while (vorn_transport_recv(&t, buf, sizeof buf) > 0) later++;
  EXPECT_EQ(later, 256);
  vorn_transport_shutdown(&t);
  testing::internal::GetCapturedStderr();
}

}  // namespace
