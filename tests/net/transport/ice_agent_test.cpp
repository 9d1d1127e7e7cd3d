// The ICE agent's own rules, on the scripted engine: text filters and counters, the
// gathering rule, force relay, restarts, the queues, and the signal holding area.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "net/transport/ice_agent.h"
#include "tests/net/transport/support/ice_backend_fake.h"
#include "tests/net/transport/ice_test_util.h"

namespace {

using icetest::make_signal;
using icetest::SignalBox;

// ---------------------------------------------------------------------------
// Text rules

TEST(IceText, RelayFilterKeepsOnlyRelayCandidateLines) {
  // Each row pairs an input with the exact text the filter must return. Surviving lines come back
  // ending in a single LF whatever ended them before, and a last line without a terminator gains
  // one: "v=0" becomes "v=0\n". Empty input stays empty rather than turning into one blank line.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a=ice-ufrag:x\na=ice-pwd:y\na=candidate:1 1 UDP 1 10.0.0.1 5000 typ host\n", "a=ice-ufrag:x\na=ice-pwd:y\n"},
      {"a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host\r\na=candidate:2 1 UDP 1 1.2.3.4 6000 typ srflx raddr 0 rport 0\r\n"
       "a=candidate:3 1 UDP 1 5.6.7.8 7000 typ relay raddr 0 rport 0\r\n",
       "a=candidate:3 1 UDP 1 5.6.7.8 7000 typ relay raddr 0 rport 0\n"},
      // Leading blanks and the bare "candidate:" form are candidate lines too.
      {"  \tcandidate:1 1 UDP 1 10.0.0.1 5000 typ host\nv=0", "v=0\n"},
      // CR alone ends a line; empty lines are kept.
      {"a\rb\n\nc", "a\nb\n\nc\n"},
      // Only lines beginning with a candidate prefix are filtered.
      {"x=candidate:1 typ host\n", "x=candidate:1 typ host\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char out[4096];
    // ASSERT, not EXPECT: out is uninitialised, so comparing it after a refusal would read
    // garbage.
    ASSERT_EQ(vorn_ice_sdp_filter_relay(c.in, out, sizeof out), 0) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

// The limit belongs to the filter, not to the buffer: out has 8,192 bytes, yet 4,094 bytes of
// output are refused. The added LF counts towards it, which is why 4,092 characters are the
// longest single unterminated line that passes.
TEST(IceText, RelayFilterFailsWhenOutputReaches4094Bytes) {
  std::string big(4092, 'x');  // 4,092 + LF = 4,093 bytes: fits
  char out[8192];
  EXPECT_EQ(vorn_ice_sdp_filter_relay(big.c_str(), out, sizeof out), 0);
  EXPECT_EQ(strlen(out), 4093u);
  big.push_back('x');  // 4,094 bytes of output: refused
  EXPECT_EQ(vorn_ice_sdp_filter_relay(big.c_str(), out, sizeof out), -1);
  // Three characters need five bytes here, counting the LF and the NUL, so a size of 3 must fail.
  EXPECT_EQ(vorn_ice_sdp_filter_relay("abc", out, 3), -1);  // and never past the caller's buffer
}

TEST(IceText, CandidateKindsAndPublicAddresses) {
  struct Case {
    const char* line;
    const char* kind;
    int is_public;
  } cases[] = {
      {"a=candidate:1 1 UDP 1 203.0.113.9 5000 typ relay raddr 10.0.0.1 rport 1", "relay", 1},
      {"candidate:1 1 UDP 1 8.8.8.8 5000 typ srflx raddr 10.0.0.1 rport 1", "srflx", 1},
      {"1 1 UDP 1 100.64.0.1 5000 typ prflx", "prflx", 1},  // no prefix; CGNAT counts as public
      {"a=candidate:1 1 UDP 1 10.0.0.2 5000 typ host", "host", 0},
      {"a=candidate:1 1 UDP 1 127.0.0.1 5000 typ host", "host", 0},
      {"a=candidate:1 1 UDP 1 169.254.3.4 5000 typ host", "host", 0},
      {"a=candidate:1 1 UDP 1 172.16.0.1 5000 typ host", "host", 0},
      {"a=candidate:1 1 UDP 1 172.31.255.1 5000 typ host", "host", 0},
      {"a=candidate:1 1 UDP 1 172.32.0.1 5000 typ host", "host", 1},
      {"a=candidate:1 1 UDP 1 192.168.1.1 5000 typ host", "host", 0},
      {"a=candidate:1 1 UDP 1 fe80::1 5000 typ host", "host", 0},
      {"a=candidate:1 1 UDP 1 peer.example 5000 typ host", "host", 0},
      {"a=candidate:1 1 UDP 1 1.2.3.256 5000 typ host", "host", 0},
      {"a=candidate:1 1 UDP 1 1.2.3 5000 typ host", "host", 0},
      {"a=candidate:1 1 UDP", "unknown", 0},
      {"", "unknown", 0},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(vorn_ice_candidate_kind(c.line), c.kind) << c.line;
    EXPECT_EQ(vorn_ice_candidate_is_public(c.line), c.is_public) << c.line;
  }
  // The kind lookup answers a null line as it does an unreadable one.
  EXPECT_STREQ(vorn_ice_candidate_kind(nullptr), "unknown");
}

// The position in the array is the numeric state, so this also pins the values 0 to 5 that other
// tests write as plain numbers. Numbers outside that range, on either side, get a fixed text.
TEST(IceText, StateNames) {
  const char* names[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(vorn_ice_state_name(i), names[i]);
  EXPECT_STREQ(vorn_ice_state_name(6), "unknown");
  EXPECT_STREQ(vorn_ice_state_name(-1), "unknown");
}

// ---------------------------------------------------------------------------
// Agent on the scripted engine

class IceAgentFake : public ::testing::Test {
 protected:
  // Tests check exact engine counts and names such as "fake0", so engine agents left over from an
  // earlier test would shift the numbering.
  void SetUp() override { vorn_ice_fake_reset(); }
  // The agents go while the fake's records still stand, since an agent may still hold an engine
  // agent in there. The reset afterwards keeps a failure plan set by one test from reaching the
  // next.
  void TearDown() override {
    for (VornIceAgent* a : agents_) vorn_ice_agent_destroy(a);
    vorn_ice_fake_reset();
  }
  // Creates an agent straight on the fake engine, without touching the default engine, and
  // registers it for TearDown. A failed creation gives null and is not registered, so tests may
  // check the result directly. What the agent emits lands in the box, which must outlive the calls
  // that emit.
  VornIceAgent* make(const VornIceConfig& c, SignalBox* box) {
    VornIceAgent* a = vorn_ice_agent_create_with_backend(vorn_ice_backend_fake(), &c, SignalBox::emit, box);
    if (a) agents_.push_back(a);
    return a;
  }
  // Zeroing matters: a test sets just the fields it cares about, and the default-port checks rely
  // on ports left at 0. The turn flag fills host, user and credential together, because an
  // incomplete set does not count as TURN.
  static VornIceConfig config(int gather_at_start, bool turn = false, int force_relay = 0) {
    VornIceConfig c;
    memset(&c, 0, sizeof c);
    c.gather_at_start = uint8_t(gather_at_start);
    c.force_relay = uint8_t(force_relay);
    if (turn) {
      c.turn_host = "turn.test";
      c.turn_user = "user";
      c.turn_pass = "pass";
    }
    return c;
  }
  // The count includes engine agents that have since been destroyed, so the last index is the
  // newest one. After a rebuild, a pointer fetched earlier belongs to the old engine agent and has
  // to be fetched again.
  static VornIceFake* last_fake() { return vorn_ice_fake_agent(vorn_ice_fake_count() - 1); }
  std::vector<VornIceAgent*> agents_;
};

TEST_F(IceAgentFake, NullAgentAndNullConfiguration) {
  // A missing configuration is refused even though the engine is usable.
  EXPECT_EQ(vorn_ice_agent_create_with_backend(vorn_ice_backend_fake(), nullptr, nullptr, nullptr), nullptr);
  char buf[8];
  size_t len = 0;
  // Calls with a result answer a null agent with a fixed value: -1 for actions, 0 for the state,
  // which is idle, and 0 for the private-only question.
  EXPECT_EQ(vorn_ice_agent_start_gathering(nullptr), -1);
  EXPECT_EQ(vorn_ice_agent_send(nullptr, "x", 1), -1);
  EXPECT_EQ(vorn_ice_agent_recv(nullptr, buf, sizeof buf, &len), -1);
  EXPECT_EQ(vorn_ice_agent_state(nullptr), 0);
  EXPECT_EQ(vorn_ice_agent_restart_force_relay(nullptr), -1);
  EXPECT_EQ(vorn_ice_agent_remote_only_private(nullptr), 0);
  // The buffer starts as "x" so that an empty string proves the call wrote to it. A null output
  // with size 0 means the caller does not want that part.
  char kind[8] = "x";
  vorn_ice_agent_selected_info(nullptr, kind, sizeof kind, nullptr, 0, nullptr, 0);
  EXPECT_STREQ(kind, "");
  // These have no result to compare; coming back without a crash is the whole check.
  vorn_ice_agent_poll(nullptr);
  vorn_ice_agent_push_signal(nullptr, nullptr);
  vorn_ice_agent_destroy(nullptr);
}

TEST_F(IceAgentFake, ConfigurationReachesEngine) {
  VornIceConfig c = config(1, true);
  c.stun_host = "stun.test";
  c.bind_address = "127.0.0.1";
  c.local_port = 4242;
  SignalBox box;
  ASSERT_NE(make(c, &box), nullptr);
  const VornIceBackendConfig* e = vorn_ice_fake_config(last_fake());
  EXPECT_STREQ(e->stun_host, "stun.test");
  // The configuration names no port for either server, so the agent fills in 3478, the standard
  // port of STUN and TURN.
  EXPECT_EQ(e->stun_port, 3478);
  EXPECT_STREQ(e->turn_host, "turn.test");
  EXPECT_EQ(e->turn_port, 3478);
  EXPECT_STREQ(e->turn_user, "user");
  EXPECT_STREQ(e->bind_address, "127.0.0.1");
  // A single local port is handed down as a range with equal ends, which leaves the engine no
  // other port to choose.
  EXPECT_EQ(e->local_port_begin, 4242);
  EXPECT_EQ(e->local_port_end, 4242);
  EXPECT_EQ(e->controlling, 1);
  EXPECT_EQ(box.descriptions, 0);  // creating never gathers

  // TURN needs both the user name and the credential; force relay drops STUN.
  VornIceConfig half = config(0, true, 1);
  // Taking the credential out of an otherwise full TURN setup must drop the host as well, so that
  // the engine is not given a server it cannot log in to.
  half.turn_pass = nullptr;
  half.stun_host = "stun.test";
  // The warning is printed while the agent is being created, so the capture has to open before
  // make and close after it.
  testing::internal::CaptureStderr();
  VornIceAgent* a = make(half, &box);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(vorn_ice_agent_has_turn(a));
  EXPECT_EQ(vorn_ice_fake_config(last_fake())->turn_host, nullptr);
  EXPECT_EQ(vorn_ice_fake_config(last_fake())->stun_host, nullptr);
  EXPECT_NE(log.find("vorn_ice: force_relay set but no TURN server in VornIceConfig"), std::string::npos) << log;

  // A plan applies to engine agents created after it is set. Here the engine refuses to start, and
  // the caller gets null instead of an agent without an engine.
  VornIceFakePlan plan;
  vorn_ice_fake_default_plan(&plan);
  plan.fail_create = 1;
  vorn_ice_fake_set_plan(&plan);
  EXPECT_EQ(make(config(1), &box), nullptr);
}

// start_gathering succeeds here with nothing to see: this side holds back until an offer arrives.
// Pushing the offer then applies it, gathers and emits the answer, all inside the push call. No
// poll is needed, which is why the box is checked right after it.
TEST_F(IceAgentFake, AnsweringAgentWaitsForOfferThenAnswersAtOnce) {
  SignalBox box;
  VornIceAgent* a = make(config(0), &box);
  ASSERT_EQ(vorn_ice_agent_start_gathering(a), 0);
  EXPECT_EQ(vorn_ice_fake_gather_calls(last_fake()), 0);
  EXPECT_EQ(box.descriptions, 0);
  VornIceSignal offer = make_signal(VORN_ICE_SIG_REMOTE_DESCRIPTION, "a=ice-ufrag:fake9\na=ice-pwd:p\n");
  vorn_ice_agent_push_signal(a, &offer);
  EXPECT_EQ(box.descriptions, 1);
  ASSERT_FALSE(box.queue.empty());
  EXPECT_EQ(box.queue.front().type, uint32_t(VORN_ICE_SIG_REMOTE_DESCRIPTION));  // turned around by the box
  EXPECT_EQ(box.queue.front().slot, 255);
  EXPECT_EQ(box.queue.front().flag, 0);
  // fake0 is this agent's own engine and fake9 the name in the offer, so this tells a real answer
  // from an echo of the offer.
  EXPECT_NE(box.last_description.find("a=ice-ufrag:fake0"), std::string::npos);
  EXPECT_EQ(vorn_ice_fake_gather_calls(last_fake()), 1);
}

TEST_F(IceAgentFake, OffererGathersAtStartOnce) {
  SignalBox box;
  VornIceAgent* a = make(config(1), &box);
  ASSERT_EQ(vorn_ice_agent_start_gathering(a), 0);
  // The repeat reports success but gathers nothing, so calling twice does not send a second offer.
  ASSERT_EQ(vorn_ice_agent_start_gathering(a), 0);
  EXPECT_EQ(box.descriptions, 1);
  EXPECT_EQ(vorn_ice_fake_gather_calls(last_fake()), 1);
  EXPECT_EQ(vorn_ice_agent_state(a), VORN_ICE_GATHERING);
  // The answer does not make the offerer gather again.
  VornIceSignal answer = make_signal(VORN_ICE_SIG_REMOTE_DESCRIPTION, "a=ice-ufrag:fake9\na=ice-pwd:p\n");
  vorn_ice_agent_push_signal(a, &answer);
  EXPECT_EQ(vorn_ice_fake_gather_calls(last_fake()), 1);
}

// The role can change after creation. start_gathering has been called with the flag at 0 and is
// waiting; a signal carrying 0 leaves it waiting, and one carrying 1 releases it inside the push.
TEST_F(IceAgentFake, SetGatherAtStartSignalStartsPendingGather) {
  SignalBox box;
  VornIceAgent* a = make(config(0), &box);
  ASSERT_EQ(vorn_ice_agent_start_gathering(a), 0);
  VornIceSignal zero = make_signal(VORN_ICE_SIG_SET_GATHER_AT_START, "", 0);
  vorn_ice_agent_push_signal(a, &zero);
  EXPECT_EQ(box.descriptions, 0);
  VornIceSignal one = make_signal(VORN_ICE_SIG_SET_GATHER_AT_START, "", 1);
  vorn_ice_agent_push_signal(a, &one);
  EXPECT_EQ(box.descriptions, 1);

  // Without a pending gather the flag only changes.
  SignalBox box2;
  VornIceAgent* b = make(config(0), &box2);
  // The order is reversed here: with no start request waiting, the same signal emits nothing, and
  // the later start_gathering gathers at once because the flag is already 1.
  vorn_ice_agent_push_signal(b, &one);
  EXPECT_EQ(box2.descriptions, 0);
  EXPECT_EQ(vorn_ice_agent_start_gathering(b), 0);  // now an offerer
  EXPECT_EQ(box2.descriptions, 1);
}

TEST_F(IceAgentFake, ForceRelayFiltersDescriptionsAndTrickle) {
  // The plan must be set before the agent is made. Two host candidates and one relay candidate
  // give the filter something to remove and something to keep.
  VornIceFakePlan plan;
  vorn_ice_fake_default_plan(&plan);
  plan.host_candidates = 2;
  plan.relay_candidates = 1;
  vorn_ice_fake_set_plan(&plan);
  SignalBox box;
  testing::internal::CaptureStderr();
  VornIceAgent* a = make(config(0, true, 1), &box);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("vorn_ice: force_relay — strip non-relay from SDP/trickle"), std::string::npos) << log;
  VornIceFake* f = last_fake();
  // The engine is told to stay on relays too, but the agent does not lean on that and filters the
  // text in both directions itself.
  EXPECT_EQ(vorn_ice_fake_config(f)->relay_only, 1);

  // Incoming description with only host and srflx candidates: applied with none.
  VornIceSignal offer = make_signal(VORN_ICE_SIG_REMOTE_DESCRIPTION,
                                    "a=ice-ufrag:fake9\na=ice-pwd:p\n"
                                    "a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host\n"
                                    "a=candidate:2 1 UDP 1 8.8.8.8 5000 typ srflx raddr 0.0.0.0 rport 0\n");
  // start_gathering was not called first: on the answering side the offer alone is enough to
  // gather and answer, so this one push exercises both the incoming and the outgoing filter.
  vorn_ice_agent_push_signal(a, &offer);
  EXPECT_STREQ(vorn_ice_fake_remote_description(f), "a=ice-ufrag:fake9\na=ice-pwd:p\n");
  // Our own description lost its host lines.
  EXPECT_EQ(box.last_description.find("typ host"), std::string::npos) << box.last_description;
  // Without this check an empty description would satisfy the one before it.
  EXPECT_NE(box.last_description.find("a=ice-ufrag:fake"), std::string::npos);

  // Trickled srflx is ignored (and not counted); relay passes.
  VornIceSignal srflx =
      make_signal(VORN_ICE_SIG_REMOTE_CANDIDATE, "a=candidate:2 1 UDP 1 8.8.8.8 5000 typ srflx raddr 0.0.0.0 rport 0");
  vorn_ice_agent_push_signal(a, &srflx);
  EXPECT_EQ(vorn_ice_fake_remote_candidate_count(f), 0);
  EXPECT_EQ(vorn_ice_agent_remote_candidate_count(a), 0);
  VornIceSignal relay =
      make_signal(VORN_ICE_SIG_REMOTE_CANDIDATE, "a=candidate:3 1 UDP 1 5.6.7.8 7000 typ relay raddr 0.0.0.0 rport 0");
  vorn_ice_agent_push_signal(a, &relay);
  EXPECT_EQ(vorn_ice_fake_remote_candidate_count(f), 1);

  // Local trickle: the two host candidates are held back, the relay one leaves.
  box.queue.clear();
  box.candidates = 0;
  // The step lets the engine produce its three candidates and the end of gathering, which wait in
  // the agent until poll hands them on. One relay candidate and the end marker make up the two
  // signals expected below.
  vorn_ice_fake_step();
  vorn_ice_agent_poll(a);
  EXPECT_EQ(box.candidates, 1);
  EXPECT_EQ(box.gathering_done, 1);
  ASSERT_EQ(box.queue.size(), 2u);
  EXPECT_NE(strstr(box.queue.front().text, " typ relay"), nullptr);
  EXPECT_EQ(box.queue.back().type, uint32_t(VORN_ICE_SIG_GATHERING_DONE));
  EXPECT_STREQ(box.queue.back().text, "");

  // A description with a relay line after host lines keeps only the relay line.
  SignalBox box2;
  VornIceAgent* b = make(config(1, true, 1), &box2);
  VornIceSignal mixed = make_signal(VORN_ICE_SIG_REMOTE_DESCRIPTION,
                                    "a=ice-ufrag:fake9\na=ice-pwd:p\n"
                                    "a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host\n"
                                    "a=candidate:3 1 UDP 1 5.6.7.8 7000 typ relay raddr 0.0.0.0 rport 0\n");
  // This agent has the offering role and has not gathered yet, which does not stop it from
  // filtering and applying a remote description.
  vorn_ice_agent_push_signal(b, &mixed);
  VornIceFake* fb = last_fake();
  EXPECT_STREQ(vorn_ice_fake_remote_description(fb),
               "a=ice-ufrag:fake9\na=ice-pwd:p\na=candidate:3 1 UDP 1 5.6.7.8 7000 typ relay raddr 0.0.0.0 rport 0\n");
}

TEST_F(IceAgentFake, RemoteCandidatesAreCountedForPrivateOnlyTest) {
  SignalBox box;
  VornIceAgent* a = make(config(1), &box);
  vorn_ice_agent_start_gathering(a);
  EXPECT_EQ(vorn_ice_agent_remote_only_private(a), 0);  // nothing received yet
  VornIceSignal v6 = make_signal(VORN_ICE_SIG_REMOTE_CANDIDATE, "a=candidate:1 1 UDP 1 2001:db8::1 5000 typ host");
  vorn_ice_agent_push_signal(a, &v6);
  // An IPv6 address is counted as received but not as public, so it does not stand in the way of a
  // private-only result.
  EXPECT_EQ(vorn_ice_agent_remote_candidate_count(a), 1);
  EXPECT_EQ(vorn_ice_agent_public_remote_candidate_count(a), 0);
  VornIceSignal priv = make_signal(VORN_ICE_SIG_REMOTE_CANDIDATE, "a=candidate:2 1 UDP 1 10.0.0.2 5000 typ host");
  vorn_ice_agent_push_signal(a, &priv);
  EXPECT_EQ(vorn_ice_agent_remote_only_private(a), 1);
  VornIceSignal cgnat = make_signal(VORN_ICE_SIG_REMOTE_CANDIDATE, "candidate:3 1 UDP 1 100.64.0.1 5000 typ srflx");
  vorn_ice_agent_push_signal(a, &cgnat);
  EXPECT_EQ(vorn_ice_agent_remote_only_private(a), 0);
  EXPECT_EQ(vorn_ice_agent_remote_candidate_count(a), 3);
  EXPECT_EQ(vorn_ice_fake_remote_candidate_count(last_fake()), 3);
  // An empty text is dropped before the counting, so the total stays at 3.
  VornIceSignal empty = make_signal(VORN_ICE_SIG_REMOTE_CANDIDATE, "");
  vorn_ice_agent_push_signal(a, &empty);
  EXPECT_EQ(vorn_ice_agent_remote_candidate_count(a), 3);
}

// Freezing stops descriptions and candidates before they get to the engine, while the
// end-of-gathering signal still goes through. A new signal type therefore needs a decision on
// which side of the freeze it falls.
TEST_F(IceAgentFake, FrozenAgentIgnoresDescriptionsAndCandidates) {
  SignalBox box;
  VornIceAgent* a = make(config(0), &box);
  vorn_ice_agent_freeze(a);
  EXPECT_TRUE(vorn_ice_agent_is_frozen(a));
  VornIceSignal offer = make_signal(VORN_ICE_SIG_REMOTE_DESCRIPTION, "a=ice-ufrag:fake9\na=ice-pwd:p\n");
  vorn_ice_agent_push_signal(a, &offer);
  VornIceSignal cand = make_signal(VORN_ICE_SIG_REMOTE_CANDIDATE, "a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host");
  vorn_ice_agent_push_signal(a, &cand);
  EXPECT_EQ(vorn_ice_fake_remote_description_calls(last_fake()), 0);
  EXPECT_EQ(vorn_ice_fake_remote_candidate_count(last_fake()), 0);
  VornIceSignal done = make_signal(VORN_ICE_SIG_GATHERING_DONE, "");
  vorn_ice_agent_push_signal(a, &done);
  EXPECT_EQ(vorn_ice_fake_remote_gathering_done(last_fake()), 1);
}

// The text field can arrive full, without a terminator, so the agent has to bound its read by the
// field size. Here 2,047 characters reach the engine, which leaves a byte for the NUL; an
// unbounded read would run on into whatever follows the struct.
TEST_F(IceAgentFake, UnterminatedSignalTextIsReadWithinItsField) {
  SignalBox box;
  VornIceAgent* a = make(config(1), &box);
  vorn_ice_agent_start_gathering(a);
  VornIceSignal s;
  s.type = VORN_ICE_SIG_REMOTE_CANDIDATE;
  s.flag = 0;
  s.slot = 0;
  memset(s.text, 'A', sizeof s.text);  // no NUL anywhere
  vorn_ice_agent_push_signal(a, &s);
  ASSERT_EQ(vorn_ice_fake_remote_candidate_count(last_fake()), 1);
  EXPECT_EQ(strlen(vorn_ice_fake_remote_candidate(last_fake(), 0)), 2047u);
}

// A remote description that differs from the one already applied means the peer has restarted. The
// agent then gives up its engine, makes a new one, applies the description to it and answers, all
// inside one push. Because TURN is configured, the new engine starts in relay-only mode.
TEST_F(IceAgentFake, SecondRemoteDescriptionRebuildsWithForceRelayUnderTurn) {
  SignalBox box;
  VornIceAgent* a = make(config(0, true), &box);
  vorn_ice_agent_start_gathering(a);
  VornIceSignal first = make_signal(VORN_ICE_SIG_REMOTE_DESCRIPTION,
                                    "a=ice-ufrag:fake9\na=ice-pwd:p\na=candidate:1 1 UDP 1 10.0.0.1 5000 typ host\n");
  vorn_ice_agent_push_signal(a, &first);
  EXPECT_EQ(box.descriptions, 1);
  EXPECT_EQ(vorn_ice_fake_count(), 1);
  VornIceSignal cand = make_signal(VORN_ICE_SIG_REMOTE_CANDIDATE, "a=candidate:2 1 UDP 1 10.0.0.2 5000 typ host");
  vorn_ice_agent_push_signal(a, &cand);
  EXPECT_EQ(vorn_ice_agent_remote_candidate_count(a), 1);

  testing::internal::CaptureStderr();
  VornIceSignal second = make_signal(VORN_ICE_SIG_REMOTE_DESCRIPTION,
                                     "a=ice-ufrag:fake9\na=ice-pwd:q\na=candidate:1 1 UDP 1 10.0.0.1 5000 typ host\n"
                                     "a=candidate:4 1 UDP 1 5.6.7.8 7000 typ relay raddr 0.0.0.0 rport 0\n");
  vorn_ice_agent_push_signal(a, &second);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("vorn_ice: peer ICE restart — adopting force_relay"), std::string::npos) << log;
  EXPECT_TRUE(vorn_ice_agent_is_force_relay(a));
  // Following the peer's restart uses up this agent's own fallback, which is why the restart call
  // at the end is refused.
  EXPECT_TRUE(vorn_ice_agent_relay_fallback_done(a));
  EXPECT_EQ(vorn_ice_agent_remote_candidate_count(a), 0);  // the reset cleared the counters
  // The count covers engine agents ever created in this test, so it rises to 2 although entry 0 is
  // now null.
  ASSERT_EQ(vorn_ice_fake_count(), 2);
  EXPECT_EQ(vorn_ice_fake_agent(0), nullptr);  // the old engine agent is gone
  VornIceFake* fresh = vorn_ice_fake_agent(1);
  EXPECT_EQ(vorn_ice_fake_config(fresh)->relay_only, 1);
  // Relay mode has to be on before the description is applied: its host line is gone and its relay
  // line is kept.
  EXPECT_STREQ(vorn_ice_fake_remote_description(fresh),
               "a=ice-ufrag:fake9\na=ice-pwd:q\na=candidate:4 1 UDP 1 5.6.7.8 7000 typ relay raddr 0.0.0.0 rport 0\n");
  EXPECT_EQ(box.descriptions, 2);  // the answerer answers the new offer
  EXPECT_EQ(vorn_ice_agent_restart_force_relay(a), -1);
}

// An equal text is dropped without a rebuild, an engine call or an answer, while one that differs
// in the password alone (p, then p2) counts as a restart. With no TURN server the rebuilt engine
// keeps its normal mode, as relay-only would leave it nothing to connect through.
TEST_F(IceAgentFake, SecondRemoteDescriptionWithoutTurnRebuildsWithoutRelay) {
  SignalBox box;
  VornIceAgent* a = make(config(0), &box);
  VornIceSignal d = make_signal(VORN_ICE_SIG_REMOTE_DESCRIPTION, "a=ice-ufrag:fake9\na=ice-pwd:p\n");
  vorn_ice_agent_push_signal(a, &d);
  // The same description again is a relayed duplicate, not a restart.
  vorn_ice_agent_push_signal(a, &d);
  EXPECT_EQ(vorn_ice_fake_count(), 1);
  EXPECT_EQ(vorn_ice_fake_remote_description_calls(last_fake()), 1);
  EXPECT_EQ(box.descriptions, 1);
  snprintf(d.text, sizeof d.text, "a=ice-ufrag:fake9\na=ice-pwd:p2\n");
  testing::internal::CaptureStderr();
  vorn_ice_agent_push_signal(a, &d);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("adopting force_relay"), std::string::npos);
  EXPECT_FALSE(vorn_ice_agent_is_force_relay(a));
  EXPECT_EQ(vorn_ice_fake_count(), 2);
  EXPECT_EQ(box.descriptions, 2);
}

// The agent object stays valid after a rebuild whose engine cannot be created, and its calls then
// answer as they do for a null agent. The plan changes between the two descriptions so that the
// first engine starts normally and the second does not.
TEST_F(IceAgentFake, FailedRebuildLeavesAgentInert) {
  SignalBox box;
  VornIceAgent* a = make(config(0), &box);
  VornIceSignal d = make_signal(VORN_ICE_SIG_REMOTE_DESCRIPTION, "a=ice-ufrag:fake9\na=ice-pwd:p\n");
  vorn_ice_agent_push_signal(a, &d);
  VornIceFakePlan plan;
  vorn_ice_fake_default_plan(&plan);
  plan.fail_create = 1;
  vorn_ice_fake_set_plan(&plan);
  snprintf(d.text, sizeof d.text, "a=ice-ufrag:fake9\na=ice-pwd:new\n");
  vorn_ice_agent_push_signal(a, &d);  // peer restart; the rebuild fails
  EXPECT_EQ(vorn_ice_agent_state(a), 0);
  EXPECT_EQ(vorn_ice_agent_send(a, "x", 1), -1);
  EXPECT_EQ(vorn_ice_agent_start_gathering(a), -1);
  char kind[16] = "x";
  // An engine without a usable pair gives "unknown"; the empty text here marks an agent with no
  // engine at all.
  vorn_ice_agent_selected_info(a, kind, sizeof kind, nullptr, 0, nullptr, 0);
  EXPECT_STREQ(kind, "");
}

TEST_F(IceAgentFake, TurnRestartWorksOnceAndClearsFrozen) {
  SignalBox box;
  VornIceAgent* plain = make(config(1), &box);
  EXPECT_EQ(vorn_ice_agent_restart_force_relay(plain), -1);  // no TURN

  SignalBox ob;
  VornIceAgent* offerer = make(config(1, true), &ob);
  vorn_ice_agent_start_gathering(offerer);
  // A frozen agent ignores remote descriptions, so the restart has to lift the freeze, or the
  // peer's answer to the new offer would be dropped.
  vorn_ice_agent_freeze(offerer);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vorn_ice_agent_restart_force_relay(offerer), 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("vorn_ice: auto TURN fallback — restarting ICE with force_relay"), std::string::npos) << log;
  EXPECT_FALSE(vorn_ice_agent_is_frozen(offerer));
  EXPECT_TRUE(vorn_ice_agent_is_force_relay(offerer));
  EXPECT_EQ(ob.descriptions, 2);  // gathers again at once
  EXPECT_EQ(vorn_ice_fake_config(last_fake())->stun_host, nullptr);
  // TURN is still configured; the refusal comes from the first restart, which spent the one
  // fallback an agent has.
  EXPECT_EQ(vorn_ice_agent_restart_force_relay(offerer), -1);

