// Sessions over UDP on loopback: creation rules, the handshake against a
// hand-driven peer, wire-version refusals, lockstep over a lossy delayed link,
// delay changes, desync detection, a three-slot LAN hub with an observer, and
// impersonation from a third socket. Time is the test clock throughout.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/net/transport/session_test_util.h"
#include "tests/net/transport/support/vorn_os_testing.h"
#include "tests/net/transport/support/vorn_session_testing.h"

namespace {

using namespace sesstest;

struct CreateCase {
  uint8_t slots, local, relay;
  bool ok;
  bool observer;
  uint8_t wire_slot;
};

TEST_F(SessionTest, CreationRulesAndDerivedIdentity) {
  const CreateCase cases[] = {
      {1, 0, 0, false, false, 0},  {9, 0, 0, false, false, 0}, {2, 3, 0, false, false, 0},
      {2, 1, 0, true, false, 1},   {2, 2, 0, true, true, 2},   {2, 2, 1, false, false, 0},
      {3, 3, 5, true, true, 5},    {8, 8, 0, true, true, 8},   {8, 7, 0, true, false, 7},
  };
  for (const CreateCase& c : cases) {
    Node n;
    const bool made = n.create(c.slots, c.local, 2, 0, c.relay);
    SCOPED_TRACE(testing::Message() << "slots " << int(c.slots) << " local " << int(c.local) << " relay "
                                    << int(c.relay));
    ASSERT_EQ(made, c.ok);
    if (!made) continue;
    EXPECT_EQ(vorn_session_is_observer(n.s), c.observer ? 1 : 0);
    EXPECT_EQ(n.s->wire_slot, c.wire_slot);
    EXPECT_EQ(vorn_session_local_slot(n.s), c.local);
    EXPECT_EQ(vorn_session_state(n.s), VORN_SESSION_CONNECTING);
  }
  VornSessionConfig cfg{};
  cfg.slot_count = 2;
  VornSessionHooks none{};
  EXPECT_EQ(vorn_session_create(&cfg, &none), nullptr);  // both required hooks missing
  EXPECT_EQ(vorn_session_create(nullptr, &none), nullptr);
  EXPECT_EQ(vorn_session_local_slot(nullptr), -1);
  vorn_session_destroy(nullptr);
  EXPECT_STREQ(vorn_admit_stall_name(0), "ok");
  EXPECT_STREQ(vorn_admit_stall_name(4), "desync");
  EXPECT_STREQ(vorn_admit_stall_name(7), "wait_confirm");
  EXPECT_STREQ(vorn_admit_stall_name(8), "unknown");
  VornSessionStats st;
  memset(&st, 0xEE, sizeof st);
  vorn_session_get_stats(nullptr, &st);
  EXPECT_EQ(st.sim_tick, 0u);
  EXPECT_EQ(st.slot_recv_age_ms[3], 0);
}

// The host against a hand-driven guest: HELLO and READY pacing, START with the
// primed ticks, the bundle span, START again for a late READY, BYE both ways,
// and a stranger's datagrams ignored.
TEST_F(SessionTest, HostHandshakeAgainstRawGuest) {
  Node host;
  ASSERT_TRUE(host.create(2, 0, 3));
  ASSERT_EQ(vorn_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
  EXPECT_EQ(vorn_session_state(host.s), VORN_SESSION_TRANSPORT_UP);
  RawPeer guest, stranger;
  const struct sockaddr_in to = host.address();

  // A HELLO of another slot count is not ours: no state change, no mismatch.
  guest.hello(to, 1, 3, 3);
  vorn_session_pump(host.s);
  EXPECT_EQ(vorn_session_state(host.s), VORN_SESSION_TRANSPORT_UP);
  EXPECT_EQ(vorn_session_peer_wire_version_mismatch(host.s), 0);
  // The first sender was adopted: HELLO and READY now go to the guest, once per 100 ms.
  int hellos = 0, readies = 0;
  for (const VornMsg& m : guest.drain()) {
    hellos += m.type == VORN_MSG_HELLO;
    readies += m.type == VORN_MSG_READY;
    if (m.type == VORN_MSG_HELLO) {
      EXPECT_EQ(m.hello_slot_count, 2);
      EXPECT_EQ(m.hello_delay, 3);
      EXPECT_EQ(m.hello_wire_version, 2);
    }
  }
  EXPECT_EQ(hellos, 1);
  EXPECT_EQ(readies, 1);
  vorn_os_test_clock_advance(99);
  vorn_session_pump(host.s);
  EXPECT_TRUE(guest.drain().empty());
  vorn_os_test_clock_advance(1);
  vorn_session_pump(host.s);
  EXPECT_EQ(guest.drain().size(), 2u);

  guest.hello(to, 1, 2, 3);
  vorn_session_pump(host.s);
  EXPECT_EQ(vorn_session_state(host.s), VORN_SESSION_HELLO_OK);

  // A stranger claiming the guest's slot is filtered out.
  stranger.ready(to, 1);
  stranger.bye(to, 1);
  vorn_session_pump(host.s);
  EXPECT_EQ(vorn_session_state(host.s), VORN_SESSION_HELLO_OK);
  EXPECT_EQ(vorn_session_peer_gone_mask(host.s), 0u);

  guest.ready(to, 1);
  vorn_session_pump(host.s);
  ASSERT_EQ(vorn_session_state(host.s), VORN_SESSION_RUNNING);
  std::vector<VornMsg> got = guest.drain();
  ASSERT_GE(got.size(), 2u);
  size_t i = 0;
  while (i < got.size() && got[i].type != VORN_MSG_START) i++;
  ASSERT_LT(i + 1, got.size());
  EXPECT_EQ(got[i].start_tick, 0u);
  ASSERT_EQ(got[i + 1].type, VORN_MSG_INPUT);
  EXPECT_EQ(ticks_of(got[i + 1]), (std::vector<uint32_t>{0, 1, 2}));  // the primed ticks
  EXPECT_EQ(got[i + 1].inputs[0].length, 0);

  // Admitting tick 0 samples tick 3; within 8 ms the same top is not resent,
  // after that every bundle at tick 0 carries ticks 0 to 3.
  EXPECT_EQ(vorn_session_try_admit(host.s, 0), 0);
  EXPECT_EQ(host.s->stall_code, (uint32_t)VORN_ADMIT_WAIT_REMOTE_INPUT);
  vorn_session_pump(host.s);
  vorn_session_pump(host.s);
  EXPECT_TRUE(guest.drain().empty());
  vorn_os_test_clock_advance(8);
  vorn_session_pump(host.s);
  got = guest.drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(ticks_of(got[0]), (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(got[0].inputs[3].data[1], 0);  // sampled at tick 0
  EXPECT_EQ(got[0].inputs[3].data[3], 0xA5);

  // A READY after START is answered with START.
  guest.ready(to, 1);
  vorn_session_pump(host.s);
  int starts = 0;
  for (const VornMsg& m : guest.drain()) starts += m.type == VORN_MSG_START;
  EXPECT_EQ(starts, 1);

  // The stranger's spoofed input for slot 1 never reaches the ring.
  stranger.input(to, 1, 0, 5, 0x77);
  vorn_session_pump(host.s);
  EXPECT_FALSE(vorn_ring_get(session_ring_of_slot(host.s, 1), 0, nullptr));

  EXPECT_EQ(vorn_session_send_bye(host.s), 0);
  starts = 0;
  for (const VornMsg& m : guest.drain()) starts += m.type == VORN_MSG_BYE;
  EXPECT_EQ(starts, 3);
  guest.bye(to, 1);
  guest.bye(to, 1);
  vorn_session_pump(host.s);
  EXPECT_EQ(vorn_session_peer_gone(host.s, 1), 1);
  EXPECT_EQ(vorn_session_peer_gone_mask(host.s), 2u);
  EXPECT_EQ(vorn_session_peer_disconnected(host.s, 0), 1);
}

TEST_F(SessionTest, WireVersionMismatchIsReportedOnceAndBlocksTheLink) {
  struct Case {
    int version;
    int report;
  };
  for (const Case c : {Case{3, 3}, Case{0, -1}}) {
    Node host;
    ASSERT_TRUE(host.create(2, 0, 2));
    ASSERT_EQ(vorn_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
    RawPeer guest;
    testing::internal::CaptureStderr();
    guest.hello(host.address(), 1, 2, 2, c.version);
    guest.hello(host.address(), 1, 2, 2, c.version);
    vorn_session_pump(host.s);
    vorn_os_test_clock_advance(150);
    vorn_session_pump(host.s);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "tidewire: peer slot 1 speaks wire version " + std::to_string(c.version) +
                             ", this build 2 \xE2\x80\x94 not linking (update both to the same build)\n";
    EXPECT_EQ(err, line);
    EXPECT_EQ(vorn_session_state(host.s), VORN_SESSION_TRANSPORT_UP);
    EXPECT_EQ(vorn_session_peer_wire_version_mismatch(host.s), c.report);
  }
}

TEST_F(SessionTest, GuestTakesTheHostDelayFromHelloUntilPlayHasBegun) {
  Node guest;
  ASSERT_TRUE(guest.create(2, 1, 4));
  ASSERT_EQ(vorn_session_start_lan(guest.s, "127.0.0.1:0", ""), 0);
  RawPeer host;
  const struct sockaddr_in to = guest.address();
  host.hello(to, 0, 2, 6);
  vorn_session_pump(guest.s);
  EXPECT_EQ(vorn_session_committed_delay(guest.s), 6);
  for (uint32_t t = 0; t < 6; t++) EXPECT_TRUE(vorn_ring_get(session_local_ring(guest.s), t, nullptr)) << t;
  host.hello(to, 0, 2, 25);  // out of range: ignored
  vorn_session_pump(guest.s);
  EXPECT_EQ(vorn_session_committed_delay(guest.s), 6);
  host.start(to);
  vorn_session_pump(guest.s);
  ASSERT_EQ(vorn_session_is_running(guest.s), 1);
  host.hello(to, 0, 2, 8);  // still at tick 0: taken
  vorn_session_pump(guest.s);
  EXPECT_EQ(vorn_session_committed_delay(guest.s), 8);
  guest.s->sim_tick = 120;
  host.hello(to, 0, 2, 3);
  vorn_session_pump(guest.s);
  EXPECT_EQ(vorn_session_committed_delay(guest.s), 8);
  // DELAY_SYNC: late ones apply at once, early ones when their tick comes;
  // values are held to 2..20.
  host.delay_sync(to, 5, 50);
  vorn_session_pump(guest.s);
  EXPECT_EQ(vorn_session_committed_delay(guest.s), 5);
  host.delay_sync(to, 200, 122);
  vorn_session_pump(guest.s);
  EXPECT_EQ(vorn_session_committed_delay(guest.s), 5);
  vorn_session_advance(guest.s);
  EXPECT_EQ(vorn_session_committed_delay(guest.s), 5);
  vorn_session_advance(guest.s);
  EXPECT_EQ(vorn_session_committed_delay(guest.s), 20);
  host.delay_sync(to, 0, 0);
  vorn_session_pump(guest.s);
  EXPECT_EQ(vorn_session_committed_delay(guest.s), 2);
  // A START arriving at the host itself is nobody's: the host stays put.
  Node h2;
  ASSERT_TRUE(h2.create(2, 0, 2));
  ASSERT_EQ(vorn_session_start_lan(h2.s, "127.0.0.1:0", ""), 0);
  host.start(h2.address());
  host.delay_sync(h2.address(), 9, 0);
  vorn_session_pump(h2.s);
  EXPECT_EQ(vorn_session_is_running(h2.s), 0);
  EXPECT_EQ(vorn_session_committed_delay(h2.s), 2);
}

// A pair of sessions on loopback, the host adopting the guest as first sender.
struct Pair {
  Node host, guest;
  bool start(uint8_t delay) {
    if (!host.create(2, 0, delay) || !guest.create(2, 1, delay)) return false;
    if (vorn_session_start_lan(host.s, "127.0.0.1:0", "") != 0) return false;
    return vorn_session_start_lan(guest.s, "127.0.0.1:0", host.endpoint().c_str()) == 0;
  }
  bool run_to(uint32_t ticks, int max_iters, uint64_t step_ms = 1) {
    return run_until({&host, &guest},
                     [&] { return host.hashes.size() >= ticks && guest.hashes.size() >= ticks; }, max_iters, step_ms);
  }
};

void expect_same_rows(const Node& a, const Node& b, uint32_t ticks, uint8_t delay) {
  ASSERT_GE(a.hashes.size(), ticks);
  ASSERT_GE(b.hashes.size(), ticks);
  uint32_t differing = 0;
  for (uint32_t t = 0; t < ticks; t++) differing += a.hashes[t] != b.hashes[t];
  EXPECT_EQ(differing, 0u);
  // The rows carry what each slot sampled D ticks earlier (empty primed rows first).
  for (uint32_t t = 0; t < ticks; t++) {
    for (uint8_t slot = 0; slot < a.rows[t].size(); slot++) {
      const VornInputRecord& r = a.rows[t][slot];
      if (t < delay) {
        ASSERT_EQ(r.length, 0) << "tick " << t << " slot " << int(slot);
        continue;
      }
      ASSERT_EQ(r.length, 4) << "tick " << t << " slot " << int(slot);
      ASSERT_EQ(r.data[0], slot);
      ASSERT_EQ(r.data[1] | (r.data[2] << 8), (int)((t - delay) & 0xFFFF)) << "tick " << t;
    }
  }
}

TEST_F(SessionTest, LossyDelayedLinkAdmitsThreeThousandIdenticalTicks) {
  setenv("VORN_SIM_LATENCY_MS", "30", 1);
  setenv("VORN_SIM_LOSS_PCT", "20", 1);
  Pair p;
  ASSERT_TRUE(p.start(4));
  ASSERT_TRUE(p.run_to(3000, 400000)) << "host " << p.host.hashes.size() << " guest " << p.guest.hashes.size()
                                      << " stalls " << vorn_admit_stall_name(p.host.s->stall_code) << "/"
                                      << vorn_admit_stall_name(p.guest.s->stall_code);
  expect_same_rows(p.host, p.guest, 3000, 4);
  VornSessionStats hs, gs;
  vorn_session_get_stats(p.host.s, &hs);
  vorn_session_get_stats(p.guest.s, &gs);
  EXPECT_EQ(hs.running, 1u);
  EXPECT_EQ(hs.desync_flag, 0u);
  EXPECT_EQ(gs.desync_flag, 0u);
  EXPECT_STREQ(hs.path_kind, "lan");
  EXPECT_GE(hs.admitted, 3000u);
  EXPECT_GT(hs.stall_episodes, 0u);
  EXPECT_GT(hs.longest_stall_ms, 0u);
  EXPECT_GT(hs.bundles_sent, 0u);
  EXPECT_GT(hs.datagrams_received, 0u);
  EXPECT_GE(hs.slot_recv_age_ms[1], 0);
  EXPECT_EQ(hs.slot_recv_age_ms[0], -1);
  EXPECT_EQ(vorn_session_peer_disconnected(p.host.s, 1500), 0);
  EXPECT_EQ(vorn_session_disconnected_peers(p.guest.s, 1500), 0u);
}

TEST_F(SessionTest, DelayChangeTakesEffectAtTheAnnouncedTickOnBothSides) {
  Pair p;
  ASSERT_TRUE(p.start(2));
  p.host.stop_at = 100;
  ASSERT_TRUE(run_until({&p.host, &p.guest}, [&] { return vorn_session_sim_tick(p.host.s) == 100; }, 20000));
  p.host.stop_at = 0xFFFFFFFFu;
  EXPECT_EQ(vorn_session_request_delay_change(p.guest.s, 6), 0);  // only the host announces
  ASSERT_EQ(vorn_session_sim_tick(p.host.s), 100u);
  ASSERT_EQ(vorn_session_request_delay_change(p.host.s, 6), 1);
  EXPECT_EQ(p.host.s->pending_effective, 112u);  // 100 + 2 x 2 + 8
  EXPECT_EQ(vorn_session_request_delay_change(p.host.s, 6), 1);  // repeat keeps the tick
  EXPECT_EQ(p.host.s->pending_effective, 112u);
  ASSERT_TRUE(p.run_to(400, 40000)) << vorn_admit_stall_name(p.host.s->stall_code);
  for (Node* n : {&p.host, &p.guest}) {
    EXPECT_EQ(n->delay_at_publish[111], 2) << int(n->slot);
    EXPECT_EQ(n->delay_at_publish[112], 6) << int(n->slot);
    EXPECT_EQ(n->delay_at_publish[399], 6) << int(n->slot);
  }
  for (uint32_t t = 0; t < 400; t++) ASSERT_EQ(p.host.hashes[t], p.guest.hashes[t]) << t;
  // Requests are clamped to 2..20: 25 schedules 20 at tick + 2D + 8.
  const uint32_t now = vorn_session_sim_tick(p.host.s);
  ASSERT_EQ(vorn_session_request_delay_change(p.host.s, 25), 1);
  EXPECT_EQ(p.host.s->pending_delay, 20);
  EXPECT_EQ(p.host.s->pending_effective, now + 2 * 6 + 8);
  EXPECT_EQ(vorn_session_request_delay_change(p.host.s, 6), 1);  // back to the D in force
  ASSERT_TRUE(p.run_to(now + 100, 40000));
  EXPECT_EQ(vorn_session_committed_delay(p.guest.s), 6);
}

TEST_F(SessionTest, CorruptedRemoteRecordMakesBothSidesStallDesyncAtOneTick) {
  setenv("VORN_SIM_LATENCY_MS", "30", 1);
  setenv("VORN_SIM_LOSS_PCT", "20", 1);
  Pair p;
  ASSERT_TRUE(p.start(3));
  ASSERT_TRUE(p.run_to(50, 20000));
  vorn_session_test_corrupt_remote_input(p.guest.s, 0, 200);
  run_until({&p.host, &p.guest},
            [&] { return p.host.s->stall_code == VORN_ADMIT_DESYNC && p.guest.s->stall_code == VORN_ADMIT_DESYNC; },
            20000);
  uint32_t ht = 0, hl = 0, hp = 0, gt = 0, gl = 0, gp = 0;
  ASSERT_EQ(vorn_session_input_desync(p.host.s, &ht, &hl, &hp), 1);
  ASSERT_EQ(vorn_session_input_desync(p.guest.s, &gt, &gl, &gp), 1);
  EXPECT_EQ(ht, 200u);
  EXPECT_EQ(gt, 200u);
  EXPECT_EQ(hl, gp);
  EXPECT_EQ(hp, gl);
  EXPECT_NE(hl, hp);
  EXPECT_LE(p.host.hashes.size(), 200u);
  EXPECT_LE(p.guest.hashes.size(), 200u);
  // The stall is sticky.
  for (Node* n : {&p.host, &p.guest}) {
    EXPECT_EQ(vorn_session_try_admit(n->s, vorn_session_sim_tick(n->s)), 0);
    VornSessionStats st;
    vorn_session_get_stats(n->s, &st);
    EXPECT_STREQ(vorn_admit_stall_name(st.stall_code), "desync");
    EXPECT_EQ(st.desync_tick, 200u);
  }
}

// Three players through the host's LAN hub, plus an observer of the match; a
// third socket impersonating players changes nothing.
TEST_F(SessionTest, LanHubWithThreeSlotsAndAnObserver) {
  Node host, g1, g2, watcher;
  ASSERT_TRUE(host.create(3, 0, 3));
  ASSERT_TRUE(g1.create(3, 1, 3));
  ASSERT_TRUE(g2.create(3, 2, 3));
  ASSERT_TRUE(watcher.create(3, 3, 3));
  ASSERT_EQ(vorn_session_start_lan_hub(host.s, "127.0.0.1:0"), 0);
  const std::string hub = host.endpoint();
  ASSERT_EQ(vorn_session_start_lan(watcher.s, "127.0.0.1:0", hub.c_str()), 0);
  // The observer says HELLO first so that the hub knows it before START.
  ASSERT_TRUE(run_until({&host, &watcher}, [&] { return host.s->transport.peer_known[3] != 0; }, 500));
  RawPeer spoofer;
  // Before the guests have spoken, a stranger claims their slots: the hub has
  // learnt no address for them, so nothing of it may count.
  spoofer.ready(host.address(), 1);
  spoofer.ready(host.address(), 2);
  spoofer.input(host.address(), 1, 3, 8, 0x66);
  spoofer.bye(host.address(), 2);
  vorn_session_pump(host.s);
  EXPECT_EQ(vorn_session_is_running(host.s), 0);
  EXPECT_EQ(host.s->ready[1] | host.s->ready[2], 0);
  EXPECT_FALSE(vorn_ring_get(session_ring_of_slot(host.s, 1), 3, nullptr));
  EXPECT_EQ(vorn_session_peer_gone_mask(host.s), 0u);
  ASSERT_EQ(vorn_session_start_lan(g1.s, "127.0.0.1:0", hub.c_str()), 0);
  ASSERT_EQ(vorn_session_start_lan(g2.s, "127.0.0.1:0", hub.c_str()), 0);
  int iter = 0;
  auto spoof = [&] {
    if (++iter % 97) return;
    // Claims of slots 1 and 2 sent to the hub and straight to a guest.
    spoofer.input(host.address(), 1, vorn_session_sim_tick(host.s) + 3, vorn_session_sim_tick(host.s) + 6, 0x66);
    spoofer.input(g1.address(), 2, vorn_session_sim_tick(g1.s) + 3, vorn_session_sim_tick(g1.s) + 6, 0x66);
    spoofer.bye(host.address(), 2);
    spoofer.bye(g2.address(), 0);
    spoofer.delay_sync(g1.address(), 9, 0);
    spoofer.start(g2.address());
  };
  ASSERT_TRUE(run_until(
      {&host, &g1, &g2, &watcher},
      [&] {
        for (Node* n : {&host, &g1, &g2, &watcher})
          if (n->hashes.size() < 300) return false;
        return true;
      },
      60000, 1, spoof))
      << host.hashes.size() << " " << g1.hashes.size() << " " << g2.hashes.size() << " " << watcher.hashes.size();
  expect_same_rows(host, g1, 300, 3);
  expect_same_rows(host, g2, 300, 3);
  expect_same_rows(host, watcher, 300, 3);
  for (Node* n : {&host, &g1, &g2, &watcher}) {
    EXPECT_EQ(vorn_session_peer_gone_mask(n->s), 0u);
    EXPECT_EQ(vorn_session_committed_delay(n->s), 3);
    EXPECT_EQ(n->s->desync_flag, 0u);
  }
  VornSessionStats ws;
  vorn_session_get_stats(watcher.s, &ws);
  EXPECT_EQ(ws.bundles_sent, 0u);  // an observer never sends input
  EXPECT_EQ(ws.local_slot, 3);
  EXPECT_EQ(host.s->transport.peer_known[4], 0u);
  // Each guest learned every other slot's acknowledgement of its own inputs.
  EXPECT_EQ(g1.s->slot_acked_known[0], 1);
  EXPECT_EQ(g1.s->slot_acked_known[2], 1);
  EXPECT_NE(g1.s->contiguity[2], VORN_PROTO_ACK_NONE);
}

// Anyone on the LAN who knows the session id can send to the host's hub. A
// stranger claiming the host's slot, the observer's slot or an unused one, or a
// guest's slot already learnt, gets nothing of its own to any guest: no mod set
// adopted, no blob stored, no BYE, no confirmation that would stall the match
// as a desync, no input; and the match plays on for everyone.
TEST_F(SessionTest, LanHubStrangerCannotSpeakForTheHostOrAnUnusedSlot) {
  Node host, g1, g2;
  ASSERT_TRUE(host.create(3, 0, 3));
  ASSERT_TRUE(g1.create(3, 1, 3));
  ASSERT_TRUE(g2.create(3, 2, 3));
  ASSERT_EQ(vorn_session_start_lan_hub(host.s, "127.0.0.1:0"), 0);
  const struct sockaddr_in hub = host.address();
  RawPeer stranger;
  // The claims, before any guest has spoken: slot 0 (the hub's own), slot 3 (the
  // observer's, which a hub does learn) and slot 5 (beyond the match).
  for (uint8_t slot : {0, 3, 5}) stranger.hello(hub, slot, 3, 3);
  vorn_session_pump(host.s);
  EXPECT_EQ(host.s->transport.peer_known[0], 0u);
  EXPECT_EQ(host.s->transport.peer_known[5], 0u);
  EXPECT_EQ(host.s->transport.peer_known[3], 1u);
  ASSERT_EQ(vorn_session_start_lan(g1.s, "127.0.0.1:0", host.endpoint().c_str()), 0);
  ASSERT_EQ(vorn_session_start_lan(g2.s, "127.0.0.1:0", host.endpoint().c_str()), 0);
  ASSERT_TRUE(run_until({&host, &g1, &g2}, [&] { return host.s->transport.peer_known[2] != 0; }, 2000));
  const struct sockaddr_in g1_at = g1.address();
  stranger.hello(hub, 1, 3, 3);  // a learnt guest slot stays its guest's

  uint8_t b[1200];
  const std::vector<uint8_t> blob(600, 0x5A);
  const uint32_t digest = vorn_proto_checksum(blob.data(), blob.size());
  int iter = 0;
  auto attack = [&] {
    if (++iter % 53) return;
    for (uint8_t slot : {0, 3, 5}) {
      stranger.send(hub, b, vorn_proto_encode_modset(b, sizeof b, kMagic, kSid, slot, "forged;set"));
      stranger.send(hub, b, vorn_proto_encode_modset_ack(b, sizeof b, kMagic, kSid, slot, 1, "forged ack"));
      stranger.bye(hub, slot);
      stranger.send(hub, b, vorn_proto_encode_input_confirm(b, sizeof b, kMagic, kSid, slot, 0,
                                                            vorn_session_sim_tick(g1.s), 0xBADBAD));
      stranger.input(hub, slot, vorn_session_sim_tick(g1.s), vorn_session_sim_tick(g1.s) + 4, 0x66);
      // Blobs: ops 0 and 5 (the one a guest sends to the host).
      for (uint8_t op : {0, 5}) {
        const uint32_t id = (op == 5 ? 0x40000000u : 0u) | (uint32_t)(iter + 1);
        stranger.send(hub, b, vorn_proto_encode_state_begin(b, sizeof b, kMagic, kSid, slot, op, 0, id, 600, digest));
        stranger.send(hub, b, vorn_proto_encode_state_chunk(b, sizeof b, kMagic, kSid, slot, id, 0, blob.data(), 600));
      }
    }
  };
  ASSERT_TRUE(run_until(
      {&host, &g1, &g2},
      [&] {
        for (Node* n : {&host, &g1, &g2})
          if (n->hashes.size() < 300) return false;
        return true;
      },
      30000, 1, attack))
      << host.hashes.size() << " " << g1.hashes.size() << " " << g2.hashes.size();
  expect_same_rows(host, g1, 300, 3);
  expect_same_rows(host, g2, 300, 3);
  char text[256];
  uint8_t status = 0;
  for (Node* n : {&host, &g1, &g2}) {
    EXPECT_EQ(vorn_session_peer_gone_mask(n->s), 0u);
    EXPECT_EQ(vorn_session_peer_disconnected(n->s, 0), 0);
    EXPECT_EQ(n->s->desync_flag, 0u);
    EXPECT_EQ(vorn_session_state_inbound_mask(n->s), 0u);
    EXPECT_EQ(vorn_session_state_busy(n->s), 0);
    EXPECT_EQ(vorn_session_take_modset(n->s, text, sizeof text), 0);
    EXPECT_EQ(vorn_session_take_modset_ack(n->s, &status, text, sizeof text), 0);
  }
  EXPECT_EQ(host.s->transport.peer_known[0], 0u);
  EXPECT_EQ(host.s->transport.peer_known[5], 0u);
  EXPECT_TRUE(vorn_os_sockaddr_equal(&host.s->transport.peer_addr[1], &g1_at));
}

// A stranger's HELLO for a guest's slot, sent before the guest's, is learnt
// but released when no READY follows within 5 s; and a slot bound to the
// address the match named for it is never the stranger's at all.
TEST_F(SessionTest, AStrangersEarlyHelloDoesNotKeepTheGuestOut) {
  for (bool pinned : {false, true}) {
    SCOPED_TRACE(pinned ? "pinned" : "learnt");
    Node host, guest;
    ASSERT_TRUE(host.create(2, 0, 3));
    ASSERT_TRUE(guest.create(2, 1, 3));
    ASSERT_EQ(vorn_session_start_lan_hub(host.s, "127.0.0.1:0"), 0);
    const struct sockaddr_in hub = host.address();
    ASSERT_EQ(vorn_session_start_lan(guest.s, "127.0.0.1:0", host.endpoint().c_str()), 0);
    if (pinned) {
      EXPECT_EQ(vorn_session_set_hub_peer(host.s, 3, guest.endpoint().c_str()), -1) << "no slot of this match";
      EXPECT_EQ(vorn_session_set_hub_peer(host.s, 1, "not an endpoint"), -1);
      ASSERT_EQ(vorn_session_set_hub_peer(host.s, 1, guest.endpoint().c_str()), 0);
    }
    RawPeer stranger;
    // The stranger speaks first and keeps at it when the slot is pinned.
    stranger.hello(hub, 1, 2, 3);
    vorn_session_pump(host.s);
    const struct sockaddr_in guest_at = guest.address();
    const struct sockaddr_in stranger_at = stranger.addr;
    EXPECT_TRUE(vorn_os_sockaddr_equal(&host.s->transport.peer_addr[1], pinned ? &guest_at : &stranger_at));
    int iter = 0;
    const bool ran = run_until(
        {&host, &guest}, [&] { return vorn_session_is_running(host.s) && vorn_session_is_running(guest.s); }, 8000, 1,
        [&] {
          if (pinned && ++iter % 50 == 0) stranger.hello(hub, 1, 2, 3);
        });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(vorn_os_sockaddr_equal(&host.s->transport.peer_addr[1], &guest_at));
    if (pinned) {
      EXPECT_LT(iter, 1000) << "no wait for a release";
    }
  }
}

// A guest started after the host ends on the host's delay (the host answers
// its HELLO), and so does a guest that lost every DELAY_SYNC of a change (the
// host repeats it until the guest's HELLO names the new delay).
TEST_F(SessionTest, TheGuestEndsOnTheHostsDelay) {
  {
    SCOPED_TRACE("guest started 500 ms after the host");
    Node host, guest;
    ASSERT_TRUE(host.create(2, 0, 5));
    ASSERT_TRUE(guest.create(2, 1, 2));
    ASSERT_EQ(vorn_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
    run_until({&host}, [] { return false; }, 500);
    ASSERT_EQ(vorn_session_start_lan(guest.s, "127.0.0.1:0", host.endpoint().c_str()), 0);
    ASSERT_TRUE(run_until({&host, &guest}, [&] { return host.hashes.size() >= 50 && guest.hashes.size() >= 50; },
                          5000));
    EXPECT_EQ(vorn_session_committed_delay(host.s), 5);
    EXPECT_EQ(vorn_session_committed_delay(guest.s), 5);
    for (uint32_t t = 0; t < 50; t++) ASSERT_EQ(host.hashes[t], guest.hashes[t]) << t;
  }
  {
    SCOPED_TRACE("every DELAY_SYNC of a change lost until after its tick");
    Node host, guest;
    ASSERT_TRUE(host.create(2, 0, 2));
    ASSERT_TRUE(guest.create(2, 1, 2));
    ASSERT_EQ(vorn_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
    // The guest reaches the host through a relay that can lose what the host sends.
    RawPeer relay;
    struct sockaddr_in host_at = host.address(), guest_at {};
    bool guest_known = false, lose = false;
    int lost = 0;
    auto pass = [&] {
      uint8_t buf[1500];
      struct sockaddr_in from {};
      for (int i = 0; i < 256; i++) {
        const int n = vorn_os_recvfrom(relay.sock, buf, sizeof buf, &from, nullptr);
        if (n < 0) break;
        if (!vorn_os_sockaddr_equal(&from, &host_at)) {
          guest_at = from;
          guest_known = true;
          vorn_os_sendto(relay.sock, buf, (size_t)n, &host_at);
          continue;
        }
        VornMsg m;
        if (lose && vorn_proto_decode(buf, (size_t)n, kMagic, &m) == 0 && m.type == VORN_MSG_DELAY_SYNC) {
          lost++;
          continue;
        }
        if (guest_known) vorn_os_sendto(relay.sock, buf, (size_t)n, &guest_at);
      }
    };
    ASSERT_EQ(vorn_session_start_lan(guest.s, "127.0.0.1:0", relay.endpoint().c_str()), 0);
    host.stop_at = 100;
    ASSERT_TRUE(run_until({&host, &guest}, [&] { return vorn_session_sim_tick(host.s) == 100; }, 20000, 1, pass));
    host.stop_at = 0xFFFFFFFFu;
    lose = true;
    ASSERT_EQ(vorn_session_request_delay_change(host.s, 6), 1);
    const uint32_t effective = host.s->pending_effective;
    ASSERT_TRUE(run_until({&host, &guest}, [&] { return vorn_session_sim_tick(host.s) >= effective + 10; }, 20000, 1,
                          pass));
    EXPECT_GT(lost, 0);
    EXPECT_EQ(vorn_session_committed_delay(guest.s), 2) << "it heard nothing of the change";
    lose = false;
    const uint32_t end = vorn_session_sim_tick(host.s) + 100;
    ASSERT_TRUE(run_until({&host, &guest}, [&] { return host.hashes.size() >= end && guest.hashes.size() >= end; },
                          20000, 1, pass));
    EXPECT_EQ(vorn_session_committed_delay(host.s), 6);
    EXPECT_EQ(vorn_session_committed_delay(guest.s), 6);
    for (uint32_t t = 0; t < end; t++) ASSERT_EQ(host.hashes[t], guest.hashes[t]) << t;
    // Agreed: the host stops repeating.
    lose = true;
    lost = 0;
    run_until({&host, &guest}, [] { return false; }, 300, 1, pass);
    EXPECT_EQ(lost, 0);
  }
}

// The input window on both sides of the wire, against a hand-driven guest.
TEST_F(SessionTest, BundlesReachBackToTheLastAcknowledgementAndInputsStayInTheirWindow) {
  Node host;
  RawPeer guest;
  const struct sockaddr_in to = host_running_with(host, guest, 3, 3);
  ASSERT_FALSE(HasFailure());
  guest.drain();
  // Pretend play reached tick 100 with every local input held.
  for (uint32_t t = 0; t <= 103; t++) {
    VornInputRecord r{};
    r.tick = t;
    r.length = 1;
    r.valid = 1;
    vorn_ring_store(session_local_ring(host.s), &r);
  }
  host.s->sim_tick = 100;
  vorn_os_test_clock_advance(10);
  vorn_session_pump(host.s);
  std::vector<VornMsg> got = guest.drain();
  ASSERT_EQ(got.size(), 4u);  // the peer acknowledged nothing: the last 64 ticks in groups of 21
  EXPECT_EQ(got[0].input_count, 21);
  EXPECT_EQ(got[0].inputs[0].tick, 40u);
  EXPECT_EQ(got[3].input_count, 1);
  EXPECT_EQ(got[3].inputs[0].tick, 103u);
  guest.input(to, 1, 90, 95, 1, /*ack=*/90);
  vorn_os_test_clock_advance(10);
  vorn_session_pump(host.s);
  got = guest.drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].inputs[0].tick, 91u);
  EXPECT_EQ(got[0].input_count, 13);
  // Receiving: a held tick is never overwritten; the window is sim - 64 ..
  // sim + 11 + D, late records counting as long as the rollback driver can use them.
  guest.input(to, 1, 96, 96, 7);
  guest.input(to, 1, 95, 96, 9);
  guest.input(to, 1, 114, 115, 3);
  guest.input(to, 1, 80, 80, 3);  // late, but within reach
  guest.input(to, 1, 30, 30, 3);  // out of reach
  guest.input(to, 1, 97, 97, 5, 0, /*epoch=*/1);  // another epoch: dropped whole
  vorn_session_pump(host.s);
  VornInputRing* ring = session_ring_of_slot(host.s, 1);
  VornInputRecord r;
  ASSERT_TRUE(vorn_ring_get(ring, 95, &r));
  EXPECT_EQ(r.data[0], 1);
  ASSERT_TRUE(vorn_ring_get(ring, 96, &r));
  EXPECT_EQ(r.data[0], 7);
  EXPECT_TRUE(vorn_ring_get(ring, 114, nullptr));
  EXPECT_FALSE(vorn_ring_get(ring, 115, nullptr));
  EXPECT_TRUE(vorn_ring_get(ring, 80, nullptr));
  EXPECT_FALSE(vorn_ring_get(ring, 30, nullptr));
  EXPECT_FALSE(vorn_ring_get(ring, 97, nullptr));
  EXPECT_EQ(host.s->arrival_tick[1][114 & 0x7F], 114u);

  // What the host acknowledges is the end of the unbroken run, not the highest
  // tick held, so the guest sends the gap again. A gap out of reach is stepped
  // over: nobody could fill it any more.
  auto acked = [&] {
    vorn_os_test_clock_advance(10);
    vorn_session_pump(host.s);
    const std::vector<VornMsg> out = guest.drain();
    return out.empty() ? 0xDEADu : out.back().ack_tick;
  };
  EXPECT_EQ(acked(), 35u);
  for (uint32_t t = 36; t < 80; t += 21) guest.input(to, 1, t, t + 20 < 79 ? t + 20 : 79, 2);
  vorn_session_pump(host.s);
  EXPECT_EQ(acked(), 80u);
  for (uint32_t t = 81; t <= 89; t++) guest.input(to, 1, t, t, 2);
  vorn_session_pump(host.s);
  EXPECT_EQ(acked(), 96u);
}

// An observer of a full 8-slot match has no word of its own in the ack vector.
TEST_F(SessionTest, ObserverOfEightSlotsReadsNoAckWordPastTheVector) {
  Node watcher;
  ASSERT_TRUE(watcher.create(8, 8, 2));
  RawPeer host;
  ASSERT_EQ(vorn_session_start_lan(watcher.s, "127.0.0.1:0", host.endpoint().c_str()), 0);
  const struct sockaddr_in to = watcher.address();
  host.hello(to, 0, 8, 2);
  host.start(to);
  vorn_session_pump(watcher.s);
  ASSERT_EQ(vorn_session_is_running(watcher.s), 1);
  VornInputRecord recs[2] = {};
  for (uint32_t i = 0; i < 2; i++) recs[i].tick = i, recs[i].length = 1, recs[i].data[0] = 9;
  uint32_t acks[8] = {5, 5, 5, 5, 5, 5, 5, 5};
  uint8_t b[1200];
  host.send(to, b, vorn_proto_encode_input_acks(b, sizeof b, kMagic, kSid, 0, 0, 0, recs, 2, acks, 8));
  vorn_session_pump(watcher.s);
  EXPECT_TRUE(vorn_ring_get(session_ring_of_slot(watcher.s, 0), 1, nullptr));
  EXPECT_EQ(watcher.s->contiguity[0], 1u);
  for (int slot = 0; slot < 8; slot++) EXPECT_EQ(watcher.s->slot_acked_known[slot], 0) << slot;
  VornSessionStats st;
  vorn_session_get_stats(watcher.s, &st);
  EXPECT_EQ(st.bundles_sent, 0u);
  EXPECT_EQ(st.local_slot, 8);
}

// A host may name any start tick; ranges near the end of the counter must not
// wrap into endless walks (found by the fuzz target).
TEST_F(SessionTest, StartTickAtTheEndOfTheCounterStaysBounded) {
  Node guest;
  ASSERT_TRUE(guest.create(2, 1, 4));
  RawPeer host;
  ASSERT_EQ(vorn_session_start_lan(guest.s, "127.0.0.1:0", host.endpoint().c_str()), 0);
  const struct sockaddr_in to = guest.address();
  host.start(to, 0xFFFFFFFBu);  // sim + D is the last tick
  for (int i = 0; i < 20; i++) {
    vorn_os_test_clock_advance(5);
    guest.frame();
  }
  EXPECT_EQ(vorn_session_is_running(guest.s), 1);
  EXPECT_EQ(vorn_session_sim_tick(guest.s), 0xFFFFFFFBu);
  EXPECT_GT(guest.s->bundles_sent, 0u);
}

TEST_F(SessionTest, ProfileAgreementChoosesTheHighestCommonVariant) {
  Pair p;
  ASSERT_TRUE(p.host.create(2, 0, 2));
  ASSERT_TRUE(p.guest.create(2, 1, 2));
  const VornSessionProfile hp{1, 10, 0b1011, 5}, gp{1, 10, 0b0111, 5};
  const VornSessionProfile no_base{1, 10, 0b1010, 5}, big{1, 10, 0b11, 256};
  EXPECT_EQ(vorn_session_profiles_begin(p.host.s, 0, &hp), -1);
  EXPECT_EQ(vorn_session_profiles_begin(p.host.s, 42, &no_base), -1);
  EXPECT_EQ(vorn_session_profiles_begin(p.host.s, 42, &big), -1);
  EXPECT_EQ(vorn_session_profiles_status(p.host.s, nullptr, nullptr), -1);
  ASSERT_EQ(vorn_session_profiles_begin(p.host.s, 42, &hp), 0);
  EXPECT_EQ(vorn_session_profiles_begin(p.host.s, 42, &hp), -1);  // once only
  ASSERT_EQ(vorn_session_profiles_begin(p.guest.s, 42, &gp), 0);
  EXPECT_EQ(vorn_session_profiles_status(p.host.s, nullptr, nullptr), 0);
  ASSERT_EQ(vorn_session_start_lan(p.host.s, "127.0.0.1:0", ""), 0);
  ASSERT_EQ(vorn_session_start_lan(p.guest.s, "127.0.0.1:0", p.host.endpoint().c_str()), 0);
  ASSERT_TRUE(p.run_to(50, 20000));
  uint32_t hv = 0, hd = 0, gv = 0, gd = 0;
  ASSERT_EQ(vorn_session_profiles_status(p.host.s, &hv, &hd), 1);
  ASSERT_EQ(vorn_session_profiles_status(p.guest.s, &gv, &gd), 1);
  EXPECT_EQ(hv, 1u);
  EXPECT_EQ(gv, 1u);
  EXPECT_EQ(hd, gd);
  VornSessionProfile seen{};
  ASSERT_EQ(vorn_session_profiles_peer(p.host.s, 1, &seen), 1);
  EXPECT_EQ(seen.capability_mask, 0b0111u);
  EXPECT_EQ(vorn_session_profiles_peer(p.host.s, 5, &seen), 0);
  Node watcher;
  ASSERT_TRUE(watcher.create(2, 2, 2));
  EXPECT_EQ(vorn_session_profiles_begin(watcher.s, 42, &hp), -1);
}

TEST_F(SessionTest, ProfileThatChangesBetweenAnnouncementsFailsTheAgreement) {
  Node host;
  ASSERT_TRUE(host.create(2, 0, 2));
  const VornSessionProfile hp{1, 10, 0b11, 5};
  ASSERT_EQ(vorn_session_profiles_begin(host.s, 42, &hp), 0);
  ASSERT_EQ(vorn_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
  EXPECT_EQ(vorn_session_profiles_begin(host.s, 43, &hp), -1);
  RawPeer guest;
  const struct sockaddr_in to = host.address();
  guest.hello(to, 1, 2, 2);
  guest.ready(to, 1);
  vorn_session_pump(host.s);
  ASSERT_EQ(vorn_session_is_running(host.s), 1);
  int kind7 = 0;
  for (const VornMsg& m : guest.drain()) kind7 += m.type == VORN_MSG_RB_SYNC && m.sync_kind == 7 && m.sync_a == 42;
  EXPECT_EQ(kind7, 1);  // announced at once
  auto send_profile = [&](uint32_t value) {
    uint8_t b[64];
    int n = vorn_proto_encode_rb_sync(b, sizeof b, kMagic, kSid, 1, 42, 1, value, 0b11, 5, 7, 0);
    n = vorn_proto_tag_rb_epoch(b, (size_t)n, sizeof b, 0);
    guest.send(to, b, n);
  };
  send_profile(10);
  vorn_session_pump(host.s);
  EXPECT_EQ(vorn_session_profiles_status(host.s, nullptr, nullptr), 0);  // the guest has not confirmed
  EXPECT_EQ(vorn_session_try_admit(host.s, 0), 0);
  EXPECT_EQ(host.s->stall_code, (uint32_t)VORN_ADMIT_NOT_RUNNING);
  send_profile(11);
  vorn_session_pump(host.s);
  EXPECT_EQ(vorn_session_profiles_status(host.s, nullptr, nullptr), -1);
  EXPECT_EQ(vorn_session_try_admit(host.s, 0), 0);
  EXPECT_STREQ(vorn_admit_stall_name(host.s->stall_code), "not_running");
}

TEST_F(SessionTest, NeverHeardPeerCountsAsGoneOnlyAfterTheLongBudget) {
  Node host;
  ASSERT_TRUE(host.create(2, 0, 2));
  EXPECT_EQ(vorn_session_peer_disconnected(host.s, 3000), 0);  // state 0: never
  ASSERT_EQ(vorn_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
  vorn_os_test_clock_advance(180000);
  EXPECT_EQ(vorn_session_peer_disconnected(host.s, 3000), 0);  // budget 60 x 3,000 ms, not yet exceeded
  vorn_os_test_clock_advance(1);
  EXPECT_EQ(vorn_session_peer_disconnected(host.s, 3000), 1);
  Node other;
  ASSERT_TRUE(other.create(2, 0, 2));
  ASSERT_EQ(vorn_session_start_lan(other.s, "127.0.0.1:0", ""), 0);
  vorn_os_test_clock_advance(90000);
  EXPECT_EQ(vorn_session_peer_disconnected(other.s, 1000), 0);
  EXPECT_EQ(vorn_session_peer_slot_disconnected(other.s, 1, 1000), 0);
  vorn_os_test_clock_advance(1);
  EXPECT_EQ(vorn_session_peer_disconnected(other.s, 1000), 1);
  EXPECT_EQ(vorn_session_peer_slot_disconnected(other.s, 1, 1000), 1);
  EXPECT_EQ(vorn_session_disconnected_peers(other.s, 1000), 2u);
  EXPECT_EQ(vorn_session_peer_slot_disconnected(other.s, 0, 1000), 0);  // the local slot
  EXPECT_EQ(vorn_session_peer_rx_age_ms(other.s, 1), -1);
  vorn_session_touch_peer_liveness(other.s);
  EXPECT_EQ(vorn_session_peer_disconnected(other.s, 1000), 0);
  EXPECT_EQ(vorn_session_peer_rx_age_ms(other.s, 1), 0);
  vorn_os_test_clock_advance(1000);
  EXPECT_EQ(vorn_session_peer_rx_age_ms(other.s, 1), 1000);
  EXPECT_EQ(vorn_session_peer_slot_disconnected(other.s, 1, 1000), 1);
}

}  // namespace
