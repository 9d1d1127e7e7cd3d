// The netplay screens in headless frames over the scripted table: layout
// thresholds, the seat tables' rules, swap requests, the mode cards, the
// dialogs' enable rules and clamps, the network settings file and automatch.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "launcher/launcher_core.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_netplay_internal.h"
#include "tests/launcher/fake_netplay.h"
#include "tests/launcher/model_fixture.h"
#include "tests/launcher/ui_frame.h"

namespace {

using uitest::g_drawn;

struct Screens {
  lmtest::Sandbox box;
  fakenp::Fake fake;
  RecompLauncherCConfig config{};
  uitest::UiFrames ui;
  explicit Screens(float w = 1100) : ui(w, 880) {
    np_screens_reset_run();
    std::memset(&config, 0, sizeof config);
    config.title = "Vantaris";
    config.console_name = "SUPER NINTENDO";
    config.medium_noun = "ROM";
    config.player_count = 2;
    config.netplay_enabled = 1;
    config.netplay = &fake.table;
    launcher_model_init(box.m(), nullptr, &config, nullptr);
  }
  LauncherModel* m() { return box.m(); }
  std::function<void()> view(int v) {
    return [this, v]() {
      draw_netplay_view(m(), ui.theme(), v);
      draw_netplay_dialogs(m(), ui.theme());
    };
  }
  std::function<void()> dialogs() {
    return [this]() { draw_netplay_dialogs(m(), ui.theme()); };
  }
  void frames(const std::function<void()>& draw, int n, float width = 0) {
    for (int i = 0; i < n; i++) ui.frame(draw, width);
  }
  bool has(const std::string& label) const { return ui.item(label) != nullptr; }
  // Enters the room as host with the given members.
  void host_room() {
    fake.in_lobby = true;
    fake.is_host = true;
    fake.members = {fakenp::Fake::member(0, "Tester", true, true, true)};
  }
};

TEST(LauncherNetplayScreens, PlayersPanelFromWidth880) {
  Screens s;
  s.fake.connected = true;
  s.fake.enable_online_players();
  RecompLauncherCNetplayOnlinePlayer me;
  std::memset(&me, 0, sizeof me);
  std::strcpy(me.display_name, "Tester");
  std::strcpy(me.player_id, "id-me");
  me.is_self = 1;
  RecompLauncherCNetplayOnlinePlayer other = me;
  std::strcpy(other.display_name, "Ana");
  std::strcpy(other.player_id, "id-ana");
  other.is_self = 0;
  other.in_lobby = other.hosting = 1;
  s.fake.online = {me, other};
  s.m()->np_browser_tab = 2;
  s.frames(s.view(LAUNCHER_VIEW_LOBBY_BROWSER), 3, 879);
  EXPECT_FALSE(s.has("PLAYERS ONLINE"));
  ASSERT_TRUE(s.has("Join"));
  float join_879 = s.ui.item("Join")->rect.Max.x;
  s.frames(s.view(LAUNCHER_VIEW_LOBBY_BROWSER), 3, 880);
  EXPECT_TRUE(s.has("PLAYERS ONLINE"));
  EXPECT_TRUE(s.has("(you)"));
  EXPECT_TRUE(s.has("Tester"));
  EXPECT_TRUE(s.has("Ana"));
  EXPECT_TRUE(s.has("Hosting"));
  float join_880 = s.ui.item("Join")->rect.Max.x;
  EXPECT_NEAR(join_879 - join_880, 319, 1.5);  // 320 narrower, one pixel wider window
  // The LAN tab has neither the panel nor the chat, and sets the local scope every frame.
  s.m()->np_browser_tab = 1;
  int before = s.fake.count("cb_list_scope_set(1)");
  s.frames(s.view(LAUNCHER_VIEW_LOBBY_BROWSER), 5, 1200);
  EXPECT_FALSE(s.has("PLAYERS ONLINE"));
  EXPECT_FALSE(s.has("SERVER CHAT"));
  EXPECT_EQ(s.fake.count("cb_list_scope_set(1)") - before, 5);
  EXPECT_EQ(s.fake.count("cb_list_scope_set(2)"), 6);
}

TEST(LauncherNetplayScreens, SeatCountFromTheRoomSize) {
  {
    Screens s;
    s.host_room();
    s.fake.table.cb_lobby_max_slots = nullptr;
    s.fake.create_max_slots_online = 3;
    s.m()->np_room_max_seats = 0;
    s.m()->np_room_lan = false;
    s.frames(s.view(LAUNCHER_VIEW_LOBBY_ROOM), 3);
    EXPECT_TRUE(s.has("P3"));
    EXPECT_FALSE(s.has("P4"));
    EXPECT_TRUE(s.has("  1 / 3 seated"));
  }
  // A room size of 9 shows 8 seats.
  Screens big;
  big.host_room();
  big.fake.lobby_max_slots = 9;
  big.frames(big.view(LAUNCHER_VIEW_LOBBY_ROOM), 3);
  EXPECT_TRUE(big.has("P8"));
  EXPECT_FALSE(big.has("P9"));
  EXPECT_EQ(big.m()->np_room_max_seats, 9);
  EXPECT_TRUE(big.has("  1 / 8 seated"));
  EXPECT_EQ(big.ui.count("Open slot"), 7);
}

TEST(LauncherNetplayScreens, SeatDrops) {
  Screens s;
  LobbySnapshot snap;
  RecompLauncherCNetplayMember seats[2] = {fakenp::Fake::member(0, "Tester", true, true, true),
                                           fakenp::Fake::member(1, "Ana", false, false, true)};
  bool seat_present[2] = {true, true};
  RecompLauncherCNetplayMember spec[2] = {};
  bool spec_present[2] = {false, false};
  NpSeatGroup groups[2] = {{seats, seat_present, 2, 0, false, "P"}, {spec, spec_present, 2, 4, true, "S"}};
  (void)snap;
  // Host: another player is moved; itself into the spectator table is refused
  // without the host-spectate slot.
  s.fake.is_host = true;
  np_seat_drop(s.m(), &s.fake.table, groups, 2, 1, 0, 1);
  EXPECT_TRUE(s.fake.called("cb_move_member(1,4)"));
  np_seat_drop(s.m(), &s.fake.table, groups, 2, 1, 1, 0);
  EXPECT_STREQ(s.m()->np_status, "This room cannot run the match with the host in the spectator table.");
  EXPECT_FALSE(s.fake.called("cb_move_member(0,"));
  // The host's own row onto an occupied player seat asks a swap.
  np_seat_drop(s.m(), &s.fake.table, groups, 2, 0, 1, 0);
  EXPECT_TRUE(s.fake.called("cb_seat_swap_request(1)"));
  // A refused move writes the status.
  s.fake.move_result = -1;
  np_seat_drop(s.m(), &s.fake.table, groups, 2, 0, 0, 1);
  EXPECT_STREQ(s.m()->np_status, "Could not move Ana to P1.");

  // A guest dropped on the host's seat asks the host to swap; a guest never
  // moves another player.
  s.fake.calls.clear();
  s.fake.is_host = false;
  seats[0].local = 0;
  seats[1].local = 1;
  np_seat_drop(s.m(), &s.fake.table, groups, 2, 0, 0, 1);
  EXPECT_TRUE(s.fake.called("cb_seat_swap_request(0)"));
  np_seat_drop(s.m(), &s.fake.table, groups, 2, 1, 0, 0);
  EXPECT_FALSE(s.fake.called("cb_move_member"));
  EXPECT_FALSE(s.fake.called("cb_seat_move_self"));
  // Into an empty spectator place: a move; refused, the status says so.
  s.fake.seat_move_result = -1;
  np_seat_drop(s.m(), &s.fake.table, groups, 2, 1, 1, 1);
  EXPECT_TRUE(s.fake.called("cb_seat_move_self(5)"));
  EXPECT_STREQ(s.m()->np_status, "Could not move to S2 (seat refused by the host).");
  // A source slot outside every group, and a drop on itself, do nothing.
  s.fake.calls.clear();
  np_seat_drop(s.m(), &s.fake.table, groups, 2, 0, 1, 1);
  np_seat_drop(s.m(), &s.fake.table, groups, 2, 0, 1, 9);
  EXPECT_TRUE(s.fake.calls.empty());
}

TEST(LauncherNetplayScreens, KeepMySeatDeclinesFor30Seconds) {
  Screens s;
  s.fake.in_lobby = true;
  s.fake.members = {fakenp::Fake::member(0, "Host", true, false, true),
                    fakenp::Fake::member(1, "Tester", false, true, true)};
  s.fake.lobby_max_slots = 2;
  s.fake.swap_incoming = true;
  s.fake.swap_name = "Host";
  s.fake.swap_slot = 0;
  auto draw = s.view(LAUNCHER_VIEW_LOBBY_ROOM);
  s.frames(draw, 3);
  ASSERT_TRUE(s.has("Swap seats?"));
  EXPECT_TRUE(s.has("Host wants to swap seats with you."));
  EXPECT_TRUE(s.has("They are in P1; you would move there."));
  ASSERT_TRUE(s.ui.click("Keep my seat", draw));
  EXPECT_TRUE(s.fake.called("cb_seat_swap_respond(0)"));
  // Another request is answered at once, without the dialog.
  s.fake.calls.clear();
  s.fake.swap_incoming = true;
  s.frames(draw, 3);
  EXPECT_EQ(s.fake.count("cb_seat_swap_respond(0)"), 1);
  EXPECT_FALSE(s.has("Swap seats?"));
  EXPECT_TRUE(s.has("Declining seat requests for another 30 s.")) << "countdown";
  // Past 30 seconds the dialog asks again.
  ImGui::GetIO().DeltaTime = 31.0f;
  s.ui.frame(draw);
  ImGui::GetIO().DeltaTime = 1.0f / 60;
  s.fake.swap_incoming = true;
  s.frames(draw, 3);
  EXPECT_TRUE(s.has("Swap seats?"));
}

TEST(LauncherNetplayScreens, ModeCards) {
  for (float w : {800.0f, 1200.0f}) {
    Screens s(w);
    s.frames(s.view(LAUNCHER_VIEW_NETPLAY_MODE), 3, w);
    int cards = 0;
    for (const uitest::DrawnItem& d : g_drawn)
      if (d.label == "##card") {
        EXPECT_EQ(d.rect.GetWidth(), w == 800 ? 385 : 420);
        EXPECT_EQ(d.rect.GetHeight(), 150);
        cards++;
      }
    EXPECT_EQ(cards, 2);
  }
  EXPECT_EQ(np_mode_card_width(901), 420);
  EXPECT_EQ(np_mode_card_width(900), 435);
}

// A LAN room's seats are named from the player's name, and the LAN road never
// meets the lobby server: choosing it hands the name over without connecting.
TEST(LauncherNetplayScreens, LanCardHandsOverThePlayerName) {
  Screens s;
  std::strcpy(s.m()->settings.player_name, "Ana");
  s.m()->view = LAUNCHER_VIEW_NETPLAY_MODE;
  ASSERT_TRUE(s.ui.click("LAN / Direct IP", s.view(LAUNCHER_VIEW_NETPLAY_MODE)));
  EXPECT_EQ(s.m()->view, LAUNCHER_VIEW_LOBBY_BROWSER);
  EXPECT_EQ(s.m()->np_browser_tab, 1);
  EXPECT_TRUE(s.fake.called("cb_set_player_name(\"Ana\")"));
  EXPECT_FALSE(s.fake.called("cb_connect"));
}

TEST(LauncherNetplayScreens, SavedSignInDisablesOnlineFor5Seconds) {
  Screens s;
  s.fake.accounts = true;
  s.fake.account_state = 1;
  s.m()->view = LAUNCHER_VIEW_NETPLAY_MODE;
  auto draw = s.view(LAUNCHER_VIEW_NETPLAY_MODE);
  s.frames(draw, 2);
  EXPECT_EQ(s.ui.count("Checking your saved sign-in\xE2\x80\xA6"), 2);  // the card and the line under it
  ASSERT_TRUE(s.ui.click("Online Netplay", draw));
  EXPECT_EQ(s.m()->view, LAUNCHER_VIEW_NETPLAY_MODE);
  ImGui::GetIO().DeltaTime = 5.5f;
  s.ui.frame(draw);
  ImGui::GetIO().DeltaTime = 1.0f / 60;
  s.frames(draw, 2);
  EXPECT_TRUE(s.has("Find players on the lobby server. Sign in with Discord so your name is yours across sessions."));
  EXPECT_TRUE(s.has("Still checking your saved sign-in \xE2\x80\x94 you can continue as a guest."));
  ASSERT_TRUE(s.ui.click("Online Netplay", draw));
  EXPECT_EQ(s.m()->view, LAUNCHER_VIEW_SIGN_IN);
  // A sign-in that completes moves on to the lobby browser by itself.
  s.fake.account_state = 2;
  s.ui.frame(s.view(LAUNCHER_VIEW_SIGN_IN));
  EXPECT_EQ(s.m()->view, LAUNCHER_VIEW_LOBBY_BROWSER);
  EXPECT_EQ(s.m()->np_browser_tab, 2);
  EXPECT_STREQ(s.m()->np_status, "Connecting to lobby server\xE2\x80\xA6");
}

// A port outside 1..65535 (or none) keeps both Create Lobby and Join Direct
// from going on; 7777 lets Join Direct go to that address.
TEST(LauncherNetplayScreens, PortFieldsGateCreateAndJoinDirect) {
  for (const char* port : {"70000", "0", "", "7777"}) {
    Screens s;
    const bool ok = std::strcmp(port, "7777") == 0;
    if (!ok) {
      s.m()->np_host_lan = true;
      std::strcpy(s.m()->np_host_ip, "127.0.0.1");
      std::strcpy(s.m()->np_preferred_port, port);
      s.m()->np_show_host_lobby = true;
      s.frames(s.dialogs(), 2);
      ASSERT_TRUE(s.ui.click("Create Lobby", s.dialogs())) << port;
      s.ui.frame(s.dialogs());
      EXPECT_FALSE(s.fake.called("cb_create")) << port;
      s.m()->np_show_host_lobby = false;
    }
    s.m()->np_show_join_direct = true;
    std::strcpy(s.m()->np_direct_port, port);
    s.frames(s.dialogs(), 3);
    ASSERT_TRUE(s.ui.click("Join Direct##join_direct_go", s.dialogs())) << port;
    EXPECT_EQ(s.fake.called("cb_join"), ok) << port;
    if (ok) {
      EXPECT_EQ(s.fake.last_join_id, "lan:127.0.0.1:7777");
      EXPECT_TRUE(s.m()->np_room_lan);
      EXPECT_STREQ(s.m()->np_room_address, "127.0.0.1:7777");
    }
  }
}

// A UDP socket bound on every interface at the port (0: one the system
// picks); -1 when the bind fails. *port_out gets the port.
int bind_udp(int port, int* port_out) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  socklen_t len = sizeof a;
  if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || getsockname(fd, (sockaddr*)&a, &len) != 0) {
    close(fd);
    return -1;
  }
  if (port_out) *port_out = ntohs(a.sin_port);
  return fd;
}

