// Sessions over ICE: one agent per side, the host's ICE hub, agents adopted
// from the lobby, the relay fallback and its settings, all over the scripted
// engine on the test clock; and one pair over the real engine on loopback.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "net/transport/ice_agent.h"
#include "tests/net/transport/support/ice_backend_fake.h"
#include "platform/platform.h"
#include "tests/net/transport/ice_test_util.h"
#include "tests/net/transport/session_test_util.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace {

using namespace sesstest;

// Everything not set here stays zero or null, so there is no TURN server and no fixed port unless
// a test adds them. Tests pass 1 for the side that offers and 0 for the side that answers.
VornIceConfig ice_config(int gather_at_start) {
  VornIceConfig c;
  memset(&c, 0, sizeof c);
  c.bind_address = "127.0.0.1";
  c.gather_at_start = uint8_t(gather_at_start);
  return c;
}

// Hands every signal a node's agents emitted to a sink, as the lobby would:
// outgoing types become the incoming ones.
void forward(Node& from, const std::function<void(const VornIceSignal&)>& sink) {
  // The list is swapped out before delivery, so signals that a sink causes on the same node land
  // in a fresh list and wait for the next call, and the loop never walks a vector that is growing.
  // Each signal is copied because its type is rewritten for the receiver.
  std::vector<VornIceSignal> sigs;
  sigs.swap(from.signals);
  for (VornIceSignal s : sigs) {
    s.type = icetest::incoming_type(s.type);
    sink(s);
  }
}

// Hashes are indexed by tick, so a node with at least `ticks` of them can be compared over the
// whole range without reading past the end.
bool all_reach(const std::vector<Node*>& nodes, size_t ticks) {
  for (Node* n : nodes)
    if (n->hashes.size() < ticks) return false;
  return true;
}

class SessionIce : public SessionTest {
 protected:
  // The relay settings come from the environment, so values left in the developer's shell would
  // shift the timings below; they are cleared before and after each test. The scripted engine has
  // to be the default before any session starts, because the agents are created on whatever
  // default is set.
  void SetUp() override {
    SessionTest::SetUp();
    for (const char* v : {"VORN_ICE_NO_RELAY_FALLBACK", "VORN_ICE_RELAY_FALLBACK_MS", "VORN_ICE_RELAY_PRIVATE_MS",
                          "VORN_ICE_RELAY_DEAD_MS"})
      unsetenv(v);
    vorn_ice_fake_reset();
    vorn_ice_backend_set_default(vorn_ice_backend_fake());
  }
  void TearDown() override {
    // Null puts the built-in engine back, so tests outside this fixture do not run on the scripted
    // one.
    vorn_ice_backend_set_default(nullptr);
    for (const char* v : {"VORN_ICE_NO_RELAY_FALLBACK", "VORN_ICE_RELAY_FALLBACK_MS", "VORN_ICE_RELAY_PRIVATE_MS",
                          "VORN_ICE_RELAY_DEAD_MS"})
      unsetenv(v);
    SessionTest::TearDown();
  }
};

TEST_F(SessionIce, SingleAgentsConnectThenRunLockstep) {
  Node host, guest;
  ASSERT_TRUE(host.create(2, 0, 2));
  ASSERT_TRUE(guest.create(2, 1, 2));
  // Signals have to be kept on both nodes, since forward() is the only path between the two agents
  // here.
  host.keep_signals = guest.keep_signals = true;
  VornIceConfig offer = ice_config(1), answer = ice_config(0);
  ASSERT_EQ(vorn_session_start_ice(host.s, &offer), 0);
  ASSERT_EQ(vorn_session_start_ice(guest.s, &answer), 0);
  EXPECT_EQ(vorn_session_state(host.s), VORN_SESSION_CONNECTING);
  VornSessionStats st;
  vorn_session_get_stats(host.s, &st);
  EXPECT_STREQ(st.path_kind, "pending");
  // One round of the outside world: the engine moves on, then each side's signals go to the other.
  // Without this exchange neither agent would learn the other's description or candidates and both
  // would stay connecting.
  auto world = [&] {
    vorn_ice_fake_step();
    forward(host, [&](const VornIceSignal& s) { vorn_session_push_signal(guest.s, &s); });
    forward(guest, [&](const VornIceSignal& s) { vorn_session_push_signal(host.s, &s); });
  };
  ASSERT_TRUE(run_until({&host, &guest}, [&] { return all_reach({&host, &guest}, 300); }, 20000, 1, world))
      << vorn_session_state(host.s) << " " << vorn_session_state(guest.s);
  // Lockstep means more than progress: each of the 300 ticks must give the same hash on both
  // sides.
  for (uint32_t t = 0; t < 300; t++) ASSERT_EQ(host.hashes[t], guest.hashes[t]) << t;
  vorn_session_get_stats(guest.s, &st);
  EXPECT_EQ(st.ice_state, (uint32_t)VORN_ICE_COMPLETED);
  EXPECT_STREQ(st.path_kind, "host");
  EXPECT_EQ(vorn_ice_agent_is_frozen(host.s->ice_agent), 1);  // no TURN: frozen once completed
  EXPECT_EQ(vorn_session_wait_recv(host.s, 0), 0);
}