  // The answering side waits for the peer's new offer.
  SignalBox ab;
  VornIceAgent* answerer = make(config(0, true), &ab);
  VornIceSignal d = make_signal(VORN_ICE_SIG_REMOTE_DESCRIPTION, "a=ice-ufrag:fake9\na=ice-pwd:p\n");
  vorn_ice_agent_push_signal(answerer, &d);
  EXPECT_EQ(ab.descriptions, 1);
  // The restart succeeds but emits nothing on this side: the count of 1 is the answer from before
  // it.
  EXPECT_EQ(vorn_ice_agent_restart_force_relay(answerer), 0);
  EXPECT_EQ(ab.descriptions, 1);
  // This is the same text as before the restart. It would be dropped as a duplicate if the agent
  // still remembered it, so a restart must also forget the last remote description.
  vorn_ice_agent_push_signal(answerer, &d);  // first description of the new engine: no peer restart
  EXPECT_EQ(ab.descriptions, 2);

  // Marking the fallback done forbids the automatic restart.
  SignalBox mb;
  VornIceAgent* marked = make(config(1, true), &mb);
  // Marking spends the fallback without a restart having run, even though TURN is configured.
  vorn_ice_agent_mark_relay_fallback_done(marked);
  EXPECT_EQ(vorn_ice_agent_restart_force_relay(marked), -1);
}