// The LAN host's Create Lobby on the port the dialog names: held (here, by
// this test), the dialog says so and nothing is created; free, the room is
// created at that port.
TEST(LauncherNetplayScreens, LanCreateOnAHeldPortSaysSoAndOnAFreeOneCreates) {
  auto create_at = [](Screens& s, int port) {
    s.m()->np_host_lan = true;
    std::strcpy(s.m()->np_host_ip, "127.0.0.1");
    std::snprintf(s.m()->np_preferred_port, sizeof s.m()->np_preferred_port, "%d", port);
    s.m()->np_show_host_lobby = true;
    s.frames(s.dialogs(), 2);
    EXPECT_TRUE(s.ui.click("Create Lobby", s.dialogs()));
    s.ui.frame(s.dialogs());
  };
  {
    int port = 0;
    const int fd = bind_udp(0, &port);
    ASSERT_GE(fd, 0);
    Screens s;
    create_at(s, port);
    EXPECT_FALSE(s.fake.called("cb_create"));
    EXPECT_TRUE(s.has("Port " + std::to_string(port) + " is already in use. Choose a different port for this LAN lobby."));
    close(fd);
  }
  // A port the system handed out and this test let go: free unless another
  // process took it in between, which this test's own bind then tells.
  bool created = false;
  for (int attempt = 0; attempt < 8 && !created; attempt++) {
    int port = 0;
    const int fd = bind_udp(0, &port);
    ASSERT_GE(fd, 0);
    close(fd);
    Screens s;
    create_at(s, port);
    created = s.fake.called("cb_create");
    if (created) {
      EXPECT_EQ(s.fake.last_create_endpoint, "127.0.0.1:" + std::to_string(port));
      EXPECT_FALSE(s.has("Port " + std::to_string(port) + " is already in use. Choose a different port for this LAN lobby."));
      break;
    }
    const int again = bind_udp(port, nullptr);
    if (again >= 0) close(again);
    ASSERT_LT(again, 0) << "port " << port << " is free, yet the dialog did not create the room";
  }
  EXPECT_TRUE(created) << "every free port this test found was taken by another process before the dialog ran";
}

