// The lobby's ICE hand-over to a match, the game's signal ring and who may fill
// it, and the TURN credentials: host ICE checkers on libnice whose agents carry
// a lockstep match after the hand-over, the hub's seat limits on the scripted
// engine, the 60 s expiry on the test clock, and credentials from the test
// server (handing out coturn) that get a force-relay agent onto the relay.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/lobby/lobby_internal.h"
#include "tests/net/lobby/support/json_text.h"
#include "net/transport/ice_host_check.h"
#include "platform/platform.h"
#include "tests/net/lobby/support/host_ice_checkers.h"
#include "tests/net/lobby/support/lobby_server_fixture.h"
#include "tests/net/transport/session_test_util.h"
#include "tests/net/transport/support/ice_backend_fake.h"
#include "tests/net/transport/support/vorn_os_testing.h"
#include "tests/support/test_support.h"

namespace {

using lobbytest::Checker;
using lobbytest::relay;
using lobbytest::set_room;

// Shared teardown for the hand-over tests. The hand-over code reads the global g_host_ice, so the
// tests lend it the ice of a Checker they hold. They set it back to null before dropping that
// Checker, so the destroy here is not handed a pointer whose Checker is gone.
class LobbyIce : public testing::Test {
 protected:
  void TearDown() override {
    vorn_host_ice_destroy(&g_host_ice);
    vorn_lobby_disconnect();
    vorn_os_test_clock_release();
  }
};

TEST_F(LobbyIce, CheckerAgentsOnLibniceBecomeAHandOverThatCarriesALockstepMatch) {
  setenv("VORN_HOST_ICE_BIND", "127.0.0.1", 1);
  setenv("VORN_HOST_ICE_NO_STUN", "1", 1);
  auto host = std::make_unique<Checker>("host-1", 0, true);
  auto guest = std::make_unique<Checker>("guest-1", 1, false);
  host->seats = {{"guest-1", 1}};
  guest->seats = {{"host-1", 0}};
  const std::vector<Checker*> all = {host.get(), guest.get()};
  // Each side reports only its own view of the connection, so both are asked. The host alone could
  // be complete while the guest still negotiates.
  auto done = [&] {
    return vorn_host_ice_peer_completed(host->ice, "guest-1") && vorn_host_ice_peer_completed(guest->ice, "host-1");
  };
  // Each round updates both checkers and then relays between them. The loop ends on success or
  // after 15 s, so done() is asserted again below to tell the two apart.
  const uint64_t end = vorn_os_monotonic_ms() + 15000;
  while (vorn_os_monotonic_ms() < end && !done()) {
    for (Checker* c : all) c->update();
    relay(all);
    plat_sleep_us(2000);
  }
  // Unset before the assertion, because a failed ASSERT returns from the test and would leave both
  // variables set for later tests in this process.
  unsetenv("VORN_HOST_ICE_BIND");
  unsetenv("VORN_HOST_ICE_NO_STUN");
  ASSERT_TRUE(done());

  // The host's client captures at launch and the match takes a hub of one seat.
  set_room("host-1", true, "host-1", {{"host-1", 0}, {"guest-1", 1}});
  // One process plays both clients in turn by switching the room and g_host_ice before each
  // capture. The host's hub has to be taken before the guest's capture, as both go through the
  // same global hand-over record.
  g_host_ice = host->ice;
  ice_launch_capture();
  EXPECT_STREQ(vorn_lobby_ice_launch_error(), "");
  EXPECT_EQ(vorn_lobby_ice_take_guest_agent(), nullptr) << "a host has no guest agent";
  VornIceHubSeat seats[8] = {};
  ASSERT_EQ(vorn_lobby_ice_take_hub(seats, 8), 1);
  EXPECT_EQ(seats[0].slot, 1);
  EXPECT_STREQ(seats[0].player_id, "guest-1");
  EXPECT_EQ(vorn_lobby_ice_take_hub(seats, 8), -1) << "taken once";
  // The guest's client (the same record, in its own process) takes its agent.
  set_room("guest-1", false, "host-1", {{"host-1", 0}, {"guest-1", 1}});
  g_host_ice = guest->ice;
  ice_launch_capture();
  VornIceAgent* agent = vorn_lobby_ice_take_guest_agent();
  ASSERT_NE(agent, nullptr) << vorn_lobby_ice_launch_error();
  // From here the taken agents belong to the test. The checkers are destroyed before the match
  // starts, so the lockstep run also shows that the agents outlive the checkers that made them.
  g_host_ice = nullptr;
  host.reset();
  guest.reset();

  sesstest::Node hs, gs;
  ASSERT_TRUE(hs.create(2, 0, 2));
  ASSERT_TRUE(gs.create(2, 1, 2));
  // The hub lists remote seats only. The host plays slot 0 itself, so its single entry pairs slot
  // 1 with the agent captured for guest-1.
  VornSessionHubAgent hub[1] = {{1, seats[0].agent}};
  ASSERT_EQ(vorn_session_start_ice_hub_adopt(hs.s, hub, 1), 0);
  ASSERT_EQ(vorn_session_adopt_ice_agent(gs.s, agent), 0);
  const uint64_t match_end = vorn_os_monotonic_ms() + 20000;
  // Either side may run past 300 rows while the other catches up, which is why the comparison
  // below covers just the first 300 ticks of each.
  auto reached = [&] { return hs.rows.size() >= 300 && gs.rows.size() >= 300; };
  while (vorn_os_monotonic_ms() < match_end && !reached()) {
    hs.frame();
    gs.frame();
    plat_sleep_us(1000);
  }
  ASSERT_TRUE(reached()) << hs.rows.size() << " " << gs.rows.size();
  for (size_t t = 0; t < 300; ++t)
    for (size_t slot = 0; slot < 2; ++slot) {
      const VornInputRecord& a = hs.rows[t][slot];
      const VornInputRecord& b = gs.rows[t][slot];
      // Lengths are compared first, and fatally, so the memcmp below never reads past the shorter
      // record's data.
      ASSERT_EQ(a.length, b.length) << t;
      ASSERT_EQ(memcmp(a.data, b.data, a.length), 0) << t;
    }
}

// Runs the hand-over on the scripted engine with a test clock that the tests move by hand, so time
// limits are crossed by an advance instead of a wait.
class LobbyIceFake : public LobbyIce {
 protected:
  void SetUp() override {
    vorn_ice_fake_reset();
    previous_ = vorn_ice_backend_set_default(vorn_ice_backend_fake());
    vorn_os_test_clock_set(5000000);
  }
  void TearDown() override {
    // The base teardown and the guests go first, so their agents are destroyed while the scripted
    // engine is still the default backend. Only then is the previous backend put back.
    LobbyIce::TearDown();
    guests_.clear();
    vorn_ice_backend_set_default(previous_);
  }
  // A host checker connected to n guests on the scripted engine, the client
  // seated as that host with extra unconnected guests behind them.
  void connect_host_with(int connected, int seated) {
    // Clears what an earlier call left, since some tests build several rooms in turn. Such tests
    // call release_checker() in between, so g_host_ice is null by the time it is destroyed here.
    guests_.clear();
    vorn_host_ice_destroy(&g_host_ice);
    host_ = std::make_unique<Checker>("host", 0, true);
    std::vector<std::pair<std::string, int>> members = {{"host", 0}};
    for (int i = 1; i <= seated; i++) {
      const std::string id = "guest-" + std::to_string(i);
      members.push_back({id, i});
      // The guest is already in the member list at this point, so it is seated but gets no
      // checker. With connected 1 and seated 2, guest-1 has an agent and guest-2 exists only in
      // the room.
      if (i > connected) continue;
      host_->seats.push_back({id, i});
      guests_.push_back(std::make_unique<Checker>(id, i, false));
      guests_.back()->seats = {{"host", 0}};
    }
    std::vector<Checker*> all = {host_.get()};
    for (auto& g : guests_) all.push_back(g.get());
    // Only the host's view counts, because the room set up afterwards seats this client as the
    // host.
    auto done = [&] {
      for (auto& g : guests_)
        if (!vorn_host_ice_peer_completed(host_->ice, g->id.c_str())) return false;
      return true;
    };
    ASSERT_TRUE(lobbytest::connect_on_fake_engine(all, done));
    set_room("host", true, "host", members);
    g_host_ice = host_->ice;
  }
  // The global is cleared before the Checker goes, because it points at that Checker's ice. Agents
  // already taken through the hand-over are not touched here, and the test that took them destroys
  // them.
  void release_checker() {
    g_host_ice = nullptr;
    host_.reset();
  }
  std::unique_ptr<Checker> host_;
  std::vector<std::unique_ptr<Checker>> guests_;
  const VornIceBackend* previous_ = nullptr;
};

TEST_F(LobbyIceFake, EightGuestsMakeAHubOfEightAndANinthRefusesTheHandOver) {
  connect_host_with(8, 8);
  ice_launch_capture();
  VornIceHubSeat seats[8] = {};
  ASSERT_EQ(vorn_lobby_ice_take_hub(seats, 8), 8) << vorn_lobby_ice_launch_error();
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(seats[i].slot, i + 1);
    EXPECT_NE(seats[i].agent, nullptr);
    // Taking the hub passes ownership of each agent to the caller, so the test closes all eight
    // itself.
    vorn_host_ice_destroy_agent(seats[i].agent);
  }
  release_checker();