// The queue holds 256 datagrams. Delivering m0 to m299 pushes out the 44 oldest, m0 to m43, so the
// reader starts at m44.
TEST_F(IceAgentFake, ReceiveQueueDropsOldestAndCountsDrops) {
  SignalBox box;
  VornIceAgent* a = make(config(1), &box);
  VornIceFake* f = last_fake();
  for (int i = 0; i < 300; ++i) {
    char msg[16];
    int n = snprintf(msg, sizeof msg, "m%d", i);
    vorn_ice_fake_deliver(f, msg, size_t(n));
  }
  vorn_ice_fake_deliver(f, "", 0);                  // empty: ignored
  std::string big(2049, 'z');
  vorn_ice_fake_deliver(f, big.data(), big.size());  // too long: ignored
  // Still 44 after the two ignored deliveries: they neither push out queued datagrams nor count as
  // drops. The longer one, at 2,049 bytes, is one over the largest size taken.
  EXPECT_EQ(vorn_ice_agent_recv_drops(a), 44);
  char buf[16];
  size_t len = 0;
  uint64_t at = 0;
  ASSERT_EQ(vorn_ice_agent_recv_at(a, buf, sizeof buf, &len, &at), 0);
  EXPECT_EQ(std::string(buf, len), "m44");
  EXPECT_GT(at, 0u);
  // Starts at 1 because m44 has already been read.
  int count = 1;
  while (vorn_ice_agent_recv(a, buf, sizeof buf, &len) == 0) ++count;
  EXPECT_EQ(count, 256);
  // The loop ends on a failed read and buf and len are checked after it, so reading an empty queue
  // must leave the caller's buffer and length alone.
  EXPECT_EQ(std::string(buf, len), "m299");
  EXPECT_EQ(vorn_ice_agent_recv(a, buf, sizeof buf, &len), -1);

  // A datagram longer than the caller's buffer is cut.
  std::string full(2048, 'q');
  vorn_ice_fake_deliver(f, full.data(), full.size());
  ASSERT_EQ(vorn_ice_agent_recv(a, buf, 5, &len), 0);
  // len reports the 5 bytes copied, not the 2,048 that arrived, so the caller cannot learn from it
  // that something was cut.
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(vorn_ice_agent_recv(a, nullptr, 5, &len), -1);
}

