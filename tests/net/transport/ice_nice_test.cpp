// The ICE agent over libnice on loopback: direct host pairs, relayed pairs through a
// TURN server the test starts itself, and the restart paths.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "net/transport/ice_agent.h"
#include "tests/net/transport/ice_test_util.h"
#include "tests/net/transport/ice_turn_server.h"

namespace {

using icetest::connected;
using icetest::Pair;

// Two milliseconds between pumps give the real network thread time to make progress without the
// test spinning. It is the step handed to pump_until() and is also called directly in exchange().
void nap() { plat_sleep_us(2000); }

// The memset leaves every field not named here zero or null, so the plain form carries no TURN or
// STUN server and no fixed port. With gather_at_start 1 an agent makes the offer; with 0 it stays
// quiet until the peer's offer reaches it.
VornIceConfig loopback_config(int gather_at_start) {
  VornIceConfig c;
  memset(&c, 0, sizeof c);
  c.bind_address = "127.0.0.1";
  c.gather_at_start = uint8_t(gather_at_start);
  return c;
}

// Each agent gets the address of a SignalBox inside *p, so the Pair must stay in place until
// destroy(). The function returns void because the ASSERT_ macros leave with a plain return, which
// ends this helper and not the calling test.
void start_pair(Pair* p, const VornIceConfig& ca, const VornIceConfig& cb) {
  p->a = vorn_ice_agent_create_with_backend(vorn_ice_backend_nice(), &ca, icetest::SignalBox::emit, &p->from_a);
  p->b = vorn_ice_agent_create_with_backend(vorn_ice_backend_nice(), &cb, icetest::SignalBox::emit, &p->from_b);
  ASSERT_NE(p->a, nullptr);
  ASSERT_NE(p->b, nullptr);
  ASSERT_EQ(vorn_ice_agent_start_gathering(p->a), 0);
  ASSERT_EQ(vorn_ice_agent_start_gathering(p->b), 0);
}

// Accepts CONNECTED as well as COMPLETED on both sides. The condition is checked after each pump
// and once more after the time runs out.
bool both_connected(Pair* p, uint64_t timeout_ms) {
  return p->pump_until([&] { return connected(p->a) && connected(p->b); }, timeout_ms, nap);
}

// Sends `count` numbered datagrams each way in bursts below the receive queue size and
// checks every one arrives once and in order.
void exchange(Pair* p, int count) {
  // sent[s] counts what side s has sent and got[r] what side r has read, so datagrams from s are
  // counted in got[1 - s].
  int sent[2] = {0, 0}, got[2] = {0, 0};
  VornIceAgent* ag[2] = {p->a, p->b};
  // With the deadline a lost datagram ends the loop, and the counts below then report the shortage
  // instead of the test hanging.
  uint64_t end = icetest::now_ms() + vtest::kEventDeadlineMs;
  while ((got[0] < count || got[1] < count) && icetest::now_ms() < end) {
    for (int s = 0; s < 2; ++s) {
      // Two limits apply: 64 datagrams per turn, and 128 sent but not yet read by the peer. If the
      // peer reads nothing, a side sends 64, then 64 more, and then waits, since 128 - 0 is no
      // longer below 128.
      for (int burst = 0; burst < 64 && sent[s] < count && sent[s] - got[1 - s] < 128; ++burst) {
        char msg[64];
        int n = snprintf(msg, sizeof msg, "dgram %d from %c", sent[s], s ? 'b' : 'a');
        ASSERT_EQ(vorn_ice_agent_send(ag[s], msg, size_t(n)), n);
        sent[s]++;
      }
    }
    nap();
    for (int r = 0; r < 2; ++r) {
      char buf[128];
      size_t len = 0;
      // Reads until the queue has nothing left. One byte of the buffer is held back for the
      // terminator written at buf[len].
      while (vorn_ice_agent_recv(ag[r], buf, sizeof buf - 1, &len) == 0) {
        buf[len] = 0;
        char expect[64];
        // The number expected is the count already read, which checks loss, repeats and order at
        // once. After datagrams 0 and 1 got[r] is 2, so a second copy of 1 fails against "dgram
        // 2". The letters are swapped compared with the sender's, as side 1 reads what a sent.
        snprintf(expect, sizeof expect, "dgram %d from %c", got[r], r ? 'a' : 'b');
        ASSERT_STREQ(buf, expect);
        got[r]++;
      }
    }
    // Both agents are still polled, and late signals still relayed, while the data flows.
    p->pump();
  }
  EXPECT_EQ(got[0], count);
  EXPECT_EQ(got[1], count);
  // The window above should have kept both receive queues from overflowing; a drop counted here
  // means it did not.
  EXPECT_EQ(vorn_ice_agent_recv_drops(p->a), 0);
  EXPECT_EQ(vorn_ice_agent_recv_drops(p->b), 0);
}

// Returns the kind of the selected pair, such as "host" or "relay", and on request copies both
// ends as "address:port" text. Either out pointer may be left null.
std::string selected_kind(VornIceAgent* a, std::string* local = nullptr, std::string* remote = nullptr) {
  char kind[16], l[256], r[256];
  vorn_ice_agent_selected_info(a, kind, sizeof kind, l, sizeof l, r, sizeof r);
  if (local) *local = l;
  if (remote) *remote = r;
  return kind;
}

// Adds the TURN server to loopback_config(). The port is copied at this moment, so the callers
// start the server first.
VornIceConfig turn_config(const icetest::TurnServer& turn, int gather_at_start, int force_relay) {
  VornIceConfig c = loopback_config(gather_at_start);
  c.turn_host = "localhost";  // a name: the engine must resolve it
  c.turn_port = uint16_t(turn.port());
  c.turn_user = icetest::TurnServer::kUser;
  c.turn_pass = icetest::TurnServer::kPass;
  // With 1 the agent may use relay candidates alone from the start; with 0 the server is merely
  // available and a direct pair can still win.
  c.force_relay = uint8_t(force_relay);
  return c;
}

TEST(IceNice, TwoLoopbackAgentsCompleteAndExchangeThousandDatagramsEachWay) {
  Pair p;
  start_pair(&p, loopback_config(1), loopback_config(0));
  // The offer leaves at once; the answer only after the offer arrived.
  EXPECT_EQ(p.from_a.descriptions, 1);
  EXPECT_EQ(p.from_b.descriptions, 0);
  EXPECT_NE(p.from_a.last_description.find("a=ice-ufrag:"), std::string::npos);
  EXPECT_LT(p.from_a.last_description.size(), 2047u);
  // Stricter than both_connected(), which is content with CONNECTED: the pair examined below
  // should be the final one.
  ASSERT_TRUE(p.pump_until([&] { return vorn_ice_agent_state(p.a) == VORN_ICE_COMPLETED &&
                                        vorn_ice_agent_state(p.b) == VORN_ICE_COMPLETED; },
                           vtest::kEventDeadlineMs, nap))
      << "states " << vorn_ice_agent_state(p.a) << " " << vorn_ice_agent_state(p.b);
  EXPECT_EQ(p.from_b.descriptions, 1);
  std::string local, remote;
  EXPECT_EQ(selected_kind(p.a, &local, &remote), "host");
  // rfind() with position 0 can match only at the start, so this is a prefix test. The port is
  // left out because the system picked it.
  EXPECT_EQ(local.rfind("127.0.0.1:", 0), 0u) << local;
  EXPECT_EQ(remote.rfind("127.0.0.1:", 0), 0u) << remote;
  exchange(&p, 1000);
  p.destroy();
}

// The libnice engine behind a wrapper whose receive callback can be made to
// hold the network thread (one thread serves every agent), as a busy or
// stalled network thread would.
namespace hold {

// Guards the three flags below, which all wrapped agents share. The one condition variable serves
// both directions: the callback announces the hold and the test announces the release.
std::mutex lock;
std::condition_variable cv;
bool armed = false;   // the next receive callback holds the thread
bool holding = false;
// Has to be false again before arming, or the wait in on_recv() would end at once.
bool released = false;

// One wrapped agent: the real libnice agent and the callbacks its owner asked for. A pointer to it
// serves both as the handle given to the owner and as the user pointer given to libnice.
struct Wrapped {
  VornIceBackendAgent* inner;
  VornIceBackendCallbacks outer;
};

// Undoes the cast made at the end of create(), so it is valid only for handles that came from
// there.
Wrapped* w(VornIceBackendAgent* a) { return reinterpret_cast<Wrapped*>(a); }

// Runs on the network thread. When armed, it stops that thread until the test sets released, and
// then still delivers the datagram, so a hold delays data but loses none.
void on_recv(const char* data, size_t size, void* user) {
  Wrapped* x = static_cast<Wrapped*>(user);
  {
    std::unique_lock<std::mutex> g(lock);
    if (armed) {
      // Cleared before waiting, so one arming holds one callback and later datagrams pass straight
      // through.
      armed = false;
      holding = true;
      cv.notify_all();
      // Waiting gives up the mutex, which lets the test take it to see holding and to set
      // released. The condition covers spurious wake-ups.
      cv.wait(g, [] { return released; });
      holding = false;
    }
  }
  // Called after the mutex is released, so the owner's callback never runs under the test's lock.
  x->outer.recv(data, size, x->outer.user);
}
// This and the next two callbacks pass the event on unchanged, swapping the wrapper for the
// owner's own user pointer.
void on_state(int st, void* user) {
  Wrapped* x = static_cast<Wrapped*>(user);
  x->outer.state_changed(st, x->outer.user);
}
void on_candidate(const char* line, void* user) {
  Wrapped* x = static_cast<Wrapped*>(user);
  x->outer.candidate(line, x->outer.user);
}
void on_gathered(void* user) {
  Wrapped* x = static_cast<Wrapped*>(user);
  x->outer.gathering_done(x->outer.user);
}

VornIceBackendAgent* create(const VornIceBackendConfig* c) {
  // The outer callbacks are in place before libnice sees the wrapper, so a callback that fires
  // while the inner agent is still being created already works; none of the callbacks reads inner.
  Wrapped* x = new Wrapped{nullptr, c->callbacks};
  // A copy, since only the callbacks are to differ and the caller's config must stay as it is.
  VornIceBackendConfig inner = *c;
  inner.callbacks = VornIceBackendCallbacks{on_state, on_candidate, on_gathered, on_recv, x};
  x->inner = vorn_ice_backend_nice()->create(&inner);
  // No handle is returned in this case, so nobody else could free the wrapper.
  if (!x->inner) {
    delete x;
    return nullptr;
  }
  return reinterpret_cast<VornIceBackendAgent*>(x);
}
void destroy(VornIceBackendAgent* a) {
  if (!a) return;
  // The inner agent goes first because its callbacks use the wrapper until it is gone.
  vorn_ice_backend_nice()->destroy(w(a)->inner);
  delete w(a);
}
const VornIceBackend* nice() { return vorn_ice_backend_nice(); }
// From here on each function unwraps the handle and forwards the call with its result untouched,
// so apart from the hold this backend behaves as libnice does.
int gather(VornIceBackendAgent* a) { return nice()->gather_candidates(w(a)->inner); }
int local_description(VornIceBackendAgent* a, char* o, size_t n) { return nice()->get_local_description(w(a)->inner, o, n); }
int remote_description(VornIceBackendAgent* a, const char* sdp) { return nice()->set_remote_description(w(a)->inner, sdp); }
int remote_candidate(VornIceBackendAgent* a, const char* l) { return nice()->add_remote_candidate(w(a)->inner, l); }
int remote_done(VornIceBackendAgent* a) { return nice()->set_remote_gathering_done(w(a)->inner); }
int send(VornIceBackendAgent* a, const char* d, size_t n) { return nice()->send(w(a)->inner, d, n); }
int candidates(VornIceBackendAgent* a, char* l, size_t ln, char* r, size_t rn) {
  return nice()->get_selected_candidates(w(a)->inner, l, ln, r, rn);
}
int addresses(VornIceBackendAgent* a, char* l, size_t ln, char* r, size_t rn) {
  return nice()->get_selected_addresses(w(a)->inner, l, ln, r, rn);
}

// Filled in by position: the order must match the members of VornIceBackend.
const VornIceBackend kBackend = {"libnice (holdable)", create, destroy, gather, local_description,
                                 remote_description, remote_candidate, remote_done, send, candidates, addresses};

}  // namespace hold

// The session asks for the selected pair on the game thread every frame
// (statistics, the relay fallback). With the network thread busy, the answer
// still comes at once: it is the copy libnice's last selection left behind.
TEST(IceNice, SelectedPairIsAnsweredWhileTheNetworkThreadIsBusy) {
  // The agents are created by hand because start_pair() always uses the plain libnice backend.
  Pair p;
  VornIceConfig ca = loopback_config(1), cb = loopback_config(0);
  p.a = vorn_ice_agent_create_with_backend(&hold::kBackend, &ca, icetest::SignalBox::emit, &p.from_a);
  p.b = vorn_ice_agent_create_with_backend(&hold::kBackend, &cb, icetest::SignalBox::emit, &p.from_b);
  ASSERT_NE(p.a, nullptr);
  ASSERT_NE(p.b, nullptr);
  ASSERT_EQ(vorn_ice_agent_start_gathering(p.a), 0);
  ASSERT_EQ(vorn_ice_agent_start_gathering(p.b), 0);
  // The pair must be selected before the hold. One thread serves both agents, so holding it
  // earlier would stall the connection itself.
  ASSERT_TRUE(p.pump_until([&] { return vorn_ice_agent_state(p.a) == VORN_ICE_COMPLETED &&
                                        vorn_ice_agent_state(p.b) == VORN_ICE_COMPLETED; },
                           vtest::kEventDeadlineMs, nap));
  {
    std::lock_guard<std::mutex> g(hold::lock);
    hold::armed = true;
    hold::released = false;
  }
  // Sent by a, so it is the receive callback of b that gets held.
  ASSERT_EQ(vorn_ice_agent_send(p.a, "hold", 4), 4);
  {
    std::unique_lock<std::mutex> g(hold::lock);
    // Waits until the callback is really inside its wait; asking earlier would prove nothing.
    ASSERT_TRUE(hold::cv.wait_for(g, std::chrono::milliseconds(vtest::kEventDeadlineMs), [] { return hold::holding; }));
  }
  // The network thread is held, and stays held until this wait ends: a call
  // that waited for it could not return before then. Ask from another thread
  // so that such a wait shows as a time-out here rather than hanging the test.
  auto ask = std::async(std::launch::async, [&] { return selected_kind(p.b); });
  // Kept in a variable and not asserted yet: leaving the test here would keep the network thread
  // held, and the destructor of ask would wait for a call that might never end.
  const bool answered =
      ask.wait_for(std::chrono::milliseconds(vtest::kEventDeadlineMs)) == std::future_status::ready;
  {
    // Done whatever the answer was, and before get(), which would otherwise block for good if the
    // call does wait for the network thread.
    std::lock_guard<std::mutex> g(hold::lock);
    hold::released = true;
  }
  hold::cv.notify_all();
  EXPECT_TRUE(answered) << "vorn_ice_agent_selected_info waited for the network thread";
  EXPECT_EQ(ask.get(), "host");
  std::string local, remote;
  EXPECT_EQ(selected_kind(p.a, &local, &remote), "host");
  EXPECT_EQ(local.rfind("127.0.0.1:", 0), 0u) << local;
  p.destroy();
}

TEST(IceNice, FixedLocalPortIsUsed) {
  int port = icetest::free_udp_port();
  ASSERT_GT(port, 0);
  Pair p;
  VornIceConfig ca = loopback_config(1);
  // Only a gets a fixed port. The port field of b stays 0, so the two cannot collide.
  ca.local_port = uint16_t(port);
  start_pair(&p, ca, loopback_config(0));
  ASSERT_TRUE(both_connected(&p, vtest::kEventDeadlineMs));
  std::string local;
  selected_kind(p.a, &local);
  EXPECT_EQ(local, "127.0.0.1:" + std::to_string(port));
  p.destroy();
}

TEST(IceNice, ForceRelayOnBothSidesSelectsRelayPairThroughTurnServer) {
  icetest::TurnServer turn;
  std::string err = turn.start();
  ASSERT_TRUE(err.empty()) << err;
  Pair p;
  // Both sides are forced to relay, and a makes the offer.
  start_pair(&p, turn_config(turn, 1, 1), turn_config(turn, 0, 1));
  ASSERT_TRUE(both_connected(&p, vtest::kEventDeadlineMs)) << "states " << vorn_ice_agent_state(p.a) << " " << vorn_ice_agent_state(p.b);
  // Nothing but relay candidates was signalled either way.
  EXPECT_EQ(p.from_a.last_description.find(" typ host"), std::string::npos) << p.from_a.last_description;
  EXPECT_EQ(p.from_b.last_description.find(" typ host"), std::string::npos) << p.from_b.last_description;
  std::string local, remote;
  EXPECT_EQ(selected_kind(p.a, &local, &remote), "relay");
  EXPECT_EQ(selected_kind(p.b), "relay");
  EXPECT_TRUE(vorn_ice_agent_is_force_relay(p.a));
  exchange(&p, 200);
  p.destroy();
}

TEST(IceNice, TurnRestartOnOffererMakesPeerRestartAndBothRelay) {
  icetest::TurnServer turn;
  std::string err = turn.start();
  ASSERT_TRUE(err.empty()) << err;
  Pair p;
  start_pair(&p, turn_config(turn, 1, 0), turn_config(turn, 0, 0));
  ASSERT_TRUE(both_connected(&p, vtest::kEventDeadlineMs));
  // The server is available yet the direct pair wins, so a relay pair seen later can only come
  // from the restart.
  EXPECT_NE(selected_kind(p.a), "relay");
  EXPECT_FALSE(vorn_ice_agent_is_force_relay(p.b));

  // Capturing begins just before the restart and ends before the first ASSERT on its outcome, so
  // the capture is closed even when the restart fails and its log can be printed.
  testing::internal::CaptureStderr();
  ASSERT_EQ(vorn_ice_agent_restart_force_relay(p.a), 0);
  // The state goes back at once, before any pump, so the wait below cannot be satisfied by the old
  // connection of a.
  EXPECT_EQ(vorn_ice_agent_state(p.a), VORN_ICE_GATHERING);
  EXPECT_EQ(p.from_a.descriptions, 2);  // the offerer gathers again at once
  // Agent b may still report its old connection for a while, so being connected is not enough; the
  // pair of a has to be a relay one too.
  bool relayed = p.pump_until(
      [&] { return connected(p.a) && connected(p.b) && selected_kind(p.a) == "relay"; }, vtest::kEventDeadlineMs, nap);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(relayed) << log;
  EXPECT_NE(log.find("vorn_ice: auto TURN fallback"), std::string::npos);
  EXPECT_NE(log.find("vorn_ice: peer ICE restart — adopting force_relay"), std::string::npos) << log;
  // Nobody called the restart on b: it took over relay-only mode from the new offer alone.
  EXPECT_TRUE(vorn_ice_agent_is_force_relay(p.b));
  EXPECT_TRUE(vorn_ice_agent_relay_fallback_done(p.b));
  EXPECT_EQ(selected_kind(p.b), "relay");
  exchange(&p, 200);
  // One automatic TURN restart per agent, and the peer restart used up the answerer's.
  EXPECT_EQ(vorn_ice_agent_restart_force_relay(p.a), -1);
  EXPECT_EQ(vorn_ice_agent_restart_force_relay(p.b), -1);
  p.destroy();
}

TEST(IceNice, SendBeforeConnectedFailsAndUnreachableTurnStillConnectsDirect) {
  // A TURN server nobody listens on: gathering must not hang the host path.
  VornIceConfig ca = loopback_config(1), cb = loopback_config(0);
  int dead = icetest::free_udp_port();
  ca.turn_host = cb.turn_host = "127.0.0.1";
  ca.turn_port = cb.turn_port = uint16_t(dead);
  ca.turn_user = cb.turn_user = "u";
  ca.turn_pass = cb.turn_pass = "p";
  Pair p;
  start_pair(&p, ca, cb);
  // No signal has been relayed yet, as nothing was pumped, so the agent cannot be connected and
  // has to refuse the datagram.
  EXPECT_EQ(vorn_ice_agent_send(p.a, "x", 1), -1);
  ASSERT_TRUE(both_connected(&p, vtest::kEventDeadlineMs));
  EXPECT_EQ(selected_kind(p.a), "host");
  p.destroy();
}

}  // namespace