  // The ninth guest has no connection either, but the reason given is the count. Refusal is all or
  // nothing: the eight agents already collected are closed, nothing stays pending and a later take
  // returns -1.
  connect_host_with(8, 9);
  ice_launch_capture();
  EXPECT_STREQ(vorn_lobby_ice_launch_error(), "too many guests for the ICE hub");
  EXPECT_EQ(g_il.pending, 0);
  EXPECT_EQ(g_il.seat_count, 0) << "the agents taken before the ninth are closed";
  EXPECT_EQ(vorn_lobby_ice_take_hub(seats, 8), -1);
  release_checker();
}

TEST_F(LobbyIceFake, CaptureRefusalsNameTheMissingConnection) {
  connect_host_with(1, 2);
  ice_launch_capture();
  EXPECT_STREQ(vorn_lobby_ice_launch_error(), "\"guest-2\" (seat 2) is not connected over ICE");
  // The client now sits in the room as guest-2, while g_host_ice is still the checker that
  // connected to guest-1. It has no agent toward "host", so the capture starts waiting instead of
  // reporting an error.
  set_room("guest-2", false, "host", {{"host", 0}, {"guest-2", 1}});
  ice_launch_capture();
  // A guest waits for its agent as long as the host waits for it.
  EXPECT_STREQ(vorn_lobby_ice_launch_error(), "");
  EXPECT_EQ(g_il.waiting, 1);
  // The wait is given up by lobby_ice_wait_step() once the budget has passed on the test clock.
  // Moving the clock alone changes nothing, so the step is called by hand.
  vorn_os_test_clock_advance(VORN_LOBBY_ICE_CONNECT_BUDGET_MS);
  testing::internal::CaptureStderr();
  lobby_ice_wait_step();
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(vorn_lobby_ice_launch_error(), "this client is not connected to the host over ICE");
  EXPECT_EQ(vorn_lobby_ice_take_guest_agent(), nullptr);
  release_checker();
  // With the checker released g_host_ice is null, which is reported as having no agents at all and
  // not as one missing connection.
  ice_launch_capture();
  EXPECT_STREQ(vorn_lobby_ice_launch_error(),
               "no ICE agents exist (this build cannot run ICE, or the room was not seated)");
}

