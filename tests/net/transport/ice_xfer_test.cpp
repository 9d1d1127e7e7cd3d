// Blob transfer over ICE: the datagrams, the window and its rewind, in-order
// reception, failures and limits against a bare agent on the scripted engine and
// the test clock; two transfers through a lossy scripted link; and real transfers
// over libnice on loopback, directly and relayed through a TURN server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "net/transport/ice_xfer.h"
#include "net/transport/vorn_os.h"
#include "platform/byte_order.h"
#include "platform/digest.h"
#include "platform/platform.h"
#include "tests/net/transport/ice_test_util.h"
#include "tests/net/transport/ice_turn_server.h"
#include "tests/net/transport/support/ice_backend_fake.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace {

using icetest::SignalBox;
using Bytes = std::vector<uint8_t>;

uint8_t* copy_blob(const Bytes& b) {
  uint8_t* p = static_cast<uint8_t*>(malloc(b.size() ? b.size() : 1));
  if (!b.empty()) memcpy(p, b.data(), b.size());
  return p;
}

Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = uint8_t(x);
  }
  return b;
}

Bytes header(uint8_t type) {
  Bytes p = {'V', 'O', 'R', 'N', 'X', 'F', '1', type};
  return p;
}

Bytes data_packet(uint32_t id, uint64_t total, uint64_t offset, const Bytes& chunk, int length_field = -1) {
  Bytes p = header(1);
  p.resize(30);
  le_put32(&p[8], id);
  le_put64(&p[12], total);
  le_put64(&p[20], offset);
  le_put16(&p[28], uint16_t(length_field >= 0 ? length_field : int(chunk.size())));
  p.insert(p.end(), chunk.begin(), chunk.end());
  return p;
}

Bytes ack_packet(uint32_t id, uint64_t offset) {
  Bytes p = header(2);
  p.resize(20);
  le_put32(&p[8], id);
  le_put64(&p[12], offset);
  return p;
}

Bytes fail_packet(uint8_t n, const std::string& text) {
  Bytes p = header(3);
  p.push_back(n);
  p.insert(p.end(), text.begin(), text.end());
  return p;
}

struct Data {
  uint32_t id;
  uint64_t total, offset;
  uint16_t length;
  size_t size;
};

std::string error_of(VornIceXfer* x) {
  char e[128] = "";
  return vorn_ice_xfer_failed(x, e, sizeof e) ? e : "";
}

