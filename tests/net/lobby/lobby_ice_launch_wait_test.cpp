// An ICE launch on a guest whose agent toward the host has not finished its
// checks when the launch comes: the guest waits for it as long as the host
// waits for the guest, and a guest that gives up tells the host, whose launch
// then ends at once with the same code. Host ICE checkers on the scripted
// engine and the test clock; the client connected but never upgraded, so what
// it sends waits in its queue where the test reads it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "net/lobby/lobby_internal.h"
#include "net/transport/ice_host_check.h"
#include "tests/net/lobby/support/host_ice_checkers.h"
#include "tests/net/lobby/support/json_text.h"
#include "tests/net/transport/support/ice_backend_fake.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace {

using lobbytest::Checker;
using lobbytest::set_room;

// A launch that takes the lobby's agents, naming the members the client holds.
std::string ice_launch() {
  std::string slots;
  for (int i = 0; i < g_lc.member_count; i++)
    slots += std::string(i ? "," : "") + "{\"slot\":" + std::to_string(g_lc.members[i].slot) + ",\"player_id\":\"" +
             g_lc.members[i].player_id + "\",\"display_name\":\"G" + std::to_string(i) + "\",\"ready\":true}";
  return R"({"op":"launch","lobby_id":"L1","transport":"host","relay_via":"ice","host_endpoint":"127.0.0.1:7777",)"
         R"("guest_endpoint":"127.0.0.1:7778","player_count":2,"max_slots":2,"session_id":4,"slots":[)" +
         slots + R"(],"spectators":[]})";
}

// The refusal signals the client queued for the host.
int refusals_queued(std::string* text = nullptr) {
  int n = 0;
  for (int i = 0; i < g_lc.pre_count; i++) {
    const lobbytest::Parsed m(g_lc.pre[i]);
    char op[16], to[40];
    m.obj.str("op", op, sizeof op);
    m.obj.str("to_player_id", to, sizeof to);
    if (strcmp(op, "signal") != 0 || m.obj.num("type", 0) != kLobbySigLaunchRefused) continue;
    EXPECT_STREQ(to, "host") << "only the host is told";
    if (text) {
      char t[256];
      m.obj.str("text", t, sizeof t);
      *text = t;
    }
    n++;
  }
  return n;
}

class IceLaunchWait : public testing::Test {
 protected:
  void SetUp() override {
    vorn_ice_fake_reset();
    previous_ = vorn_ice_backend_set_default(vorn_ice_backend_fake());
    vorn_lobby_disconnect();
    vorn_os_test_clock_set(7000000);
    g_lc.socket = vorn_os_socket_create_dgram();
    ASSERT_TRUE(vorn_os_socket_valid(g_lc.socket));
    g_lc.connected = 1;
    snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "0.0.0.0:7778");
  }
  void TearDown() override {
    g_host_ice = nullptr;
    host_.reset();
    guest_.reset();
    vorn_lobby_disconnect();
    vorn_ice_backend_set_default(previous_);
    vorn_os_test_clock_release();
  }
  // The guest "guest-1" in seat 1 of the host "host", with its own checker;
  // the host's checker only when the host is there to answer.
  void seat_guest(bool host_answers) {
    guest_ = std::make_unique<Checker>("guest-1", 1, false);
    guest_->seats = {{"host", 0}};
    if (host_answers) {
      host_ = std::make_unique<Checker>("host", 0, true);
      host_->seats = {{"guest-1", 1}};
    }
    set_room("guest-1", false, "host", {{"host", 0}, {"guest-1", 1}});
    g_lc.caps.valid = 1;
    g_lc.caps.relay_via_ice = 1;
    g_host_ice = guest_->ice;
  }
  std::vector<Checker*> checkers() {
    std::vector<Checker*> all = {guest_.get()};
    if (host_) all.push_back(host_.get());
    return all;
  }
  std::unique_ptr<Checker> host_, guest_;
  const VornIceBackend* previous_ = nullptr;
};