TEST_F(LobbyIceFake, ATooSmallSeatArrayKeepsTheHandOverAndAnUntakenOneExpiresAfterAMinute) {
  connect_host_with(3, 3);
  ice_launch_capture();
  VornIceHubSeat seats[3] = {};
  // A refused take must leave the hand-over as it was, so the caller can try again with a larger
  // array. Both a null array and room for 2 of the 3 seats return -1, and all three seats are
  // still pending afterwards.
  EXPECT_EQ(vorn_lobby_ice_take_hub(nullptr, 3), -1);
  EXPECT_EQ(vorn_lobby_ice_take_hub(seats, 2), -1);
  EXPECT_STREQ(vorn_lobby_ice_launch_error(), "output array too small for 3 seats");
  EXPECT_EQ(g_il.pending, 1);
  EXPECT_EQ(g_il.seat_count, 3);

  // Not taken: the pump's checker update closes the agents once 60 s are over.
  vorn_os_test_clock_advance(kLobbyIceHandoverMs);
  lobby_host_ice_update();
  EXPECT_EQ(g_il.pending, 1) << "exactly 60 s is not yet over";
  vorn_os_test_clock_advance(1);
  lobby_host_ice_update();
  EXPECT_EQ(g_il.pending, 0);
  EXPECT_EQ(g_il.seat_count, 0);
  EXPECT_EQ(vorn_lobby_ice_take_hub(seats, 3), -1);
  release_checker();
}