// A transfer facing a bare agent, which plays the peer by hand.
class XferFake : public ::testing::Test {
 protected:
  void SetUp() override {
    vorn_ice_fake_reset();
    previous_ = vorn_ice_backend_set_default(vorn_ice_backend_fake());
    vorn_os_test_clock_set(5000000);
  }
  void TearDown() override {
    vorn_ice_xfer_close(&x_);
    vorn_ice_agent_destroy(peer_);
    vorn_os_test_clock_release();
    vorn_ice_backend_set_default(previous_);
    vorn_ice_fake_reset();
  }
  void relay() {
    vorn_ice_agent_poll(peer_);
    icetest::drain(from_x_, [&](const VornIceSignal* s) { vorn_ice_agent_push_signal(peer_, s); });
    icetest::drain(from_peer_, [&](const VornIceSignal* s) { vorn_ice_xfer_push_signal(x_, s); });
  }
  // A fresh transfer and peer (the engine's plan stays as the test set it).
  void open() {
    vorn_ice_xfer_close(&x_);
    vorn_ice_agent_destroy(peer_);
    peer_ = nullptr;
    from_x_ = SignalBox();
    from_peer_ = SignalBox();
    x_engine_ = vorn_ice_fake_count();
    VornIceConfig c;
    memset(&c, 0, sizeof c);
    c.gather_at_start = 1;
    ASSERT_EQ(vorn_ice_xfer_open(&x_, &c, SignalBox::emit, &from_x_), 0);
    EXPECT_EQ(from_x_.descriptions, 1);
    c.gather_at_start = 0;
    peer_ = vorn_ice_agent_create(&c, SignalBox::emit, &from_peer_);
    ASSERT_NE(peer_, nullptr);
    ASSERT_EQ(vorn_ice_agent_start_gathering(peer_), 0);
  }
  void connect() {
    open();
    for (int i = 0; i < 50 && !(vorn_ice_xfer_state(x_) == 4 && vorn_ice_agent_state(peer_) == 4); ++i) {
      vorn_ice_fake_step();
      relay();
      vorn_ice_xfer_pump(x_);
    }
    ASSERT_EQ(vorn_ice_xfer_state(x_), VORN_ICE_COMPLETED);
    ASSERT_EQ(vorn_ice_agent_state(peer_), VORN_ICE_COMPLETED);
  }
  // Pumps the transfer once, then lets the world carry what it sent.
  void pump() {
    vorn_ice_xfer_pump(x_);
    vorn_ice_fake_step();
  }
  std::vector<Bytes> at_peer() {
    std::vector<Bytes> out;
    uint8_t buf[2048];
    size_t n = 0;
    while (vorn_ice_agent_recv(peer_, buf, sizeof buf, &n) == 0) out.emplace_back(buf, buf + n);
    return out;
  }
  void send(const Bytes& p) {
    ASSERT_EQ(vorn_ice_agent_send(peer_, p.data(), p.size()), int(p.size()));
    vorn_ice_fake_step();
  }
  static Data parse(const Bytes& p) {
    EXPECT_GE(p.size(), 30u);
    EXPECT_EQ(memcmp(p.data(), "VORNXF1\x01", 8), 0);
    return {le_get32(&p[8]), le_get64(&p[12]), le_get64(&p[20]), le_get16(&p[28]), p.size()};
  }
  // The acknowledgements the peer received, as offsets.
  std::vector<uint64_t> acks(uint32_t id) {
    std::vector<uint64_t> out;
    for (const Bytes& p : at_peer()) {
      EXPECT_EQ(p.size(), 20u);
      EXPECT_EQ(memcmp(p.data(), "VORNXF1\x02", 8), 0);
      EXPECT_EQ(le_get32(&p[8]), id);
      out.push_back(le_get64(&p[12]));
    }
    return out;
  }
  Bytes take() {
    uint8_t* d = nullptr;
    uint64_t n = 0;
    if (!vorn_ice_xfer_take_blob(x_, &d, &n)) return {};
    Bytes b(d, d + n);
    free(d);
    return b;
  }

  VornIceXfer* x_ = nullptr;
  VornIceAgent* peer_ = nullptr;
  int x_engine_ = 0;  // the scripted engine agent under x_
  SignalBox from_x_, from_peer_;
  const VornIceBackend* previous_ = nullptr;
};

TEST_F(XferFake, BlobsAreCutIntoChunksOfAtMostOneKibibyte) {
  connect();
  struct Case {
    size_t size;
    std::vector<size_t> packets;
  } cases[] = {{1, {31}}, {1024, {1054}}, {1025, {1054, 31}}, {3000, {1054, 1054, 982}}};
  uint32_t id = 0;
  for (const Case& c : cases) {
    Bytes blob = pattern(c.size, uint32_t(c.size));
    ASSERT_EQ(vorn_ice_xfer_queue_blob(x_, copy_blob(blob), blob.size()), 0);
    ++id;
    EXPECT_EQ(vorn_ice_xfer_send_idle(x_), 0);
    pump();
    std::vector<Bytes> got = at_peer();
    ASSERT_EQ(got.size(), c.packets.size()) << c.size;
    Bytes joined;
    for (size_t i = 0; i < got.size(); ++i) {
      Data d = parse(got[i]);
      EXPECT_EQ(d.size, c.packets[i]);
      EXPECT_EQ(d.id, id);
      EXPECT_EQ(d.total, c.size);
      EXPECT_EQ(d.offset, joined.size());
      EXPECT_EQ(d.length, d.size - 30);
      joined.insert(joined.end(), got[i].begin() + 30, got[i].end());
    }
    EXPECT_EQ(joined, blob);
    send(ack_packet(id, c.size));
    pump();
    EXPECT_EQ(vorn_ice_xfer_send_idle(x_), 1) << c.size;
  }
}