TEST_F(SessionIce, HostHubOfTwoGuestAgents) {
  Node host, g1, g2;
  ASSERT_TRUE(host.create(3, 0, 3));
  ASSERT_TRUE(g1.create(3, 1, 3));
  ASSERT_TRUE(g2.create(3, 2, 3));
  host.keep_signals = g1.keep_signals = g2.keep_signals = true;
  VornIceConfig cfg = ice_config(0);
  // A fixed port is set on purpose, so the check further down can show that it is not handed on to
  // the hub's agents, whose port range must begin at 0.
  cfg.local_port = 4444;
  // Each mask breaks a rule: 0x01 and 0x07 include the host's own slot 0, 0x00 names nobody, and
  // 0x100 names slot 8 in a session of three. A refused start leaves hub_mask at 0, so the valid
  // call with slots 1 and 2 can still follow.
  for (uint32_t bad : {0x01u, 0x00u, 0x100u, 0x07u}) EXPECT_EQ(vorn_session_start_ice_hub(host.s, &cfg, bad), -1) << bad;
  EXPECT_EQ(host.s->hub_mask, 0u);
  ASSERT_EQ(vorn_session_start_ice_hub(host.s, &cfg, 0x06), 0);
  EXPECT_EQ(host.s->hub_mask, 0x06u);
  EXPECT_NE(host.s->hub_agents[1], nullptr);
  EXPECT_NE(host.s->hub_agents[2], nullptr);
  EXPECT_EQ(host.s->hub_agents[3], nullptr);
  // The hub's agents answer on any port; the guests offer.
  for (int i = 0; i < vorn_ice_fake_count(); i++)
    if (vorn_ice_fake_agent(i)) {
      EXPECT_EQ(vorn_ice_fake_config(vorn_ice_fake_agent(i))->local_port_begin, 0);
    }
  VornIceConfig offer = ice_config(1);
  ASSERT_EQ(vorn_session_start_ice(g1.s, &offer), 0);
  ASSERT_EQ(vorn_session_start_ice(g2.s, &offer), 0);
  std::vector<int> slots_seen;
  auto world = [&] {
    vorn_ice_fake_step();
    // The host has one agent per guest, and the slot stamped on a signal says which guest it is
    // meant for. In the other direction the caller names the slot, because a guest's own signal
    // does not tell the hub which agent should get it.
    forward(host, [&](const VornIceSignal& s) {
      slots_seen.push_back(s.slot);
      vorn_session_push_signal(s.slot == 1 ? g1.s : g2.s, &s);
    });
    forward(g1, [&](const VornIceSignal& s) { EXPECT_EQ(vorn_session_push_signal_from(host.s, 1, &s), 0); });
    forward(g2, [&](const VornIceSignal& s) { EXPECT_EQ(vorn_session_push_signal_from(host.s, 2, &s), 0); });
  };
  VornIceSignal junk = icetest::make_signal(VORN_ICE_SIG_REMOTE_CANDIDATE, "a=candidate:1 1 UDP 1 127.0.0.1 9 typ host");
  // Slot 3 has no hub agent and slot 0 is the host itself, so the signal is refused in both cases.
  EXPECT_EQ(vorn_session_push_signal_from(host.s, 3, &junk), -1);
  EXPECT_EQ(vorn_session_push_signal_from(host.s, 0, &junk), -1);
  ASSERT_TRUE(run_until({&host, &g1, &g2}, [&] { return all_reach({&host, &g1, &g2}, 200); }, 20000, 1, world));
  for (uint32_t t = 0; t < 200; t++) {
    ASSERT_EQ(host.hashes[t], g1.hashes[t]) << t;
    ASSERT_EQ(host.hashes[t], g2.hashes[t]) << t;
  }
  // Without this, an empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(slots_seen.empty());
  for (int s : slots_seen) EXPECT_TRUE(s == 1 || s == 2) << s;
  VornSessionStats st;
  vorn_session_get_stats(host.s, &st);
  // The hub reports one path kind and one state for all its agents, so a host with several guests
  // shows "hub" rather than the kind of a single pair.
  EXPECT_STREQ(st.path_kind, "hub");
  EXPECT_EQ(vorn_session_ice_state(host.s), VORN_ICE_COMPLETED);
}