TEST(LauncherNetplayScreens, HostCreatesTheRoomAndSavesTheSettings) {
  Screens s;
  s.m()->np_host_lan = false;
  std::strcpy(s.m()->np_host_ip, "127.0.0.1");
  std::strcpy(s.m()->np_lobby_password, "hunter2");
  s.m()->np_show_host_lobby = true;
  s.fake.connected = true;
  s.frames(s.dialogs(), 2);
  ASSERT_TRUE(s.ui.click("Create Lobby", s.dialogs()));
  ASSERT_TRUE(s.fake.called("cb_create(\"Tester's Lobby\",\"127.0.0.1:"));
  EXPECT_TRUE(s.fake.called("cb_rollback_set(1)"));
  EXPECT_TRUE(s.fake.called("cb_input_delay_set(6)"));
  EXPECT_EQ(s.fake.last_create_lan, 0);
  // The password went to cb_create and is gone from the model.
  EXPECT_NE(s.fake.calls.back().find("<password>"), std::string::npos);
  EXPECT_STREQ(s.m()->np_lobby_password, "");
  EXPECT_FALSE(s.m()->np_show_host_lobby);
  EXPECT_FALSE(s.m()->np_room_lan);
  EXPECT_EQ(s.m()->np_room_max_seats, 2);
  std::string saved = lmtest::get(s.box.work("saves/netplay/network settings"));
  // No lobby address was typed, so none is stored.
  EXPECT_EQ(saved, std::string("lobby_url=\npreferred_ip=127.0.0.1\npreferred_port=") + s.m()->np_preferred_port + "\n");
  EXPECT_EQ(saved.find("hunter2"), std::string::npos);
}