TEST_F(XferFake, WindowOfSixteenChunksRewindsAfterTwoHundredMilliseconds) {
  connect();
  ASSERT_EQ(vorn_ice_xfer_queue_blob(x_, copy_blob(pattern(40960, 1)), 40960), 0);
  auto offsets = [&] {
    std::vector<uint64_t> out;
    for (const Bytes& p : at_peer()) out.push_back(parse(p).offset);
    return out;
  };
  std::vector<uint64_t> first16;
  for (uint64_t i = 0; i < 16; ++i) first16.push_back(i * 1024);
  pump();
  EXPECT_EQ(offsets(), first16);
  vorn_os_test_clock_advance(199);
  pump();
  EXPECT_TRUE(offsets().empty());
  vorn_os_test_clock_advance(1);
  pump();
  EXPECT_EQ(offsets(), first16);  // nothing acknowledged: the same sixteen again
  EXPECT_EQ(vorn_ice_xfer_progress(x_), 0);

  // An acknowledgement slides the window.
  send(ack_packet(1, 4096));
  pump();
  EXPECT_EQ(offsets(), (std::vector<uint64_t>{16384, 17408, 18432, 19456}));
  EXPECT_EQ(vorn_ice_xfer_progress(x_), 10);
  // Repeated, older and foreign acknowledgements change nothing.
  for (const Bytes& p : {ack_packet(1, 4096), ack_packet(1, 1024), ack_packet(2, 40960), ack_packet(0, 8192)})
    send(p);
  vorn_os_test_clock_advance(100);
  pump();
  EXPECT_TRUE(offsets().empty());
  EXPECT_EQ(vorn_ice_xfer_progress(x_), 10);
  vorn_os_test_clock_advance(100);  // 200 ms after the last send: back to 4096
  pump();
  std::vector<uint64_t> rewound;
  for (uint64_t i = 0; i < 16; ++i) rewound.push_back(4096 + i * 1024);
  EXPECT_EQ(offsets(), rewound);
  // Cut or short acknowledgements are ignored.
  Bytes cut = ack_packet(1, 40960);
  cut.pop_back();
  send(cut);
  pump();
  EXPECT_EQ(vorn_ice_xfer_send_idle(x_), 0);
  send(ack_packet(1, 40960));
  pump();
  EXPECT_EQ(vorn_ice_xfer_send_idle(x_), 1);
  EXPECT_EQ(vorn_ice_xfer_progress(x_), -1);
}

TEST_F(XferFake, ReceiverTakesChunksInOrderOnly) {
  connect();
  Bytes blob = pattern(2500, 7);
  auto chunk = [&](size_t from, size_t n) { return Bytes(blob.begin() + long(from), blob.begin() + long(from + n)); };
  send(data_packet(5, 2500, 0, chunk(0, 1024)));
  pump();
  EXPECT_EQ(acks(5), (std::vector<uint64_t>{1024}));
  EXPECT_EQ(vorn_ice_xfer_progress(x_), 40);
  send(data_packet(5, 2500, 2048, chunk(2048, 452)));  // ahead of the expected offset
  send(data_packet(5, 2500, 0, chunk(0, 1024)));       // a repeat
  Bytes truncated = data_packet(5, 2500, 1024, chunk(1024, 1024));
  truncated.pop_back();  // its length field promises one byte more: ignored
  send(truncated);
  pump();
  EXPECT_EQ(acks(5), (std::vector<uint64_t>{1024, 1024}));
  send(data_packet(5, 2500, 1024, chunk(1024, 1024)));
  send(data_packet(5, 2500, 2048, chunk(2048, 452)));
  pump();
  EXPECT_EQ(acks(5), (std::vector<uint64_t>{2048, 2500}));
  EXPECT_EQ(vorn_ice_xfer_progress(x_), 0);  // nothing in flight, one blob waits
  EXPECT_EQ(take(), blob);
  EXPECT_EQ(vorn_ice_xfer_progress(x_), -1);
  EXPECT_TRUE(take().empty());

  // The last chunk again (our acknowledgement was lost): answered as complete.
  send(data_packet(5, 2500, 2048, chunk(2048, 452)));
  pump();
  EXPECT_EQ(acks(5), (std::vector<uint64_t>{2500}));
  EXPECT_TRUE(take().empty());

  // A chunk of a new blob while one is incomplete: the incomplete one is dropped.
  send(data_packet(6, 2500, 0, chunk(0, 1024)));
  send(data_packet(7, 3, 0, {1, 2, 3}));
  send(data_packet(6, 2500, 1024, chunk(1024, 1024)));  // blob 6 starts over from 0
  pump();
  std::vector<Bytes> got = at_peer();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(le_get64(&got[2][12]), 0u);
  EXPECT_EQ(take(), (Bytes{1, 2, 3}));
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(vorn_ice_xfer_failed(x_, nullptr, 0), 0);
}

