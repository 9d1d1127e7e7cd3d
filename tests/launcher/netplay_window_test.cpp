// The netplay screens end to end: the harness under a virtual X server with
// the scripted netplay table; the tests click through the mode page, the lobby
// browser, the Host Lobby dialog and the room, and read the item log, the
// screenshots, the table's call log and the files the launcher wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/launcher/window_harness.h"

namespace {

using namespace lwin;

constexpr Rgb kLink{154, 92, 255}, kTextDim{135, 144, 168}, kGood{70, 227, 155};

const Item* one(const Frame& f, const std::string& label) {
  std::vector<const Item*> v = find(f, label);
  return v.size() == 1 ? v[0] : nullptr;
}

std::string click_at(const Item& it) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "click:%d,%d", (int)((it.x0 + it.x1) / 2), (int)((it.y0 + it.y1) / 2));
  return buf;
}

int calls(const HarnessRun& r, const std::string& call) {
  std::string key = "call " + call + " ";
  size_t at = r.out.find(key);
  if (at == std::string::npos) return 0;
  return std::atoi(r.out.c_str() + at + key.size());
}

class LauncherNetplayWindow : public HarnessTest {
 protected:
  // The clicks from the dashboard to the lobby browser's LAN tab.
  std::string to_lan_browser(const std::string& args) {
    HarnessRun a = run("DUV_SCRIPT='wait:4;quit'", args);
    const Frame* f = last_frame_with(a, "NETPLAY");
    if (!f || !one(*f, "NETPLAY")) return "";
    std::string netplay = click_at(*one(*f, "NETPLAY"));
    HarnessRun b = run("DUV_SCRIPT=" + vtest::shell_quote("wait:4;" + netplay + ";wait:4;quit"), args);
    const Frame* g = last_frame_with(b, "LAN / Direct IP");
    if (!g) return "";
    return "wait:4;" + netplay + ";wait:4;" + click_at(*one(*g, "LAN / Direct IP")) + ";wait:4";
  }
};

TEST_F(LauncherNetplayWindow, ModePageAndLanBrowser) {
  HarnessRun first = run("DUV_SCRIPT='wait:4;quit'", "--fake-netplay");
  const Frame* d = last_frame_with(first, "NETPLAY");
  ASSERT_NE(d, nullptr) << first.err;
  std::string netplay = click_at(*one(*d, "NETPLAY"));
  std::string mode = T("mode.png"), lan = T("lan.png");
  HarnessRun r = run("DUV_SCRIPT=" + vtest::shell_quote("wait:4;" + netplay + ";wait:4;shot:" + mode + ";quit"),
                     "--fake-netplay");
  const Frame* f = last_frame_with(r, "Online Netplay");
  ASSERT_NE(f, nullptr) << r.err;
  for (const char* label : {"NETPLAY", "How do you want to play? You can change this any time by coming back here.",
                            "LAN / Direct IP", "Online Netplay", "< Back", "Tester",
                            "Find players on the lobby server. This server does not offer sign-in, so you will play as "
                            "a guest."})
    EXPECT_NE(one(*f, label), nullptr) << label;
  std::vector<const Item*> cards = find(*f, "##card");
  ASSERT_EQ(cards.size(), 2u);
  for (const Item* c : cards) {
    EXPECT_EQ(c->w(), 420);
    EXPECT_EQ(c->h(), 150);
  }
  EXPECT_EQ(cards[1]->x0 - cards[0]->x1, 24);
  EXPECT_TRUE(find(*f, "##play").empty());  // PLAY is hidden on the mode page
  Image img = load_png(mode);
  ASSERT_EQ(img.w, 1100);
  EXPECT_GT(count_colour(img, *one(*f, "NETPLAY"), kLink, 40), 20);
  EXPECT_GT(count_colour(img, *one(*f, "Online Netplay"), kLink, 40), 20);
  EXPECT_GT(count_colour(img, *one(*f, "How do you want to play? You can change this any time by coming back here."),
                         kTextDim, 30),
            50);

  std::string lan_card = click_at(*one(*f, "LAN / Direct IP"));
  HarnessRun b = run("DUV_SCRIPT=" + vtest::shell_quote("wait:4;" + netplay + ";wait:4;" + lan_card + ";wait:6;shot:" +
                                                         lan + ";quit"),
                     "--fake-netplay");
  const Frame* g = last_frame_with(b, "LOBBIES");
  ASSERT_NE(g, nullptr) << b.err;
  for (const char* label : {"Lobby", "Players", "Spectators", "Latency", "Join", "No lobbies yet - host one.",
                            "Host Lobby", "Network Settings", "Refresh", "Join Direct"})
    EXPECT_NE(one(*g, label), nullptr) << label;
  EXPECT_TRUE(find(*g, "PLAYERS ONLINE").empty());
  EXPECT_TRUE(find(*g, "SERVER CHAT").empty());
  // The columns in order, the room list across the width.
  EXPECT_LT(one(*g, "Lobby")->x1, one(*g, "Players")->x0 + 1);
  EXPECT_EQ(one(*g, "Join")->x1, 1076);
  Image li = load_png(lan);
  ASSERT_EQ(li.w, 1100);
  EXPECT_GT(count_colour(li, *one(*g, "LOBBIES"), kLink, 40), 20);
  EXPECT_GT(count_colour(li, *one(*g, "No lobbies yet - host one."), kTextDim, 30), 30);
  // The local scope every browser frame, never the online one.
  EXPECT_GE(calls(b, "cb_list_scope_set(1)"), 6);
  EXPECT_EQ(calls(b, "cb_list_scope_set(2)"), 0);
  EXPECT_GE(calls(b, "cb_pump()"), calls(b, "cb_list_scope_set(1)") - 1);
}