TEST_F(IceLaunchWait, AGuestWhoseAgentConnectsAfterTheLaunchGoesAheadOnceItHasConnected) {
  seat_guest(true);
  testing::internal::CaptureStderr();
  EXPECT_EQ(lobby_launch_ingest(ice_launch().c_str()), 1) << "held, neither accepted nor refused";
  EXPECT_EQ(vorn_lobby_launch_pending(), 0);
  EXPECT_STREQ(vorn_lobby_join_info()->last_error, "");
  EXPECT_STREQ(vorn_lobby_ice_launch_error(), "");
  const uint64_t launched = vorn_os_monotonic_ms();
  ASSERT_TRUE(lobbytest::connect_on_fake_engine(checkers(), [] {
    lobby_ice_wait_step();
    return vorn_lobby_launch_pending() == 1 || vorn_lobby_join_info()->last_error[0] != 0;
  }));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_LT(vorn_os_monotonic_ms() - launched, (uint64_t)VORN_LOBBY_ICE_CONNECT_BUDGET_MS);
  ASSERT_EQ(vorn_lobby_launch_pending(), 1) << log;
  EXPECT_STREQ(vorn_lobby_join_info()->last_error, "");
  EXPECT_EQ(refusals_queued(), 0);
  EXPECT_NE(log.find("vorn_lobby: the launch waits up to 30 s for this client's ICE connection to the host\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("vorn_lobby: the ICE connection to the host is up; the launch goes ahead\n"), std::string::npos)
      << log;
  VornLobbyJoinInfo launch;
  EXPECT_EQ(vorn_lobby_try_fill_launch(&launch), 1);
  VornIceAgent* agent = vorn_lobby_ice_take_guest_agent();
  ASSERT_NE(agent, nullptr) << vorn_lobby_ice_launch_error();
  vorn_host_ice_destroy_agent(agent);
}

TEST_F(IceLaunchWait, AGuestWhoseAgentNeverConnectsRefusesAtTheHostsBudgetAndTellsTheHost) {
  seat_guest(false);
  EXPECT_EQ(lobby_launch_ingest(ice_launch().c_str()), 1);
  const uint64_t launched = vorn_os_monotonic_ms();
  // Up to the last millisecond of the budget nothing is refused.
  for (uint64_t t = 1000; t < VORN_LOBBY_ICE_CONNECT_BUDGET_MS; t += 1000) {
    vorn_os_test_clock_set(launched + t);
    vorn_ice_fake_step();
    guest_->update();
    lobby_ice_wait_step();
    ASSERT_EQ(g_il.waiting, 1) << t;
    ASSERT_STREQ(vorn_lobby_join_info()->last_error, "") << t;
    ASSERT_EQ(refusals_queued(), 0) << t;
  }
  vorn_os_test_clock_set(launched + VORN_LOBBY_ICE_CONNECT_BUDGET_MS - 1);
  lobby_ice_wait_step();
  EXPECT_EQ(g_il.waiting, 1);
  testing::internal::CaptureStderr();
  vorn_os_test_clock_set(launched + VORN_LOBBY_ICE_CONNECT_BUDGET_MS);
  lobby_ice_wait_step();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vorn_lobby: launch refused - this client is not connected to the host over ICE\n");
  EXPECT_EQ(g_il.waiting, 0);
  EXPECT_EQ(vorn_lobby_launch_pending(), 0);
  EXPECT_STREQ(vorn_lobby_join_info()->last_error, "ice_not_connected");
  std::string why;
  EXPECT_EQ(refusals_queued(&why), 1);
  EXPECT_EQ(why, "this client is not connected to the host over ICE");
  EXPECT_EQ(vorn_lobby_ice_take_guest_agent(), nullptr);
  // Later pumps refuse nothing more.
  vorn_os_test_clock_advance(60000);
  lobby_ice_wait_step();
  EXPECT_EQ(refusals_queued(), 1);
}

TEST_F(IceLaunchWait, LeavingTheRoomEndsTheWait) {
  seat_guest(false);
  EXPECT_EQ(lobby_launch_ingest(ice_launch().c_str()), 1);
  vorn_lobby_leave();
  vorn_os_test_clock_advance(VORN_LOBBY_ICE_CONNECT_BUDGET_MS);
  lobby_ice_wait_step();
  EXPECT_EQ(g_il.waiting, 0);
  EXPECT_EQ(refusals_queued(), 0) << "a guest out of the room refuses nothing";
}

// The host's side: a seated guest's refusal ends the launch it accepted.
TEST_F(IceLaunchWait, TheHostEndsItsLaunchWhenASeatedGuestRefusesIt) {
  struct Case {
    const char* from;
    bool ice_launch;
    bool ends;
  } const cases[] = {
      {"guest-1", true, true},
      {"stranger", true, false},   // no member of the room
      {"watcher-1", true, false},     // a spectator plays no part in the launch
      {"host", true, false},       // the host itself
      {"guest-1", false, false},   // a launch that took no ICE agents
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << (c.ice_launch ? " ice" : " udp"));
    set_room("host", true, "host", {{"host", 0}, {"guest-1", 1}}, {{"watcher-1", 64}});
    snprintf(g_lc.members[1].display_name, sizeof g_lc.members[1].display_name, "Gina");
    g_lc.join.ice_launch = c.ice_launch ? 1 : 0;
    g_lc.launch_pending = 1;
    g_lc.join.last_error[0] = 0;
    g_lc.launch_refusal[0] = 0;
    testing::internal::CaptureStderr();
    handle_server_json((std::string(R"({"op":"signal","from_player_id":")") + c.from +
                        R"(","type":112,"flag":0,"text":"this client is not connected to the host over ICE"})")
                           .c_str());
    const std::string log = testing::internal::GetCapturedStderr();
    if (c.ends) {
      EXPECT_EQ(vorn_lobby_launch_pending(), 0);
      EXPECT_STREQ(vorn_lobby_join_info()->last_error, "ice_not_connected");
      EXPECT_STREQ(vorn_lobby_launch_refusal(),
                   "\"Gina\" (seat 1) refused the launch: this client is not connected to the host over ICE");
      EXPECT_EQ(log, std::string("vorn_lobby: ") + vorn_lobby_launch_refusal() + "\n");
    } else {
      EXPECT_EQ(vorn_lobby_launch_pending(), 1);
      EXPECT_STREQ(vorn_lobby_join_info()->last_error, "");
      EXPECT_STREQ(vorn_lobby_launch_refusal(), "");
    }
    EXPECT_EQ(lobby_signal_count(), 0) << "the refusal never reaches the game's signal queues";
  }
  // The next launch starts without the old refusal.
  set_room("host", true, "host", {{"host", 0}, {"guest-1", 1}});
  snprintf(g_lc.launch_refusal, sizeof g_lc.launch_refusal, "old");
  lobby_launch_ingest(R"({"op":"launch","transport":"udp","slots":[]})");
  EXPECT_STREQ(vorn_lobby_launch_refusal(), "");
}

}  // namespace
