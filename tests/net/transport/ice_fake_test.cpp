// The scripted ICE engine under two real agents: the state sequences the session
// layer has to survive (connect, fail, hang, late candidates, loss, a dying link).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/transport/ice_agent.h"
#include "tests/net/transport/support/ice_backend_fake.h"
#include "tests/net/transport/ice_test_util.h"

namespace {

using icetest::Pair;

class IceFakeWorld : public ::testing::Test {
 protected:
  // The fake becomes the process-wide default engine here, so the old default is kept and must be
  // put back, or later tests in the same program would run on the fake.
  void SetUp() override {
    vorn_ice_fake_reset();
    previous_ = vorn_ice_backend_set_default(vorn_ice_backend_fake());
  }
  // The agents go before the reset because they still hold engine agents of the fake.
  void TearDown() override {
    p_.destroy();
    vorn_ice_backend_set_default(previous_);
    vorn_ice_fake_reset();
  }
  // Agent a gets engine 0 and offers, b gets engine 1 and answers; tests index the engines by that
  // order. Both have TURN so that a later relay fallback is possible. A failing ASSERT in here
  // leaves this helper, not the calling test.
  void open(int force_relay = 0) {
    VornIceConfig c;
    memset(&c, 0, sizeof c);
    c.turn_host = "turn.test";
    c.turn_user = "u";
    c.turn_pass = "p";
    c.force_relay = uint8_t(force_relay);
    c.gather_at_start = 1;
    // Through the default engine, as the session and lobby layers create agents.
    p_.a = vorn_ice_agent_create(&c, icetest::SignalBox::emit, &p_.from_a);
    c.gather_at_start = 0;
    p_.b = vorn_ice_agent_create(&c, icetest::SignalBox::emit, &p_.from_b);
    ASSERT_NE(p_.a, nullptr);
    ASSERT_NE(p_.b, nullptr);
    ASSERT_EQ(vorn_ice_agent_start_gathering(p_.a), 0);
    ASSERT_EQ(vorn_ice_agent_start_gathering(p_.b), 0);
  }
  // Runs world steps and pumps; records each agent's state after every step.
  void run(int steps) {
    if (states_a_.empty()) {
      states_a_.push_back(vorn_ice_agent_state(p_.a));
      states_b_.push_back(vorn_ice_agent_state(p_.b));
    }
    for (int i = 0; i < steps; ++i) {
      // The first pump brings waiting signals to the agents so that the step can act on them; the
      // second carries over what the step produced.
      p_.pump();
      vorn_ice_fake_step();
      p_.pump();
      int sa = vorn_ice_agent_state(p_.a), sb = vorn_ice_agent_state(p_.b);
      // Repeats are folded, so the vectors hold changes of state, not one entry per step.
      if (states_a_.empty() || states_a_.back() != sa) states_a_.push_back(sa);
      if (states_b_.empty() || states_b_.back() != sb) states_b_.push_back(sb);
    }
  }
  static VornIceFakePlan plan() {
    VornIceFakePlan p;
    vorn_ice_fake_default_plan(&p);
    return p;
  }
  Pair p_;
  const VornIceBackend* previous_ = nullptr;
  std::vector<int> states_a_, states_b_;
};

TEST_F(IceFakeWorld, DefaultEngineIsReplacedAndRestored) {
  EXPECT_STREQ(vorn_ice_backend_default()->name, "fake");
  EXPECT_STREQ(previous_->name, "libnice");
  open();
  EXPECT_EQ(vorn_ice_fake_count(), 2);
}

TEST_F(IceFakeWorld, ConnectsThroughSignalsAndCarriesDatagramsInOrder) {
  open();
  run(6);
  EXPECT_EQ(states_a_, (std::vector<int>{1, 2, 3, 4}));
  // State 1 is missing for b because states are sampled after a full step, and by then b is
  // already connecting.
  EXPECT_EQ(states_b_, (std::vector<int>{0, 2, 3, 4}));  // the answerer gathers on the offer
  // Both sides learnt the other's trickled candidate and its gathering-done.
  EXPECT_EQ(vorn_ice_fake_remote_gathering_done(vorn_ice_fake_agent(0)), 1);
  EXPECT_EQ(vorn_ice_fake_remote_gathering_done(vorn_ice_fake_agent(1)), 1);
  EXPECT_EQ(vorn_ice_agent_remote_candidate_count(p_.a), 1);
  for (int i = 0; i < 10; ++i) {
    std::string m = "m" + std::to_string(i);
    ASSERT_EQ(vorn_ice_agent_send(p_.a, m.data(), m.size()), int(m.size()));
  }
  run(1);
  char buf[32];
  size_t len;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(vorn_ice_agent_recv(p_.b, buf, sizeof buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), "m" + std::to_string(i));
  }
  char kind[16];
  vorn_ice_agent_selected_info(p_.a, kind, sizeof kind, nullptr, 0, nullptr, 0);
  EXPECT_STREQ(kind, "host");
}

