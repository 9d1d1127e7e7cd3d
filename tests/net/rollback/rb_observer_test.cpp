// An observer's rollback driver and the host's side of it, on scripted wires:
// the observer never opens an episode nor publishes digests, its messages are
// never taken for a seat's, and when it falls out of reach of the players'
// inputs it asks for the host's state, which the host sends and the observer
// resumes from.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/net/rollback/rb_wire_node.h"

namespace {

using rbtoy::WireNode;

constexpr uint8_t kBegin = 1, kCatchupRequest = 10;

void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}
uint32_t get32(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// A catch-up blob as the host builds it: `rows` ticks from `tick` of two seats,
// each record two bytes (seat, tick), then a four-byte toy state.
std::vector<uint8_t> catchup_blob(uint32_t tick, uint32_t rows, uint32_t state, uint32_t seats = 2) {
  std::vector<uint8_t> b;
  put32(b, 0x31554356u);
  put32(b, tick);
  put32(b, rows);
  put32(b, seats);
  put32(b, 4);
  for (uint32_t i = 0; i < rows * seats; i++) {
    put32(b, tick + i / seats);
    b.push_back(2);
    b.push_back((uint8_t)(i % seats));
    b.push_back((uint8_t)(tick + i / seats));
  }
  put32(b, state);
  return b;
}

class Observer : public ::testing::Test {
 protected:
  void SetUp() override { vorn_os_test_clock_set(3000000); }
  void TearDown() override { vorn_os_test_clock_release(); }

  // The host's transfer of `blob` to an observer: its BEGIN and one chunk.
  static void send_state(WireNode& n, const std::vector<uint8_t>& blob, uint32_t id = 1, uint8_t op = 7) {
    uint8_t m[1300];
    n.wire.push(m, vorn_proto_encode_state_begin(m, sizeof m, VORN_PROTO_MAGIC, rbtoy::kSessionId, 0, op, 0, id,
                                                 (uint32_t)blob.size(),
                                                 vorn_proto_checksum(blob.data(), blob.size())));
    n.wire.push(m, vorn_proto_encode_state_chunk(m, sizeof m, VORN_PROTO_MAGIC, rbtoy::kSessionId, 0, id, 0,
                                                 blob.data(), (uint16_t)blob.size()));
  }
};

// The observer's chain-fork check only reports (no player would follow an
// episode of its own), it retries no correction, and it publishes no digest.
TEST_F(Observer, OpensNoEpisodeAndSendsNoDigests) {
  WireNode n;
  n.open(2, 2);
  ASSERT_EQ(n.start(), 1);
  n.driver->boot_verified = 1;
  for (uint32_t t = 0; t < 20; t++) rb_hc_note_local(n.driver, t, 0x100 + t);
  for (uint8_t seat = 0; seat < 2; seat++) {
    for (uint32_t t = 0; t < 5; t++) n.frame_commit(seat, t, 0x100 + t);
    n.frame_commit(seat, 5, 0xBAD);
  }
  rb_owe(n.driver, 8, 1);
  n.jump_to(20);
  vorn_rb_driver_set_hold(n.driver, 20);
  for (int k = 0; k < 10; k++) {
    n.poll();
    vorn_os_test_clock_advance(100);
  }
  EXPECT_EQ(n.host.count("RB chain stall tick=5"), 2u) << n.host.all();
  EXPECT_EQ(n.host.count("ADVISORY: not acted on."), 2u);
  EXPECT_EQ(n.host.count("RB chain repair"), 0u);
  EXPECT_EQ(n.host.count("RB correction retried"), 0u);
  EXPECT_EQ(n.driver->stage, (uint32_t)VORN_RB_STAGE_IDLE);
  EXPECT_TRUE(n.sent_syncs(kBegin).empty());
  EXPECT_EQ(rb_begin_episode(n.driver, 8, 1, 1, 0, 0, 0, 0), 0) << "not even when asked directly";

  vorn_rb_driver_clear_hold(n.driver);
  n.wire.sent();
  vorn_rb_driver_finish_frame(n.driver);
  EXPECT_EQ(n.sim(), 21u);
  EXPECT_TRUE(n.wire.sent(VORN_MSG_RB_FRAME_COMMIT).empty());
}

// A player of a two-seat match takes the one other seat's messages without
// looking at the sender; an observer's (its slot is the seat count) are not
// among them.
TEST_F(Observer, APlayerTakesNoDigestOfAnObserverForItsPeers) {
  WireNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  n.frame_commit(2, 4, 0x1234);
  n.resolved(2, 3);
  n.frame_commit(1, 6, 0x5678);
  n.poll();
  uint32_t digest = 0;
  EXPECT_FALSE(vorn_hc_peer_digest(&n.driver->hc[1], 4, &digest));
  ASSERT_TRUE(vorn_hc_peer_digest(&n.driver->hc[1], 6, &digest));
  EXPECT_EQ(digest, 0x5678u);
}

// The host answers an observer's request with the snapshot of the tick after
// the one both seats agree through and every seat's inputs from there, once it
// has nothing left to correct; play goes on meanwhile.
TEST_F(Observer, TheHostSendsItsStateToAnObserverThatAsks) {
  WireNode n;
  n.open(2, 0);
  n.period_ms = 0;
  ASSERT_EQ(n.start(), 1);
  auto frame = [&n] {
    n.input(1, n.sim(), n.sim() + 4, 0x0123);
    for (uint32_t t = n.sim() > 8 ? n.sim() - 8 : 0; t < n.sim(); t++)
      if ((t == 0 || t + 6 <= n.sim()) && n.host.digest_of.count(t)) n.frame_commit(1, t, n.host.digest_of[t]);
    n.step();
    vorn_os_test_clock_advance(5);
  };
  for (int k = 0; k < 400 && n.sim() < 50; k++) frame();
  ASSERT_EQ(n.sim(), 50u) << (vorn_rb_driver_stall_tag(n.driver) ?: "-");
  vorn_rb_driver_set_hold(n.driver, 50);
  frame();

  // Requests from a seat are no observer's; an owed correction holds it back.
  n.sync(1, 0, 10, 50, 0, 1, kCatchupRequest);
  n.driver->retry_cooldown = 1000;  // no retry episode for it meanwhile
  rb_owe(n.driver, 47, 1);
  n.sync(2, 0, 10, 50, 0, 2, kCatchupRequest);
  n.wire.sent();
  frame();
  EXPECT_TRUE(n.wire.sent(VORN_MSG_STATE_BEGIN).empty());
  EXPECT_EQ(n.host.count("RB observer (slot 2) asks for our state"), 1u) << n.host.all();
  rb_owed_done(n.driver, 47);
  const uint32_t tick = vorn_rb_resolved_through(n.driver->core) + 1;
  frame();
  const std::vector<VornMsg> out = n.wire.sent();
  std::vector<uint8_t> blob;
  uint32_t size = 0, id = 0;
  for (const VornMsg& m : out) {
    if (m.type == VORN_MSG_STATE_BEGIN) {
      EXPECT_EQ(m.state_op, 7);
      size = m.state_size;
      id = m.transfer_id;
    }
    if (m.type == VORN_MSG_STATE_CHUNK && m.chunk_offset == blob.size())
      blob.insert(blob.end(), m.chunk_data, m.chunk_data + m.chunk_length);
  }
  ASSERT_GT(size, 20u);
  ASSERT_EQ(blob.size(), size);
  EXPECT_EQ(get32(&blob[0]), 0x31554356u);
  EXPECT_EQ(get32(&blob[4]), tick);
  EXPECT_GE(tick, 40u) << "the digests of seat 1 came up to six ticks behind";
  const uint32_t rows = get32(&blob[8]);
  EXPECT_EQ(get32(&blob[12]), 2u);
  ASSERT_EQ(get32(&blob[16]), 4u);
  EXPECT_GE(rows, 50u + 2u - tick) << "every tick both seats' inputs are held for";
  uint64_t snapshot_size = 0;
  const void* snapshot = rbe_snap_ring_peek(n.host.ring, tick, &snapshot_size);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(memcmp(&blob[size - 4], snapshot, 4), 0);
  size_t at = 20;
  for (uint32_t i = 0; i < rows * 2; i++) {
    EXPECT_EQ(get32(&blob[at]), tick + i / 2);
    at += 5u + blob[at + 4];
  }
  EXPECT_EQ(at + 4, size);
  EXPECT_EQ(vorn_rb_driver_catchup_count(n.driver), 1u);
  EXPECT_EQ(vorn_session_state_busy(n.session), 0) << "play does not wait for it";
  EXPECT_EQ(vorn_session_state_side_receivers(n.session), 4u);
  // The observer's acknowledgement ends it; a second request within a second
  // gets nothing.
  uint8_t m[64];
  n.wire.push(m, vorn_proto_encode_state_ack(m, sizeof m, VORN_PROTO_MAGIC, rbtoy::kSessionId, 2, id, size));
  n.sync(2, 0, 10, 50, 1, 2, kCatchupRequest);
  frame();
  EXPECT_EQ(vorn_session_state_side_receivers(n.session), 0u);
  EXPECT_TRUE(n.wire.sent(VORN_MSG_STATE_BEGIN).empty());
}

// The observer loads a state the host sent, stores the inputs that came with
// it and runs on from its tick; a blob that does not add up changes nothing.
TEST_F(Observer, ResumesFromTheHostsStateOrRefusesABlobThatDoesNotAddUp) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> blob;
    const char* refusal;  // null: taken
  } cases[] = {
      {"a good one", [] { return catchup_blob(300, 6, 0xABCD1234u); }, nullptr},
      {"another magic",
       [] {
         std::vector<uint8_t> b = catchup_blob(300, 6, 1);
         b[0] ^= 1;
         return b;
       },
       "not a catch-up state"},
      {"three seats", [] { return catchup_blob(300, 6, 1, 3); }, "another seat count or too many rows"},
      {"a record out of order",
       [] {
         std::vector<uint8_t> b = catchup_blob(300, 6, 1);
         b[20 + 7 * 2] = 99;  // the third record's tick
         return b;
       },
       "a malformed input record"},
      {"a state cut short",
       [] {
         std::vector<uint8_t> b = catchup_blob(300, 6, 1);
         b.pop_back();
         return b;
       },
       "its state's size does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireNode n;
    n.open(2, 2);
    ASSERT_EQ(n.start(), 1);
    n.jump_to(10);
    send_state(n, c.blob());
    for (int k = 0; k < 3; k++) n.poll();
    if (!c.refusal) {
      EXPECT_EQ(n.sim(), 300u);
      EXPECT_EQ(vorn_session_sim_tick(n.session), 300u);
      EXPECT_EQ(n.host.state, 0xABCD1234u);
      EXPECT_EQ(n.host.count("RB observer caught up: resumed at tick=300 from the host's state with 6 input rows (it "
                             "was at 10)"),
                1u)
          << n.host.all();
      for (int seat = 0; seat < 2; seat++) {
        VornInputRecord r;
        ASSERT_TRUE(vorn_session_peek_input(n.session, seat, 305, &r));
        EXPECT_EQ(r.length, 2);
        EXPECT_EQ(r.data[0], seat);
        EXPECT_EQ(r.data[1], (uint8_t)305);
      }
      EXPECT_EQ(vorn_rb_driver_catchup_count(n.driver), 1u);
      EXPECT_EQ(vorn_rb_driver_poll_admit(n.driver), 1) << "tick 300 is admitted from the inputs that came with it";
    } else {
      EXPECT_EQ(n.sim(), 10u);
      EXPECT_EQ(n.host.imports, 0);
      EXPECT_EQ(n.host.count(std::string("RB observer catch-up state refused — ") + c.refusal), 1u) << n.host.all();
    }
    uint8_t op = 0;
    EXPECT_EQ(vorn_session_state_take_ready(n.session, &op, nullptr, nullptr, nullptr), 0) << "finished";
  }
}