// A "launch" that takes the lobby's agents (transport "host", relay via ICE),
// naming the members the client already holds.
std::string ice_launch_for_room() {
  // Ids are pasted in unescaped, so they must not contain quotes or backslashes. After
  // connect_host_with(2, 2) the list holds host, guest-1 and guest-2 in slots 0 to 2, and
  // player_count is 3.
  std::string slots;
  for (int i = 0; i < g_lc.member_count; i++)
    slots += std::string(i ? "," : "") + "{\"slot\":" + std::to_string(g_lc.members[i].slot) + ",\"player_id\":\"" +
             g_lc.members[i].player_id + "\",\"display_name\":\"\",\"ready\":true}";
  return R"({"op":"launch","lobby_id":"L1","transport":"host","relay_via":"ice","host_endpoint":"127.0.0.1:7777","guest_endpoint":"127.0.0.1:7778","player_count":)" +
         std::to_string(g_lc.member_count) + R"(,"max_slots":12,"session_id":4,"slots":[)" + slots +
         R"(],"spectators":[]})";
}

TEST_F(LobbyIceFake, AnIceLaunchCapturesTheConnectedAgentsOrIsRefusedNamingWhoIsMissing) {
  struct Case {
    int connected, seated;
    const char* reason;  // "" accepted
  };
  const Case cases[] = {
      {2, 2, ""},
      {8, 9, "too many guests for the ICE hub"},
      {1, 2, "\"guest-2\" (seat 2) is not connected over ICE"},
  };
  for (const Case& c : cases) {
    connect_host_with(c.connected, c.seated);
    // A real port is set first, so finding port 0 after the launch shows that the launch replaced
    // it.
    snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "0.0.0.0:7790");
    testing::internal::CaptureStderr();
    // The result is 0 when the launch is accepted, -1 when it is refused, and 1 when a guest has
    // to wait for its agent, as in the last part of this test.
    const int result = lobby_launch_ingest(ice_launch_for_room().c_str());
    const std::string log = testing::internal::GetCapturedStderr();
    const VornLobbyJoinInfo& j = *vorn_lobby_join_info();
    EXPECT_EQ(j.ice_launch, 1);
    EXPECT_STREQ(j.local_bind, "0.0.0.0:0") << "the match adopts the agents' sockets";
    if (!c.reason[0]) {
      EXPECT_EQ(result, 0) << log;
      EXPECT_EQ(vorn_lobby_launch_pending(), 1);
      VornLobbyJoinInfo launch;
      EXPECT_EQ(vorn_lobby_try_fill_launch(&launch), 1);
      VornIceHubSeat seats[8] = {};
      // The count of 2 is fixed because the only accepted case seats two guests. Filling the
      // launch does not use up the hub, which is still there to be taken.
      ASSERT_EQ(vorn_lobby_ice_take_hub(seats, 8), 2);
      for (int i = 0; i < 2; i++) {
        EXPECT_EQ(seats[i].slot, i + 1);
        EXPECT_EQ(std::string(seats[i].player_id), "guest-" + std::to_string(i + 1));
        vorn_host_ice_destroy_agent(seats[i].agent);
      }
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_STREQ(j.last_error, "ice_not_connected");
      EXPECT_EQ(vorn_lobby_launch_pending(), 0);
      // An exact match, so a refusal logs this one line and nothing else.
      EXPECT_EQ(log, std::string("vorn_lobby: launch refused - ") + c.reason + "\n");
    }
    release_checker();
    vorn_lobby_disconnect();
  }
  // A guest whose agent toward the host never connected.
  connect_host_with(1, 1);
  // The borrowed checker knows only guest-1, so this client, now guest-7, has no agent toward the
  // host. The capture spans the wait as well as the refusal, so the text is searched for and not
  // compared whole.
  set_room("guest-7", false, "host", {{"host", 0}, {"guest-7", 1}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(lobby_launch_ingest(ice_launch_for_room().c_str()), 1) << "it waits for its agent";
  vorn_os_test_clock_advance(VORN_LOBBY_ICE_CONNECT_BUDGET_MS);
  lobby_ice_wait_step();
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "vorn_lobby: launch refused - this client is not connected to the host over ICE\n"),
            std::string::npos);
  release_checker();
}