TEST_F(LauncherNetplayWindow, HostFlowToTheRoom) {
  // The LAN room's port, 7777, is free in a network namespace of the test's
  // own, whatever the machine's other programs hold.
  OwnNetwork net("hostflow");
  MAKE_OWN_NETWORK(net);
  in_network_ = net.exec();
  std::string game = rom();
  std::string args = "--fake-netplay --rom " + vtest::shell_quote(game);
  std::string to_lan = to_lan_browser(args);
  ASSERT_FALSE(to_lan.empty());
  HarnessRun a = run("DUV_SCRIPT=" + vtest::shell_quote(to_lan + ";quit"), args);
  const Frame* f = last_frame_with(a, "Host Lobby");
  ASSERT_NE(f, nullptr) << a.err;
  std::string host_button = click_at(*one(*f, "##np_host"));
  std::string dialog = T("host.png");
  HarnessRun b = run("DUV_SCRIPT=" + vtest::shell_quote(to_lan + ";" + host_button + ";wait:4;shot:" + dialog + ";quit"),
                     args);
  const Frame* g = last_frame_with(b, "Create Lobby");
  ASSERT_NE(g, nullptr) << b.err;
  for (const char* label : {"Lobby name", "##host_lobby_name", "Max Players", "(this game is 2-player)",
                            "Advertised IP Address", "Port", "##host_ip", "##host_port", "Password (optional)",
                            "##host_password", "Cancel", "Create Lobby"})
    EXPECT_NE(one(*g, label), nullptr) << label;
  ASSERT_NE(one(*g, "##host_max_players"), nullptr);
  EXPECT_TRUE(one(*g, "##host_max_players")->disabled);
  EXPECT_FALSE(one(*g, "Create Lobby")->disabled);
  EXPECT_EQ(load_png(dialog).w, 1100);

  std::string create = click_at(*one(*g, "Create Lobby"));
  std::string room = T("room.png");
  HarnessRun c = run("DUV_SCRIPT=" + vtest::shell_quote(to_lan + ";" + host_button + ";wait:4;" + create +
                                                         ";wait:6;shot:" + room + ";quit"),
                     args);
  // The dialog's fields as they reached the table: the room name, the address and port.
  EXPECT_EQ(calls(c, "cb_create(\"Tester's Lobby\",\"192.168.1.20:7777\",\"\",1,2)"), 1) << c.out;
  const Frame* h = last_frame_with(c, "PLAYERS");
  ASSERT_NE(h, nullptr) << c.err;
  for (const char* label : {"  1 / 2 seated", "P1", "Tester", "Host", "P2", "Open slot", "Waiting", "CHAT",
                            "This build does not have lobby chat.", "Leave Lobby", "Settings", "##lobby_play"})
    EXPECT_NE(one(*h, label), nullptr) << label;
  EXPECT_TRUE(one(*h, "##lobby_play")->disabled);
  EXPECT_TRUE(find(*h, "Game ROM needed").empty());  // the verified ROM is the local game
  Image img = load_png(room);
  ASSERT_EQ(img.w, 1100);
  EXPECT_GT(count_colour(img, *one(*h, "PLAYERS"), kLink, 40), 20);
  EXPECT_GT(count_colour(img, *one(*h, "Host"), kGood, 40), 10);
  const Item* leave = one(*h, "Leave Lobby");
  // The red Leave Lobby button (0.72, 0.20, 0.24 at rest).
  EXPECT_GT(count_colour(img, *leave, Rgb{184, 51, 61}, 24), 2000);
  // Exactly three lines in the network settings file.
  std::string saved = slurp(T("saves/netplay/network settings"));
  EXPECT_EQ(saved, "lobby_url=\npreferred_ip=192.168.1.20\npreferred_port=7777\n");  // no address was typed

  // Hovering the disabled PLAY shows why.
  std::string play = click_at(*one(*h, "##lobby_play"));
  std::string hover = T("hover.png");
  HarnessRun d = run("DUV_SCRIPT=" + vtest::shell_quote(to_lan + ";" + host_button + ";wait:4;" + create + ";wait:4;" +
                                                         play + ";wait:4;shot:" + hover + ";quit"),
                     args);
  const Frame* k = last_frame_with(d, "##lobby_play");
  ASSERT_NE(k, nullptr) << d.err;
  EXPECT_NE(one(*k, "Waiting for another player to join"), nullptr);
}