// Of candidates 0 to 39 the queue keeps the last 32, numbers 8 to 39. One poll empties it and
// emits the end of gathering after them, so the peer is not told that gathering is over while
// candidates still wait.
TEST_F(IceAgentFake, CandidateQueueKeepsNewest32AndCutsLongLines) {
  SignalBox box;
  VornIceAgent* a = make(config(1), &box);
  VornIceFake* f = last_fake();
  for (int i = 0; i < 40; ++i) {
    char line[64];
    snprintf(line, sizeof line, "a=candidate:%d 1 UDP 1 10.0.0.1 %d typ host", i, 5000 + i);
    vorn_ice_fake_emit_candidate(f, line);
  }
  // The empty line must not take a place in the full queue, or it would push out candidate 8,
  // which is expected first.
  vorn_ice_fake_emit_candidate(f, "");
  vorn_ice_fake_emit_gathering_done(f);
  vorn_ice_agent_poll(a);
  ASSERT_EQ(box.candidates, 32);
  EXPECT_NE(strstr(box.queue.front().text, "a=candidate:8 "), nullptr);
  EXPECT_EQ(box.queue.back().type, uint32_t(VORN_ICE_SIG_GATHERING_DONE));
  // A second poll repeats nothing, the end marker included.
  vorn_ice_agent_poll(a);
  EXPECT_EQ(box.candidates, 32);
  EXPECT_EQ(box.gathering_done, 1);

  // The line has 445 characters, 45 of candidate text and 400 of filler, and comes out with 279.
  // It also shows that a candidate arriving after the end of gathering is still delivered.
  std::string longline = "a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host " + std::string(400, 'x');
  vorn_ice_fake_emit_candidate(f, longline.c_str());
  box.queue.clear();
  vorn_ice_agent_poll(a);
  ASSERT_EQ(box.queue.size(), 1u);
  EXPECT_EQ(strlen(box.queue.front().text), 279u);

  // Without an emit callback nothing is delivered and nothing piles up.
  vorn_ice_agent_set_emit(a, nullptr, nullptr);
  vorn_ice_fake_emit_candidate(f, "a=candidate:9 1 UDP 1 10.0.0.1 5000 typ host");
  // Poll has to empty the queue even with nobody listening. Otherwise the next poll, with the box
  // attached again, would deliver this stale candidate.
  vorn_ice_agent_poll(a);
  vorn_ice_agent_set_emit(a, SignalBox::emit, &box);
  box.queue.clear();
  vorn_ice_agent_poll(a);
  EXPECT_TRUE(box.queue.empty());
}