TEST(LobbySignals, TheMatchQueueKeepsTheNewest32AndCutsTextToTheCallersBuffer) {
  // The queues are global and these tests have no fixture, so each starts from a disconnected
  // client.
  vorn_lobby_disconnect();
  // The types run through 1 to 6, so all of these land in the match queue. The 33rd signal pushes
  // out the first, and reading starts at signal 2, which has type 3 and flag 2.
  for (int i = 1; i <= 33; i++)
    enqueue_signal(1 + i % 6, i % 3, ("signal " + std::to_string(i)).c_str(), "host");
  int type = 0, flag = 0;
  char text[64];
  for (int want = 2; want <= 33; want++) {
    ASSERT_EQ(vorn_lobby_poll_signal(&type, &flag, text, sizeof text), 1);
    EXPECT_EQ(type, 1 + want % 6);
    EXPECT_EQ(flag, want % 3);
    EXPECT_EQ(std::string(text), "signal " + std::to_string(want));
  }
  EXPECT_EQ(vorn_lobby_poll_signal(&type, &flag, text, sizeof text), 0);
  enqueue_signal(4, 0, std::string(3000, 'c').c_str(), "host");
  // Five bytes hold four characters and the terminator. The rest of the 3000 is cut off, and the
  // call still returns 1.
  char small[5];
  ASSERT_EQ(vorn_lobby_poll_signal(&type, &flag, small, sizeof small), 1);
  EXPECT_STREQ(small, "cccc");
  // Without a room nothing goes out.
  EXPECT_EQ(vorn_lobby_send_signal(1, 0, "x"), -1);
}