TEST(LauncherNetplayScreens, OnlineHostTakesTheNextFreePort) {
  // Hold 7790 on all interfaces, as another program would.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(7790);
  ASSERT_EQ(bind(fd, (sockaddr*)&a, sizeof a), 0);
  Screens s;
  s.fake.connected = true;
  s.m()->np_host_lan = false;
  std::strcpy(s.m()->np_host_ip, "127.0.0.1");
  std::strcpy(s.m()->np_preferred_port, "7790");
  s.m()->np_show_host_lobby = true;
  s.frames(s.dialogs(), 2);
  ASSERT_TRUE(s.ui.click("Create Lobby", s.dialogs()));
  close(fd);
  ASSERT_EQ(s.fake.last_create_endpoint.rfind("127.0.0.1:", 0), 0u) << s.fake.last_create_endpoint;
  int port = std::stoi(s.fake.last_create_endpoint.substr(10));
  EXPECT_GT(port, 7790);
  EXPECT_LT(port, 7790 + 32);
  EXPECT_EQ(std::to_string(port), s.m()->np_preferred_port);
  EXPECT_NE(lmtest::get(s.box.work("saves/netplay/network settings")).find("preferred_port=" + std::to_string(port) + "\n"),
            std::string::npos);
}

TEST(LauncherNetplayScreens, PlayerNameDialog) {
  Screens s;
  // Renaming while the room name is still the default renames the room too.
  s.m()->np_show_player_name = true;
  std::strcpy(s.m()->np_name_edit, "Ana");
  s.frames(s.dialogs(), 2);
  ASSERT_TRUE(s.ui.click("Save", s.dialogs()));
  EXPECT_STREQ(s.m()->settings.player_name, "Ana");
  EXPECT_STREQ(s.m()->np_lobby_name, "Ana's Lobby");
  EXPECT_TRUE(s.fake.called("cb_set_player_name(\"Ana\")"));
  EXPECT_FALSE(s.m()->np_show_player_name);
  // A room name changed by hand is kept; a rejected name keeps the dialog.
  std::strcpy(s.m()->np_lobby_name, "Friday");
  s.m()->np_show_player_name = true;
  std::strcpy(s.m()->np_name_edit, "badword");
  s.frames(s.dialogs(), 2);
  ASSERT_TRUE(s.ui.click("Save", s.dialogs()));
  EXPECT_TRUE(s.m()->np_show_player_name);
  EXPECT_STREQ(s.m()->np_name_error, "That name can't be used. Please pick another one.");
  std::strcpy(s.m()->np_name_edit, "Bo");
  ASSERT_TRUE(s.ui.click("Save", s.dialogs()));
  EXPECT_STREQ(s.m()->np_lobby_name, "Friday");
  // Cancelling the automatic prompt with no name saved goes back to the dashboard.
  s.m()->settings.player_name[0] = 0;
  s.m()->view = LAUNCHER_VIEW_LOBBY_BROWSER;
  s.m()->np_name_prompted = true;
  s.m()->np_show_player_name = true;
  s.frames(s.dialogs(), 2);
  ASSERT_TRUE(s.ui.click("Cancel", s.dialogs()));
  EXPECT_EQ(s.m()->view, LAUNCHER_VIEW_DASHBOARD);
  EXPECT_FALSE(s.m()->np_name_prompted);
}

