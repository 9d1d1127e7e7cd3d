// Match start against the real lobby client rather than a scripted one: a room
// the client holds, whose ICE launch captured the agents the host ICE checkers
// connected on the scripted ICE engine, starts the session on those agents;
// without a room an ICE match is refused.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "net/game/np_state.h"
#include "net/lobby/lobby_internal.h"
#include "tests/net/lobby/support/json_text.h"
#include "net/transport/ice_backend.h"
#include "tests/net/lobby/support/host_ice_checkers.h"
#include "tests/net/transport/support/ice_backend_fake.h"
#include "tests/net/transport/support/vorn_os_testing.h"
#include "tests/support/test_support.h"

namespace {

using lobbytest::Checker;

// The "launch" a room of host and guest-1 gets when it takes the lobby's agents.
const char kIceLaunch[] =
    R"({"op":"launch","lobby_id":"room-7","transport":"host","relay_via":"ice","host_endpoint":"127.0.0.1:7777",)"
    R"("guest_endpoint":"127.0.0.1:7778","player_count":2,"max_slots":2,"session_id":9,"host_spectates":false,)"
    R"("slots":[{"slot":0,"player_id":"host","display_name":"Host","ready":true},)"
    R"({"slot":1,"player_id":"guest-1","display_name":"Guest","ready":true}],"spectators":[]})";

class LobbyStart : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(home_, sizeof home_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    vorn_ice_fake_reset();
    backend_ = vorn_ice_backend_set_default(vorn_ice_backend_fake());
    vorn_os_test_clock_set(5000000);
    vorn_lobby_disconnect();
  }
  void TearDown() override {
    snes_netplay_shutdown();
    g_host_ice = nullptr;
    host_.reset();
    guest_.reset();
    vorn_lobby_disconnect();
    vorn_ice_fake_reset();
    vorn_ice_backend_set_default(backend_);
    vorn_os_test_clock_release();
    EXPECT_EQ(chdir(home_), 0);
  }
  void connect_checkers() {
    host_ = std::make_unique<Checker>("host", 0, true);
    guest_ = std::make_unique<Checker>("guest-1", 1, false);
    host_->seats = {{"guest-1", 1}};
    guest_->seats = {{"host", 0}};
    ASSERT_TRUE(lobbytest::connect_on_fake_engine({host_.get(), guest_.get()}, [&] {
      return vorn_host_ice_peer_completed(host_->ice, "guest-1") && vorn_host_ice_peer_completed(guest_->ice, "host");
    }));
  }
  // This process as one member of the room, the launch read as the dispatch will.
  void launched_as(const char* me, bool host, Checker* checker) {
    g_host_ice = nullptr;  // the checkers belong to the test, not to the client's disconnect
    vorn_lobby_disconnect();
    lobbytest::set_room(me, host, "host", {{"host", 0}, {"guest-1", 1}});
    g_lc.join.valid = 1;
    g_host_ice = checker->ice;
    ASSERT_EQ(lobby_launch_ingest(kIceLaunch), 0) << vorn_lobby_ice_launch_error();
  }
  // The match the launch block asks for, from the join record.
  static SnesNetplayConfig config_from_join() {
    const VornLobbyJoinInfo* j = vorn_lobby_join_info();
    SnesNetplayConfig c;
    snes_netplay_config_defaults(&c);
    c.enabled = 1;
    c.rollback = 0;
    c.ice_hub = j->ice_launch;
    c.slots = j->player_count;
    c.slot = j->local_slot;
    c.session_id = (uint32_t)j->session_id;
    snprintf(c.bind, sizeof c.bind, "%s", j->local_bind);
    c.peer[0] = 0;
    return c;
  }

  vtest::TempDir dir_;
  char home_[4096];
  const VornIceBackend* backend_ = nullptr;
  std::unique_ptr<Checker> host_, guest_;
};

TEST_F(LobbyStart, AnIceLaunchStartsOnTheAgentsTheLobbyCaptured) {
  connect_checkers();
  launched_as("host", true, host_.get());
  SnesNetplayConfig c = config_from_join();
  EXPECT_EQ(c.ice_hub, 1);
  EXPECT_EQ(c.slot, 0);
  ASSERT_EQ(snes_netplay_start(&c), 0);
  ASSERT_NE(g_np.session, nullptr);
  EXPECT_STREQ(snes_netplay_transport_name(), "ice_hub");
  EXPECT_EQ(vorn_lobby_ice_take_hub(nullptr, 0), -1) << "the session took the hand-over";
  snes_netplay_shutdown();

  launched_as("guest-1", false, guest_.get());
  c = config_from_join();
  EXPECT_EQ(c.slot, 1);
  ASSERT_EQ(snes_netplay_start(&c), 0);
  EXPECT_STREQ(snes_netplay_transport_name(), "ice_hub");
  EXPECT_EQ(vorn_lobby_ice_take_guest_agent(), nullptr) << "the session took the agent";
}

TEST_F(LobbyStart, WithoutARoomAnIceMatchIsRefused) {
  SnesNetplayConfig c;
  snes_netplay_config_defaults(&c);
  c.enabled = 1;
  c.transport = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_netplay_start(&c), -4);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("snes_netplay: ICE requested but Ostrel lobby not connected\n"), std::string::npos) << err;
  EXPECT_EQ(g_np.session, nullptr);
}

}  // namespace