TEST_F(IceAgentFake, StatesSendAndSelectedPairKinds) {
  SignalBox box;
  VornIceAgent* a = make(config(1, true, 1), &box);
  VornIceFake* f = last_fake();
  // The test sets state numbers directly in the engine. 2 is connecting, in which sending is
  // refused.
  vorn_ice_fake_set_state(f, 2);
  EXPECT_EQ(vorn_ice_agent_send(a, "x", 1), -1);  // not yet connected
  vorn_ice_fake_set_state(f, 9);
  EXPECT_EQ(vorn_ice_agent_state(a), 0);  // unknown engine state
  // One kind is derived from both ends: a relay on the remote side makes it a relay pair although
  // the local end is host, and srflx outranks host in the same way. When one line is unreadable
  // the other decides, and two empty lines give "unknown".
  struct Case {
    const char* local;
    const char* remote;
    const char* kind;
  } cases[] = {
      {"a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host", "a=candidate:1 1 UDP 1 5.6.7.8 7000 typ relay", "relay"},
      {"a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host", "a=candidate:1 1 UDP 1 8.8.8.8 7000 typ srflx", "srflx"},
      {"a=candidate:1 1 UDP 1 10.0.0.1 5000 typ prflx", "garbage", "prflx"},
      {"", "", "unknown"},
  };
  for (const auto& c : cases) {
    vorn_ice_fake_set_selected(f, c.local, c.remote);
    char kind[16], l[64], r[64];
    vorn_ice_agent_selected_info(a, kind, sizeof kind, l, sizeof l, r, sizeof r);
    EXPECT_STREQ(kind, c.kind) << c.local << " / " << c.remote;
  }
  char tiny[3];
  // A size of 3 leaves room for two characters and the NUL, so "host" becomes "ho". This host pair
  // also stays selected for the log checks below, which quote both of its lines.
  vorn_ice_fake_set_selected(f, "a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host", "a=candidate:1 1 UDP 1 10.0.0.2 9 typ host");
  vorn_ice_agent_selected_info(a, tiny, sizeof tiny, nullptr, 0, nullptr, 0);
  EXPECT_STREQ(tiny, "ho");

  testing::internal::CaptureStderr();
  // Both 3 and 4 are connected states, and the pair is logged on reaching the first. It has to be
  // selected before that, because the log text is built from it.
  vorn_ice_fake_set_state(f, 3);
  vorn_ice_fake_set_state(f, 4);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("vorn_ice: selected candidates\n  local:  a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host\n"
                     "  remote: a=candidate:1 1 UDP 1 10.0.0.2 9 typ host\n"),
            std::string::npos)
      << log;
  // The agent is in relay-only mode, so a host pair earns a warning. It does not block traffic, as
  // the send below shows.
  EXPECT_NE(log.find("vorn_ice: force_relay but pair is local=host remote=host"), std::string::npos) << log;
  EXPECT_NE(log.find("vorn_ice: selected addresses local=10.0.0.1:5000 remote=10.0.0.2:9"), std::string::npos) << log;
  // The first and the last occurrence being at the same place means there is just one.
  EXPECT_EQ(log.find("selected candidates"), log.rfind("selected candidates"));  // logged once
  EXPECT_EQ(vorn_ice_agent_send(a, "hello", 5), 5);
  EXPECT_EQ(vorn_ice_fake_sent_count(f), 1);
  // One byte over the 2,048 that the receiving side accepts; the datagram is refused whole, not
  // cut.
  std::string toolong(2049, 'x');
  EXPECT_EQ(vorn_ice_agent_send(a, toolong.data(), toolong.size()), -1);

  testing::internal::CaptureStderr();
  // Leaving the connected states closes sending again.
  vorn_ice_fake_set_state(f, 5);
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("vorn_ice: state=FAILED (check STUN/TURN / NAT path)"), std::string::npos);
  EXPECT_EQ(vorn_ice_agent_send(a, "x", 1), -1);
}