TEST_F(IceFakeWorld, FailPlanEndsInFailedAfterConnectSteps) {
  VornIceFakePlan pl = plan();
  pl.outcome = VORN_FAKE_FAIL;
  pl.connect_steps = 3;
  vorn_ice_fake_set_plan(&pl);
  open();
  run(3);
  EXPECT_EQ(vorn_ice_agent_state(p_.a), VORN_ICE_CONNECTING);
  run(3);
  // The path goes from connecting straight to failed, with no connected state in between that
  // could let a send through.
  EXPECT_EQ(states_a_, (std::vector<int>{1, 2, 5}));
  EXPECT_EQ(vorn_ice_agent_send(p_.a, "x", 1), -1);
}

TEST_F(IceFakeWorld, HangingPeerKeepsBothConnecting) {
  // A plan set before this call would make both engines hang, so b's own plan is changed in place
  // once its engine exists.
  open();
  *vorn_ice_fake_plan_of(vorn_ice_fake_agent(1)) = [] {
    VornIceFakePlan p = plan();
    p.outcome = VORN_FAKE_HANG;
    return p;
  }();
  // Far more than the 6 steps in which the default plan connects, so a late connection would show.
  run(20);
  // The offerer's engine would connect, but its peer never answers the checks.
  EXPECT_EQ(vorn_ice_agent_state(p_.b), VORN_ICE_CONNECTING);
  EXPECT_EQ(vorn_ice_agent_state(p_.a), VORN_ICE_CONNECTING);
}

TEST_F(IceFakeWorld, LateCandidatesArriveAfterTheDelay) {
  VornIceFakePlan pl = plan();
  pl.candidate_delay = 5;
  pl.relay_candidates = 1;
  vorn_ice_fake_set_plan(&pl);
  open();
  run(5);
  EXPECT_EQ(p_.from_a.candidates, 0);
  EXPECT_EQ(vorn_ice_fake_remote_gathering_done(vorn_ice_fake_agent(1)), 0);
  // With a delay of 5, the first five steps bring nothing and the sixth brings both candidates and
  // the end of gathering.
  run(1);
  EXPECT_EQ(p_.from_a.candidates, 2);  // host then relay
  EXPECT_EQ(vorn_ice_fake_remote_gathering_done(vorn_ice_fake_agent(1)), 1);
}

TEST_F(IceFakeWorld, LossDropsEveryNthDatagram) {
  VornIceFakePlan pl = plan();
  pl.drop_every = 4;
  vorn_ice_fake_set_plan(&pl);
  open();
  run(6);
  for (int i = 0; i < 20; ++i) vorn_ice_agent_send(p_.a, &i, sizeof i);
  run(1);
  std::vector<int> got;
  int v;
  size_t len;
  while (vorn_ice_agent_recv(p_.b, &v, sizeof v, &len) == 0) got.push_back(v);
  // Every fourth send is lost, the values 3, 7, 11, 15 and 19, so 15 of 20 arrive. The loss is
  // counted at the sender's engine, hence agent 0.
  EXPECT_EQ(got.size(), 15u);
  EXPECT_EQ(vorn_ice_fake_dropped_count(vorn_ice_fake_agent(0)), 5);
  for (int x : got) EXPECT_NE(x % 4, 3);
}

TEST_F(IceFakeWorld, DelayHoldsDatagramsForSteps) {
  VornIceFakePlan pl = plan();
  pl.delay_steps = 3;
  vorn_ice_fake_set_plan(&pl);
  open();
  run(6);
  ASSERT_EQ(vorn_ice_agent_send(p_.a, "one", 3), 3);
  char buf[8];
  size_t len;
  // A delay of 3 holds a datagram for three steps and delivers it on the fourth. "two" is sent
  // three steps later and is still held when "one" arrives: the delay runs for each datagram
  // separately.
  run(3);
  EXPECT_EQ(vorn_ice_agent_recv(p_.b, buf, sizeof buf, &len), -1);
  ASSERT_EQ(vorn_ice_agent_send(p_.a, "two", 3), 3);
  run(1);
  ASSERT_EQ(vorn_ice_agent_recv(p_.b, buf, sizeof buf, &len), 0);
  EXPECT_EQ(std::string(buf, len), "one");
  EXPECT_EQ(vorn_ice_agent_recv(p_.b, buf, sizeof buf, &len), -1);
  run(3);
  ASSERT_EQ(vorn_ice_agent_recv(p_.b, buf, sizeof buf, &len), 0);
  EXPECT_EQ(std::string(buf, len), "two");
}