// Warm pixels (the boot glyph's leather) inside an item's rectangle.
int warm_pixels(const Image& img, const Item& it) {
  return count_pixels(img, it, 0, [](const uint8_t* p) { return p[0] > 120 && p[0] - p[2] > 50; });
}

// The Kick column: a working Kick in full colour on a guest's row for the
// host; nothing for a guest, on the host's row or on an open seat.
TEST_F(LauncherNetplayWindow, KickBoxesWhereAKickMeansSomething) {
  std::string game = rom();
  std::string host_shot = T("kick_host.png"), guest_shot = T("kick_guest.png"), alone_shot = T("kick_alone.png");
  HarnessRun host = run("DUV_SCRIPT=" + vtest::shell_quote("view:lobby;wait:10;shot:" + host_shot + ";quit"),
                        "--fake-netplay --fake-room --room-member Eve --rom " + vtest::shell_quote(game));
  const Frame* f = last_frame_with(host, "Eve");
  ASSERT_NE(f, nullptr) << host.err;
  ASSERT_EQ(find(*f, "##kick").size(), 1u);
  EXPECT_TRUE(find(*f, "##kick_off").empty()) << "no box on the host's own row";
  const Item* kick = find(*f, "##kick")[0];
  EXPECT_GT(kick->y0, one(*f, "Tester")->y1) << "the kick is on Eve's row";
  Image img = load_png(host_shot);
  ASSERT_GT(img.w, 0);
  EXPECT_GT(warm_pixels(img, *kick), 40);

  HarnessRun guest = run("DUV_SCRIPT=" + vtest::shell_quote("view:lobby;wait:10;shot:" + guest_shot + ";quit"),
                         "--fake-netplay --fake-room-guest --rom " + vtest::shell_quote(game));
  f = last_frame_with(guest, "Host");
  ASSERT_NE(f, nullptr) << guest.err;
  EXPECT_TRUE(find(*f, "##kick").empty());
  EXPECT_TRUE(find(*f, "##kick_off").empty()) << "a guest kicks nobody: no box on any row";

  HarnessRun alone = run("DUV_SCRIPT=" + vtest::shell_quote("view:lobby;wait:10;shot:" + alone_shot + ";quit"),
                         "--fake-netplay --fake-room --rom " + vtest::shell_quote(game));
  f = last_frame_with(alone, "Open slot");
  ASSERT_NE(f, nullptr) << alone.err;
  EXPECT_TRUE(find(*f, "##kick").empty());
  EXPECT_TRUE(find(*f, "##kick_off").empty());
}