TEST(LauncherNetplayScreens, PublicAddressAskedOncePerRun) {
  Screens s;
  s.host_room();
  s.fake.lobby_max_slots = 2;
  s.m()->np_room_lan = true;
  std::strcpy(s.m()->np_room_address, "10.0.0.5");
  auto draw = s.view(LAUNCHER_VIEW_LOBBY_ROOM);
  s.m()->np_show_room_info = true;
  s.frames(draw, 3);
  EXPECT_TRUE(s.has("LAN IP Address"));
  EXPECT_TRUE(s.has("##lobby_public_ip"));
  EXPECT_STREQ(s.m()->np_public_ip, "Unavailable");
  ASSERT_TRUE(s.ui.click("Close", draw));
  EXPECT_FALSE(s.m()->np_show_room_info);
  s.m()->np_show_room_info = true;
  s.frames(draw, 3);
  EXPECT_EQ(s.fake.count("cb_external_ip"), 1);
}

TEST(LauncherNetplayScreens, NetworkSettingsFileReadOncePerRun) {
  Screens s;
  ASSERT_TRUE(plat_mkdirs(s.box.work("saves/netplay").c_str()));
  lmtest::put(s.box.work("saves/netplay/network settings"),
              "lobby_url=\r\nno equals sign\npreferred_ip=10.0.0.7\r\npreferred_port=7790\nother=1\n");
  std::strcpy(s.m()->np_lobby_url, "wss://kept/");
  s.m()->np_browser_tab = 1;
  s.frames(s.view(LAUNCHER_VIEW_LOBBY_BROWSER), 2);
  EXPECT_STREQ(s.m()->np_lobby_url, "wss://kept/");
  EXPECT_STREQ(s.m()->np_preferred_port, "7790");
  EXPECT_STREQ(s.m()->np_preferred_ip, "192.168.1.20");  // the interface list had no 10.0.0.7
  EXPECT_TRUE(s.fake.called("cb_set_url(\"wss://kept/\")"));
  EXPECT_TRUE(s.fake.called("cb_relay_via_ice_set(1)"));
  EXPECT_TRUE(s.fake.called("cb_relay_host_set(1)"));
  lmtest::put(s.box.work("saves/netplay/network settings"), "preferred_port=7800\n");
  s.m()->np_list_requested = false;  // as after Leave Lobby
  s.frames(s.view(LAUNCHER_VIEW_LOBBY_BROWSER), 2);
  EXPECT_STREQ(s.m()->np_preferred_port, "7790");
  EXPECT_EQ(s.fake.count("cb_relay_host_set"), 1);
}