TEST_F(IceFakeWorld, CutLinkLosesEverythingThenLinkDies) {
  VornIceFakePlan pl = plan();
  pl.lose_after = 10;
  vorn_ice_fake_set_plan(&pl);
  open();
  run(6);
  ASSERT_TRUE(icetest::connected(p_.a));
  // Cutting at b's engine stops what a sends as well.
  vorn_ice_fake_cut_link(vorn_ice_fake_agent(1), 1);
  vorn_ice_agent_send(p_.a, "lost", 4);
  run(1);
  char buf[8];
  size_t len;
  EXPECT_EQ(vorn_ice_agent_recv(p_.b, buf, sizeof buf, &len), -1);
  // Together with the step before, 11 steps have passed since the cut, more than lose_after, and
  // both ends have failed.
  run(10);
  EXPECT_EQ(vorn_ice_agent_state(p_.a), VORN_ICE_FAILED);
  EXPECT_EQ(vorn_ice_agent_state(p_.b), VORN_ICE_FAILED);
}

TEST_F(IceFakeWorld, TurnFallbackReconnectsOverRelay) {
  VornIceFakePlan pl = plan();
  pl.outcome = VORN_FAKE_HANG;
  pl.relay_candidates = 1;
  vorn_ice_fake_set_plan(&pl);
  open();
  run(10);
  ASSERT_EQ(vorn_ice_agent_state(p_.a), VORN_ICE_CONNECTING);
  // The new engines connect; the offerer restarts and the answerer follows.
  pl.outcome = VORN_FAKE_CONNECT;
  // The two hanging engines keep their old plan; this one is for the engines the restart creates.
  vorn_ice_fake_set_plan(&pl);
  ASSERT_EQ(vorn_ice_agent_restart_force_relay(p_.a), 0);
  run(8);
  EXPECT_TRUE(icetest::connected(p_.a));
  EXPECT_TRUE(icetest::connected(p_.b));
  EXPECT_TRUE(vorn_ice_agent_is_force_relay(p_.b));
  char kind[16];
  vorn_ice_agent_selected_info(p_.a, kind, sizeof kind, nullptr, 0, nullptr, 0);
  EXPECT_STREQ(kind, "relay");
  // Two engines from open() and one replacement on each side. b's came from a's new offer, without
  // a restart call on b.
  EXPECT_EQ(vorn_ice_fake_count(), 4);
}

TEST_F(IceFakeWorld, FailingGatherAndRemoteDescriptionLeaveStateIdle) {
  VornIceFakePlan pl = plan();
  pl.fail_gather = 1;
  vorn_ice_fake_set_plan(&pl);
  // open() cannot be used here because it asserts that gathering starts.
  VornIceConfig c;
  memset(&c, 0, sizeof c);
  c.gather_at_start = 1;
  icetest::SignalBox box;
  VornIceAgent* a = vorn_ice_agent_create(&c, icetest::SignalBox::emit, &box);
  EXPECT_EQ(vorn_ice_agent_start_gathering(a), -1);
  EXPECT_EQ(box.descriptions, 0);
  vorn_ice_agent_destroy(a);

  // Fresh defaults turn fail_gather off again, so the refused description is the one fault left.
  pl = plan();
  pl.fail_remote = 1;
  vorn_ice_fake_set_plan(&pl);
  c.gather_at_start = 0;
  a = vorn_ice_agent_create(&c, icetest::SignalBox::emit, &box);
  VornIceSignal d = icetest::make_signal(VORN_ICE_SIG_REMOTE_DESCRIPTION, "a=ice-ufrag:fake0\na=ice-pwd:x\n");
  vorn_ice_agent_push_signal(a, &d);
  EXPECT_EQ(box.descriptions, 0);  // not applied: no answer either
  vorn_ice_agent_push_signal(a, &d);
  // One engine from each half of the test; a rebuild would have made it 3.
  EXPECT_EQ(vorn_ice_fake_count(), 2);  // a failed apply is no peer restart
  vorn_ice_agent_destroy(a);
}

}  // namespace