// A server without automatch: the Automatch button is drawn unlit (no accent
// glow or fill, unlike Host Lobby) and its hover text says why.
TEST_F(LauncherNetplayWindow, AutomatchUnlitWhenTheServerOffersNone) {
  std::string args = "--fake-netplay --fake-online";
  HarnessRun a = run("DUV_SCRIPT='view:netplay_mode;wait:5;quit'", args);
  const Frame* f = last_frame_with(a, "Online Netplay");
  ASSERT_NE(f, nullptr) << a.err;
  std::string online = "view:netplay_mode;wait:5;" + click_at(*one(*f, "Online Netplay")) + ";wait:8";
  HarnessRun b = run("DUV_SCRIPT=" + vtest::shell_quote(online + ";quit"), args);
  const Frame* g = last_frame_with(b, "##np_automatch");
  ASSERT_NE(g, nullptr) << b.err;
  const Item* am = one(*g, "##np_automatch");
  ASSERT_NE(am, nullptr);
  EXPECT_TRUE(am->disabled);
  std::string shot = T("automatch.png");
  HarnessRun c = run("DUV_SCRIPT=" + vtest::shell_quote(online + ";" + click_at(*am) + ";wait:4;shot:" + shot + ";quit"),
                     args);
  const Frame* h = last_frame_with(c, "##np_automatch");
  ASSERT_NE(h, nullptr) << c.err;
  EXPECT_NE(one(*h, "This lobby server does not offer automatch"), nullptr);
  EXPECT_EQ(calls(c, "cb_automatch_queue(\"\")"), 0);
  Image img = load_png(shot);
  ASSERT_GT(img.w, 0);
  constexpr Rgb kAccent{154, 92, 255};
  EXPECT_GT(count_colour(img, *one(*h, "##np_host"), kAccent, 50), 1500);
  EXPECT_LT(count_colour(img, *one(*h, "##np_automatch"), kAccent, 50), 50);
}

// Lobby Settings as the host sees it: each checkbox with its label, and the
// frame count, "(frames)" and a full-height "?" on the checkbox's row.
TEST_F(LauncherNetplayWindow, LobbySettingsRowsCarryTheirLabels) {
  std::string game = rom();
  std::string args = "--fake-netplay --fake-room --rom " + vtest::shell_quote(game);
  HarnessRun a = run("DUV_SCRIPT='view:lobby;wait:6;quit'", args);
  const Frame* f = last_frame_with(a, "Settings");
  ASSERT_NE(f, nullptr) << a.err;
  std::string shot = T("lobby_settings.png");
  HarnessRun b = run("DUV_SCRIPT=" + vtest::shell_quote("view:lobby;wait:6;" + click_at(*one(*f, "Settings")) +
                                                         ";wait:6;shot:" + shot + ";quit"),
                     args);
  const Frame* g = last_frame_with(b, "MATCH SETTINGS");
  ASSERT_NE(g, nullptr) << b.err;
  struct Row {
    const char* box;
    const char* help;
  } rows[] = {{"Manual Input Delay##manual_input_delay", "?##input_delay_help"},
              {"Manual Input Prediction##manual_input_prediction", "?##input_prediction_help"}};
  for (const Row& row : rows) {
    const Item* box = one(*g, row.box);
    const Item* help = one(*g, row.help);
    ASSERT_NE(box, nullptr) << row.box;
    ASSERT_NE(help, nullptr) << row.help;
    EXPECT_GT(box->w(), 150) << "the checkbox holds its label";
    EXPECT_EQ(help->h(), box->h()) << row.help;
    EXPECT_EQ(help->w(), box->h()) << row.help;
    EXPECT_EQ(help->y0, box->y0) << "one row";
    EXPECT_GT(help->x0, box->x1);
  }
  EXPECT_EQ(find(*g, "(frames)").size(), 2u);
  EXPECT_EQ(load_png(shot).w, 1100);
}