// Agents the lobby connected are handed to the sessions, which then own them.
TEST_F(SessionIce, AdoptedAgentsFromTheLobby) {
  // Declared ahead of the nodes so that the boxes outlive them: the sessions destroy their adopted
  // agents, and each agent was given a pointer to its box. Boxes 0 and 1 collect what h1 and h2
  // emit, boxes 2 and 3 what a1 and a2 emit.
  icetest::SignalBox box[4];
  VornIceConfig offer = ice_config(1), answer = ice_config(0);
  // host side agents for slots 1 and 2, guest side agents g1 and g2
  VornIceAgent* h1 = vorn_ice_agent_create(&answer, icetest::SignalBox::emit, &box[0]);
  VornIceAgent* h2 = vorn_ice_agent_create(&answer, icetest::SignalBox::emit, &box[1]);
  VornIceAgent* a1 = vorn_ice_agent_create(&offer, icetest::SignalBox::emit, &box[2]);
  VornIceAgent* a2 = vorn_ice_agent_create(&offer, icetest::SignalBox::emit, &box[3]);
  for (VornIceAgent* a : {h1, h2, a1, a2}) ASSERT_EQ(vorn_ice_agent_start_gathering(a), 0);
  Node host, g1, g2;
  ASSERT_TRUE(host.create(3, 0, 2));
  ASSERT_TRUE(g1.create(3, 1, 2));
  ASSERT_TRUE(g2.create(3, 2, 2));
  // Still connecting: refused, nothing changes.
  VornSessionHubAgent early[2] = {{1, h1}, {2, h2}};
  // Adoption needs completed agents. A refusal must not take ownership, since the same four agents
  // are driven on by hand below and adopted later with the same array.
  EXPECT_EQ(vorn_session_start_ice_hub_adopt(host.s, early, 2), -1);
  EXPECT_EQ(vorn_session_adopt_ice_agent(g1.s, a1), -1);
  auto relay = [&](VornIceAgent* to, icetest::SignalBox& from) {
    while (!from.queue.empty()) {
      vorn_ice_agent_push_signal(to, &from.queue.front());
      from.queue.pop_front();
    }
  };
  for (int i = 0; i < 200; i++) {
    vorn_ice_fake_step();
    for (VornIceAgent* a : {h1, h2, a1, a2}) vorn_ice_agent_poll(a);
    // Each box is emptied into the opposite agent: box 0 holds h1's signals and goes to a1, box 2
    // holds a1's and goes to h1, and likewise for the second pair.
    relay(a1, box[0]), relay(a2, box[1]), relay(h1, box[2]), relay(h2, box[3]);
    bool done = true;
    for (VornIceAgent* a : {h1, h2, a1, a2}) done = done && vorn_ice_agent_state(a) == VORN_ICE_COMPLETED;
    if (done) break;
  }
  for (VornIceAgent* a : {h1, h2, a1, a2}) ASSERT_EQ(vorn_ice_agent_state(a), VORN_ICE_COMPLETED);
  // Bad lists, now with completed agents so that only the list can be the reason: one slot named
  // twice, the host's slot 0, a null agent, and further down a count of 0. The hub mask must still
  // be 0 afterwards, with no agent half adopted.
  VornSessionHubAgent twice[2] = {{1, h1}, {1, h2}};
  VornSessionHubAgent zero[2] = {{0, h1}, {2, h2}};
  VornSessionHubAgent none[1] = {{1, nullptr}};
  EXPECT_EQ(vorn_session_start_ice_hub_adopt(host.s, twice, 2), -1);
  EXPECT_EQ(vorn_session_start_ice_hub_adopt(host.s, zero, 2), -1);
  EXPECT_EQ(vorn_session_start_ice_hub_adopt(host.s, none, 1), -1);
  EXPECT_EQ(vorn_session_start_ice_hub_adopt(host.s, early, 0), -1);
  EXPECT_EQ(host.s->hub_mask, 0u);
  EXPECT_EQ(vorn_session_adopt_ice_agent(g1.s, nullptr), -1);
  ASSERT_EQ(vorn_session_start_ice_hub_adopt(host.s, early, 2), 0);
  ASSERT_EQ(vorn_session_adopt_ice_agent(g1.s, a1), 0);
  ASSERT_EQ(vorn_session_adopt_ice_agent(g2.s, a2), 0);
  EXPECT_EQ(host.s->hub_mask, 0x06u);
  // With no TURN server there is nothing to fall back to, so agents are frozen as soon as they are
  // adopted.
  EXPECT_EQ(vorn_ice_agent_is_frozen(h1), 1);
  EXPECT_EQ(vorn_ice_agent_is_frozen(a2), 1);
  // The world only steps the engine now; the agents are already connected, so no signals need to
  // be carried.
  ASSERT_TRUE(run_until({&host, &g1, &g2}, [&] { return all_reach({&host, &g1, &g2}, 200); }, 20000, 1,
                        [] { vorn_ice_fake_step(); }));
  for (uint32_t t = 0; t < 200; t++) ASSERT_EQ(host.hashes[t], g2.hashes[t]) << t;
  // The sessions destroy the adopted agents with themselves.
}