// Only a lobby address the player typed is kept in the network settings file:
// hosting stores none (the built-in or the environment's stays what an empty
// value means); Network Settings stores what was typed, and an emptied field
// goes back to the default.
TEST(LauncherNetplayScreens, OnlyATypedLobbyAddressIsStored) {
  Screens s;
  s.fake.url = "ws://127.0.0.1:8765";  // the built-in address the table offers
  launcher_model_init(s.m(), nullptr, &s.config, nullptr);
  const std::string file = s.box.work("saves/netplay/network settings");
  s.m()->np_host_lan = true;
  std::strcpy(s.m()->np_host_ip, "127.0.0.1");
  std::strcpy(s.m()->np_preferred_port, std::to_string(40000 + getpid() % 20000).c_str());
  s.m()->np_show_host_lobby = true;
  s.frames(s.dialogs(), 2);
  ASSERT_TRUE(s.ui.click("Create Lobby", s.dialogs()));
  ASSERT_EQ(s.fake.last_create_lan, 1);
  EXPECT_EQ(lmtest::get(file).rfind("lobby_url=\npreferred_ip=127.0.0.1\npreferred_port=", 0), 0u) << lmtest::get(file);
  EXPECT_FALSE(s.fake.called("cb_set_url"));

  // Typed in Network Settings: kept, and the lobby client uses it.
  s.m()->np_show_network_settings = true;
  s.frames(s.dialogs(), 2);
  std::strcpy(s.m()->np_lobby_url_edit, "wss://mine.example/ws");
  ASSERT_TRUE(s.ui.click("Save", s.dialogs()));
  EXPECT_TRUE(s.fake.called("cb_set_url(\"wss://mine.example/ws\")"));
  EXPECT_EQ(lmtest::get(file).rfind("lobby_url=wss://mine.example/ws\n", 0), 0u) << lmtest::get(file);
  EXPECT_STREQ(s.m()->np_lobby_url, "wss://mine.example/ws");

  // Emptied: nothing stored, and the default is asked for again.
  s.m()->np_show_network_settings = true;
  s.frames(s.dialogs(), 2);
  EXPECT_STREQ(s.m()->np_lobby_url_edit, "wss://mine.example/ws") << "the field opens with what was typed";
  s.m()->np_lobby_url_edit[0] = 0;
  ASSERT_TRUE(s.ui.click("Save", s.dialogs()));
  EXPECT_TRUE(s.fake.called("cb_set_url(\"\")"));
  EXPECT_EQ(lmtest::get(file).rfind("lobby_url=\n", 0), 0u) << lmtest::get(file);

  // The next run reads the stored address back as the player's own.
  const std::string text = "lobby_url=wss://again.example/ws\npreferred_ip=127.0.0.1\npreferred_port=7777\n";
  lmtest::put(file, text);
  np_screens_reset_run();
  launcher_model_init(s.m(), nullptr, &s.config, nullptr);
  s.m()->np_browser_tab = 1;
  s.frames(s.view(LAUNCHER_VIEW_LOBBY_BROWSER), 2);
  EXPECT_STREQ(s.m()->np_lobby_url_typed, "wss://again.example/ws");
  np_save_network_settings(s.m());
  EXPECT_EQ(lmtest::get(file).rfind("lobby_url=wss://again.example/ws\n", 0), 0u) << lmtest::get(file);
}