// The queues against a model: the match's signals come out first, each queue
// in arrival order; a full match queue drops the oldest signal of whoever holds
// the most, and in the other queue a member over its share drops its own oldest.
TEST(LobbySignals, EachSenderThinsOutItsOwnSignalsFirst) {
  vorn_lobby_disconnect();
  struct Sent {
    int type;
    std::string from, text;
  };
  std::vector<Sent> model_match, model_other;
  // Feeds one signal to the real queue and to the model. In the match queue a sender's share is
  // the whole queue, so the share rule bites only when one sender fills it. In the other queue a
  // sender is held to kLobbySignalShare even while there is room.
  auto push = [&](int type, const std::string& from, const std::string& text) {
    enqueue_signal(type, 0, text.c_str(), from.c_str());
    std::vector<Sent>& q = type >= 1 && type <= 6 ? model_match : model_other;
    const size_t share = (&q == &model_match) ? size_t(kLobbySignalSlots) : size_t(kLobbySignalShare);
    auto held = [&](const std::string& who) {
      return size_t(std::count_if(q.begin(), q.end(), [&](const Sent& e) { return e.from == who; }));
    };
    auto drop_oldest_of = [&](const std::string& who) {
      // The sender named must hold at least one signal, since erasing at end() is undefined. Both
      // callers ensure it: one has found the sender at its share, the other picks the largest
      // holder in a full queue.
      q.erase(std::find_if(q.begin(), q.end(), [&](const Sent& e) { return e.from == who; }));
    };
    if (held(from) >= share) {
      drop_oldest_of(from);
    } else if (q.size() >= size_t(kLobbySignalSlots)) {
      // The search starts from the sender and needs a strictly larger count to move on, so in a
      // tie the sender loses its own oldest signal. Between other senders that tie, the one found
      // first in the queue loses.
      std::string most = from;
      for (const Sent& e : q)
        if (held(e.from) > held(most)) most = e.from;
      drop_oldest_of(most);
    }
    q.push_back({type, from, text});
  };
  // The host on a room of three guests: g1 floods both queues, g2 and g3 send a
  // little before and after.
  push(1, "g2", "g2 description");
  push(50, "g2", "g2 note");
  for (int i = 0; i < 40; i++) push(i % 2 ? 2 : 103, "g1", "g1 " + std::to_string(i));
  push(2, "g3", "g3 candidate");
  push(104, "g3", "g3 note");
  // Before this burst the match queue holds 22 signals: 20 from g1 and one each from g2 and g3.
  // Ten of g1's next 20 fill it to 32, and the other ten each push out g1's oldest. That leaves g1
  // with 30 and the quiet senders with theirs.
  for (int i = 40; i < 80; i++) push(i % 2 ? 2 : 103, "g1", "g1 " + std::to_string(i));
  EXPECT_EQ(lobby_signal_count(), int(model_match.size() + model_other.size()));
  std::vector<std::string> got, want;
  for (const Sent& e : model_match) want.push_back(e.text);
  for (const Sent& e : model_other) want.push_back(e.text);
  int type = 0, flag = 0;
  char text[64];
  while (vorn_lobby_poll_signal(&type, &flag, text, sizeof text) == 1) got.push_back(text);
  EXPECT_EQ(got, want);
  // Checked apart from the model, so the test would still fail if the model and the queues lost a
  // quiet sender's signal in the same way.
  for (const char* kept : {"g2 description", "g2 note", "g3 candidate", "g3 note"})
    EXPECT_NE(std::find(got.begin(), got.end(), kept), got.end()) << kept;
  EXPECT_EQ(lobby_signal_count(), 0);
}

// A match signal passes only between the host and a seated guest: a guest accepts it from the host
// alone, the host from any seated guest but not from itself. Type 100 is outside the match range,
// so its sender is not checked here.
TEST(LobbySignals, MatchSignalsComeOnlyFromThisMatchsPeer) {
  struct Case {
    const char* me;
    bool host;
    int type;
    const char* from;
    int passes;
  };
  const Case cases[] = {
      {"g1", false, 4, "host", 1},  // the host to its guest
      {"g1", false, 2, "g2", 0},    // another guest
      {"g1", false, 4, "", 0},      // nobody
      {"g1", false, 4, "watcher", 0},  // a spectator
      {"g1", false, 100, "g2", 1},  // not a match signal
      {"host", true, 4, "g1", 1},   // a seated guest to the host
      {"host", true, 4, "watcher", 0},
      {"host", true, 4, "stranger", 0},
      {"host", true, 4, "host", 0},
      {"watcher", false, 4, "host", 0},  // a spectator negotiates with nobody
  };
  for (const Case& c : cases) {
    set_room(c.me, c.host, "host", {{"host", 0}, {"g1", 1}, {"g2", 2}}, {{"watcher", 64}});
    EXPECT_EQ(ice_signal_is_for_us(c.type, c.from), c.passes) << c.me << " from " << c.from << " type " << c.type;
  }
  EXPECT_EQ(member_slot_for_player("g2"), 2);
  EXPECT_EQ(member_slot_for_player("nobody"), -1);
  vorn_lobby_disconnect();
}