// A peer's latency at the top of the int range: the host's PLAY starts the
// match with the largest automatic delay (the check build's UBSan aborts on
// an overflow), and the latency cell shows a capped number.
TEST_F(LauncherNetplayWindow, LobbyStartWithAHugePeerLatency) {
  std::string game = rom();
  std::string args = "--fake-netplay --fake-room --no-rollback --room-member " +
                     vtest::shell_quote("Far@2147483647") + " --rom " + vtest::shell_quote(game);
  HarnessRun a = run("DUV_SCRIPT='view:lobby;wait:10;quit'", args);
  const Frame* f = last_frame_with(a, "##lobby_play");
  ASSERT_NE(f, nullptr) << a.err;
  ASSERT_FALSE(one(*f, "##lobby_play")->disabled);
  EXPECT_NE(one(*f, "9999+ ms"), nullptr);
  HarnessRun b = run("DUV_SCRIPT=" + vtest::shell_quote("view:lobby;wait:10;" + click_at(*one(*f, "##lobby_play")) +
                                                         ";wait:5;quit"),
                     args);
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(calls(b, "cb_rollback_set(0)"), 1) << b.out;
  EXPECT_EQ(calls(b, "cb_input_delay_set(20)"), 1) << b.out;
  EXPECT_EQ(calls(b, "cb_request_start()"), 1);
}

TEST_F(LauncherNetplayWindow, LaunchHandsTheBlockToTheGame) {
  std::string game = rom();
  std::string args = "--fake-netplay --fake-launch --rom " + vtest::shell_quote(game);
  std::string to_lan = to_lan_browser("--fake-netplay --rom " + vtest::shell_quote(game));
  ASSERT_FALSE(to_lan.empty());
  HarnessRun r = run("DUV_SCRIPT=" + vtest::shell_quote(to_lan + ";quit"), args);
  EXPECT_EQ(r.value("result"), "0") << r.err;
  std::string block = r.value("launch_block");
  ASSERT_EQ(block.size(), 496u);
  EXPECT_EQ(block, r.value("fake_launch"));
  EXPECT_EQ(block.substr(0, 16), "0100000001000000");
  EXPECT_EQ(block.substr(280, 8), "34120000");
  EXPECT_NE(r.out.find("launch_valid=1"), std::string::npos);
  EXPECT_EQ(calls(r, "cb_clear_launch_pending()"), 1);

  // Without a verified ROM the launch is refused and cleared (the runs above
  // left the game's sidecar behind; a fresh launcher has none).
  for (const char* sidecar : {"rom.cfg"}) std::remove(T(sidecar).c_str());
  HarnessRun no = run("DUV_SCRIPT=" + vtest::shell_quote(to_lan + ";quit"),
                      "--fake-netplay --fake-launch --digests-of " + vtest::shell_quote(game));
  EXPECT_EQ(no.value("result"), "1") << no.err;
  EXPECT_NE(no.err.find("netplay: launch refused: no verified ROM selected\n"), std::string::npos) << no.err;
  EXPECT_EQ(calls(no, "cb_clear_launch_pending()"), 1);
  EXPECT_EQ(no.value("launch_block"), std::string(496, '0'));
  const Frame* f = last_frame_with(no, "LOBBIES");
  ASSERT_NE(f, nullptr);
  EXPECT_NE(one(*f, "Cannot start: select your ROM first."), nullptr);
}

}  // namespace
