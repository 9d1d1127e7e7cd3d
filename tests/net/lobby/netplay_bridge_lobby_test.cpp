// The bridge against the test lobby server: the connection, identity and
// error slots, the account layer following the lobby URL with a signed-in
// handle, one state fork report per connection, and the guest's offer
// re-announce; and, without a server, the host's mod-set republish.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "net/lobby/lobby_internal.h"
#include "net/lobby/netplay_bridge_internal.h"
#include "net/lobby/vorn_account.h"
#include "tests/net/lobby/support/account_waits.h"
#include "tests/net/lobby/support/lobby_server_fixture.h"
#include "tests/net/lobby/support/netplay_bridge_config.h"
#include "tests/support/test_support.h"

namespace {

using bridgetest::TestHost;
using Clock = std::chrono::steady_clock;

bool pump_until(const std::function<bool()>& done, int ms = vtest::kEventDeadlineMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    cb_pump(nullptr);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class BridgeLobby : public testing::Test {
 protected:
  void SetUp() override {
    vorn_account_shutdown();
    lobbytest::account_waits_shorten(1);
    setenv("VORN_URL_OPENER", "/bin/true", 1);
    ASSERT_EQ(server_.start(), "");
    setenv("VORN_LOBBY_URL", server_.url().c_str(), 1);
    host_.exe_dir = dir_.path();
    ASSERT_EQ(vurida_zazplay_host_init(&host_.config), 0);
    bridge_pump_reset_for_tests();
    t_ = vurida_zazplay_host_callbacks();
    ASSERT_NE(t_, nullptr);
  }
  void TearDown() override {
    g_lc.in_room = 0;
    vurida_zazplay_host_shutdown();
    vorn_account_shutdown();
    lobbytest::account_waits_as_asked();
    unsetenv("VORN_LOBBY_URL");
    unsetenv("VORN_URL_OPENER");
    std::string bad;
    for (const auto& v : server_.violations()) bad += v + "\n";
    EXPECT_EQ(bad, "");
  }
  // The client messages of an operation the server received.
  int received(const char* op) {
    int n = 0;
    for (const std::string& line : server_.events()) {
      char dir[8], got[40];
      if (!json_get_str(line.c_str(), "dir", dir, sizeof dir) || strcmp(dir, "in") != 0) continue;
      if (json_get_str(line.c_str(), "op", got, sizeof got) && strcmp(got, op) == 0) n++;
    }
    return n;
  }
  bool connect_ready() { return t_->cb_connect(nullptr) == 0 && pump_until([] { return vorn_lobby_ready() != 0; }); }

  vtest::TempDir dir_;
  lobbytest::LobbyServer server_;
  TestHost host_;
  const RecompLauncherCNetplayCallbacks* t_ = nullptr;
};

TEST_F(BridgeLobby, UrlNameAndConnectionSlots) {
  // connect before any URL: the client's default, which the environment names.
  EXPECT_STREQ(t_->cb_default_url(nullptr), server_.url().c_str());
  ASSERT_TRUE(connect_ready());
  EXPECT_NE(std::string(vorn_lobby_url()).find("127.0.0.1:" + std::to_string(server_.port())), std::string::npos);
  EXPECT_EQ(t_->cb_connected(nullptr), 1);
  EXPECT_EQ(t_->cb_connecting(nullptr), 0);

  // An empty URL stores the default itself.
  t_->cb_set_url(nullptr, "");
  setenv("VORN_LOBBY_URL", "ws://127.0.0.1:1/", 1);
  EXPECT_STREQ(t_->cb_default_url(nullptr), server_.url().c_str());
  t_->cb_set_url(nullptr, "ws://127.0.0.1:9/");
  EXPECT_STREQ(t_->cb_default_url(nullptr), "ws://127.0.0.1:9/");
  setenv("VORN_LOBBY_URL", server_.url().c_str(), 1);

  // Names: the lobby's, else the stored one, else empty.
  vorn_lobby_set_display_name("");
  EXPECT_STREQ(t_->cb_player_name(nullptr), "");
  host_.loaded_name = "Loaded";
  EXPECT_STREQ(t_->cb_player_name(nullptr), "Loaded");
  t_->cb_set_player_name(nullptr, "Ann");
  EXPECT_EQ(host_.stored_name, "Ann");
  EXPECT_STREQ(t_->cb_player_name(nullptr), "Ann");
  t_->cb_set_player_name(nullptr, "");
  EXPECT_STREQ(vorn_lobby_display_name(), "Player");
  EXPECT_EQ(host_.stored_name, "Ann");  // an empty name is not stored
}

TEST_F(BridgeLobby, ConnectingWhileTheWelcomeIsDelayed) {
  ASSERT_EQ(server_.control(R"({"action":"set","knobs":{"welcome_delay_ms":1500}})"), 200);
  t_->cb_set_url(nullptr, server_.url().c_str());
  ASSERT_EQ(t_->cb_connect(nullptr), 0);
  for (int i = 0; i < 20; i++) cb_pump(nullptr);
  EXPECT_EQ(t_->cb_connecting(nullptr), 1);
  EXPECT_EQ(t_->cb_connected(nullptr), 1);
  ASSERT_TRUE(pump_until([] { return vorn_lobby_ready() != 0; }));
  EXPECT_EQ(t_->cb_connecting(nullptr), 0);
}

TEST_F(BridgeLobby, AccountFollowsTheUrlAndASignedInHandleBecomesTheName) {
  vorn_lobby_set_display_name("Guest");
  t_->cb_set_url(nullptr, server_.url().c_str());
  cb_pump(nullptr);
  ASSERT_EQ(host_.resolved.size(), 1u);
  EXPECT_EQ(host_.resolved[0].first, "netplay_secret");
  EXPECT_EQ(host_.resolved[0].second, 512);
  ASSERT_EQ(vorn_account_login_begin(), 0);
  std::string answer;
  for (int i = 0; i < 200 && server_.control(R"({"action":"finish_signin","handle":"Hana"})", &answer) != 200; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(pump_until([] { return vorn_account_state() == VORN_ACCOUNT_SIGNED_IN; }));
  // The handle may come in a moment after the state does: the name follows it
  // on the pump that sees it.
  EXPECT_TRUE(pump_until([] { return strcmp(vorn_lobby_display_name(), "Hana") == 0; }))
      << "the name stayed " << vorn_lobby_display_name();
  // The secret went where resolve_path put it.
  EXPECT_FALSE(vtest::read_file(dir_.file("netplay_secret")).empty());
  // Another URL re-inits the account layer without resolving again.
  t_->cb_set_url(nullptr, server_.tls_url().c_str());
  cb_pump(nullptr);
  EXPECT_EQ(host_.resolved.size(), 1u);
}

TEST_F(BridgeLobby, OneForkReportPerConnectionEvenWhenTheFirstSendFails) {
  host_.fork = true;
  // The upgrade answer comes in two writes 200 ms apart: until the second the
  // client holds what it sends.
  ASSERT_EQ(server_.control(R"({"action":"set","knobs":{"split_upgrade":true}})"), 200);
  ASSERT_EQ(t_->cb_connect(nullptr), 0);
  // The messages held until the upgrade fill up, so the report is dropped.
  for (int i = 0; i < 8; i++) ASSERT_EQ(vorn_lobby_set_blocks("someone"), 0);
  std::string log;
  testing::internal::CaptureStderr();
  cb_pump(nullptr);
  ASSERT_TRUE(pump_until([] { return vorn_lobby_ready() != 0; }));
  ASSERT_TRUE(pump_until([&] { return received("set_blocks") == 8; })) << received("set_blocks");
  EXPECT_TRUE(vtest::never_within([&] {
    cb_pump(nullptr);
    return received("desync_report") != 0 || received("set_blocks") != 8;
  })) << received("desync_report");
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("reported a state fork"), std::string::npos) << log;
  EXPECT_EQ(received("set_blocks"), 8);
  EXPECT_EQ(received("desync_report"), 0);
  EXPECT_EQ(host_.fork_asks, 1);

  // The server drops the connection; the next one reports once.
  std::string me = vorn_lobby_player_id();
  ASSERT_EQ(server_.control(R"({"action":"drop","player_id":")" + me + "\"}"), 200);
  ASSERT_TRUE(pump_until([] { return vorn_lobby_connected() == 0; }));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(connect_ready());
  ASSERT_TRUE(pump_until([&] { return received("desync_report") >= 1; })) << "the report on the new connection";
  EXPECT_TRUE(vtest::never_within([&] {
    cb_pump(nullptr);
    return received("desync_report") != 1;
  })) << received("desync_report");
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(received("desync_report"), 1);
  EXPECT_NE(log.find("netplay: reported a state fork at tick 1234 (wram), local deadbeef vs peer 01234567 -- this "
                     "records that the two peers DIFFERED, not who was wrong\n"),
            std::string::npos) << log;
  // A connection opened again between two pumps is a new one.
  ASSERT_TRUE(connect_ready());
  ASSERT_TRUE(pump_until([&] { return received("desync_report") >= 2; })) << "the report on the third connection";
  EXPECT_TRUE(vtest::never_within([&] {
    cb_pump(nullptr);
    return received("desync_report") != 2;
  })) << received("desync_report");
}

TEST_F(BridgeLobby, OfferReAnnouncedSilentlyFirstThenOnlyWhenMissingFilesChange) {
  bridge_pump_reset_for_tests();
  vurida_zazplay_host_shutdown();
  host_.config.mods = &host_.mods_with_transfer;
  host_.installed = {{"hud", "font.bin"}, {"hud", "dup"}, {"music", ""}};
  ASSERT_EQ(vurida_zazplay_host_init(&host_.config), 0);
  ASSERT_TRUE(connect_ready());
  g_lc.in_room = 1;  // a guest in a room (the room state is the server messages' to keep)
  g_lc.is_host = 0;
  g_lc.next_heartbeat_ms = UINT64_MAX;  // no guest heartbeat: the server knows of no such room
  auto frames = [](int n) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < n; i++) cb_pump(nullptr);
    return testing::internal::GetCapturedStderr();
  };
  std::string log = frames(60);
  EXPECT_EQ(log.find("re-announcing"), std::string::npos) << log;
  ASSERT_TRUE(pump_until([&] { return received("set_ready") == 1; }));
  frames(120);
  // Nor later: pumps through a window announce nothing more.
  EXPECT_TRUE(vtest::never_within([&] {
    frames(1);
    return received("set_ready") != 1;
  })) << received("set_ready");
  host_.installed[0].second = "";  // the file was selected meanwhile
  log = frames(60);
  EXPECT_NE(log.find("netplay: mod files changed; re-announcing the offer\n"), std::string::npos) << log;
  ASSERT_TRUE(pump_until([&] { return received("set_ready") == 2; }));
  // The offer names each package once, with the files it still lacks.
  bool seen = false;
  for (const std::string& line : server_.events())
    if (line.find("set_ready") != std::string::npos && line.find("hud") != std::string::npos) seen = true;
  EXPECT_TRUE(seen);
  VornModRow rows[VORN_LOBBY_MAX_MODS];
  ASSERT_EQ(mod_offer_rows(rows, VORN_LOBBY_MAX_MODS, nullptr), 2);
  EXPECT_STREQ(rows[0].id, "hud");
  EXPECT_STREQ(rows[1].id, "music");
  EXPECT_EQ(mod_offer_rows(rows, 1, nullptr), 1);
  EXPECT_EQ(mod_offer_rows(rows, 0, nullptr), 0);
}