// Against the test server, which hands out coturn's user.
class LobbyTurn : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One server with TURN enabled serves the whole suite, so its knobs and event log carry over
    // from test to test unless they are reset.
    server_ = new lobbytest::LobbyServer();
    lobbytest::LobbyServerOptions options;
    options.turn = true;
    ASSERT_EQ(server_->start(options), "");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void TearDown() override {
    vorn_lobby_disconnect();
    std::string v;
    for (auto& l : server_->violations()) v += l + "\n";
    EXPECT_EQ(v, "");
  }
  // Pumps the client until done() holds. The timeout adds up the 2 ms sleeps and not the time
  // spent pumping, so the default 5000 means 2500 rounds and may take longer than 5 s. done() is
  // asked once more after the last pump, before giving up.
  template <typename Fn>
  static bool pump_until(Fn done, int timeout_ms = 5000) {
    for (int waited = 0; !done(); waited += 2) {
      if (waited >= timeout_ms) return false;
      vorn_lobby_pump();
      plat_sleep_us(2000);
    }
    return true;
  }
  static int requests() {
    // Counts over the server's whole event log, so callers compare against an earlier count and do
    // not expect an absolute number.
    int n = 0;
    for (auto& e : server_->events()) n += e.find("\"op\":\"get_turn_credentials\"") != std::string::npos;
    return n;
  }
  static lobbytest::LobbyServer* server_;
};
lobbytest::LobbyServer* LobbyTurn::server_ = nullptr;

TEST_F(LobbyTurn, CredentialsAreReusedWhileMoreThanAMinuteIsLeftAndNeverLogged) {
  // The lifetime is set before connecting because the credentials arrive after the connect without
  // being asked for.
  ASSERT_EQ(server_->control(R"({"action":"set","knobs":{"turn_ttl_secs":100}})"), 200);
  testing::internal::CaptureStderr();
  ASSERT_EQ(vorn_lobby_connect(server_->url().c_str()), 0);
  const bool got = pump_until([] { return g_lc.turn.valid != 0; });
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got);
  EXPECT_EQ(g_lc.turn.lifetime_s, 100u);
  EXPECT_NE(log.find(std::string("user=") + g_lc.turn.user), std::string::npos) << log;
  EXPECT_EQ(log.find(g_lc.turn.credential), std::string::npos) << "the credential stays out of the log";
  const int before = requests();
  // The receive stamp moved back stands for the time that passed.
  g_lc.turn.received_s -= 30;
  // Of the 100 s, 70 are left here, more than a minute, so the call succeeds without asking the
  // server. After the next 20 s only 50 are left and the same call sends a request. That makes one
  // new request for two calls.
  ASSERT_EQ(vorn_lobby_request_turn_credentials(), 0);
  g_lc.turn.received_s -= 20;
  ASSERT_EQ(vorn_lobby_request_turn_credentials(), 0);
  EXPECT_TRUE(pump_until([&] { return requests() == before + 1 && g_lc.turn.valid; }));
  // Keeps pumping after the renewal, so a late second request, such as one from the first call,
  // would still be counted.
  EXPECT_TRUE(vtest::never_within(
      [&] {
        vorn_lobby_pump();
        return requests() != before + 1;
      },
      300, 10))
      << "requests: " << requests() - before;
  // Expired ones are gone on the next read.
  g_lc.turn.received_s -= 100;
  EXPECT_EQ(vorn_lobby_turn_credentials()->valid, 0);
  EXPECT_STREQ(vorn_lobby_turn_credentials()->credential, "");
  // The server is shared by the suite, so the short lifetime must not reach the next test.
  ASSERT_EQ(server_->control(R"({"action":"reset"})"), 200);
}

