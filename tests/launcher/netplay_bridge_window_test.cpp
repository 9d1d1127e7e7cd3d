// The netplay screens over the real netplay bridge (launcher_harness
// --netplay-bridge) against the test lobby server, under a virtual X server:
// the mode page shows the server's sign-in offer, online play asks for
// sign-in first, a LAN room hosted through the LAN browser shows its host
// in seat 1 and, once a second launcher joined it by address, the guest in
// seat 2, on both screens, and an online room hosted after signing in takes a
// guest (a second process running the bridge's self-test) and starts: the
// launcher ends with the bridge's launch block in its settings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/launcher/window_harness.h"
#include "tests/net/lobby/support/lobby_server_fixture.h"

namespace {

using namespace lwin;

constexpr Rgb kLink{154, 92, 255}, kGood{70, 227, 155};

// The mode page's Online card once the server answered that it offers sign-in.
const char kSignInOffer[] =
    "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.";
// What the script waits for: an item of that label drawn (with a deadline).
std::string until(const std::string& label) { return "until:" + label + ";"; }

const Item* one(const Frame& f, const std::string& label) {
  std::vector<const Item*> v = find(f, label);
  return v.size() == 1 ? v[0] : nullptr;
}

std::string click_at(const Item& it) {
  return "click:" + std::to_string((int)((it.x0 + it.x1) / 2)) + "," + std::to_string((int)((it.y0 + it.y1) / 2));
}

class LauncherBridgeWindow : public HarnessTest {
 protected:
  void SetUp() override {
    HarnessTest::SetUp();
    ASSERT_EQ(server_.start(), "");
    env_ = "VORN_LOBBY_URL=" + vtest::shell_quote(server_.url()) + " ";
  }
  void TearDown() override {
    std::string bad;
    for (const auto& v : server_.violations()) bad += v + "\n";
    EXPECT_EQ(bad, "");
  }
  lobbytest::LobbyServer server_;
  std::string env_;
};

TEST_F(LauncherBridgeWindow, ModePageAndOnlineBrowserShowTheRealConnection) {
  const std::string mode = T("bridge_mode.png"), online = T("bridge_online.png");
  HarnessRun a = run(env_ + "DUV_SCRIPT=" +
                         vtest::shell_quote("view:netplay_mode;" + until(kSignInOffer) + "wait:3;shot:" + mode + ";quit"),
                     "--netplay-bridge");
  const Frame* f = last_frame_with(a, "Online Netplay");
  ASSERT_NE(f, nullptr) << a.err;
  // The test server offers accounts, and the account slots say so.
  for (const char* label : {"NETPLAY", "LAN / Direct IP", "Online Netplay", kSignInOffer})
    EXPECT_NE(one(*f, label), nullptr) << label;
  Image img = load_png(mode);
  ASSERT_GT(img.w, 0);
  EXPECT_GT(count_colour(img, *one(*f, "Online Netplay"), kLink, 40), 20);

  std::string to_online = "view:netplay_mode;" + until(kSignInOffer) + click_at(*one(*f, "Online Netplay")) + ";" +
                          until("Sign in with Discord") + "wait:3";
  HarnessRun b = run(env_ + "DUV_SCRIPT=" + vtest::shell_quote(to_online + ";shot:" + online + ";quit"),
                     "--netplay-bridge");
  EXPECT_NE(b.out.find("result="), std::string::npos) << b.err;  // ended by the script, not a crash
  // Online play on a server with accounts asks for sign-in first.
  const Frame* g = last_frame_with(b, "SIGN IN");
  ASSERT_NE(g, nullptr) << b.err;
  EXPECT_NE(one(*g, "Sign in with Discord"), nullptr);
  Image li = load_png(online);
  ASSERT_GT(li.w, 0);
  EXPECT_GT(count_colour(li, *one(*g, "SIGN IN"), kLink, 40), 20);
}

// Whether a click at (x, y) in a run fell on the item with that label.
bool clicked_on(const HarnessRun& r, const std::string& label, float x, float y) {
  for (const Frame& f : r.frames)
    for (const Item& it : f)
      if (it.label == label && x >= it.x0 && x < it.x1 && y >= it.y0 && y < it.y1) return true;
  return false;
}

struct Click {
  const char* label;
  float x, y;
};

std::string click_text(const Click& c) {
  return "click:" + std::to_string((int)c.x) + "," + std::to_string((int)c.y);
}

// The centre of the item in the last frame that has one item of that label (a
// dialog's title may repeat its button's); a click nowhere when absent.
Click centre_of(const HarnessRun& r, const char* label) {
  for (size_t i = r.frames.size(); i-- > 0;)
    if (const Item* it = one(r.frames[i], label)) return {label, (it->x0 + it->x1) / 2, (it->y0 + it->y1) / 2};
  return {label, -1, -1};
}

// A LAN room hosted through the LAN browser's Host Lobby dialog, over the real
// table: the host is seated in P1; a second launcher joins it by address from
// the Join Direct dialog and sits in P2, on both screens; the input delay the
// dialog set reaches the guest.
TEST_F(LauncherBridgeWindow, AHostedLanRoomSeatsTheHostAndAGuestWhoJoinsByAddress) {
  // On the machine's own network the dialog advertises its own address, and
  // the room's beacons would reach other tests' LAN browsers. In a namespace
  // of its own with only loopback, it offers 127.0.0.1, which is never
  // announced; both launchers run there.
  OwnNetwork net("lanhost");
  MAKE_OWN_NETWORK(net);
  const std::string in_ns = net.exec();
  auto script = [&](const std::string& steps) { return env_ + "DUV_SCRIPT=" + vtest::shell_quote(steps) + in_ns; };

  // The way to the LAN browser, first at the places of the launcher's fixed
  // layout: the mode page's LAN card, then the player name asked for (below
  // the sign-in offer, since the test server has accounts) and its Save.
  // Two runs, side by side, note where everything is: one hosts a room through
  // the Host Lobby dialog, the other opens the Join Direct dialog.
  const Click fixed[] = {{"##card", 200, 300}, {"##player_name", 550, 503}, {"Save", 583, 546},
                         {"##np_host", 119, 818}, {"Join Direct", 981, 818}, {"Create Lobby", 524, 593}};
  auto road = [](const Click* c, const std::string& name) {
    return "view:netplay_mode;" + until(kSignInOffer) + click_text(c[0]) + ";" + until("##player_name") +
           click_text(c[1]) + ";text:" + name + ";wait:3;" + click_text(c[2]) + ";" + until("Join Direct");
  };
  const std::string alone = T("bridge_lan_room_alone.png");
  Started host_look = start(script(road(fixed, "Ann") + click_text(fixed[3]) + ";" + until("Create Lobby") +
                                   click_text(fixed[5]) + ";" + until("Open slot") + "wait:3;shot:" + alone + ";quit"),
                            "--netplay-bridge", dir_.file("look-host"));
  Started guest_look = start(script(road(fixed, "Bo") + click_text(fixed[4]) + ";" +
                                    until("Join Direct##join_direct_go") + "wait:3;quit"),
                             "--netplay-bridge",
                             dir_.file("look-guest"));
  HarnessRun hl = finish(host_look), gl = finish(guest_look);
  for (const Click& c : fixed) {
    const HarnessRun& r = &c == &fixed[4] ? gl : hl;
    EXPECT_TRUE(clicked_on(r, c.label, c.x, c.y)) << "the layout moved: " << c.label << " is not at " << c.x << ","
                                                  << c.y << "\n" << r.err;
  }
  // Alone in the room, the host is seated in P1 and the guest seat is open.
  {
    const Frame* f = last_frame_with(hl, "Open slot");
    ASSERT_NE(f, nullptr) << hl.err;
    for (const char* label : {"Ann", "Host", "P1", "P2", "Leave Lobby"}) EXPECT_NE(one(*f, label), nullptr) << label;
    EXPECT_NE(hl.err.find("netplay: publishing mod plan (none) - vanilla match"), std::string::npos) << hl.err;
    Image img = load_png(alone);
    ASSERT_GT(img.w, 0);
    ASSERT_NE(one(*f, "Host"), nullptr);
    EXPECT_GT(count_colour(img, *one(*f, "Host"), kGood, 40), 6);
  }
  const Click found[] = {centre_of(hl, "LAN / Direct IP"), centre_of(hl, "##player_name"), centre_of(hl, "Save"),
                         centre_of(hl, "##np_host"), centre_of(gl, "Join Direct")};
  const Click create = centre_of(hl, "Create Lobby"), go = centre_of(gl, "Join Direct##join_direct_go");
  for (const Click& c : found) ASSERT_GE(c.x, 0) << c.label << " never shown\n" << hl.err << gl.err;
  ASSERT_GE(create.x, 0) << hl.err;
  ASSERT_GE(go.x, 0) << gl.err;

  // The host's own delay preference is 9 before the dialog, the guest's 11:
  // the dialog sets the model's delay (6), and the guest must take the room's.
  const std::string host_shot = T("bridge_lan_room.png"), guest_shot = T("bridge_lan_guest.png"),
                    guest_info = T("bridge_lan_guest_info.png");
  const std::string host_gate = dir_.file("host-gate"), guest_gate = dir_.file("guest-gate");
  // Each with the game file, so that no player is asked for one over the room.
  const std::string game = "--netplay-bridge --rom " + vtest::shell_quote(rom());
  // The host's frames stop in the room until the guest is done (the hold);
  // then its screen shows the guest.
  Started host = start(script(road(found, "Ann") + click_text(found[3]) + ";" + until("Create Lobby") +
                              click_text(create) + ";" + until("Bo") + "wait:3;shot:" + host_shot + ";quit"),
                       game + " --bridge-input-delay 9 --hold-in-room " + vtest::shell_quote(host_gate),
                       dir_.file("host"));
  if (!wait_for_file(host_gate + ".held", 60000)) {
    vtest::write_file(host_gate, "", 0);
    HarnessRun h = finish(host);
    FAIL() << "the host never reached its room\n" << h.err;
  }
  // The guest joins 127.0.0.1:7777, the Join Direct dialog's address, shows
  // the room, then its Room Info with the match settings the host chose.
  const Click room_info{"Room Info", 249, 818};
  Started guest = start(script(road(found, "Bo") + click_text(found[4]) + ";" +
                               until("Join Direct##join_direct_go") + click_text(go) + ";" + until("Ann") +
                               "wait:3;shot:" + guest_shot + ";" + click_text(room_info) + ";" +
                               until("MATCH SETTINGS") + "wait:3;shot:" + guest_info + ";quit"),
                        game + " --bridge-input-delay 11 --hold-at-exit " + vtest::shell_quote(guest_gate),
                        dir_.file("guest"));
  // The guest stays seated, its launcher closed, while the host looks.
  const bool guest_done = wait_for_file(guest_gate + ".held", 60000);
  vtest::write_file(host_gate, "", 0);
  HarnessRun h = finish(host);
  vtest::write_file(guest_gate, "", 0);
  HarnessRun g = finish(guest);
  ASSERT_TRUE(guest_done) << g.err;

  const Frame* f = last_frame_with(h, "Bo");
  ASSERT_NE(f, nullptr) << "the host never showed the guest\n" << h.err << "\n" << g.err;
  for (const char* label : {"Ann", "Host", "P1", "P2", "Leave Lobby"}) EXPECT_NE(one(*f, label), nullptr) << label;
  EXPECT_EQ(one(*f, "Open slot"), nullptr) << "seat 2 still open on the host";
  for (const HarnessRun* r : {&hl, &h})
    EXPECT_EQ(r->err.find("announcing LAN room"), std::string::npos) << "a room was announced\n" << r->err;
  EXPECT_EQ(h.value("bridge_input_delay"), "6") << "the dialog's delay";
  EXPECT_EQ(h.value("bridge_is_host"), "1");
  const Frame* gf = last_frame_with(g, "Bo");
  ASSERT_NE(gf, nullptr) << g.err;
  EXPECT_EQ(one(*gf, "Open slot"), nullptr) << "the guest not seated on its own screen";
  EXPECT_TRUE(clicked_on(g, room_info.label, room_info.x, room_info.y)) << g.err;
  EXPECT_NE(last_frame_with(g, "MATCH SETTINGS"), nullptr) << g.err;
  EXPECT_EQ(g.value("bridge_in_lobby"), "1") << g.err;
  EXPECT_EQ(g.value("bridge_is_host"), "0");
  EXPECT_EQ(g.value("bridge_input_delay"), "6") << "the room's delay, not the guest's own 11";

  // What the two screens show: each name on its seat's row, the host's badge.
  struct Seen {
    const HarnessRun* run;
    const Frame* frame;
    std::string shot;
  };
  for (const Seen& s : {Seen{&h, f, host_shot}, Seen{&g, gf, guest_shot}}) {
    const Item *ann = one(*s.frame, "Ann"), *bo = one(*s.frame, "Bo"), *p1 = one(*s.frame, "P1"),
               *p2 = one(*s.frame, "P2"), *badge = one(*s.frame, "Host");
    ASSERT_TRUE(ann && bo && p1 && p2 && badge) << s.shot;
    EXPECT_LT(std::abs(ann->y0 - p1->y0), 12) << s.shot << ": Ann on P1's row";
    EXPECT_LT(std::abs(bo->y0 - p2->y0), 12) << s.shot << ": Bo on P2's row";
    Image img = load_png(s.shot);
    ASSERT_GT(img.w, 0) << s.shot;
    EXPECT_GT(count_colour(img, *badge, kGood, 40), 6) << s.shot;
    // The names are drawn: light text on the dark seat rows.
    auto light = [](const uint8_t* p) { return p[0] > 170 && p[1] > 170 && p[2] > 170; };
    EXPECT_GT(count_pixels(img, *ann, 0, light), 10) << s.shot;
    EXPECT_GT(count_pixels(img, *bo, 0, light), 10) << s.shot;
  }
}

// Online: the mode page's Online card, the sign-in button (the test finishes
// the browser step through the server), the browser's Host Lobby button, the
// dialog's Create Lobby button and, once the guest sits in P2, PLAY, at their
// places in the launcher's fixed layout.
TEST_F(LauncherBridgeWindow, AnOnlineRoomTakesAGuestAndTheStartFillsTheLaunchBlock) {
  std::string answer;
  // The launch aims the peers at each other's endpoints; one handed to ICE
  // waits for agents that this test does not look at.
  ASSERT_EQ(server_.control(R"({"action":"set","knobs":{"launch_transport":"udp"}})", &answer), 200) << answer;
  const std::string guest_dir = T("guest");
  ASSERT_EQ(vtest::run_command("mkdir -p " + vtest::shell_quote(guest_dir)), 0);
  auto guest = server_.start_client({BRIDGE_PLAYER, guest_dir, "selftest", "guest", "", "Hana's Lobby", "90000"});
  ASSERT_NE(guest, nullptr);
  std::thread signin([this] {
    std::string a;
    for (int i = 0; i < 600 && server_.control(R"({"action":"finish_signin","handle":"Hana"})", &a) != 200; i++)
      usleep(50000);
  });
  const std::string room = T("bridge_online_room.png");
  // Each step waits for what the server's answer brings: the sign-in offer,
  // the sign-in page, the browser once signed in, the dialog, the guest
  // connected and PLAY enabled; after PLAY the launch ends the launcher.
  const std::string script = "view:netplay_mode;" + until(kSignInOffer) + "click:678,285;" +
                             until("Sign in with Discord") + "click:144,290;" + until("##np_host") +
                             "click:119,818;" + until("Create Lobby") + "click:525,614;" + until("GuestTest") +
                             until("Connected") + "until_enabled:##lobby_play;wait:3;shot:" + room +
                             ";click:971,818;" + until("(the launch, which ends the launcher)");
  HarnessRun r = run(env_ + "VORN_URL_OPENER=/bin/true DUV_SCRIPT=" + vtest::shell_quote(script),
                     "--netplay-bridge --rom " + vtest::shell_quote(rom()));
  signin.join();
  const int status = guest->wait(30000);
  const std::string go = guest->output();
  ASSERT_EQ(status, 0) << go;

  // The room as the host saw it before the start: its signed-in name as host
  // in P1, the guest connected in P2, PLAY offered.
  const Frame* f = last_frame_with(r, "GuestTest");
  ASSERT_NE(f, nullptr) << r.err;
  for (const char* label : {"Hana", "Host", "GuestTest", "Connected", "P1", "P2", "  2 / 2 seated", "Leave Lobby"})
    EXPECT_NE(one(*f, label), nullptr) << label;
  ASSERT_NE(one(*f, "##lobby_play"), nullptr);
  EXPECT_FALSE(one(*f, "##lobby_play")->disabled);
  // The shot follows the first frame with the guest connected and PLAY
  // enabled (PLAY's click later adds a status line above the seats).
  const Frame* shown = nullptr;
  for (const Frame& fr : r.frames) {
    const Item* play = one(fr, "##lobby_play");
    if (one(fr, "Connected") && play && !play->disabled) {
      shown = &fr;
      break;
    }
  }
  ASSERT_NE(shown, nullptr) << r.err;
  Image img = load_png(room);
  ASSERT_GT(img.w, 0);
  EXPECT_GT(count_colour(img, *one(*shown, "Connected"), kGood, 40), 6);

  // The launcher ended with the launch; its block is the one the bridge
  // filled: the host's slot 0, and the session the guest took too.
  EXPECT_NE(r.out.find("launch_valid=1"), std::string::npos) << r.out << r.err;
  const std::string key = "launch_block=";
  const size_t at = r.out.find(key);
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string hex = r.out.substr(at + key.size(), 496);
  auto word = [&](size_t offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | (uint32_t)std::strtoul(hex.substr((offset + i) * 2, 2).c_str(), nullptr, 16);
    return v;
  };
  EXPECT_EQ(word(0), 1u);
  EXPECT_EQ(word(4), 0u) << "the host's local slot";
  const std::string line = go.substr(go.find("[netplay selftest] role=guest stage=launch "));
  const size_t s = line.find("session=");
  ASSERT_NE(s, std::string::npos) << go;
  EXPECT_EQ(std::to_string(word(140)), line.substr(s + 8, line.find(' ', s) - s - 8)) << line;
  EXPECT_NE(word(140), 0u);
  EXPECT_NE(line.find("slot=1 "), std::string::npos) << line;
}

}  // namespace