// ---------------------------------------------------------------------------
// Holding area

struct HoldFixture : ::testing::Test {
  // A plain struct held by the fixture. All zeros is its valid empty state, so the first push
  // needs no other preparation.
  VornSigHold hold;
  void SetUp() override { memset(&hold, 0, sizeof hold); }
  // This also runs after a test that has cleared the area itself, so clearing an empty one must
  // work.
  void TearDown() override { vorn_sig_hold_clear(&hold); }
};

// Two limits apply separately: 8 peer ids, and 24 signals for one id. Both refusals return -1 and
// raise the same overflow counter, to 1 for the ninth peer and to 2 for the twenty-fifth signal.
TEST_F(HoldFixture, RefusesNinthPeerAndTwentyFifthSignal) {
  VornIceSignal s = make_signal(VORN_ICE_SIG_REMOTE_CANDIDATE, "cand");
  for (int p = 0; p < 8; ++p) {
    std::string id = "peer" + std::to_string(p);
    EXPECT_EQ(vorn_sig_hold_push(&hold, id.c_str(), p, &s, 1000), 0);
  }
  EXPECT_EQ(vorn_sig_hold_push(&hold, "peer8", 8, &s, 1000), -1);
  EXPECT_EQ(hold.overflow, 1u);
  // Starts at 1 because the first loop already stored one signal for peer0; 23 more fill it.
  for (int i = 1; i < 24; ++i) {
    s.flag = uint8_t(i);
    EXPECT_EQ(vorn_sig_hold_push(&hold, "peer0", 100 + i, &s, 2000), 0);
  }
  EXPECT_EQ(vorn_sig_hold_push(&hold, "peer0", 999, &s, 2000), -1);
  EXPECT_EQ(hold.overflow, 2u);
  EXPECT_EQ(vorn_sig_hold_count(&hold, "peer0"), 24);
  // Records keep the order in which they were pushed. Index 23 is the last one stored, with i at
  // 23, so its value is 100 + 23 = 123.
  const VornSigHeld* r = vorn_sig_hold_get(&hold, "peer0", 23);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->value, 123);
  EXPECT_EQ(r->signal.flag, 23);
  EXPECT_STREQ(r->signal.text, "cand");
  // Pins the byte offset of value, so a change in the size or padding of the signal before it
  // shows up here.
  EXPECT_EQ(reinterpret_cast<const char*>(&r->value) - reinterpret_cast<const char*>(r), 2056);
  EXPECT_EQ(vorn_sig_hold_get(&hold, "peer0", 24), nullptr);
  EXPECT_EQ(vorn_sig_hold_get(&hold, "peer0", -1), nullptr);
  EXPECT_EQ(vorn_sig_hold_get(&hold, "nobody", 0), nullptr);
  EXPECT_EQ(vorn_sig_hold_count(&hold, "nobody"), 0);

  // Dropping one frees its bucket for a new id; bad arguments are refused.
  vorn_sig_hold_drop(&hold, "peer3");
  EXPECT_EQ(vorn_sig_hold_count(&hold, "peer3"), 0);
  // The id refused earlier fits now because peer3 gave up its place among the eight.
  EXPECT_EQ(vorn_sig_hold_push(&hold, "peer8", 8, &s, 3000), 0);
  EXPECT_EQ(vorn_sig_hold_push(&hold, "", 0, &s, 3000), -1);
  EXPECT_EQ(vorn_sig_hold_push(&hold, nullptr, 0, &s, 3000), -1);
  EXPECT_EQ(vorn_sig_hold_push(&hold, "x", 0, nullptr, 3000), -1);
  vorn_sig_hold_clear(&hold);
  EXPECT_EQ(vorn_sig_hold_count(&hold, "peer0"), 0);
  // Still 2 also means that the three calls with bad arguments were not counted; the counter
  // stands for lack of room.
  EXPECT_EQ(hold.overflow, 2u);  // clearing keeps the count
}