TEST_F(LobbyTurn, HandedOutCredentialsGetAForceRelayAgentOntoTheRelay) {
  ASSERT_EQ(vorn_lobby_connect(server_->url().c_str()), 0);
  ASSERT_TRUE(pump_until([] { return g_lc.turn.valid != 0; }));
  // A copy, because both agent configs refer to its strings. They then do not depend on what the
  // client does with its own record while it is being pumped or disconnected.
  const VornLobbyTurnCredentials t = *vorn_lobby_turn_credentials();
  struct Peer {
    VornIceAgent* agent = nullptr;
    std::vector<VornIceSignal> out;
    static void emit(const VornIceSignal* s, void* user) { static_cast<Peer*>(user)->out.push_back(*s); }
  } a, b;
  auto config = [&](uint8_t offer) {
    VornIceConfig c = {};
    c.turn_host = t.turn_host;
    c.turn_port = uint16_t(t.turn_port);
    c.turn_user = t.user;
    c.turn_pass = t.credential;
    c.bind_address = "127.0.0.1";
    c.gather_at_start = offer;
    c.force_relay = 1;
    return c;
  };
  // Only a gathers at the start and so opens the exchange. b is created first and begins without
  // gathering.
  VornIceConfig ca = config(1), cb = config(0);
  b.agent = vorn_ice_agent_create(&cb, Peer::emit, &b);
  a.agent = vorn_ice_agent_create_gathering(&ca, Peer::emit, &a);
  ASSERT_TRUE(a.agent && b.agent);
  auto pass = [](Peer& from, Peer& to) {
    std::vector<VornIceSignal> out;
    // The swap empties the sender's list, so each signal is delivered once. What one agent emits
    // as local is remote to the other, so descriptions and candidates are relabelled on the way,
    // and other types pass unchanged.
    out.swap(from.out);
    for (VornIceSignal s : out) {
      if (s.type == VORN_ICE_SIG_LOCAL_DESCRIPTION) s.type = VORN_ICE_SIG_REMOTE_DESCRIPTION;
      else if (s.type == VORN_ICE_SIG_LOCAL_CANDIDATE) s.type = VORN_ICE_SIG_REMOTE_CANDIDATE;
      vorn_ice_agent_push_signal(to.agent, &s);
    }
  };
  // Completed counts as well as connected, because an agent may already have moved on to it by the
  // time it is polled.
  auto up = [&] {
    const int sa = vorn_ice_agent_state(a.agent), sb = vorn_ice_agent_state(b.agent);
    return (sa == VORN_ICE_CONNECTED || sa == VORN_ICE_COMPLETED) && (sb == VORN_ICE_CONNECTED || sb == VORN_ICE_COMPLETED);
  };
  const uint64_t end = vorn_os_monotonic_ms() + 15000;
  while (vorn_os_monotonic_ms() < end && !up()) {
    vorn_ice_agent_poll(a.agent);
    vorn_ice_agent_poll(b.agent);
    pass(a, b);
    pass(b, a);
    plat_sleep_us(2000);
  }
  EXPECT_TRUE(up());
  char kind[16];
  // Only the kind of the selected path is wanted, so the other outputs are passed as null with
  // size 0. Both agents bind to loopback and could reach each other directly, so "relay" shows
  // that force_relay was obeyed.
  vorn_ice_agent_selected_info(a.agent, kind, sizeof kind, nullptr, 0, nullptr, 0);
  EXPECT_STREQ(kind, "relay");
  // The agents hold pointers to a and b for their emit callback, so they are destroyed while both
  // are still in scope.
  vorn_ice_agent_destroy(a.agent);
  vorn_ice_agent_destroy(b.agent);
}

}  // namespace