// An agent with a TURN server that stays stuck gathering or connecting is
// restarted in force-relay mode once the stall budget has passed.
TEST_F(SessionIce, RelayFallbackTimingAndSettings) {
  struct Case {
    const char* stall;    // VORN_ICE_RELAY_FALLBACK_MS or null
    const char* disable;  // VORN_ICE_NO_RELAY_FALLBACK or null
    uint64_t fires_at;    // ms after start; 0 = never within 30 s
  };
  // The stall budget is 5000 ms by default. 1000 and 70000 are outside the accepted range and
  // leave it there, while 20000 is taken as given. For the switch, "0" and the empty text do not
  // disable the fallback; only "1" among these does.
  const Case cases[] = {
      {nullptr, nullptr, 5000}, {"1000", nullptr, 5000}, {"70000", nullptr, 5000}, {"20000", nullptr, 20000},
      {nullptr, "0", 5000},     {nullptr, "", 5000},     {nullptr, "1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.stall ? c.stall : "-") << " / " << (c.disable ? c.disable : "-"));
    if (c.stall) setenv("VORN_ICE_RELAY_FALLBACK_MS", c.stall, 1);
    else unsetenv("VORN_ICE_RELAY_FALLBACK_MS");
    if (c.disable) setenv("VORN_ICE_NO_RELAY_FALLBACK", c.disable, 1);
    else unsetenv("VORN_ICE_NO_RELAY_FALLBACK");
    VornIceFakePlan plan;
    vorn_ice_fake_default_plan(&plan);
    // The agent never finishes connecting under this plan, so the stall budget alone decides when
    // the relay is tried.
    plan.outcome = VORN_FAKE_HANG;
    vorn_ice_fake_set_plan(&plan);
    Node guest;
    ASSERT_TRUE(guest.create(2, 1, 2));
    VornIceConfig cfg = ice_config(1);
    // The fallback needs a TURN server to go to, which the plain configuration lacks.
    cfg.turn_host = "127.0.0.1";
    cfg.turn_user = "u";
    cfg.turn_pass = "p";
    ASSERT_EQ(vorn_session_start_ice(guest.s, &cfg), 0);
    testing::internal::CaptureStderr();
    uint64_t fired = 0;
    // The clock moves after the check, so `fired` is the exact time since the start, and a budget
    // of 5000 is met on the step where ms is 5000. Zero doubles as "never", and the loop stops at
    // the first restart.
    for (uint64_t ms = 0; ms <= 30000 && !fired; ms += 250) {
      vorn_session_pump(guest.s);
      if (vorn_ice_agent_relay_fallback_done(guest.s->ice_agent)) fired = ms;
      vorn_os_test_clock_advance(250);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fired, c.fires_at);
    if (c.fires_at) {
      EXPECT_NE(err.find("vorn_ice: TURN fallback"), std::string::npos) << err;
      EXPECT_EQ(vorn_ice_agent_is_force_relay(guest.s->ice_agent), 1);
      EXPECT_EQ(vorn_session_state(guest.s), VORN_SESSION_CONNECTING);
    }
  }
}

// A connected path over which nothing ever arrives is abandoned for the relay
// after the dead budget, unless it already is the relay.
TEST_F(SessionIce, DeadDirectPathFallsBackButARelayedOneIsKept) {
  for (bool relayed : {false, true}) {
    SCOPED_TRACE(relayed ? "relayed pair" : "host pair");
    // Resetting on every pass makes the guest's agent number 0 again, which the relayed case needs
    // when it changes the selected pair.
    vorn_ice_fake_reset();
    Node guest;
    ASSERT_TRUE(guest.create(2, 1, 2));
    guest.keep_signals = true;
    VornIceConfig cfg = ice_config(1);
    cfg.turn_host = "127.0.0.1";
    cfg.turn_user = "u";
    cfg.turn_pass = "p";
    ASSERT_EQ(vorn_session_start_ice(guest.s, &cfg), 0);
    icetest::SignalBox box;
    VornIceConfig plain = ice_config(0);
    // A bare agent with no session behind it: it completes the connection but never sends a
    // datagram, which is exactly a path that is up and dead.
    VornIceAgent* peer = vorn_ice_agent_create(&plain, icetest::SignalBox::emit, &box);
    ASSERT_EQ(vorn_ice_agent_start_gathering(peer), 0);
    auto world = [&] {
      vorn_ice_fake_step();
      vorn_ice_agent_poll(peer);
      forward(guest, [&](const VornIceSignal& sig) { vorn_ice_agent_push_signal(peer, &sig); });
      while (!box.queue.empty()) {
        vorn_session_push_signal(guest.s, &box.queue.front());
        box.queue.pop_front();
      }
    };
    for (int i = 0; i < 100 && vorn_session_state(guest.s) != VORN_SESSION_TRANSPORT_UP; i++) {
      world();
      vorn_session_pump(guest.s);
    }
    ASSERT_EQ(vorn_session_state(guest.s), VORN_SESSION_TRANSPORT_UP);
    EXPECT_EQ(vorn_ice_agent_is_frozen(guest.s->ice_agent), 0);  // TURN: kept restartable until data flows
    // The connected pair is relabelled as relayed on both ends, so restarting in relay mode could
    // gain nothing and the session must leave it alone.
    if (relayed)
      vorn_ice_fake_set_selected(vorn_ice_fake_agent(0), "a=candidate:R 1 UDP 1 10.9.9.9 7000 typ relay",
                                 "a=candidate:R 1 UDP 1 10.9.9.8 7001 typ relay");
    testing::internal::CaptureStderr();
    uint64_t fired = 0;
    for (uint64_t ms = 0; ms <= 10000 && !fired; ms += 100) {
      vorn_os_test_clock_advance(100);
      vorn_session_pump(guest.s);  // the peer never answers: no datagram arrives
      // The clock is advanced before the pump here, so the elapsed time is ms + 100.
      if (vorn_ice_agent_relay_fallback_done(guest.s->ice_agent)) fired = ms + 100;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    if (relayed) {
      EXPECT_EQ(fired, 0u);
    } else {
      // The dead budget runs from the moment the path came up and is seen only in steps of 100 ms,
      // so the restart is accepted within a 200 ms window rather than at one exact value.
      EXPECT_GE(fired, 6000u);
      EXPECT_LE(fired, 6200u);
      // The scripted engine's remotes are private addresses, which names the line.
      EXPECT_NE(err.find("vorn_ice: TURN fallback with RFC1918-only remotes so far \xE2\x80\x94 restarting force_relay "
                         "so both sides can gather typ relay (early=2500ms stall=5000ms)\n"),
                std::string::npos)
          << err;
      EXPECT_EQ(vorn_session_state(guest.s), VORN_SESSION_CONNECTING);
    }
    // No session adopted the peer, so the test still owns it and must destroy it on each pass.
    vorn_ice_agent_destroy(peer);
  }
}

// The real engine on loopback, on the real clock.
TEST(SessionIceNice, PairOverLoopbackRunsLockstep) {
  // These two tests do not use the fixture, so they select the real clock and the real engine
  // themselves, whatever an earlier test left behind.
  vorn_os_test_clock_release();
  vorn_ice_backend_set_default(nullptr);
  Node host, guest;
  ASSERT_TRUE(host.create(2, 0, 2));
  ASSERT_TRUE(guest.create(2, 1, 2));
  host.keep_signals = guest.keep_signals = true;
  VornIceConfig offer = ice_config(1), answer = ice_config(0);
  ASSERT_EQ(vorn_session_start_ice(host.s, &offer), 0);
  ASSERT_EQ(vorn_session_start_ice(guest.s, &answer), 0);
  // Twenty seconds of real time bound the loop, so a pair that never connects fails the check
  // after it instead of hanging.
  const uint64_t end = vorn_os_monotonic_ms() + 20000;
  while (vorn_os_monotonic_ms() < end && !all_reach({&host, &guest}, 300)) {
    forward(host, [&](const VornIceSignal& s) { vorn_session_push_signal(guest.s, &s); });
    forward(guest, [&](const VornIceSignal& s) { vorn_session_push_signal(host.s, &s); });
    host.frame();
    guest.frame();
    // A millisecond of sleep per round gives the real engine and the loopback sockets time to work
    // and keeps the loop from spinning.
    plat_sleep_us(1000);
  }
  ASSERT_TRUE(all_reach({&host, &guest}, 300))
      << vorn_session_state(host.s) << " " << vorn_session_state(guest.s) << " " << host.hashes.size() << " "
      << guest.hashes.size();
  for (uint32_t t = 0; t < 300; t++) ASSERT_EQ(host.hashes[t], guest.hashes[t]) << t;
  VornSessionStats st;
  vorn_session_get_stats(host.s, &st);
  EXPECT_STREQ(st.path_kind, "host");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test; the
  // port after the colon differs from run to run.
  EXPECT_EQ(std::string(st.remote_address).rfind("127.0.0.1:", 0), 0u) << st.remote_address;
}

TEST(SessionIceNice, HostHubOfTwoGuestsOverLoopback) {
  vorn_os_test_clock_release();
  vorn_ice_backend_set_default(nullptr);
  Node host, g1, g2;
  ASSERT_TRUE(host.create(3, 0, 2));
  ASSERT_TRUE(g1.create(3, 1, 2));
  ASSERT_TRUE(g2.create(3, 2, 2));
  host.keep_signals = g1.keep_signals = g2.keep_signals = true;
  VornIceConfig answer = ice_config(0), offer = ice_config(1);
  // The same three-node arrangement as with the scripted engine, with the host answering through
  // one agent for each of slots 1 and 2.
  ASSERT_EQ(vorn_session_start_ice_hub(host.s, &answer, 0x06), 0);
  ASSERT_EQ(vorn_session_start_ice(g1.s, &offer), 0);
  ASSERT_EQ(vorn_session_start_ice(g2.s, &offer), 0);
  const uint64_t end = vorn_os_monotonic_ms() + 20000;
  while (vorn_os_monotonic_ms() < end && !all_reach({&host, &g1, &g2}, 200)) {
    // Signals are carried before the frames run, so whatever an agent emits during a frame is
    // delivered in the next round.
    forward(host, [&](const VornIceSignal& s) { vorn_session_push_signal(s.slot == 1 ? g1.s : g2.s, &s); });
    forward(g1, [&](const VornIceSignal& s) { vorn_session_push_signal_from(host.s, 1, &s); });
    forward(g2, [&](const VornIceSignal& s) { vorn_session_push_signal_from(host.s, 2, &s); });
    for (Node* n : {&host, &g1, &g2}) n->frame();
    plat_sleep_us(1000);
  }
  ASSERT_TRUE(all_reach({&host, &g1, &g2}, 200))
      << vorn_session_state(host.s) << " " << vorn_session_state(g1.s) << " " << vorn_session_state(g2.s);
  // Both guests are compared with the host, which also proves that they agree with each other.
  for (uint32_t t = 0; t < 200; t++) {
    ASSERT_EQ(host.hashes[t], g1.hashes[t]) << t;
    ASSERT_EQ(host.hashes[t], g2.hashes[t]) << t;
  }
  VornSessionStats st;
  vorn_session_get_stats(host.s, &st);
  EXPECT_STREQ(st.path_kind, "hub");
}

}  // namespace