TEST(BridgeMods, AChangedEffectiveSetIsRepublishedByAHost) {
  TestHost host;
  host.config.mods = &host.mods_without_transfer;
  ASSERT_EQ(vurida_zazplay_host_init(&host.config), 0);
  const char* kLine = "netplay: mod configuration changed - republishing to the lobby\n";
  auto pump_log = [] {
    testing::internal::CaptureStderr();
    cb_pump(nullptr);
    return testing::internal::GetCapturedStderr();
  };
  host.effective = "hud@1";
  EXPECT_EQ(pump_log().find(kLine), std::string::npos);  // no host role: nothing published
  EXPECT_STREQ(g_published_set, "");
  g_hosting_lan = 1;
  EXPECT_NE(pump_log().find(kLine), std::string::npos);
  EXPECT_STREQ(g_published_set, "hud@1");
  EXPECT_EQ(pump_log().find(kLine), std::string::npos);
  host.effective = "hud@2";
  EXPECT_NE(pump_log().find(kLine), std::string::npos);
  EXPECT_STREQ(g_published_set, "hud@2");
  g_hosting_lan = 0;
  pump_log();
  EXPECT_STREQ(g_published_set, "");
  vurida_zazplay_host_shutdown();
}

}  // namespace

namespace {

// The account slots follow the account layer through sign-in and sign-out;
// an automatch refused for an unapproved cosmetic mod never reaches the
// server; blocked ids with quotes reach it as plain JSON strings.
TEST_F(BridgeLobby, AccountAutomatchAndBlockSlotsAgainstTheServer) {
  t_->cb_set_url(nullptr, server_.url().c_str());
  ASSERT_TRUE(connect_ready());
  EXPECT_EQ(t_->cb_account_available(nullptr), 1);
  EXPECT_EQ(t_->cb_account_state(nullptr), VORN_ACCOUNT_NONE);
  ASSERT_EQ(t_->cb_account_login_begin(nullptr), 0);
  std::string answer;
  for (int i = 0; i < 200 && server_.control(R"({"action":"finish_signin","handle":"Hana"})", &answer) != 200; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(pump_until([this] { return t_->cb_account_state(nullptr) == VORN_ACCOUNT_SIGNED_IN; }));
  EXPECT_STREQ(t_->cb_account_handle(nullptr), "Hana");
  EXPECT_STREQ(t_->cb_account_error(nullptr), "");
  ASSERT_EQ(t_->cb_account_sign_out(nullptr), 0);
  ASSERT_TRUE(pump_until([this] { return t_->cb_account_state(nullptr) == VORN_ACCOUNT_NONE; }));
  EXPECT_STREQ(t_->cb_account_handle(nullptr), "");

  static std::string unapproved;
  unapproved = "hud.neon\nhud.other";
  host_.mods_with_transfer.unapproved = [](void*, char* buf, uint32_t cap) {
    snprintf(buf, cap, "%s", unapproved.c_str());
    return (int)unapproved.size();
  };
  g_mods = &host_.mods_with_transfer;
  EXPECT_EQ(t_->cb_automatch_queue(nullptr, ""), -1);
  EXPECT_EQ(t_->cb_automatch_state(nullptr), VORN_AUTOMATCH_FAILED);
  EXPECT_STREQ(t_->cb_automatch_error(nullptr), "hud.neon is not on this queue's approved list");

  ASSERT_EQ(t_->cb_set_blocks(nullptr, "acc\"one;acc\\two"), 0);
  ASSERT_TRUE(pump_until([this] { return received("set_blocks") == 1; }));
  EXPECT_TRUE(vtest::never_within([this] {
    cb_pump(nullptr);
    return received("automatch_queue") != 0;
  })) << "the refused queue request went out";
  g_mods = nullptr;
}

}  // namespace