// Join Direct says what the host does: host through the LAN / Direct IP
// browser, whose card and button carry those names.
TEST(LauncherNetplayScreens, JoinDirectHelpNamesTheHostsWay) {
  Screens s;
  s.m()->np_show_join_direct = true;
  s.frames(s.dialogs(), 2);
  const uitest::DrawnItem* help = nullptr;
  for (const uitest::DrawnItem& d : g_drawn)
    if (d.label.rfind("Join a LAN/Direct IP lobby by IP", 0) == 0) help = &d;
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->label.find("Only checked"), std::string::npos) << help->label;
  EXPECT_NE(help->label.find("choose LAN / Direct IP on the netplay page, press Host Lobby there"), std::string::npos)
      << help->label;
  s.frames(s.view(LAUNCHER_VIEW_NETPLAY_MODE), 2);
  EXPECT_TRUE(s.has("LAN / Direct IP")) << "the card the help names";
}

// Every control of Lobby Settings carries its label, and each "?" is a square
// as tall as the row's fields.
TEST(LauncherNetplayScreens, LobbySettingsLabelsAndHelpButtons) {
  Screens s;
  s.host_room();
  s.fake.lobby_max_slots = 2;
  s.m()->np_room_lan = true;
  std::strcpy(s.m()->np_room_address, "10.0.0.5:7790");
  s.m()->np_show_room_info = true;
  s.frames(s.view(LAUNCHER_VIEW_LOBBY_ROOM), 3);
  float row = ImGui::GetFrameHeight();
  for (const char* box : {"Manual Input Delay##manual_input_delay", "Manual Input Prediction##manual_input_prediction"}) {
    const uitest::DrawnItem* it = s.ui.item(box);
    ASSERT_NE(it, nullptr) << box;
    EXPECT_GT(it->rect.GetWidth(), row + ImGui::CalcTextSize(box, nullptr, true).x - 1) << "the label is the checkbox's";
  }
  for (const char* help : {"?##direct_ip_help", "?##input_delay_help", "?##input_prediction_help"}) {
    const uitest::DrawnItem* it = s.ui.item(help);
    ASSERT_NE(it, nullptr) << help;
    EXPECT_EQ(it->rect.GetHeight(), row) << help;
    EXPECT_EQ(it->rect.GetWidth(), row) << help;
  }
  // The value group follows its checkbox (on its row, or below it when the
  // dialog is too narrow) and stays inside the dialog.
  const uitest::DrawnItem* dialog = s.ui.item("Lobby Settings");
  const uitest::DrawnItem* box = s.ui.item("Manual Input Delay##manual_input_delay");
  const uitest::DrawnItem* help = s.ui.item("?##input_delay_help");
  const uitest::DrawnItem* next = s.ui.item("Manual Input Prediction##manual_input_prediction");
  ASSERT_NE(dialog, nullptr);
  EXPECT_GE(help->rect.Min.y, box->rect.Min.y);
  EXPECT_LT(help->rect.Max.y, next->rect.Min.y + 1);
  EXPECT_LE(help->rect.Max.x, dialog->rect.Max.x);
}

