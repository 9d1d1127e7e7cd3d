// Shared pieces of the session tests: a session with recording hooks, a loop
// that pumps several sessions in lockstep on the test clock, and a raw loopback
// socket that speaks the datagram protocol by hand.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "net/transport/vorn_os.h"
#include "net/transport/vorn_proto.h"
#include "net/transport/vorn_session.h"
#include "net/transport/vorn_session_internal.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace sesstest {

constexpr uint32_t kMagic = VORN_PROTO_MAGIC;
constexpr uint32_t kSid = 77;

inline std::string endpoint_of(const struct sockaddr_in& a) {
  char ip[32];
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// A session with hooks that sample a recognisable input (slot, sampled tick)
// and record every published tick.
struct Node {
  VornSession* s = nullptr;
  uint8_t slot = 0;
  std::vector<uint32_t> hashes;  // by tick
  std::vector<std::vector<VornInputRecord>> rows;
  std::vector<uint8_t> delay_at_publish;
  std::vector<VornIceSignal> signals;  // emitted by the session's agents
  bool keep_signals = false;
  uint32_t stop_at = 0xFFFFFFFFu;  // frame() admits no tick at or past this one

  static void sample(uint32_t tick, VornInputRecord* r, void* user) {
    Node* n = static_cast<Node*>(user);
    r->length = 4;
    r->data[0] = n->slot;
    r->data[1] = (uint8_t)tick;
    r->data[2] = (uint8_t)(tick >> 8);
    r->data[3] = 0xA5;
  }
  static void publish(uint32_t tick, const VornInputRecord* rows, uint8_t count, void* user) {
    Node* n = static_cast<Node*>(user);
    EXPECT_EQ(tick, n->hashes.size()) << "ticks are published in order, once each";
    n->hashes.push_back(vorn_session_hash_rows(tick, rows, count));
    n->rows.emplace_back(rows, rows + count);
    n->delay_at_publish.push_back(vorn_session_committed_delay(n->s));
  }
  static void on_signal(const VornIceSignal* sig, void* user) {
    Node* n = static_cast<Node*>(user);
    if (n->keep_signals) n->signals.push_back(*sig);
  }

  bool create(uint8_t slot_count, uint8_t local_slot, uint8_t delay, uint32_t expected_mask = 0,
              uint8_t relay_slot = 0) {
    slot = local_slot;
    VornSessionConfig c{};
    c.slot_count = slot_count;
    c.local_slot = local_slot;
    c.observer_relay_slot = relay_slot;
    c.input_delay = delay;
    c.resend_depth = 3;
    c.session_id = kSid;
    c.magic = kMagic;
    c.expected_mask = expected_mask;
    VornSessionHooks h{};
    h.sample_local = sample;
    h.publish = publish;
    h.on_signal = on_signal;
    h.user = this;
    s = vorn_session_create(&c, &h);
    return s != nullptr;
  }
  ~Node() { vorn_session_destroy(s); }

  std::string endpoint() const {
    struct sockaddr_in a {};
    vorn_os_local_address(s->transport.socket, &a);
    return endpoint_of(a);
  }
  struct sockaddr_in address() const {
    struct sockaddr_in a {};
    vorn_os_local_address(s->transport.socket, &a);
    return a;
  }

  // One frame: pump, then admit up to `burst` ticks. Returns the last stall code.
  uint32_t frame(int burst = 4) {
    vorn_session_pump(s);
    for (int i = 0; i < burst; i++) {
      if (vorn_session_sim_tick(s) >= stop_at) break;
      if (!vorn_session_try_admit(s, vorn_session_sim_tick(s))) break;
      vorn_session_advance(s);
    }
    return s->stall_code;
  }
};

// Advances the test clock by step_ms per iteration, runs one frame of every
// node (and `extra` when given) until done() holds; false after max_iters.
inline bool run_until(const std::vector<Node*>& nodes, const std::function<bool()>& done, int max_iters,
                      uint64_t step_ms = 1, const std::function<void()>& extra = nullptr) {
  for (int i = 0; i < max_iters; i++) {
    vorn_os_test_clock_advance(step_ms);
    if (extra) extra();
    for (Node* n : nodes) n->frame();
    if (done()) return true;
  }
  return false;
}

// A plain loopback socket that speaks the protocol by hand.
struct RawPeer {
  VornSocket sock = VORN_INVALID_SOCKET;
  struct sockaddr_in addr {};
  RawPeer() {
    sock = vorn_os_socket_create_dgram();
    vorn_os_resolve_sockaddr("127.0.0.1", 0, &addr);
    vorn_os_bind(sock, &addr);
    vorn_os_set_nonblocking(sock);
    vorn_os_local_address(sock, &addr);
  }
  ~RawPeer() { vorn_os_socket_destroy(&sock); }
  std::string endpoint() const { return endpoint_of(addr); }
  void send(const struct sockaddr_in& to, const uint8_t* d, int n) const {
    ASSERT_GT(n, 0);
    ASSERT_EQ(vorn_os_sendto(sock, d, (size_t)n, &to), n);
  }
  // Every datagram waiting now, decoded (undecodable ones are skipped).
  std::vector<VornMsg> drain() const {
    std::vector<VornMsg> out;
    uint8_t buf[1500];
    for (;;) {
      int n = vorn_os_recvfrom(sock, buf, sizeof buf, nullptr, nullptr);
      if (n < 0) break;
      VornMsg m;
      if (vorn_proto_decode(buf, (size_t)n, kMagic, &m) == 0) out.push_back(m);
    }
    return out;
  }
  void hello(const struct sockaddr_in& to, uint8_t slot, uint8_t count, uint8_t delay, int version = 2) const {
    uint8_t b[32];
    int n = vorn_proto_encode_hello(b, sizeof b, kMagic, kSid, slot, count, delay);
    if (version != 2) {  // another build's HELLO: patch the version and reseal
      b[13] = (uint8_t)version;
      uint32_t c = vorn_proto_checksum(b, (size_t)n - 4);
      memcpy(b + n - 4, &c, 4);
    }
    send(to, b, n);
  }
  void ready(const struct sockaddr_in& to, uint8_t slot) const {
    uint8_t b[32];
    send(to, b, vorn_proto_encode_ready(b, sizeof b, kMagic, kSid, slot));
  }
  void start(const struct sockaddr_in& to, uint32_t tick = 0) const {
    uint8_t b[32];
    send(to, b, vorn_proto_encode_start(b, sizeof b, kMagic, kSid, tick));
  }
  void bye(const struct sockaddr_in& to, uint8_t slot) const {
    uint8_t b[32];
    send(to, b, vorn_proto_encode_bye(b, sizeof b, kMagic, kSid, slot));
  }
  void delay_sync(const struct sockaddr_in& to, uint8_t d, uint32_t effective) const {
    uint8_t b[32];
    send(to, b, vorn_proto_encode_delay_sync(b, sizeof b, kMagic, kSid, d, effective));
  }
  // INPUT for one slot with records for ticks [first, last], data byte 0 = fill.
  void input(const struct sockaddr_in& to, uint8_t slot, uint32_t first, uint32_t last, uint8_t fill,
             uint32_t ack = 0, uint16_t epoch = 0) const {
    VornInputRecord recs[21];
    uint32_t n = 0;
    for (uint32_t t = first; t <= last && n < 21; t++, n++) {
      memset(&recs[n], 0, sizeof recs[n]);
      recs[n].tick = t;
      recs[n].length = 1;
      recs[n].data[0] = fill;
    }
    uint8_t b[1200];
    send(to, b, vorn_proto_encode_input(b, sizeof b, kMagic, kSid, slot, epoch, ack, recs, n));
  }
};

// A two-seat host started on the LAN that `guest` joins as slot 1 (HELLO naming
// `guest_delay`, READY): after one pump the host runs. The host's address.
inline struct sockaddr_in host_running_with(Node& host, const RawPeer& guest, uint8_t host_delay,
                                             uint8_t guest_delay) {
  const struct sockaddr_in none {};
  EXPECT_TRUE(host.create(2, 0, host_delay));
  if (!host.s || vorn_session_start_lan(host.s, "127.0.0.1:0", "") != 0) {
    ADD_FAILURE() << "the host did not start";
    return none;
  }
  const struct sockaddr_in to = host.address();
  guest.hello(to, 1, 2, guest_delay);
  guest.ready(to, 1);
  vorn_session_pump(host.s);
  EXPECT_EQ(vorn_session_is_running(host.s), 1);
  return to;
}

inline std::vector<uint32_t> ticks_of(const VornMsg& m) {
  std::vector<uint32_t> t;
  for (int i = 0; i < m.input_count; i++) t.push_back(m.inputs[i].tick);
  return t;
}

// Fixture: the test clock runs from a fixed origin; no link simulation unless
// a test asks for it.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"VORN_SIM_LATENCY_MS", "VORN_SIM_LOSS_PCT", "VORN_SIM_JITTER_MS", "VORN_SIM_SEED"})
      unsetenv(v);
    vorn_os_test_clock_set(5000000);
  }
  void TearDown() override {
    for (const char* v : {"VORN_SIM_LATENCY_MS", "VORN_SIM_LOSS_PCT", "VORN_SIM_JITTER_MS", "VORN_SIM_SEED"})
      unsetenv(v);
    vorn_os_test_clock_release();
  }
};

}  // namespace sesstest
