// Session state transfer: an 8 MiB blob over lossy UDP and over libnice, the
// op-5 id and chunking of a guest's transfer, the receiver's rules against a
// hand-driven host (finished ids, old ids, sizes, wrapping offsets, digest
// mismatch, strangers), the probe both ways, hard resynchronisation with its
// epoch and priming, the adaptive ICE window, and a guest that ignores another
// guest's transfer, probe and mod set through a LAN hub.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "net/transport/ice_agent.h"
#include "platform/digest.h"
#include "platform/platform.h"
#include "tests/net/transport/ice_test_util.h"
#include "tests/net/transport/session_fake_link.h"
#include "tests/net/transport/session_test_util.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace {

using namespace sesstest;

std::vector<uint8_t> random_blob(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; i += 4) {
    const uint32_t v = rng();
    for (size_t k = 0; k < 4 && i + k < n; k++) b[i + k] = (uint8_t)(v >> (8 * k));
  }
  return b;
}

std::string sha256_hex(const uint8_t* d, size_t n) {
  uint8_t h[32];
  vorn_sha256_compute(d, n, h);
  char hex[65];
  digest_to_hex(h, 32, hex);
  return hex;
}

bool both_running(Node& a, Node& b) { return vorn_session_is_running(a.s) && vorn_session_is_running(b.s); }

