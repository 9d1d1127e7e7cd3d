// The netplay screens over the real netplay bridge (launcher_harness
// --netplay-bridge) against the test lobby server, under a virtual X server:
// the mode page shows the server's sign-in offer, online play asks for
// sign-in first, a LAN room hosted through the LAN browser shows its host
// in seat 1, and an online room hosted after signing in takes a guest (a
// second process running the bridge's self-test) and starts: the launcher
// ends with the bridge's launch block in its settings.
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
  HarnessRun a = run(env_ + "DUV_SCRIPT=" + vtest::shell_quote("view:netplay_mode;wait:5;shot:" + mode + ";quit"),
                     "--netplay-bridge");
  const Frame* f = last_frame_with(a, "Online Netplay");
  ASSERT_NE(f, nullptr) << a.err;
  // The test server offers accounts, and the account slots say so.
  for (const char* label : {"NETPLAY", "LAN / Direct IP", "Online Netplay",
                            "Find players on the lobby server. Sign in with Discord so your name is yours across "
                            "sessions."})
    EXPECT_NE(one(*f, label), nullptr) << label;
  Image img = load_png(mode);
  ASSERT_GT(img.w, 0);
  EXPECT_GT(count_colour(img, *one(*f, "Online Netplay"), kLink, 40), 20);

  std::string to_online = "view:netplay_mode;wait:5;" + click_at(*one(*f, "Online Netplay")) + ";wait:40";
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

// The LAN browser's Host Lobby dialog creates the room through the real table:
// the room view shows the host seated in P1 and the guest seat open.
TEST_F(LauncherBridgeWindow, HostingALanRoomSeatsTheHost) {
  // On the machine's own network the dialog advertises its own address, and
  // the room's beacons would reach other tests' LAN browsers. In a namespace
  // of its own with only loopback, it offers 127.0.0.1, which is never
  // announced.
  const std::string ns = "vantaris-lanhost-" + std::to_string(getpid());
  if (vtest::run_command("ip netns add " + ns + " 2>/dev/null") != 0)
    GTEST_SKIP() << "cannot make a network namespace here";
  struct Drop {
    std::string name;
    ~Drop() { vtest::run_command("ip netns delete " + name + " 2>/dev/null"); }
  } drop{ns};
  ASSERT_EQ(vtest::run_command("ip netns exec " + ns + " ip link set lo up"), 0);
  const std::string shot = T("bridge_lan_room.png");
  // The mode page's LAN card, the player name asked for (below the sign-in
  // offer, since the test server has accounts), the browser's Host Lobby
  // button and the dialog's Create Lobby button, at their places in the
  // launcher's fixed layout.
  const std::string script = "view:netplay_mode;wait:5;click:200,300;wait:10;click:550,503;text:Ann;wait:3;"
                             "click:583,546;wait:5;click:119,818;wait:10;click:524,593;wait:30;shot:" +
                             shot + ";quit";
  HarnessRun r = run(env_ + "DUV_SCRIPT=" + vtest::shell_quote(script) + " ip netns exec " + ns, "--netplay-bridge");
  const Frame* f = last_frame_with(r, "Open slot");
  ASSERT_NE(f, nullptr) << r.err;
  for (const char* label : {"Ann", "Host", "P1", "P2", "Leave Lobby"}) EXPECT_NE(one(*f, label), nullptr) << label;
  EXPECT_NE(r.err.find("netplay: publishing mod plan (none) - vanilla match"), std::string::npos) << r.err;
  Image img = load_png(shot);
  ASSERT_GT(img.w, 0);
  ASSERT_NE(one(*f, "Host"), nullptr);
  EXPECT_GT(count_colour(img, *one(*f, "Host"), kGood, 40), 6);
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
  const std::string script = "view:netplay_mode;wait:5;click:678,285;wait:40;click:144,290;wait:400;"
                             "click:119,818;wait:10;click:525,614;wait:150;shot:" +
                             room + ";click:971,818;wait:120;quit";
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
  Image img = load_png(room);
  ASSERT_GT(img.w, 0);
  EXPECT_GT(count_colour(img, *one(*f, "Connected"), kGood, 40), 6);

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