TEST_F(XferFake, FourFinishedBlobsWaitAndTheFifthIsHeldBackUnacknowledged) {
  connect();
  for (uint8_t id = 1; id <= 5; ++id) send(data_packet(id, 4, 0, {id, 0, 0, 0}));
  pump();
  auto acked_ids = [&] {
    std::vector<uint32_t> ids;
    for (const Bytes& p : at_peer()) ids.push_back(le_get32(&p[8]));
    return ids;
  };
  // The fifth blob's only chunk is not acknowledged, so its sender repeats it
  // instead of taking it for delivered.
  EXPECT_EQ(acked_ids(), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(take(), (Bytes{1, 0, 0, 0}));
  send(data_packet(5, 4, 0, {5, 0, 0, 0}));
  pump();
  EXPECT_EQ(acked_ids(), (std::vector<uint32_t>{5}));
  for (uint8_t id = 2; id <= 5; ++id) EXPECT_EQ(take(), (Bytes{id, 0, 0, 0}));
  EXPECT_TRUE(take().empty());
}

TEST_F(XferFake, PeerFailurePackets) {
  struct Case {
    Bytes packet;
    std::string error;  // empty: ignored
  } cases[] = {
      {fail_packet(9, "disk full"), "disk full"},
      {fail_packet(0, ""), "peer failed"},
      {fail_packet(10, "abc"), "peer failed"},  // the text is shorter than its length byte
      {fail_packet(200, std::string(200, 'x')), std::string(95, 'x')},  // kept to the error field
      {header(3), ""},  // no length byte
      {header(9), ""},  // unknown type
      {Bytes{'V', 'O', 'R', 'N', 'X', 'F', '2', 3, 0}, ""},
  };
  for (Case& c : cases) {
    connect();
    send(c.packet);
    vorn_ice_xfer_pump(x_);
    EXPECT_EQ(error_of(x_), c.error) << c.packet.size();
    if (c.error.empty()) continue;
    EXPECT_EQ(vorn_ice_xfer_progress(x_), -2);
    // Final: queueing is refused, and a later failure packet keeps the first text.
    EXPECT_EQ(vorn_ice_xfer_queue_blob(x_, copy_blob(pattern(10, 1)), 10), -1);
    send(fail_packet(5, "other"));
    vorn_ice_xfer_pump(x_);
    EXPECT_EQ(error_of(x_), c.error);
  }
}

TEST_F(XferFake, OwnFailureTellsThePeer) {
  connect();
  auto sent_text = [&] {
    vorn_ice_fake_step();
    std::vector<Bytes> got = at_peer();
    EXPECT_EQ(got.size(), 1u);
    if (got.empty()) return std::string("(nothing)");
    EXPECT_EQ(memcmp(got[0].data(), "VORNXF1\x03", 8), 0);
    EXPECT_EQ(size_t(got[0][8]), got[0].size() - 9);
    return std::string(got[0].begin() + 9, got[0].end());
  };
  const std::string long_text(120, 'y');
  vorn_ice_xfer_fail(x_, long_text.c_str());
  EXPECT_EQ(error_of(x_), std::string(95, 'y'));
  EXPECT_EQ(sent_text(), std::string(80, 'y'));
  // Failing again sends the stored text once more.
  vorn_ice_xfer_fail(x_, "other");
  EXPECT_EQ(sent_text(), std::string(80, 'y'));
  EXPECT_EQ(error_of(x_), std::string(95, 'y'));

  connect();
  vorn_ice_xfer_fail(x_, "");
  EXPECT_EQ(error_of(x_), "transfer failed");
  EXPECT_EQ(sent_text(), "transfer failed");
}

TEST_F(XferFake, HostileSizesAreRefusedBeforeAnythingIsAllocated) {
  struct Case {
    Bytes packet;
    const char* error;
  } cases[] = {
      {data_packet(1, VORN_ICE_XFER_MAX_BLOB + 1, 0, {1}), "package too large"},
      {data_packet(1, ~0ull, 0, {1}), "package too large"},
      {data_packet(1, 100, 0, Bytes(200, 1)), "chunk overrun"},
      // An offset that would wrap past the end of the blob is only out of order.
      {data_packet(1, 100, ~0ull - 10, Bytes(100, 1)), nullptr},
      {data_packet(1, 100, 0, Bytes(10, 1), 11), nullptr},  // length field beyond the packet
  };
  for (Case& c : cases) {
    connect();
    send(c.packet);
    vorn_ice_xfer_pump(x_);
    EXPECT_EQ(error_of(x_), c.error ? c.error : "") << c.packet.size();
  }
  // Exactly the largest blob is taken.
  send(data_packet(9, VORN_ICE_XFER_MAX_BLOB, 0, Bytes(1024, 1)));
  vorn_ice_xfer_pump(x_);
  EXPECT_EQ(error_of(x_), "");
  EXPECT_EQ(vorn_ice_xfer_progress(x_), 0);
}

TEST_F(XferFake, QueueLimitsAndNullArguments) {
  open();
  for (int i = 0; i < 16; ++i) ASSERT_EQ(vorn_ice_xfer_queue_blob(x_, copy_blob(pattern(100, 1)), 100), 0) << i;
  // Refused blobs are freed all the same (the leak check would catch them).
  EXPECT_EQ(vorn_ice_xfer_queue_blob(x_, copy_blob(pattern(100, 2)), 100), -1);
  vorn_ice_xfer_close(&x_);
  open();
  EXPECT_EQ(vorn_ice_xfer_queue_blob(x_, copy_blob(pattern(1, 2)), 0), -1);  // empty: would block the queue
  EXPECT_EQ(vorn_ice_xfer_queue_blob(x_, nullptr, 10), -1);
  EXPECT_EQ(vorn_ice_xfer_queue_blob(x_, copy_blob(pattern(1, 2)), VORN_ICE_XFER_MAX_BLOB + 1), -1);
  EXPECT_EQ(vorn_ice_xfer_queue_blob(nullptr, copy_blob(pattern(1, 2)), 1), -1);
  EXPECT_EQ(vorn_ice_xfer_send_idle(x_), 1);
  EXPECT_EQ(vorn_ice_xfer_progress(x_), -1);

  EXPECT_EQ(vorn_ice_xfer_open(nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(vorn_ice_xfer_send_idle(nullptr), 1);
  EXPECT_EQ(vorn_ice_xfer_progress(nullptr), -1);
  EXPECT_EQ(vorn_ice_xfer_state(nullptr), 0);
  EXPECT_EQ(vorn_ice_xfer_take_blob(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(vorn_ice_xfer_failed(nullptr, nullptr, 0), 0);
  char path[16];
  vorn_ice_xfer_path(nullptr, path, sizeof path);
  EXPECT_STREQ(path, "unknown");
  vorn_ice_xfer_path(x_, path, sizeof path);
  EXPECT_STREQ(path, "unknown");  // not connected
  vorn_ice_xfer_pump(nullptr);
  vorn_ice_xfer_fail(nullptr, "x");
  vorn_ice_xfer_push_signal(nullptr, nullptr);
  vorn_ice_xfer_close(nullptr);

  vorn_ice_fake_set_plan_with([](VornIceFakePlan& p) { p.fail_gather = 1; });
  VornIceXfer* bad = nullptr;
  VornIceConfig c;
  memset(&c, 0, sizeof c);
  c.gather_at_start = 1;
  EXPECT_EQ(vorn_ice_xfer_open(&bad, &c, nullptr, nullptr), -1);
  EXPECT_EQ(bad, nullptr);
}

TEST_F(XferFake, ConnectTimeOutAndIceFailure) {
  vorn_ice_fake_set_plan_with([](VornIceFakePlan& p) { p.outcome = VORN_FAKE_HANG; });
  open();
  for (int i = 0; i < 10; ++i) {
    vorn_ice_fake_step();
    relay();
    vorn_ice_xfer_pump(x_);
  }
  EXPECT_EQ(vorn_ice_xfer_state(x_), VORN_ICE_CONNECTING);
  vorn_os_test_clock_advance(24999);
  vorn_ice_xfer_pump(x_);
  EXPECT_EQ(error_of(x_), "");
  vorn_os_test_clock_advance(1);
  vorn_ice_xfer_pump(x_);
  EXPECT_EQ(error_of(x_), "ICE connect timed out");

  vorn_ice_fake_set_plan(nullptr);
  connect();
  vorn_ice_fake_set_state(vorn_ice_fake_agent(x_engine_), VORN_ICE_FAILED);
  vorn_ice_xfer_pump(x_);
  EXPECT_EQ(error_of(x_), "ICE failed");
  EXPECT_EQ(vorn_ice_xfer_state(x_), VORN_ICE_FAILED);
}

// Two transfers whose signals are relayed to each other, the way the lobby does,
// each taking what arrives.
struct XferPair {
  VornIceXfer* a = nullptr;
  VornIceXfer* b = nullptr;
  SignalBox from_a, from_b;
  std::vector<Bytes> got_a, got_b;
  ~XferPair() {
    vorn_ice_xfer_close(&a);
    vorn_ice_xfer_close(&b);
  }
  bool open(VornIceConfig ca, VornIceConfig cb) {
    ca.gather_at_start = 1;
    cb.gather_at_start = 0;
    return vorn_ice_xfer_open(&a, &ca, SignalBox::emit, &from_a) == 0 &&
           vorn_ice_xfer_open(&b, &cb, SignalBox::emit, &from_b) == 0;
  }
  static void take_all(VornIceXfer* x, std::vector<Bytes>* out) {
    uint8_t* d;
    uint64_t n;
    while (vorn_ice_xfer_take_blob(x, &d, &n)) {
      out->emplace_back(d, d + n);
      free(d);
    }
  }
  bool failed() { return vorn_ice_xfer_failed(a, nullptr, 0) || vorn_ice_xfer_failed(b, nullptr, 0); }
  // Rounds of relaying, pumping and taking, with `between` after each, until both
  // sides took their blobs and saw their last acknowledgement; false when a side
  // failed or `between` says to stop.
  bool run(size_t want_a, size_t want_b, const std::function<bool()>& between) {
    for (;;) {
      icetest::drain(from_a, [&](const VornIceSignal* s) { vorn_ice_xfer_push_signal(b, s); });
      icetest::drain(from_b, [&](const VornIceSignal* s) { vorn_ice_xfer_push_signal(a, s); });
      vorn_ice_xfer_pump(a);
      vorn_ice_xfer_pump(b);
      take_all(a, &got_a);
      take_all(b, &got_b);
      if (got_a.size() >= want_a && got_b.size() >= want_b && vorn_ice_xfer_send_idle(a) &&
          vorn_ice_xfer_send_idle(b))
        return true;
      if (failed() || !between()) return false;
    }
  }
};

// Two transfers through a link that drops every fifth datagram and delays the
// rest: everything still arrives, in order and intact, both ways (a lost last
// acknowledgement included).
TEST_F(XferFake, TwoTransfersOverALossyLinkDeliverEveryBlob) {
  vorn_ice_fake_set_plan_with([](VornIceFakePlan& p) {
    p.drop_every = 5;
    p.delay_steps = 2;
  });
  XferPair p;
  VornIceConfig c;
  memset(&c, 0, sizeof c);
  ASSERT_TRUE(p.open(c, c));
  std::vector<Bytes> to_b = {pattern(70000, 1), pattern(1, 2), pattern(5000, 3)};
  std::vector<Bytes> to_a = {pattern(33333, 4)};
  for (const Bytes& blob : to_b) ASSERT_EQ(vorn_ice_xfer_queue_blob(p.a, copy_blob(blob), blob.size()), 0);
  for (const Bytes& blob : to_a) ASSERT_EQ(vorn_ice_xfer_queue_blob(p.b, copy_blob(blob), blob.size()), 0);
  int rounds = 0;
  EXPECT_TRUE(p.run(to_a.size(), to_b.size(), [&] {
    vorn_ice_fake_step();
    vorn_os_test_clock_advance(10);
    return ++rounds < 20000;
  }));
  EXPECT_EQ(p.got_b, to_b);
  EXPECT_EQ(p.got_a, to_a);
  EXPECT_GT(vorn_ice_fake_dropped_count(vorn_ice_fake_agent(0)), 0);
}

// --- libnice on loopback, on the real clock --------------------------------

// Between rounds on a real network: a short sleep, until the deadline.
std::function<bool()> until(uint64_t ms) {
  const uint64_t end = vorn_os_monotonic_ms() + ms;
  return [end] {
    plat_sleep_us(500);
    return vorn_os_monotonic_ms() < end;
  };
}

VornIceConfig loopback() {
  VornIceConfig c;
  memset(&c, 0, sizeof c);
  c.bind_address = "127.0.0.1";
  return c;
}

std::string sha256_hex(const Bytes& b) {
  uint8_t d[32];
  vorn_sha256_compute(b.data(), b.size(), d);
  char hex[65];
  for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

TEST(XferNice, ThreeMebibytesEachWayAtOnce) {
  vorn_os_test_clock_release();
  XferPair p;
  ASSERT_TRUE(p.open(loopback(), loopback()));
  Bytes ab = pattern(3 << 20, 11), ba = pattern(3 << 20, 12);
  ASSERT_EQ(vorn_ice_xfer_queue_blob(p.a, copy_blob(ab), ab.size()), 0);
  ASSERT_EQ(vorn_ice_xfer_queue_blob(p.b, copy_blob(ba), ba.size()), 0);
  EXPECT_TRUE(p.run(1, 1, until(60000)));
  ASSERT_EQ(error_of(p.a), "");
  ASSERT_EQ(error_of(p.b), "");
  ASSERT_EQ(p.got_b.size(), 1u);
  ASSERT_EQ(p.got_a.size(), 1u);
  EXPECT_EQ(sha256_hex(p.got_b[0]), sha256_hex(ab));
  EXPECT_EQ(sha256_hex(p.got_a[0]), sha256_hex(ba));
  char path[16];
  vorn_ice_xfer_path(p.a, path, sizeof path);
  EXPECT_STREQ(path, "host");
}

TEST(XferNice, ForcedRelayThroughTurnServer) {
  vorn_os_test_clock_release();
  icetest::TurnServer turn;
  std::string err = turn.start();
  ASSERT_TRUE(err.empty()) << err;
  VornIceConfig c = loopback();
  c.turn_host = "127.0.0.1";
  c.turn_port = uint16_t(turn.port());
  c.turn_user = icetest::TurnServer::kUser;
  c.turn_pass = icetest::TurnServer::kPass;
  c.force_relay = 1;
  XferPair p;
  ASSERT_TRUE(p.open(c, c));
  Bytes blob = pattern(1 << 20, 21);
  ASSERT_EQ(vorn_ice_xfer_queue_blob(p.a, copy_blob(blob), blob.size()), 0);
  EXPECT_TRUE(p.run(0, 1, until(30000)));
  ASSERT_EQ(error_of(p.a), "");
  ASSERT_EQ(p.got_b.size(), 1u);
  EXPECT_EQ(sha256_hex(p.got_b[0]), sha256_hex(blob));
  char pa[16], pb[16];
  vorn_ice_xfer_path(p.a, pa, sizeof pa);
  vorn_ice_xfer_path(p.b, pb, sizeof pb);
  EXPECT_STREQ(pa, "relay");
  EXPECT_STREQ(pb, "relay");
}

}  // namespace