TEST(LauncherNetplayScreens, InputDelayClamps) {
  for (auto c : {std::pair<const char*, int>{"1", 2}, {"25", 20}, {"9", 9}}) {
    Screens s;
    s.host_room();
    s.fake.lobby_max_slots = 2;
    s.m()->np_show_room_info = true;
    s.m()->np_input_delay_manual = true;
    auto draw = s.view(LAUNCHER_VIEW_LOBBY_ROOM);
    s.frames(draw, 3);
    // The number field inside the step buttons is the first unnamed item.
    ASSERT_TRUE(s.ui.click("", draw)) << c.first;
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(ImGuiMod_Ctrl, true);
    io.AddKeyEvent(ImGuiKey_A, true);
    s.ui.frame(draw);
    io.AddKeyEvent(ImGuiKey_A, false);
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    s.ui.frame(draw);
    s.ui.type(c.first, draw);
    io.AddKeyEvent(ImGuiKey_Enter, true);
    s.ui.frame(draw);
    io.AddKeyEvent(ImGuiKey_Enter, false);
    s.frames(draw, 2);
    EXPECT_EQ(s.m()->np_input_delay, c.second) << c.first;
    EXPECT_TRUE(s.fake.called("cb_input_delay_set(" + std::to_string(c.second) + ")")) << c.first;
  }
}

TEST(LauncherNetplayScreens, AutomatchQueues) {
  Screens s;
  RecompLauncherCNetplayRuleset r;
  std::memset(&r, 0, sizeof r);
  std::strcpy(r.id, "ranked");
  s.fake.automatch = true;
  s.fake.rulesets = {r};
  np_automatch_action(s.m());
  EXPECT_TRUE(s.fake.called("cb_automatch_queue(\"\")"));
  EXPECT_FALSE(s.m()->np_show_rulesets);
  // Queued: the action leaves the queue.
  np_automatch_action(s.m());
  EXPECT_TRUE(s.fake.called("cb_automatch_cancel()"));
  // Two queues open the picker; an empty label shows the id.
  RecompLauncherCNetplayRuleset casual = r;
  std::strcpy(casual.id, "casual");
  std::strcpy(casual.label, "Casual");
  s.fake.rulesets = {r, casual};
  s.fake.calls.clear();
  np_automatch_action(s.m());
  EXPECT_TRUE(s.m()->np_show_rulesets);
  EXPECT_FALSE(s.fake.called("cb_automatch_queue"));
  s.frames(s.dialogs(), 2);
  EXPECT_TRUE(s.has("ranked"));
  ASSERT_TRUE(s.ui.click("Casual", s.dialogs()));
  EXPECT_TRUE(s.fake.called("cb_automatch_queue(\"casual\")"));
  EXPECT_FALSE(s.m()->np_show_rulesets);

  // An offer with 5 seconds left counts down; leaving the state closes it.
  s.fake.automatch_state = 2;
  s.fake.has_found = true;
  std::strcpy(s.fake.found.opponent, "Ana");
  s.fake.found.answer_secs = 5;
  s.fake.found.est_rtt_ms = -1;
  s.frames(s.dialogs(), 2);
  EXPECT_TRUE(s.has("Match found"));
  EXPECT_TRUE(s.has("Auto-declines in 5s"));
  EXPECT_TRUE(s.has("Estimated latency: unknown"));
  ASSERT_TRUE(s.ui.click("Accept", s.dialogs()));
  EXPECT_TRUE(s.fake.called("cb_automatch_accept(1)"));
  s.fake.automatch_state = 0;
  s.frames(s.dialogs(), 2);
  EXPECT_FALSE(s.has("Match found"));
  EXPECT_FALSE(s.m()->np_match_prompted);
}

}  // namespace