namespace {

// Callbacks for driving the engine directly, without an agent on top. Candidate lines are copied
// into strings; the other events are ignored.
struct Events {
  std::vector<std::string> candidates;
  static void state(int, void*) {}
  static void cand(const char* line, void* user) { static_cast<Events*>(user)->candidates.push_back(line); }
  static void done(void*) {}
  static void recv(const char*, size_t, void*) {}
};

// Text from the peer goes straight into the engine: malformed descriptions and
// candidates are refused without harm, IPv6 and TCP candidates are not taken.
TEST(IceNice, EngineRefusesMalformedPeerText) {
  const VornIceBackend* be = vorn_ice_backend_nice();
  Events ev;
  VornIceBackendConfig c;
  memset(&c, 0, sizeof c);
  c.bind_address = "127.0.0.1";
  // Assigned after the memset, which would otherwise wipe them.
  c.callbacks = {Events::state, Events::cand, Events::done, Events::recv, &ev};
  VornIceBackendAgent* a = be->create(&c);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(be->gather_candidates(a), 0);
  char desc[4096];
  ASSERT_EQ(be->get_local_description(a, desc, sizeof desc), 0);
  EXPECT_EQ(std::string(desc).rfind("a=ice-ufrag:", 0), 0u) << desc;
  EXPECT_NE(strstr(desc, "\na=ice-pwd:"), nullptr);
  EXPECT_NE(strstr(desc, " 127.0.0.1 "), nullptr) << desc;
  // Eight bytes cannot hold even the 12 characters of "a=ice-ufrag:". The call has to fail rather
  // than hand out cut credentials.
  char tiny[8];
  EXPECT_EQ(be->get_local_description(a, tiny, sizeof tiny), -1);  // credentials do not fit

  // These three lack a user fragment, a password or both. The same agent goes on to accept a good
  // description, which shows that a refusal leaves it usable.
  EXPECT_EQ(be->set_remote_description(a, ""), -1);
  EXPECT_EQ(be->set_remote_description(a, "a=ice-ufrag:abcd\n"), -1);  // no password
  EXPECT_EQ(be->set_remote_description(a, "garbage\r\n\r\n\x01\x02"), -1);
  std::string longline = "a=ice-ufrag:abcd\na=ice-pwd:" + std::string(300, 'p') + "\na=candidate:" +
                         std::string(1500, '9') + "\n";
  EXPECT_EQ(be->set_remote_description(a, longline.c_str()), 0);  // long fields are cut, junk skipped
  EXPECT_EQ(be->add_remote_candidate(a, "a=candidate:1 1 UDP 2015364095 ::1 5000 typ host"), -1);
  EXPECT_EQ(be->add_remote_candidate(a, "a=candidate:1 1 TCP 2015364095 127.0.0.1 9 typ host tcptype active"), -1);
  EXPECT_EQ(be->add_remote_candidate(a, "candidate:not a candidate"), -1);
  EXPECT_EQ(be->add_remote_candidate(a, ""), -1);
  // The one well-formed IPv4 UDP line is accepted, trailing line break included, so the refusals
  // above are due to the text and not to the state of the agent.
  EXPECT_EQ(be->add_remote_candidate(a, "candidate:7 1 UDP 2015364095 127.0.0.1 9 typ host\r\n"), 0);
  EXPECT_EQ(be->set_remote_gathering_done(a), 0);
  char l[8], r[8];
  // No peer exists to answer, so no pair is selected and both queries fail.
  EXPECT_EQ(be->get_selected_candidates(a, l, sizeof l, r, sizeof r), -1);
  EXPECT_EQ(be->get_selected_addresses(a, l, sizeof l, r, sizeof r), -1);
  be->destroy(a);
}

// Agents whose owner names no bind address (the lobby's) take the environment's
// default, which keeps test runs on loopback; a named address still wins.
TEST(IceNice, DefaultBindAddressFromTheEnvironment) {
  // Set before the agent is created; the last argument replaces any value the run already had. The
  // memset below leaves bind_address null, which is the case under test.
  setenv("VORN_ICE_DEFAULT_BIND", "127.0.0.1", 1);
  icetest::SignalBox box;
  VornIceConfig c;
  memset(&c, 0, sizeof c);
  c.gather_at_start = 1;
  VornIceAgent* a = vorn_ice_agent_create_with_backend(vorn_ice_backend_nice(), &c, icetest::SignalBox::emit, &box);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(vorn_ice_agent_start_gathering(a), 0);
  const uint64_t end = icetest::now_ms() + vtest::kEventDeadlineMs;
  // There is no peer, so the agent is only polled until it reports the end of gathering or time
  // runs out.
  while (icetest::now_ms() < end && box.gathering_done == 0) {
    vorn_ice_agent_poll(a);
    nap();
  }
  EXPECT_EQ(box.gathering_done, 1);
  std::vector<std::string> lines;
  // Nothing drains the box, so it still holds each signal sent. Candidates may stand inside a
  // description or in a signal of their own, so all the texts are searched.
  for (const VornIceSignal& s : box.queue) {
    std::string text = s.text;
    size_t p = 0;
    while ((p = text.find("candidate:", p)) != std::string::npos) {
      size_t e = text.find('\n', p);
      lines.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
      // Steps over the 10 characters of "candidate:" so that the next search does not find the
      // same one again.
      p += 10;
    }
  }
  // With no candidates at all the loop below would pass without checking anything.
  ASSERT_FALSE(lines.empty());
  for (const std::string& l : lines) EXPECT_NE(l.find(" 127.0.0.1 "), std::string::npos) << l;
  vorn_ice_agent_destroy(a);

  // As a bind address this text yields no agent, so a non-null result shows that the named address
  // was used and the default ignored.
  setenv("VORN_ICE_DEFAULT_BIND", "not-an-address", 1);
  c.bind_address = "127.0.0.1";
  a = vorn_ice_agent_create_with_backend(vorn_ice_backend_nice(), &c, nullptr, nullptr);
  EXPECT_NE(a, nullptr);
  vorn_ice_agent_destroy(a);
  // Other tests run in the same process and must not inherit the setting.
  unsetenv("VORN_ICE_DEFAULT_BIND");
}

TEST(IceNice, StunServerByNameAndBadBindAddress) {
  icetest::TurnServer turn;  // also answers STUN Binding
  std::string err = turn.start();
  ASSERT_TRUE(err.empty()) << err;
  VornIceConfig ca = loopback_config(1), cb = loopback_config(0);
  ca.stun_host = cb.stun_host = "localhost";
  ca.stun_port = cb.stun_port = uint16_t(turn.port());
  Pair p;
  start_pair(&p, ca, cb);
  ASSERT_TRUE(both_connected(&p, vtest::kEventDeadlineMs));
  // Having a STUN server changes nothing for agents that can reach each other directly.
  EXPECT_EQ(selected_kind(p.a), "host");
  p.destroy();

  // An address that is not a local IPv4 address gives no agent.
  VornIceConfig bad = loopback_config(1);
  bad.bind_address = "not-an-address";
  testing::internal::CaptureStderr();
  EXPECT_EQ(vorn_ice_agent_create_with_backend(vorn_ice_backend_nice(), &bad, nullptr, nullptr), nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("not a local IPv4 address"), std::string::npos) << log;
}

}  // namespace