// A peer's records age together from the first one and go when that age exceeds 30,000. At now,
// "old" has reached 30,001 and is dropped, while "edge" is at exactly 30,000 and stays.
TEST_F(HoldFixture, ExpiresByAgeOfFirstRecord) {
  VornIceSignal s = make_signal(VORN_ICE_SIG_REMOTE_DESCRIPTION, "offer");
  const uint64_t now = 100000;
  ASSERT_EQ(vorn_sig_hold_push(&hold, "old", 0, &s, now - 30001), 0);
  ASSERT_EQ(vorn_sig_hold_push(&hold, "edge", 0, &s, now - 30000), 0);
  ASSERT_EQ(vorn_sig_hold_push(&hold, "edge", 0, &s, now), 0);  // a later record does not renew
  // A time ahead of now needs care: in unsigned arithmetic now - (now + 5) wraps to a huge age,
  // and the record would be dropped at once.
  ASSERT_EQ(vorn_sig_hold_push(&hold, "future", 0, &s, now + 5), 0);
  vorn_sig_hold_expire(&hold, now, 30000);
  EXPECT_EQ(vorn_sig_hold_count(&hold, "old"), 0);
  EXPECT_EQ(vorn_sig_hold_count(&hold, "edge"), 2);
  EXPECT_EQ(vorn_sig_hold_count(&hold, "future"), 1);
  // One unit later "edge" is at 30,001, and its second record goes with it although that one has
  // an age of 1.
  vorn_sig_hold_expire(&hold, now + 1, 30000);
  EXPECT_EQ(vorn_sig_hold_count(&hold, "edge"), 0);
}

// Storing and looking up must shorten an id in the same way. If they differed, the 100-character
// id would not find its own records and the count would not be 2.
TEST_F(HoldFixture, LongPeerIdsAreCutConsistently) {
  std::string id(100, 'p');
  VornIceSignal s = make_signal(VORN_ICE_SIG_REMOTE_CANDIDATE, "c");
  ASSERT_EQ(vorn_sig_hold_push(&hold, id.c_str(), 1, &s, 0), 0);
  ASSERT_EQ(vorn_sig_hold_push(&hold, id.c_str(), 2, &s, 0), 0);
  EXPECT_EQ(vorn_sig_hold_count(&hold, id.c_str()), 2);
  EXPECT_EQ(strlen(hold.buckets[0].peer_id), 63u);
}

}  // namespace