// Host and guest over UDP on loopback, running.
void connect_udp(Node& host, Node& guest, uint8_t delay = 2) {
  ASSERT_TRUE(host.create(2, 0, delay));
  ASSERT_TRUE(guest.create(2, 1, delay));
  ASSERT_EQ(vorn_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
  ASSERT_EQ(vorn_session_start_lan(guest.s, "127.0.0.1:0", host.endpoint().c_str()), 0);
  ASSERT_TRUE(run_until({&host, &guest}, [&] { return both_running(host, guest); }, 5000));
}

// A host's LAN hub with guests of slots 1, 2, ... (one past the slot count
// an observer), every one running.
void connect_hub(uint8_t slot_count, Node& host, const std::vector<Node*>& guests) {
  ASSERT_TRUE(host.create(slot_count, 0, 2));
  ASSERT_EQ(vorn_session_start_lan_hub(host.s, "127.0.0.1:0"), 0);
  std::vector<Node*> all{&host};
  for (size_t i = 0; i < guests.size(); i++) {
    ASSERT_TRUE(guests[i]->create(slot_count, (uint8_t)(i + 1), 2));
    ASSERT_EQ(vorn_session_start_lan(guests[i]->s, "127.0.0.1:0", host.endpoint().c_str()), 0);
    all.push_back(guests[i]);
  }
  ASSERT_TRUE(run_until(
      all,
      [&] {
        for (Node* n : all)
          if (!vorn_session_is_running(n->s)) return false;
        return true;
      },
      5000));
}

// Runs both sides until the guest holds a complete transfer and the host's
// outgoing one is acknowledged; checks what arrived against the blob.
void expect_delivered(Node& host, Node& guest, const std::vector<uint8_t>& blob, int max_iters, uint64_t step_ms,
                      bool real_clock) {
  int slot = -1;
  uint8_t op = 0, tag = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool got = false, acked = false;
  const uint64_t deadline = vorn_os_monotonic_ms() + 120000;
  for (int i = 0; i < max_iters && !(got && acked); i++) {
    if (real_clock) {
      plat_sleep_us(500);
      ASSERT_LT(vorn_os_monotonic_ms(), deadline) << "transfer did not finish in time";
    } else {
      vorn_os_test_clock_advance(step_ms);
    }
    host.frame();
    guest.frame();
    if (!got) got = vorn_session_state_take_ready_from(guest.s, &slot, &op, &tag, &data, &size) == 1;
    if (!acked) acked = host.s->xfer.out.done != 0;
  }
  ASSERT_TRUE(got) << "progress " << guest.s->xfer.in[0].contiguous << "/" << blob.size();
  ASSERT_TRUE(acked);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(op, 2);
  EXPECT_EQ(tag, 7);
  ASSERT_EQ(size, blob.size());
  EXPECT_EQ(sha256_hex(data, size), sha256_hex(blob.data(), blob.size()));
  // The sender reports its own blob once every receiver has it.
  ASSERT_EQ(vorn_session_state_take_ready_from(host.s, &slot, &op, nullptr, &data, &size), 1);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(size, blob.size());
}

// After a transfer both sides finish with a hard resync, prime D ticks and
// play on in lockstep from tick 0 under the next epoch.
void resync_and_play(Node& host, Node& guest, int ticks, bool real_clock) {
  const uint8_t neutral[4] = {0xFF, 0x0F, 0, 0};
  for (Node* n : {&host, &guest}) {
    vorn_session_state_finish(n->s, 1);
    EXPECT_EQ(vorn_session_state_busy(n->s), 0);
    EXPECT_EQ(vorn_session_sim_tick(n->s), 0u);
    EXPECT_EQ(n->s->epoch, 1);
    vorn_session_prime_delay_inputs(n->s, neutral, 4);
    n->hashes.clear();
    n->rows.clear();
  }
  const uint64_t deadline = vorn_os_monotonic_ms() + 20000;
  for (int i = 0; i < 20000 && (host.hashes.size() < (size_t)ticks || guest.hashes.size() < (size_t)ticks); i++) {
    if (real_clock) {
      plat_sleep_us(500);
      ASSERT_LT(vorn_os_monotonic_ms(), deadline);
    } else {
      vorn_os_test_clock_advance(1);
    }
    host.frame();
    guest.frame();
  }
  ASSERT_GE(host.hashes.size(), (size_t)ticks);
  ASSERT_GE(guest.hashes.size(), (size_t)ticks);
  for (int t = 0; t < ticks; t++) ASSERT_EQ(host.hashes[t], guest.hashes[t]) << t;
  EXPECT_EQ(host.rows[0][0].data[0], 0xFF);  // the primed record
}

class SessionTransfer : public SessionTest {
 protected:
  void TearDown() override {
    unsetenv("VORN_SIM_LOSS_PCT");
    SessionTest::TearDown();
  }
};

TEST_F(SessionTransfer, EightMiBOverLossyUdp) {
  setenv("VORN_SIM_LOSS_PCT", "10", 1);
  Node host, guest;
  connect_udp(host, guest);
  const std::vector<uint8_t> blob = random_blob(VORN_STATE_MAX_BLOB, 1);
  ASSERT_EQ(vorn_session_state_begin(host.s, 2, 7, blob.data(), blob.size()), 0);
  EXPECT_EQ(vorn_session_state_busy(host.s), 1);
  expect_delivered(host, guest, blob, 60000, 1, false);
  ASSERT_GT(guest.s->transport.sim->dropped_count, 1000u);  // the loss was real
  resync_and_play(host, guest, 100, false);
}

// The real ICE engine on 127.0.0.1, the real clock, the same loss.
TEST_F(SessionTransfer, EightMiBOverLibnice) {
  vorn_os_test_clock_release();
  setenv("VORN_SIM_LOSS_PCT", "10", 1);
  vorn_ice_backend_set_default(vorn_ice_backend_nice());
  Node host, guest;
  ASSERT_TRUE(host.create(2, 0, 2));
  ASSERT_TRUE(guest.create(2, 1, 2));
  host.keep_signals = guest.keep_signals = true;
  VornIceConfig offer, answer;
  memset(&offer, 0, sizeof offer);
  offer.bind_address = "127.0.0.1";
  offer.gather_at_start = 1;
  answer = offer;
  answer.gather_at_start = 0;
  ASSERT_EQ(vorn_session_start_ice(host.s, &offer), 0);
  ASSERT_EQ(vorn_session_start_ice(guest.s, &answer), 0);
  auto relay = [](Node& from, Node& to) {
    std::vector<VornIceSignal> sigs;
    sigs.swap(from.signals);
    for (VornIceSignal sig : sigs) {
      sig.type = icetest::incoming_type(sig.type);
      vorn_session_push_signal(to.s, &sig);
    }
  };
  const uint64_t end = vorn_os_monotonic_ms() + 20000;
  while (vorn_os_monotonic_ms() < end && !both_running(host, guest)) {
    relay(host, guest);
    relay(guest, host);
    host.frame();
    guest.frame();
    plat_sleep_us(1000);
  }
  ASSERT_TRUE(both_running(host, guest));
  const std::vector<uint8_t> blob = random_blob(VORN_STATE_MAX_BLOB, 2);
  ASSERT_EQ(vorn_session_state_begin(host.s, 2, 7, blob.data(), blob.size()), 0);
  EXPECT_EQ(host.s->xfer.out.cwnd, 32768u);  // the ICE window starts small
  EXPECT_EQ(host.s->xfer.out.timeout_ms, 80u);
  expect_delivered(host, guest, blob, 1 << 30, 0, true);
  resync_and_play(host, guest, 60, true);
}

// A guest's transfer to the host: op 5 only, its id marks a guest (bit 30) and
// names the slot (bits 24-29 = local slot - 1); a 3,000-byte blob goes as
// chunks of 1,120, 1,120 and 760 bytes.
TEST_F(SessionTransfer, GuestTransferIdAndChunks) {
  Node guest;
  ASSERT_TRUE(guest.create(3, 2, 2));
  RawPeer host;
  ASSERT_EQ(vorn_session_start_lan(guest.s, "127.0.0.1:0", host.endpoint().c_str()), 0);
  const struct sockaddr_in to = guest.address();
  host.hello(to, 0, 3, 2);
  host.start(to);
  vorn_session_pump(guest.s);
  ASSERT_EQ(vorn_session_state(guest.s), VORN_SESSION_RUNNING);
  host.drain();
  const std::vector<uint8_t> blob = random_blob(3000, 3);
  EXPECT_EQ(vorn_session_state_begin(guest.s, 2, 0, blob.data(), blob.size()), -1);  // a host op
  ASSERT_EQ(vorn_session_state_begin(guest.s, 5, 9, blob.data(), blob.size()), 0);
  EXPECT_EQ(vorn_session_state_begin(guest.s, 5, 9, blob.data(), blob.size()), -1);  // one at a time
  uint32_t id = 0;
  std::vector<std::pair<uint32_t, uint32_t>> chunks;
  for (const VornMsg& m : host.drain()) {
    if (m.type == VORN_MSG_STATE_BEGIN) {
      id = m.transfer_id;
      EXPECT_EQ(m.state_op, 5);
      EXPECT_EQ(m.state_tag, 9);
      EXPECT_EQ(m.state_size, 3000u);
      EXPECT_EQ(m.state_digest, vorn_proto_checksum(blob.data(), blob.size()));
    }
    if (m.type == VORN_MSG_STATE_CHUNK) {
      chunks.push_back({m.chunk_offset, m.chunk_length});
      EXPECT_EQ(memcmp(m.chunk_data, blob.data() + m.chunk_offset, m.chunk_length), 0);
    }
    EXPECT_NE(m.type, VORN_MSG_INPUT) << "no input while a transfer runs";
  }
  EXPECT_EQ(id & 0x40000000u, 0x40000000u);
  EXPECT_EQ((id >> 24) & 0x3Fu, 1u);
  EXPECT_EQ(id & 0xFFFFFFu, 1u);
  EXPECT_EQ(chunks, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1120}, {1120, 1120}, {2240, 760}}));
  VornSessionStats st;
  vorn_session_get_stats(guest.s, &st);
  EXPECT_EQ(st.transfer_receivers, 1u);  // the host alone
  EXPECT_EQ(st.sending, 1u);
  EXPECT_EQ(st.transfer_op, 5);
  // The host acknowledges part, then all.
  uint8_t b[64];
  host.send(to, b, vorn_proto_encode_state_ack(b, sizeof b, kMagic, kSid, 0, id, 2240));
  vorn_session_pump(guest.s);
  uint32_t acked = 0, total = 0;
  ASSERT_EQ(vorn_session_state_progress(guest.s, 0, &acked, &total), 1);
  EXPECT_EQ(acked, 2240u);
  EXPECT_EQ(vorn_session_state_pending_receivers(guest.s), 1u);
  host.send(to, b, vorn_proto_encode_state_ack(b, sizeof b, kMagic, kSid, 0, id, 99999));
  vorn_session_pump(guest.s);
  EXPECT_EQ(vorn_session_state_pending_receivers(guest.s), 0u);
  int slot = -1;
  uint8_t op = 0;
  ASSERT_EQ(vorn_session_state_take_ready_from(guest.s, &slot, &op, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(slot, 2);
  EXPECT_EQ(op, 5);
  vorn_session_state_finish(guest.s, 0);
  EXPECT_EQ(vorn_session_state_busy(guest.s), 0);
  EXPECT_EQ(guest.s->transfer_flag, 0u);
}

// The receiving guest against a hand-driven host.
TEST_F(SessionTransfer, ReceiverRules) {
  Node guest;
  ASSERT_TRUE(guest.create(2, 1, 2));
  RawPeer host, stranger;
  ASSERT_EQ(vorn_session_start_lan(guest.s, "127.0.0.1:0", host.endpoint().c_str()), 0);
  const struct sockaddr_in to = guest.address();
  host.hello(to, 0, 2, 2);
  host.start(to);
  vorn_session_pump(guest.s);
  ASSERT_EQ(vorn_session_state(guest.s), VORN_SESSION_RUNNING);
  host.drain();
  uint8_t b[1200];
  auto begin = [&](const RawPeer& from, uint32_t id, uint32_t size, uint32_t digest) {
    from.send(to, b, vorn_proto_encode_state_begin(b, sizeof b, kMagic, kSid, 0, 0, 3, id, size, digest));
  };
  auto chunk = [&](const RawPeer& from, uint32_t id, uint32_t off, const uint8_t* d, uint16_t n) {
    from.send(to, b, vorn_proto_encode_state_chunk(b, sizeof b, kMagic, kSid, 0, id, off, d, n));
  };
  auto acks = [&] {
    std::vector<uint32_t> out;
    for (const VornMsg& m : host.drain())
      if (m.type == VORN_MSG_STATE_ACK) out.push_back(m.acked_bytes);
    return out;
  };
  auto step = [&] {
    vorn_os_test_clock_advance(5);
    vorn_session_pump(guest.s);
  };

  // Sizes outside 1..8 MiB are refused before anything is allocated.
  begin(host, 3, 0, 0);
  begin(host, 3, VORN_STATE_MAX_BLOB + 1, 0);
  step();
  EXPECT_EQ(vorn_session_state_inbound_mask(guest.s), 0u);
  EXPECT_TRUE(acks().empty());

  // Transfer 7 of 3,000 bytes, sent out of order.
  const std::vector<uint8_t> blob = random_blob(3000, 4);
  const uint32_t digest = vorn_proto_checksum(blob.data(), blob.size());
  begin(host, 7, 3000, digest);
  step();
  EXPECT_EQ(vorn_session_state_inbound_mask(guest.s), 1u);
  EXPECT_EQ(acks(), std::vector<uint32_t>{0});
  EXPECT_EQ(vorn_session_state_busy(guest.s), 1);
  // A stranger speaking as the host is not the host's address.
  begin(stranger, 8, 100, 0);
  chunk(stranger, 7, 0, blob.data(), 1120);
  step();
  EXPECT_EQ(guest.s->xfer.in[0].id, 7u);
  EXPECT_EQ(guest.s->xfer.in[0].contiguous, 0u);
  // A chunk whose offset wraps 32 bits past the size is refused.
  chunk(host, 7, 0xFFFFFF00u, blob.data(), 512);
  chunk(host, 7, 2240, blob.data() + 2240, 760);
  step();
  EXPECT_EQ(guest.s->xfer.in[0].contiguous, 0u);
  EXPECT_EQ(acks(), std::vector<uint32_t>{0});
  chunk(host, 7, 0, blob.data(), 1120);
  step();
  EXPECT_EQ(acks(), std::vector<uint32_t>{1120});
  chunk(host, 7, 1120, blob.data() + 1120, 1120);
  step();
  EXPECT_EQ(acks(), std::vector<uint32_t>{3000});
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t tag = 0;
  ASSERT_EQ(vorn_session_state_take_ready(guest.s, nullptr, &tag, &data, &size), 1);
  EXPECT_EQ(tag, 3);
  ASSERT_EQ(size, 3000u);
  EXPECT_EQ(memcmp(data, blob.data(), 3000), 0);
  vorn_session_state_finish(guest.s, 0);
  EXPECT_EQ(vorn_session_state_inbound_mask(guest.s), 0u);

  // A finished id: its BEGIN is answered with the whole size and allocates nothing.
  begin(host, 7, 3000, digest);
  step();
  EXPECT_EQ(acks(), std::vector<uint32_t>{3000});
  EXPECT_EQ(vorn_session_state_inbound_mask(guest.s), 0u);
  // So are its chunks, at most every 20 ms.
  chunk(host, 7, 0, blob.data(), 1120);
  chunk(host, 7, 0, blob.data(), 1120);
  step();
  EXPECT_EQ(acks(), std::vector<uint32_t>{3000});
  // An older id is ignored.
  begin(host, 6, 100, 0);
  step();
  EXPECT_TRUE(acks().empty());
  EXPECT_EQ(vorn_session_state_inbound_mask(guest.s), 0u);

  // A blob that does not match its digest stays incomplete, and the whole of it
  // is never acknowledged (that would end the sender's transfer): it is thrown
  // away and acknowledged as nothing.
  begin(host, 9, 10, 0x1234);
  chunk(host, 9, 0, blob.data(), 10);
  step();
  EXPECT_EQ(acks(), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(vorn_session_state_take_ready(guest.s, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(vorn_session_state_busy(guest.s), 1);
  // A newer BEGIN replaces the unfinished one.
  begin(host, 10, 10, vorn_proto_checksum(blob.data(), 10));
  chunk(host, 10, 0, blob.data(), 10);
  step();
  EXPECT_EQ(vorn_session_state_take_ready(guest.s, nullptr, nullptr, nullptr, &size), 1);
  EXPECT_EQ(size, 10u);
  vorn_session_state_finish_from(guest.s, 0, 0);
  EXPECT_EQ(vorn_session_state_busy(guest.s), 0);
}

// The owner holds the data pointer of a taken transfer until it finishes it: a
// BEGIN for a newer transfer from the same slot meanwhile must not free it. The
// newer transfer starts from the sender's repeated BEGIN once the owner is done.
TEST_F(SessionTransfer, TakenTransferOutlivesANewBeginFromItsSender) {
  Node guest;
  ASSERT_TRUE(guest.create(2, 1, 2));
  RawPeer host;
  ASSERT_EQ(vorn_session_start_lan(guest.s, "127.0.0.1:0", host.endpoint().c_str()), 0);
  const struct sockaddr_in to = guest.address();
  host.hello(to, 0, 2, 2);
  host.start(to);
  vorn_session_pump(guest.s);
  ASSERT_EQ(vorn_session_state(guest.s), VORN_SESSION_RUNNING);
  uint8_t b[1200];
  const std::vector<uint8_t> blob = random_blob(2000, 11);
  const uint32_t digest = vorn_proto_checksum(blob.data(), blob.size());
  auto step = [&] {
    vorn_os_test_clock_advance(5);
    vorn_session_pump(guest.s);
  };
  host.send(to, b, vorn_proto_encode_state_begin(b, sizeof b, kMagic, kSid, 0, 0, 1, 7, 2000, digest));
  host.send(to, b, vorn_proto_encode_state_chunk(b, sizeof b, kMagic, kSid, 0, 7, 0, blob.data(), 1120));
  host.send(to, b, vorn_proto_encode_state_chunk(b, sizeof b, kMagic, kSid, 0, 7, 1120, blob.data() + 1120, 880));
  step();
  const uint8_t* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(vorn_session_state_take_ready(guest.s, nullptr, nullptr, &data, &size), 1);
  ASSERT_EQ(size, 2000u);
  host.drain();

  const std::vector<uint8_t> next = random_blob(500, 12);
  const uint32_t next_digest = vorn_proto_checksum(next.data(), next.size());
  host.send(to, b, vorn_proto_encode_state_begin(b, sizeof b, kMagic, kSid, 0, 0, 2, 8, 500, next_digest));
  step();
  // Still the taken transfer, readable as it was (ASan would report a freed one).
  EXPECT_EQ(memcmp(data, blob.data(), blob.size()), 0);
  EXPECT_EQ(guest.s->xfer.in[0].id, 7u);
  for (const VornMsg& m : host.drain()) EXPECT_NE(m.type, VORN_MSG_STATE_ACK) << "the newer BEGIN waits";

  vorn_session_state_finish(guest.s, 0);
  host.send(to, b, vorn_proto_encode_state_begin(b, sizeof b, kMagic, kSid, 0, 0, 2, 8, 500, next_digest));
  host.send(to, b, vorn_proto_encode_state_chunk(b, sizeof b, kMagic, kSid, 0, 8, 0, next.data(), 500));
  step();
  uint8_t tag = 0;
  ASSERT_EQ(vorn_session_state_take_ready(guest.s, nullptr, &tag, &data, &size), 1);
  EXPECT_EQ(tag, 2);
  ASSERT_EQ(size, 500u);
  EXPECT_EQ(memcmp(data, next.data(), next.size()), 0);
  vorn_session_state_finish(guest.s, 0);
}

// The same on the host for its own finished transfer: a guest's op-5 BEGIN does
// not abandon an outgoing transfer whose blob the owner has taken.
TEST_F(SessionTransfer, TakenOutgoingTransferOutlivesAGuestsBegin) {
  Node n;
  ASSERT_TRUE(n.create(2, 0, 2));
  FakeLink link;
  link.attach(n.s);
  n.s->state = VORN_SESSION_RUNNING;
  uint8_t b[1200];
  const std::vector<uint8_t> blob = random_blob(3000, 13);
  ASSERT_EQ(vorn_session_state_begin(n.s, 0, 0, blob.data(), blob.size()), 0);
  link.push(b, vorn_proto_encode_state_ack(b, sizeof b, kMagic, kSid, 1, n.s->xfer.out.id, 3000));
  vorn_session_pump(n.s);
  const uint8_t* data = nullptr;
  size_t size = 0;
  int slot = -1;
  ASSERT_EQ(vorn_session_state_take_ready_from(n.s, &slot, nullptr, nullptr, &data, &size), 1);
  EXPECT_EQ(slot, 0);
  link.push(b, vorn_proto_encode_state_begin(b, sizeof b, kMagic, kSid, 1, 5, 0, 0x40000001u, 10, 0));
  vorn_session_pump(n.s);
  EXPECT_EQ(n.s->xfer.out.active, 1);
  ASSERT_EQ(size, blob.size());
  EXPECT_EQ(memcmp(data, blob.data(), blob.size()), 0);
  vorn_session_state_finish(n.s, 0);
  EXPECT_EQ(n.s->xfer.out.active, 0);
  // The guest repeats its BEGIN; now it is taken.
  link.push(b, vorn_proto_encode_state_begin(b, sizeof b, kMagic, kSid, 1, 5, 0, 0x40000001u, 10, 0));
  vorn_session_pump(n.s);
  EXPECT_EQ(vorn_session_state_inbound_mask(n.s), 2u);
}

// A chunk spoilt on the way: the receiver finds the digest wrong, acknowledges
// nothing, and the sender, told so, sends the blob again; it arrives whole and
// both sides finish (neither is left in "state_xfer").
TEST_F(SessionTransfer, DigestMismatchIsSentAgainNotAcknowledged) {
  Node host, guest;
  ASSERT_TRUE(host.create(2, 0, 2));
  ASSERT_TRUE(guest.create(2, 1, 2));
  FakeLink to_host, to_guest;  // each session's own link: its inbox is what it receives
  to_host.attach(host.s);
  to_guest.attach(guest.s);
  host.s->state = guest.s->state = VORN_SESSION_TRANSPORT_UP;
  int spoilt = 0;
  auto carry = [&] {
    for (std::vector<uint8_t>& d : to_host.outbox) {
      VornMsg m;
      if (!spoilt && vorn_proto_decode(d.data(), d.size(), kMagic, &m) == 0 && m.type == VORN_MSG_STATE_CHUNK &&
          m.chunk_offset == 1120) {
        m.chunk_data[17] ^= 0x01;
        uint8_t b[1200];
        const int n = vorn_proto_encode_state_chunk(b, sizeof b, kMagic, kSid, m.sender_slot, m.transfer_id,
                                                    m.chunk_offset, m.chunk_data, m.chunk_length);
        d.assign(b, b + n);
        spoilt++;
      }
      to_guest.inbox.push_back(d);
    }
    to_host.outbox.clear();
    for (std::vector<uint8_t>& d : to_guest.outbox) to_host.inbox.push_back(d);
    to_guest.outbox.clear();
  };
  ASSERT_TRUE(run_until({&host, &guest}, [&] { carry(); return both_running(host, guest); }, 2000));
  const std::vector<uint8_t> blob = random_blob(40000, 14);
  ASSERT_EQ(vorn_session_state_begin(host.s, 2, 7, blob.data(), blob.size()), 0);
  testing::internal::CaptureStderr();
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool got = false;
  ASSERT_TRUE(run_until(
      {&host, &guest},
      [&] {
        carry();
        if (!got) got = vorn_session_state_take_ready(guest.s, nullptr, nullptr, &data, &size) == 1;
        return got && host.s->xfer.out.done;
      },
      5000));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(spoilt, 1);
  EXPECT_NE(log.find("discarded the blob (digest mismatch) -- sending it again"), std::string::npos) << log;
  ASSERT_EQ(size, blob.size());
  EXPECT_EQ(sha256_hex(data, size), sha256_hex(blob.data(), blob.size()));
  vorn_session_state_finish(guest.s, 1);
  vorn_session_state_finish(host.s, 1);
  EXPECT_EQ(vorn_session_state_busy(guest.s), 0);
  EXPECT_EQ(vorn_session_state_busy(host.s), 0);
}

// The probe, host and guest sessions over UDP.
TEST_F(SessionTransfer, ProbeFlows) {
  Node host, guest;
  connect_udp(host, guest);
  auto pumps = [&](int n) {
    for (int i = 0; i < n; i++) {
      vorn_os_test_clock_advance(1);
      host.frame();
      guest.frame();
    }
  };
  pumps(20);
  EXPECT_EQ(vorn_session_state_probe(guest.s, 0, 0, 0, 0), -1);  // the host probes
  EXPECT_EQ(vorn_session_state_probe(host.s, 5, 0, 10, 1), -1);  // not a host op
  EXPECT_EQ(vorn_session_state_probe(host.s, 0, 0, VORN_STATE_MAX_BLOB + 1, 1), -1);

  // A probe with a size holds admission on both sides until it is finished.
  ASSERT_EQ(vorn_session_state_probe(host.s, 6, 0, 4096, 0xABCD), 0);
  EXPECT_EQ(vorn_session_state_probe(host.s, 6, 0, 4096, 0xABCD), -1);  // still waiting
  pumps(3);
  uint8_t op = 0, tag = 9;
  uint32_t size = 0, digest = 0;
  ASSERT_EQ(vorn_session_state_probe_pending(guest.s, &op, &tag, &size, &digest), 1);
  EXPECT_EQ(op, 6);
  EXPECT_EQ(tag, 0);
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(digest, 0xABCDu);
  EXPECT_EQ(host.s->stall_code, (uint32_t)VORN_ADMIT_STATE_XFER);
  EXPECT_EQ(guest.s->stall_code, (uint32_t)VORN_ADMIT_STATE_XFER);
  int all = -1;
  EXPECT_EQ(vorn_session_state_probe_take_reply(host.s, &all), 0);
  ASSERT_EQ(vorn_session_state_probe_reply(guest.s, 1), 0);
  EXPECT_EQ(vorn_session_state_probe_reply(guest.s, 1), -1);  // nothing pending now
  EXPECT_EQ(vorn_session_state_busy(guest.s), 1);            // repeating its yes
  pumps(3);
  ASSERT_EQ(vorn_session_state_probe_take_reply(host.s, &all), 1);
  EXPECT_EQ(all, 1);
  int has = 0;
  ASSERT_EQ(vorn_session_state_probe_take_reply_from(host.s, 1, &has), 1);
  EXPECT_EQ(has, 1);
  uint32_t probed = 0, replied = 0, have = 0;
  ASSERT_EQ(vorn_session_state_probe_replies(host.s, &probed, &replied, &have), 1);
  EXPECT_EQ(probed, 2u);
  EXPECT_EQ(have, 2u);
  vorn_session_state_probe_finish(host.s);  // everyone has it: DONE
  pumps(3);
  EXPECT_EQ(vorn_session_state_busy(guest.s), 0);
  EXPECT_EQ(guest.s->xfer.probe.active, 0);
  const size_t before = host.hashes.size();
  pumps(30);
  EXPECT_GT(host.hashes.size(), before) << "admission resumed";

  // A guest without the blob says no; the transfer that follows ends its probe.
  ASSERT_EQ(vorn_session_state_probe(host.s, 6, 1, 3000, 0x55), 0);
  pumps(3);
  ASSERT_EQ(vorn_session_state_probe_reply(guest.s, 0), 0);
  pumps(3);
  ASSERT_EQ(vorn_session_state_probe_take_reply(host.s, &all), 1);
  EXPECT_EQ(all, 0);
  vorn_session_state_probe_finish(host.s);
  const std::vector<uint8_t> blob = random_blob(3000, 5);
  ASSERT_EQ(vorn_session_state_begin(host.s, 6, 1, blob.data(), blob.size()), 0);
  pumps(5);
  EXPECT_EQ(guest.s->xfer.probe.active, 0);
  ASSERT_EQ(vorn_session_state_take_ready(guest.s, &op, nullptr, nullptr, nullptr), 1);
  vorn_session_state_finish(guest.s, 0);
  vorn_session_state_finish(host.s, 0);

  // A control command (size 0) never holds input, although its answered
  // record stays until the next probe.
  ASSERT_EQ(vorn_session_state_probe(host.s, 0, 255, 0, 0x10000105u), 0);
  pumps(3);
  ASSERT_EQ(vorn_session_state_probe_pending(guest.s, &op, &tag, &size, &digest), 1);
  EXPECT_EQ(tag, 255);
  EXPECT_EQ(digest, 0x10000105u);
  ASSERT_EQ(vorn_session_state_probe_reply(guest.s, 1), 0);
  pumps(3);
  ASSERT_EQ(vorn_session_state_probe_take_reply(host.s, &all), 1);
  vorn_session_state_probe_finish(host.s);
  const size_t h = host.hashes.size(), g = guest.hashes.size();
  pumps(40);
  EXPECT_GT(host.hashes.size(), h + 10);
  EXPECT_GT(guest.hashes.size(), g + 10);
  EXPECT_EQ(vorn_session_state_busy(guest.s), 0);
}

// After a hard resync the tick is 0, the epoch one higher, no input goes out
// until the owner primes the delay ticks, and INPUT of the old epoch is ignored.
TEST_F(SessionTransfer, HardResyncRestartsInputUnderANewEpoch) {
  Node host;
  ASSERT_TRUE(host.create(2, 0, 3));
  RawPeer guest;
  ASSERT_EQ(vorn_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
  const struct sockaddr_in to = host.address();
  guest.hello(to, 1, 2, 3);
  vorn_session_pump(host.s);
  guest.ready(to, 1);
  vorn_session_pump(host.s);
  ASSERT_EQ(vorn_session_state(host.s), VORN_SESSION_RUNNING);
  guest.input(to, 1, 0, 5, 0x11);
  for (int i = 0; i < 5; i++) {
    vorn_os_test_clock_advance(10);
    host.frame();
  }
  vorn_session_set_sim_tick(host.s, 4);
  guest.drain();

  vorn_session_hard_resync(host.s);
  EXPECT_EQ(vorn_session_sim_tick(host.s), 0u);
  EXPECT_EQ(host.s->epoch, 1);
  VornInputRecord r;
  EXPECT_EQ(vorn_session_peek_remote_input(host.s, 1, 0, &r), 0);
  guest.input(to, 1, 0, 5, 0x22, 0, 0);  // the old epoch
  int inputs = 0, hellos = 0;
  for (int i = 0; i < 30; i++) {
    vorn_os_test_clock_advance(10);
    host.frame();
    for (const VornMsg& m : guest.drain()) {
      inputs += m.type == VORN_MSG_INPUT;
      hellos += m.type == VORN_MSG_HELLO;
    }
  }
  EXPECT_EQ(inputs, 0);
  EXPECT_GE(hellos, 1);  // the link is kept alive meanwhile
  EXPECT_EQ(vorn_session_peek_remote_input(host.s, 1, 0, &r), 0);
  EXPECT_EQ(vorn_session_sim_tick(host.s), 0u);

  guest.input(to, 1, 0, 5, 0x33, 0, 1);  // the new epoch
  const uint8_t neutral[2] = {0xAB, 0xCD};
  vorn_session_prime_delay_inputs(host.s, neutral, 2);
  std::vector<VornMsg> got = guest.drain();
  ASSERT_FALSE(got.empty());
  ASSERT_EQ(got[0].type, VORN_MSG_INPUT);
  EXPECT_EQ(got[0].epoch, 1);
  const std::vector<uint32_t> ticks = ticks_of(got[0]);
  ASSERT_GE(ticks.size(), 3u);
  for (uint32_t t = 0; t < 3; t++) {
    EXPECT_EQ(ticks[t], t);
    EXPECT_EQ(got[0].inputs[t].length, 2);
    EXPECT_EQ(got[0].inputs[t].data[0], 0xAB);
    EXPECT_EQ(got[0].inputs[t].data[1], 0xCD);
  }
  vorn_session_pump(host.s);
  ASSERT_EQ(vorn_session_peek_remote_input(host.s, 1, 0, &r), 1);
  EXPECT_EQ(r.data[0], 0x33);
}

// The sender's window over ICE: it starts from the last good values, halves
// on a timeout-driven rewind and grows with each acknowledged step.
TEST_F(SessionTransfer, IceWindowAdapts) {
  Node n;
  ASSERT_TRUE(n.create(2, 0, 2));
  FakeLink link;
  link.attach(n.s);
  n.s->state = VORN_SESSION_RUNNING;
  n.s->xfer.ice_good_cwnd = 65536;
  n.s->xfer.ice_good_chunks = 16;
  const std::vector<uint8_t> blob = random_blob(200000, 6);
  ASSERT_EQ(vorn_session_state_begin(n.s, 2, 0, blob.data(), blob.size()), 0);
  const VornStateOutgoing& o = n.s->xfer.out;
  EXPECT_EQ(o.cwnd, 65536u);
  EXPECT_EQ(o.chunks, 16u);
  EXPECT_EQ(o.timeout_ms, 80u);
  EXPECT_EQ(link.sent(VORN_MSG_STATE_CHUNK).size(), 16u);
  vorn_os_test_clock_advance(79);
  state_drive_sender(n.s);
  EXPECT_EQ(o.cwnd, 65536u);
  link.sent();
  vorn_os_test_clock_advance(1);
  state_drive_sender(n.s);
  EXPECT_EQ(o.cwnd, 32768u);
  EXPECT_EQ(o.chunks, 8u);
  EXPECT_EQ(o.timeout_ms, 100u);
  EXPECT_EQ(n.s->xfer.ice_good_cwnd, 32768u);
  std::vector<VornMsg> resent = link.sent(VORN_MSG_STATE_CHUNK);
  ASSERT_FALSE(resent.empty());
  EXPECT_EQ(resent[0].chunk_offset, 0u);  // go-back-N from what was acknowledged
  uint8_t b[64];
  link.push(b, vorn_proto_encode_state_ack(b, sizeof b, kMagic, kSid, 1, o.id, 4480));
  vorn_session_pump(n.s);
  EXPECT_EQ(o.cwnd, 32768u + 8192u);
  EXPECT_EQ(o.chunks, 10u);
  EXPECT_EQ(o.timeout_ms, 95u);
  // Over UDP the window is fixed.
  vorn_session_state_finish_from(n.s, -1, 0);
  n.s->transport.kind = VORN_TRANSPORT_NONE;
  ASSERT_EQ(vorn_session_state_begin(n.s, 2, 0, blob.data(), blob.size()), 0);
  EXPECT_EQ(o.cwnd, 262144u);
  EXPECT_EQ(o.chunks, 128u);
  EXPECT_EQ(o.timeout_ms, 40u);
  // A receiver that is dropped no longer holds the transfer open.
  EXPECT_EQ(vorn_session_state_drop_peer(n.s, 1), 1);
  EXPECT_EQ(vorn_session_state_drop_peer(n.s, 1), 0);
  EXPECT_EQ(o.done, 1);
}

// Three slots through the host's LAN hub: a hand-driven second guest's
// transfer, probe and mod set reach the first guest through the hub's relay,
// which ignores them; the host's own transfer is taken.
TEST_F(SessionTransfer, GuestIgnoresAnotherGuest) {
  Node host, guest;
  ASSERT_TRUE(host.create(3, 0, 2));
  ASSERT_TRUE(guest.create(3, 1, 2));
  ASSERT_EQ(vorn_session_start_lan_hub(host.s, "127.0.0.1:0"), 0);
  const struct sockaddr_in hub = host.address();
  ASSERT_EQ(vorn_session_start_lan(guest.s, "127.0.0.1:0", host.endpoint().c_str()), 0);
  RawPeer other;
  other.hello(hub, 2, 3, 2);  // the hub learns slot 2, a guest of the match
  other.ready(hub, 2);
  ASSERT_TRUE(run_until({&host, &guest}, [&] { return both_running(host, guest); }, 5000));
  other.drain();
  uint8_t b[1200];
  const std::vector<uint8_t> blob = random_blob(500, 7);
  const uint32_t digest = vorn_proto_checksum(blob.data(), blob.size());
  other.send(hub, b, vorn_proto_encode_state_begin(b, sizeof b, kMagic, kSid, 2, 0, 0, 1, 500, digest));
  other.send(hub, b, vorn_proto_encode_state_chunk(b, sizeof b, kMagic, kSid, 2, 1, 0, blob.data(), 500));
  other.send(hub, b, vorn_proto_encode_state_probe(b, sizeof b, kMagic, kSid, 2, 0, 255, 0, 0x70000000u));
  other.send(hub, b, vorn_proto_encode_modset(b, sizeof b, kMagic, kSid, 2, "guest's set"));
  // Claiming the host's slot does not get through the hub at all.
  other.send(hub, b, vorn_proto_encode_state_begin(b, sizeof b, kMagic, kSid, 0, 0, 0, 1, 500, digest));
  run_until({&host, &guest}, [] { return false; }, 20);
  EXPECT_GE(vorn_session_peer_rx_age_ms(guest.s, 2), 0) << "the relayed datagrams arrived";
  EXPECT_EQ(vorn_session_state_inbound_mask(guest.s), 0u);
  EXPECT_EQ(vorn_session_state_probe_pending(guest.s, nullptr, nullptr, nullptr, nullptr), 0);
  char text[64];
  EXPECT_EQ(vorn_session_take_modset(guest.s, text, sizeof text), 0);
  EXPECT_EQ(vorn_session_state_inbound_mask(host.s), 0u);  // not an op for the host either
  for (const VornMsg& m : other.drain()) EXPECT_NE(m.type, VORN_MSG_STATE_ACK) << "nobody acknowledged it";

  // The host's transfer is taken.
  ASSERT_EQ(vorn_session_state_begin(host.s, 0, 4, blob.data(), blob.size()), 0);
  int slot = -1;
  uint8_t tag = 0;
  ASSERT_TRUE(run_until(
      {&host, &guest},
      [&] { return vorn_session_state_take_ready_from(guest.s, &slot, nullptr, &tag, nullptr, nullptr) == 1; }, 200));
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(tag, 4);
}

// The host's side on a scripted link: the rollback peer slot narrows who
// receives and who is heard, a BEGIN from the only receiver abandons the
// outgoing transfer, a late yes gets its DONE again, and dropping a peer
// settles a probe.
TEST_F(SessionTransfer, HostSideRules) {
  Node n;
  ASSERT_TRUE(n.create(3, 0, 2));
  FakeLink link;
  link.attach(n.s);
  n.s->state = VORN_SESSION_RUNNING;
  uint8_t b[1200];
  auto reply = [&](uint8_t slot, int has, uint8_t op, uint32_t size) {
    link.push(b, vorn_proto_encode_state_probe_reply(b, sizeof b, kMagic, kSid, slot, op, 1, has, size, 0x99));
    vorn_session_pump(n.s);
  };

  // Without a peer slot a probe goes to slots 1 and 2; a dropped slot no
  // longer holds it.
  ASSERT_EQ(vorn_session_state_probe(n.s, 0, 1, 64, 0x99), 0);
  reply(1, 1, 0, 64);
  int all = 0;
  EXPECT_EQ(vorn_session_state_probe_take_reply(n.s, &all), 0);
  EXPECT_EQ(vorn_session_state_drop_peer(n.s, 2), 1);
  ASSERT_EQ(vorn_session_state_probe_take_reply(n.s, &all), 1);
  EXPECT_EQ(all, 1);
  link.sent();
  vorn_session_state_probe_finish(n.s);
  EXPECT_EQ(link.sent(VORN_MSG_STATE_PROBE_DONE).size(), 1u);
  reply(1, 1, 0, 64);  // its DONE was lost: it is sent again
  EXPECT_EQ(link.sent(VORN_MSG_STATE_PROBE_DONE).size(), 1u);
  reply(1, 0, 0, 64);  // a no, or another probe's yes, gets nothing
  reply(1, 1, 0, 65);
  EXPECT_TRUE(link.sent(VORN_MSG_STATE_PROBE_DONE).empty());

  // With rollback peer slot 1: transfers go to slot 1 alone, slot 2 is not heard.
  vorn_session_set_rb_peer_slot(n.s, 1);
  const std::vector<uint8_t> blob = random_blob(5000, 8);
  ASSERT_EQ(vorn_session_state_begin(n.s, 1, 0, blob.data(), blob.size()), 0);
  VornSessionStats st;
  vorn_session_get_stats(n.s, &st);
  EXPECT_EQ(st.transfer_receivers, 2u);
  const uint32_t id = n.s->xfer.out.id;
  link.push(b, vorn_proto_encode_state_ack(b, sizeof b, kMagic, kSid, 2, id, 5000));
  link.push(b, vorn_proto_encode_state_begin(b, sizeof b, kMagic, kSid, 2, 5, 0, 0x41000001u, 10, 0));
  vorn_session_pump(n.s);
  EXPECT_EQ(n.s->xfer.out.acked[2], 0u);
  EXPECT_EQ(vorn_session_state_inbound_mask(n.s), 0u);
  EXPECT_EQ(vorn_session_state_pending_receivers(n.s), 2u);
  // Slot 1's own transfer (op 5) replaces the outgoing one it was the only receiver of.
  link.push(b, vorn_proto_encode_state_begin(b, sizeof b, kMagic, kSid, 1, 5, 0, 0x40000001u, 10, 0));
  // A host op is never taken from a guest.
  link.push(b, vorn_proto_encode_state_begin(b, sizeof b, kMagic, kSid, 1, 2, 0, 9, 10, 0));
  vorn_session_pump(n.s);
  EXPECT_EQ(vorn_session_state_inbound_mask(n.s), 2u);
  EXPECT_EQ(n.s->xfer.out.active, 0);
  EXPECT_EQ(n.s->xfer.in[1].id, 0x40000001u);
  EXPECT_EQ(vorn_session_state_begin(n.s, 1, 0, blob.data(), blob.size()), -1);  // an incoming one is active
  vorn_session_state_finish_from(n.s, 1, 0);
  EXPECT_EQ(vorn_session_state_inbound_mask(n.s), 0u);
  // A peer slot that takes no part leaves nobody to send to.
  vorn_session_set_rb_peer_slot(n.s, 5);
  EXPECT_EQ(vorn_session_state_begin(n.s, 1, 0, blob.data(), blob.size()), -1);
  EXPECT_EQ(vorn_session_state_probe(n.s, 1, 0, 0, 0), -1);
}

// One host, two guests through the LAN hub with loss: the transfer is done only
// when both acknowledged all of it, and both hold the same blob.
TEST_F(SessionTransfer, TwoReceiversThroughTheHub) {
  setenv("VORN_SIM_LOSS_PCT", "10", 1);
  Node host, g1, g2;
  connect_hub(3, host, {&g1, &g2});
  const std::vector<uint8_t> blob = random_blob(300000, 9);
  ASSERT_EQ(vorn_session_state_begin(host.s, 0, 1, blob.data(), blob.size()), 0);
  const uint8_t* d1 = nullptr;
  const uint8_t* d2 = nullptr;
  size_t n1 = 0, n2 = 0;
  bool got1 = false, got2 = false;
  ASSERT_TRUE(run_until(
      {&host, &g1, &g2},
      [&] {
        if (!got1) got1 = vorn_session_state_take_ready(g1.s, nullptr, nullptr, &d1, &n1) == 1;
        if (!got2) got2 = vorn_session_state_take_ready(g2.s, nullptr, nullptr, &d2, &n2) == 1;
        return got1 && got2 && host.s->xfer.out.done;
      },
      20000));
  ASSERT_EQ(n1, blob.size());
  ASSERT_EQ(n2, blob.size());
  EXPECT_EQ(memcmp(d1, blob.data(), n1), 0);
  EXPECT_EQ(memcmp(d2, blob.data(), n2), 0);
  VornSessionStats st;
  vorn_session_get_stats(host.s, &st);
  EXPECT_EQ(st.transfer_receivers, 6u);
  EXPECT_EQ(st.transfer_done_mask, 6u);
  EXPECT_EQ(st.transfer_progress, blob.size());
}

// A blob for an observer travels to it alone while play goes on: the player
// guest neither receives it nor pauses, the host keeps sending inputs and is
// not "busy", and the blob is left to the call that asks for its op.
TEST_F(SessionTransfer, AStateForAnObserverGoesToItAloneAndPlayGoesOn) {
  setenv("VORN_SIM_LOSS_PCT", "10", 1);
  Node host, guest, watcher;
  connect_hub(2, host, {&guest, &watcher});
  const std::vector<uint8_t> blob = random_blob(200000, 4);
  EXPECT_EQ(vorn_session_state_begin_to(host.s, VORN_STATE_OP_CATCHUP, 0, blob.data(), blob.size(), 1u << 1), -1)
      << "a player's slot is no observer's";
  ASSERT_EQ(vorn_session_state_begin_to(host.s, VORN_STATE_OP_CATCHUP, 0, blob.data(), blob.size(), 1u << 2), 0);
  EXPECT_EQ(vorn_session_state_begin_to(host.s, VORN_STATE_OP_CATCHUP, 0, blob.data(), blob.size(), 1u << 2), -1)
      << "one at a time";
  EXPECT_EQ(vorn_session_state_busy(host.s), 0);
  const uint32_t bundles = host.s->bundles_sent;
  const uint8_t* data = nullptr;
  size_t n = 0;
  int from = -1;
  bool got = false, guest_saw = false;
  ASSERT_TRUE(run_until(
      {&host, &guest, &watcher},
      [&] {
        guest_saw = guest_saw || vorn_session_state_inbound_mask(guest.s) != 0;
        if (!got) {
          EXPECT_EQ(vorn_session_state_take_ready(watcher.s, nullptr, nullptr, nullptr, nullptr), 0);
          got = vorn_session_state_take_ready_op(watcher.s, VORN_STATE_OP_CATCHUP, &from, nullptr, &data, &n) == 1;
        }
        return got && vorn_session_state_side_receivers(host.s) == 0;
      },
      20000));
  EXPECT_EQ(from, 0);
  ASSERT_EQ(n, blob.size());
  EXPECT_EQ(memcmp(data, blob.data(), n), 0);
  EXPECT_FALSE(guest_saw);
  EXPECT_GT(host.s->bundles_sent, bundles) << "the host kept sending its inputs";
  EXPECT_EQ(host.s->xfer.out.active, 0) << "freed once acknowledged";
  vorn_session_state_finish_from(watcher.s, from, 0);
  // A transfer of the match's own takes over from one still under way.
  ASSERT_EQ(vorn_session_state_begin_to(host.s, VORN_STATE_OP_CATCHUP, 0, blob.data(), blob.size(), 1u << 2), 0);
  ASSERT_EQ(vorn_session_state_begin(host.s, 0, 1, blob.data(), 1000), 0);
  EXPECT_EQ(host.s->xfer.out.side, 0);
  EXPECT_EQ(vorn_session_state_side_receivers(host.s), 0u);
}

}  // namespace