// An observer out of the players' reach asks the host every 500 ms while it
// stays behind: when they are 100 ticks ahead, or when it has waited a second
// on a tick they are well past.
TEST_F(Observer, AsksForTheHostsStateWhileItIsOutOfReach) {
  struct Case {
    const char* name;
    uint32_t players_at;
    uint32_t waited_ms;
    bool asks;
  } cases[] = {
      {"players 99 ahead", 109, 0, false},
      {"players 100 ahead", 110, 0, true},
      {"waiting 900 ms with the players 20 ahead", 30, 900, false},
      {"waiting 1000 ms with the players 20 ahead", 30, 1000, true},
      {"waiting 1000 ms with the players 15 ahead", 25, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireNode n;
    n.open(2, 2);
    ASSERT_EQ(n.start(), 1);
    n.driver->boot_verified = 1;
    n.jump_to(10);
    // What reaches the observer of seat 0 stops at its tick 9, seat 1's goes on.
    n.input(0, 0, 9, 0x0001);
    n.input(1, c.players_at - 3, c.players_at, 0x0002);
    n.wire.sent();
    std::vector<uint32_t> asked;
    for (uint32_t ms = 0; ms <= c.waited_ms + 1100; ms += 10) {
      n.poll();
      for (const VornMsg& m : n.sent_syncs(kCatchupRequest)) {
        EXPECT_EQ(m.sync_b, 10u);
        EXPECT_EQ(m.sync_c, c.players_at);
        asked.push_back(ms);
      }
      if (ms == c.waited_ms && !c.asks) break;
      vorn_os_test_clock_advance(10);
    }
    if (c.asks) {
      ASSERT_GE(asked.size(), 2u) << n.host.all();
      EXPECT_EQ(asked[0], c.waited_ms);
      EXPECT_EQ(asked[1] - asked[0], 500u);
      EXPECT_EQ(n.host.count("RB observer behind: sim=10"), 1u) << "said once";
    } else {
      EXPECT_TRUE(asked.empty());
    }
  }
}

}  // namespace
