// Netplay end to end, as two players would play it: two copies of the fixture
// title, each in a folder of its own and under its own virtual X server, are
// driven through their launchers' netplay screens by
// tests/game/program/netplay_driver.py (clicks on the widgets the item log
// names, typing, Escape, closing a window). Online they meet on the test lobby
// server over TLS, signing in through a stand-in browser that finishes the
// server's sign-in step; on the LAN they meet across two network namespaces.
// The matches run under rollback with the link simulator on, and each copy's
// digest log must agree with the other's frame by frame.
//
// The screenshots of every step stay in build/.../tests/game/netplay_e2e/<test>/out,
// beside each player's folder with its standard error and logs.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sched.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/net/game/support/fixture_pair.h"
#include "tests/net/lobby/support/lobby_server_fixture.h"
#include "tests/net/transport/support/peer_process.h"
#include "tests/support/test_support.h"

namespace {

const std::string kSource = VANTARIS_SOURCE_DIR;
const std::string kDriver = kSource + "/tests/game/program/netplay_driver.py";
const std::string kOpener = kSource + "/tests/game/program/signin_opener.py";

using fixturepair::slurp;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Under CI (the variable CI set) the machine is meant to have what every
// test needs, so a missing precondition fails a test instead of skipping it.
bool under_ci() { return getenv("CI") != nullptr; }

// The test's own folder under the build tree, emptied first and kept after.
std::string test_folder() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string root = std::string(VANTARIS_BINARY_DIR) + "/tests/game/netplay_e2e";
  std::string name = info->name();  // a row of a table is "Test/Row"
  for (char& c : name)
    if (c == '/') c = '_';
  const std::string dir = root + "/" + name;
  mkdir(root.c_str(), 0755);
  vtest::run_command("rm -rf " + vtest::shell_quote(dir));
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/out").c_str(), 0755);
  return dir;
}

// A display number no other X server holds now, near one of this process's own.
int free_display(int after) {
  for (int n = after + 1; n < after + 400; n++) {
    if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) != 0 &&
        access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0)
      return n;
  }
  return after + 1;
}

struct Player {
  std::string name;        // the player's handle and display name
  std::string dir;         // the program's folder
  std::string input;       // CORVANE_INPUT_SCRIPT
  std::vector<std::string> env;  // more NAME=value
  std::string netns;       // run inside this network namespace
  std::string host_ip;     // the advertised address the host picks
  int host_port = 0;       // and the port it types (0: the dialog's own)
  int display = 0;
  std::string err() const { return slurp(dir + "/err.txt"); }
};

// Every line of `text` that starts with `prefix`.
std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : vtest::split_lines(text))
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// The value of " key=" in a line; "" when the line has none.
std::string field(const std::string& line, const std::string& key) {
  const std::string k = " " + key + "=";
  const size_t at = line.find(k);
  if (at == std::string::npos) return "";
  const size_t from = at + k.size();
  return line.substr(from, line.find(' ', from) - from);
}

// A match summary's number from the n-th summary line (from 0); -1 without one.
double summary(const std::string& err, size_t n, const std::string& key) {
  const std::vector<std::string> lines = lines_with(err, "snes_netplay: match summary ");
  if (n >= lines.size()) return -1;
  return fixturepair::summary_value(lines[n] + "\n", key);
}

struct Match {
  int frames;
  std::string end;  // "escape" or "close_guest"
};

struct Plan {
  std::string mode = "online";
  std::string room = "E2E Room";
  std::string password;
  std::vector<Match> matches;
  bool relay_status = false;
  bool wrong_password = false;
  std::vector<std::string> env;  // more NAME=value for both players
};

class NetplayEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_folder();
    const int base = 300 + (int)(getpid() % 150) * 4;
    // Each player's own pads, which every match plays from its frame 0.
    host_ = {"alice", dir_ + "/alice", fixturepair::pad_script(11, 12000, 10), {}, "", "127.0.0.1 (lo)",
             0, free_display(base)};
    host_.host_port = fixturepair::free_udp_port();
    guest_ = {"bob", dir_ + "/bob", fixturepair::pad_script(23, 12000, 12), {}, "", "", 0,
              free_display(host_.display)};
  }

  // Starts the test lobby server; false (with the failure) when it cannot.
  bool start_server(bool turn = false) {
    lobbytest::LobbyServerOptions options;
    options.turn = turn;
    const std::string err = server_.start(options);
    EXPECT_EQ(err, "");
    return err.empty();
  }

  void knobs(const std::string& json) {
    std::string answer;
    ASSERT_EQ(server_.control("{\"action\":\"set\",\"knobs\":" + json + "}", &answer), 200) << answer;
  }

  // Both players' folders, configurations and the driver's run.
  vtest::KeyValues drive(const Plan& plan) {
    std::string players;
    for (Player* p : {&host_, &guest_}) {
      fixturepair::SeatSetup seat;
      EXPECT_TRUE(fixturepair::prepare_folder(p->dir, seat)) << p->dir;
      const std::string config = "[Netplay]\nPlayerName = " + p->name + "\n";
      vtest::write_file(p->dir + "/config.ini", config.data(), config.size());
      std::vector<std::string> env = {
          "ASAN_OPTIONS=detect_leaks=0",
          "SDL_AUDIO_DRIVER=dummy",
          "VORN_SIM_LATENCY_MS=60",
          "VORN_SIM_JITTER_MS=20",
          "VORN_SIM_LOSS_PCT=3",
          "CORVANE_INPUT_SCRIPT=" + p->input,
          "FIXTURE_DIGEST_LOG=digests.txt",
          "DUV_ITEM_LOG=" + p->dir + "/items.log",
      };
      if (plan.mode == "online") {
        for (const std::string& e : server_.client_environment(true)) env.push_back(e);
        env.push_back("VORN_URL_OPENER=" + kOpener);
        env.push_back("E2E_LOBBY_CONTROL=http://127.0.0.1:" + std::to_string(server_.port()) + "/test/control");
        env.push_back("E2E_SIGNIN_HANDLE=" + p->name);
      }
      for (const std::string& e : plan.env) env.push_back(e);
      for (const std::string& e : p->env) env.push_back(e);
      std::string env_json;
      for (const std::string& e : env) {
        const size_t eq = e.find('=');
        env_json += (env_json.empty() ? "" : ", ") + vtest::json_text(e.substr(0, eq)) + ": " +
                    vtest::json_text(e.substr(eq + 1));
      }
      players += std::string(players.empty() ? "" : ", ") + "{\"name\": " + vtest::json_text(p->name) +
                 ", \"player\": " + vtest::json_text(p->name) + ", \"exe\": " +
                 vtest::json_text(p->dir + "/VantarisCorvane") + ", \"cwd\": " + vtest::json_text(p->dir) +
                 ", \"args\": [\"--launcher\", \"game.sfc\"], \"env\": {" + env_json + "}, \"display\": " +
                 std::to_string(p->display) + ", \"netns\": " + vtest::json_text(p->netns) +
                 ", \"host_ip\": " + vtest::json_text(p->host_ip) +
                 ", \"host_port\": " + std::to_string(p->host_port) + "}";
    }
    std::string matches;
    for (const Match& m : plan.matches)
      matches += std::string(matches.empty() ? "" : ", ") + "{\"frames\": " + std::to_string(m.frames) +
                 ", \"end\": " + vtest::json_text(m.end) + "}";
    const std::string cfg = "{\"out\": " + vtest::json_text(dir_ + "/out") + ", \"mode\": " +
                            vtest::json_text(plan.mode) + ", \"room\": " + vtest::json_text(plan.room) +
                            ", \"password\": " + vtest::json_text(plan.password) + ", \"relay_status\": " +
                            (plan.relay_status ? "1" : "0") + ", \"wrong_password\": " +
                            (plan.wrong_password ? "1" : "0") + ", \"players\": [" + players +
                            "], \"matches\": [" + matches + "]}";
    vtest::write_file(dir_ + "/drive.json", cfg.data(), cfg.size());
    std::string raw;
    vtest::run_command("timeout 900 /usr/bin/python3 " + vtest::shell_quote(kDriver) + " " +
                           vtest::shell_quote(dir_ + "/drive.json") + " 2> " + vtest::shell_quote(dir_ + "/driver.err"),
                       &raw);
    vtest::KeyValues d = vtest::parse_key_values(raw);
    vtest::write_file(dir_ + "/driver.out", raw.data(), raw.size());
    return d;
  }

  // The driver got through every step; else the step, why, and the last shot.
  static void expect_walked(const vtest::KeyValues& d) {
    EXPECT_EQ(d["ok"], "1") << "step: " << d["failed_step"] << "\n" << d["detail"] << "\nlast screenshot: "
                            << d["last_shot"] << "\n" << d.raw;
  }

  // The two players' digest logs of match n agree on frames 1..last, and in
  // both each player's game read that player's own pad script: the host's as
  // player 1, the guest's as player 2.
  void expect_same_digests(const vtest::KeyValues& d, int n, uint32_t last) {
    fixturepair::SeatRun a, b;
    a.digests = fixturepair::read_digests(d["match" + std::to_string(n) + "_alice"]);
    b.digests = fixturepair::read_digests(d["match" + std::to_string(n) + "_bob"]);
    EXPECT_EQ(fixturepair::first_difference(a, b, 1, last), 0u)
        << "match " << n << ": the digest logs differ (or one lacks the frame)";
    for (const char* who : {"alice", "bob"}) {
      int presses = 0;
      EXPECT_EQ(fixturepair::pad_mismatches(fixturepair::read_pad_sums(d["match" + std::to_string(n) + "_" + who]),
                                            {host_.input, guest_.input}, 0, last, &presses),
                "")
          << "match " << n << " as " << who << " played it";
      EXPECT_GT(presses, (int)(last / fixturepair::kPadPeriod) * 4) << "match " << n;
    }
  }

  // No sanitizer report and no lobby-server violation.
  void expect_clean() {
    for (Player* p : {&host_, &guest_}) {
      const std::string err = p->err();
      EXPECT_FALSE(contains(err, "ERROR: AddressSanitizer")) << p->name << "\n" << err;
      EXPECT_FALSE(contains(err, "runtime error:")) << p->name << "\n" << err;
    }
    if (server_.running() || !server_.violations().empty()) {
      const std::vector<std::string> v = server_.violations();
      std::string all;
      for (const std::string& line : v) all += line + "\n";
      EXPECT_TRUE(v.empty()) << all;
    }
  }

  // The launch and start lines of match n (from 0) of both players: slots 0 and
  // 1, one session id, the transport, the launch's input delay; the session id.
  std::string expect_started(size_t n, const std::string& transport) {
    std::string session[2];
    int slot = 0;
    for (Player* p : {&host_, &guest_}) {
      const std::string err = p->err();
      const std::vector<std::string> launch = lines_with(err, "netplay: lobby launch slot=");
      const std::vector<std::string> started = lines_with(err, "snes_netplay: started transport=");
      if (launch.size() <= n || started.size() <= n) {
        ADD_FAILURE() << p->name << " has no launch or start line for match " << n + 1 << "\n" << err;
        return "";
      }
      EXPECT_EQ(launch[n].rfind("netplay: lobby launch slot=" + std::to_string(slot) + " ", 0), 0u) << launch[n];
      EXPECT_EQ(started[n].rfind("snes_netplay: started transport=" + transport + " ", 0), 0u) << started[n];
      EXPECT_EQ(field(started[n], "delay"), field(launch[n], "delay")) << launch[n] << "\n" << started[n];
      EXPECT_EQ(field(started[n], "slot"), std::to_string(slot)) << started[n];
      session[slot] = field(started[n], "session");
      slot++;
    }
    EXPECT_NE(session[0], "");
    EXPECT_EQ(session[0], session[1]) << "one session id for both players";
    return session[0];
  }

  // Under rollback, with the link simulator's losses: no desync. How many
  // episodes the losses open depends on the frame rate the machine gives
  // (at 20 frames/s the input delay covers the link's lateness and none
  // opens), so the count is shown, not required; the rollback soaks on the
  // test clock prove the repairs themselves.
  void expect_rollback_played(size_t n) {
    for (Player* p : {&host_, &guest_}) {
      const std::string err = p->err();
      EXPECT_TRUE(contains(lines_with(err, "snes_netplay: match summary ").size() > n
                               ? lines_with(err, "snes_netplay: match summary ")[n]
                               : std::string(),
                           "mode=rollback"))
          << p->name << " match " << n + 1 << "\n" << err;
      EXPECT_EQ(summary(err, n, "desyncs"), 0) << p->name;
    }
    printf("match %zu: episodes host=%.0f guest=%.0f\n", n + 1, summary(host_.err(), n, "episodes"),
           summary(guest_.err(), n, "episodes"));
  }

  std::string dir_;
  Player host_, guest_;
  lobbytest::LobbyServer server_;
};

// Online over plain UDP: the host's room found with a latency, both seated,
// 3,000 frames under rollback, then Escape brings both back to the room.
TEST_F(NetplayEndToEnd, OnlineDirectUdp) {
  if (!start_server()) return;
  knobs("{\"launch_transport\":\"udp\"}");
  Plan plan;
  plan.matches = {{3000, "escape"}};
  plan.env = {"SNES_NET_TRANSPORT=lan"};
  const vtest::KeyValues d = drive(plan);
  expect_walked(d);
  EXPECT_TRUE(contains(d["latency_bob"], "ms")) << d.raw;
  EXPECT_EQ(d["seat_names_drawn_alice"], "2") << d.raw;
  EXPECT_EQ(d["seat_names_drawn_bob"], "2") << d.raw;
  expect_started(0, "lan");
  expect_same_digests(d, 1, 2970);
  expect_rollback_played(0);
  EXPECT_TRUE(contains(host_.err(), "snes_netplay: ended (escape) \xE2\x80\x94 returning to lobby"));
  EXPECT_EQ(d["exit_alice"], "0") << d.raw;
  EXPECT_EQ(d["exit_bob"], "0") << d.raw;
  expect_clean();
}

// The same online match in delay-sync, which both players' environment asks
// for over the room's rollback: 1,500 frames agree, each player's pads
// reached both games as that player, and Escape brings both back.
TEST_F(NetplayEndToEnd, OnlineDirectUdpInDelaySync) {
  if (!start_server()) return;
  knobs("{\"launch_transport\":\"udp\"}");
  Plan plan;
  plan.matches = {{1500, "escape"}};
  plan.env = {"SNES_NET_TRANSPORT=lan", "SNES_NET_MODE=lockstep"};
  const vtest::KeyValues d = drive(plan);
  expect_walked(d);
  expect_started(0, "lan");
  expect_same_digests(d, 1, 1470);
  for (Player* p : {&host_, &guest_}) {
    const std::vector<std::string> lines = lines_with(p->err(), "snes_netplay: match summary ");
    EXPECT_TRUE(!lines.empty() && contains(lines[0], "mode=delay_sync")) << p->name << "\n" << p->err();
    EXPECT_EQ(summary(p->err(), 0, "desyncs"), 0) << p->name;
  }
  EXPECT_TRUE(contains(host_.err(), "snes_netplay: ended (escape) \xE2\x80\x94 returning to lobby"));
  EXPECT_EQ(d["exit_alice"], "0") << d.raw;
  EXPECT_EQ(d["exit_bob"], "0") << d.raw;
  expect_clean();
}

// Return and rematch: Escape at frame 1,500 brings both back to the room; the
// second match has a new session id and agrees for 1,000 frames; closing the
// guest's window then ends the host's match and the host is back in its room.
TEST_F(NetplayEndToEnd, ReturnAndRematch) {
  if (!start_server()) return;
  knobs("{\"launch_transport\":\"udp\"}");
  Plan plan;
  plan.matches = {{1500, "escape"}, {1000, "close_guest"}};
  plan.env = {"SNES_NET_TRANSPORT=lan"};
  const vtest::KeyValues d = drive(plan);
  expect_walked(d);
  const std::string first = expect_started(0, "lan"), second = expect_started(1, "lan");
  EXPECT_NE(first, second) << "a rematch is a new session";
  expect_same_digests(d, 1, 1470);
  expect_same_digests(d, 2, 970);
  expect_rollback_played(0);
  EXPECT_TRUE(contains(guest_.err(), "snes_netplay: peer_disconnect_detail ")) << guest_.err();
  EXPECT_TRUE(contains(host_.err(), "snes_netplay: ended (peer_disconnect) \xE2\x80\x94 returning to lobby"))
      << host_.err();
  EXPECT_TRUE(contains(d["guest_closed"], "snes_netplay: ended (sdl_quit)")) << d.raw;
  EXPECT_EQ(d["exit_alice"], "0") << d.raw;
  EXPECT_EQ(d["exit_bob"], "0") << d.raw;
  expect_clean();
}

// Online over ICE, two ways. On the host's ICE hub: before the start the
// host's room shows the seats' path from its ICE checker, and both games take
// the lobby's connected agents. Forced through the relay: each copy's own ICE
// agent offers only the TURN server's relay candidates (the server hands out
// the credentials), and the pair it selects is relay on both ends. Either way
// 2,000 frames agree.
struct IceRoute {
  const char* name;
  const char* knobs;
  std::vector<std::string> env;
  bool relay_status;  // the room shows the ICE checker's paths
  const char* transport;
  bool own_namespace;  // played in a network namespace with only loopback
};

void PrintTo(const IceRoute& route, std::ostream* out) { *out << route.name; }

class NetplayEndToEndOverIce : public NetplayEndToEnd, public ::testing::WithParamInterface<IceRoute> {};

// The match's ICE pair: the two candidate lines under the first "vorn_ice:
// selected candidates" after the match started (the list probe's and the
// room's checks select pairs of their own before it); "" without one.
std::string match_pair(const std::string& err) {
  const std::vector<std::string> lines = vtest::split_lines(err);
  bool started = false;
  for (size_t i = 0; i + 2 < lines.size(); i++) {
    started = started || lines[i].rfind("snes_netplay: started transport=", 0) == 0;
    if (started && lines[i] == "vorn_ice: selected candidates") return lines[i + 1] + " " + lines[i + 2];
  }
  return "";
}

// Moves this thread, and so every process it starts from now on, into a
// network namespace of its own with only its loopback up, and back home at
// the end. There a copy's ICE agent, bound to the first address the machine
// ranks, binds loopback, where the test's TURN server listens.
class OwnNetworkNamespace {
 public:
  std::string enter() {
    home_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) return "cannot open this process's network namespace";
    return reachtest::enter_private_netns();
  }
  ~OwnNetworkNamespace() {
    if (home_ < 0) return;
    if (setns(home_, CLONE_NEWNET) != 0) ADD_FAILURE() << "could not return to the network namespace";
    close(home_);
  }

 private:
  int home_ = -1;
};

TEST_P(NetplayEndToEndOverIce, TwoThousandFramesAgree) {
  const IceRoute& route = GetParam();
  OwnNetworkNamespace ns;
  if (route.own_namespace) {
    const std::string why = ns.enter();
    if (!why.empty()) {
      // Without root there is no namespace to make; with it, not making one is a fault.
      if (geteuid() != 0 && !under_ci()) GTEST_SKIP() << why;
      FAIL() << why;
    }
    host_.host_ip = "";  // loopback is the one address, and the dialog's own
  }
  if (!start_server(true)) return;
  knobs(route.knobs);
  Plan plan;
  plan.matches = {{2000, "escape"}};
  plan.relay_status = route.relay_status;
  plan.env = route.env;
  const vtest::KeyValues d = drive(plan);
  expect_walked(d);
  if (route.relay_status) {
    EXPECT_TRUE(contains(d["relay_status"], "Seat 2: connected")) << d.raw;
  }
  for (Player* p : {&host_, &guest_}) {
    const std::string err = p->err();
    EXPECT_TRUE(contains(err, "vorn_lobby: turn_credentials ok ")) << p->name << "\n" << err;
    if (route.relay_status) continue;
    EXPECT_TRUE(contains(err, "snes_netplay: FORCE_TURN ")) << p->name << "\n" << err;
    const std::string pair = match_pair(err);
    EXPECT_TRUE(contains(pair, "local:  ") && contains(pair, "remote: ")) << p->name << "\n" << err;
    // Both ends of the pair are the relay's: "typ relay" in either line.
    const size_t local = pair.find(" typ relay"), remote = pair.find("remote: ");
    EXPECT_TRUE(local != std::string::npos && local < remote) << p->name << ": " << pair;
    EXPECT_NE(pair.find(" typ relay", remote), std::string::npos) << p->name << ": " << pair;
    EXPECT_FALSE(contains(err, "vorn_ice: force_relay but pair is")) << p->name << "\n" << err;
  }
  expect_started(0, route.transport);
  expect_same_digests(d, 1, 1970);
  if (route.relay_status) {
    // The hub's host takes its guests' datagrams past the link simulator, so
    // only the guest's side of the link is impaired, and the input delay the
    // room settles on often covers all of it: the match is rollback with no
    // desync, and the guest's simulator held and dropped datagrams.
    for (Player* p : {&host_, &guest_}) {
      const std::vector<std::string> lines = lines_with(p->err(), "snes_netplay: match summary ");
      EXPECT_TRUE(!lines.empty() && contains(lines[0], "mode=rollback")) << p->name << "\n" << p->err();
      EXPECT_EQ(summary(p->err(), 0, "desyncs"), 0) << p->name;
    }
    const std::vector<std::string> sim = lines_with(guest_.err(), "vorn: *** LINK SIMULATOR ENGAGED *** ");
    ASSERT_FALSE(sim.empty()) << guest_.err();
    EXPECT_GT(atol(field(sim.back(), "held").c_str()), 0) << sim.back();
    EXPECT_GT(atol(field(sim.back(), "dropped").c_str()), 0) << sim.back();
  } else {
    expect_rollback_played(0);
  }
  expect_clean();
}

INSTANTIATE_TEST_SUITE_P(
    Routes, NetplayEndToEndOverIce,
    ::testing::Values(IceRoute{"HostIceHub", R"({"launch_transport":"host","launch_relay_via":"ice"})", {}, true,
                               "ice_hub", false},
                      IceRoute{"ForcedRelay", R"({"launch_transport":"ice"})", {"SNES_NET_FORCE_TURN=1"}, false,
                               "ice", true}),
    [](const ::testing::TestParamInfo<IceRoute>& info) { return std::string(info.param.name); });

// The soak: one online match on a worse link (80 ms, 60 ms of jitter, 5 %
// lost) agrees frame by frame; frames per second, episodes and replayed ticks
// are printed, nothing is asserted on timing. NETPLAY_SOAK_FRAMES sets the
// length (10,000 by default, about four and a half minutes at the pace this
// link allows; a shorter one is for trying changes).
TEST_F(NetplayEndToEnd, Soak) {
  const char* asked = getenv("NETPLAY_SOAK_FRAMES");
  const int frames = asked && atoi(asked) >= 300 ? atoi(asked) : 10000;
  if (!start_server()) return;
  knobs("{\"launch_transport\":\"udp\"}");
  Plan plan;
  plan.matches = {{frames, "escape"}};
  plan.env = {"SNES_NET_TRANSPORT=lan", "VORN_SIM_LATENCY_MS=80", "VORN_SIM_JITTER_MS=60", "VORN_SIM_LOSS_PCT=5"};
  const vtest::KeyValues d = drive(plan);
  expect_walked(d);
  expect_started(0, "lan");
  expect_same_digests(d, 1, (uint32_t)frames - 30);
  for (Player* p : {&host_, &guest_}) {
    const std::string err = p->err();
    EXPECT_EQ(summary(err, 0, "desyncs"), 0) << p->name;
    printf("soak %s: frames=%.0f frames_per_s=%.1f episodes=%.0f replayed_ticks=%.0f\n", p->name.c_str(),
           summary(err, 0, "frames"), summary(err, 0, "frames_per_s"), summary(err, 0, "episodes"),
           summary(err, 0, "replayed_ticks"));
  }
  expect_clean();
}

// Two network namespaces joined by a veth pair, 10.79.<n>.1 and .2, each with
// its loopback up and no route beyond the pair, as two machines on a switch
// without a router; removed again at the end. The pair is each namespace's
// only link, so a broadcast sent in one reaches the other and nothing else.
class NamespacePair {
 public:
  // "" when made; else why not, with *missing set when what the machine
  // lacks (root, the ip tool) is why rather than a step that failed.
  std::string make(bool* missing) {
    *missing = false;
    const std::string id = std::to_string(getpid() % 100000);
    a_ = "e2eA" + id;
    b_ = "e2eB" + id;
    const std::string net = "10.79." + std::to_string(getpid() % 250) + ".";
    *missing = true;
    if (geteuid() != 0) return "network namespaces need root";
    if (vtest::run_command("ip -V >/dev/null 2>&1") != 0) return "no ip tool (iproute2)";
    *missing = false;
    if (vtest::run_command("ip netns add " + a_ + " 2>/dev/null") != 0) return "ip netns add " + a_ + " failed";
    made_a_ = true;
    if (vtest::run_command("ip netns add " + b_ + " 2>/dev/null") != 0) return "ip netns add " + b_ + " failed";
    made_b_ = true;
    const std::string va = "e2ea" + id, vb = "e2eb" + id;
    const char* steps[] = {"ip link add %A type veth peer name %B",     "ip link set %A netns %NA",
                           "ip link set %B netns %NB",                  "ip -n %NA addr add %Q1/24 dev %A",
                           "ip -n %NB addr add %Q2/24 dev %B",          "ip -n %NA link set %A up",
                           "ip -n %NB link set %B up",                  "ip -n %NA link set lo up",
                           "ip -n %NB link set lo up"};
    for (const char* step : steps) {
      std::string cmd = step;
      for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
               {"%NA", a_}, {"%NB", b_}, {"%A", va}, {"%B", vb}, {"%Q", net}})
        for (size_t at; (at = cmd.find(from)) != std::string::npos;) cmd.replace(at, from.size(), to);
      if (vtest::run_command(cmd + " 2>/dev/null") != 0) return "cannot set up the namespaces: " + cmd;
    }
    host_ip_ = net + "1";
    return "";
  }
  ~NamespacePair() {
    if (made_a_) vtest::run_command("ip netns delete " + a_ + " 2>/dev/null");
    if (made_b_) vtest::run_command("ip netns delete " + b_ + " 2>/dev/null");
  }
  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }
  // The links a namespace holds, by name, sorted ("e2ea1234@if5" reads "e2ea1234").
  static std::string links(const std::string& ns) {
    std::string out;
    vtest::run_command("ip -n " + ns + " -o link show 2>/dev/null", &out);
    std::set<std::string> names;
    for (const std::string& line : vtest::split_lines(out)) {
      const size_t from = line.find(": "), to = line.find_first_of("@:", from + 2);
      if (from != std::string::npos && to != std::string::npos) names.insert(line.substr(from + 2, to - from - 2));
    }
    std::string all;
    for (const std::string& n : names) all += (all.empty() ? "" : " ") + n;
    return all;
  }
  const std::string& host_ip() const { return host_ip_; }

 private:
  std::string a_, b_, host_ip_;
  bool made_a_ = false, made_b_ = false;
};

// A LAN room across two namespaces: the host's room, announced by beacon, is
// listed by the guest within 2 s; a wrong password is refused and the room
// stays joinable; the right one seats the guest; 2,000 frames under rollback
// agree; the rematch from the room uses the next session id.
TEST_F(NetplayEndToEnd, LanRoomAcrossNamespaces) {
  NamespacePair ns;
  bool missing = false;
  const std::string why = ns.make(&missing);
  if (!why.empty()) {
    if (missing && !under_ci()) GTEST_SKIP() << why;
    FAIL() << why;
  }
  host_.netns = ns.a();
  guest_.netns = ns.b();
  host_.host_ip = "";
  host_.host_port = 0;
  Plan plan;
  plan.mode = "lan";
  plan.password = "sesame";
  plan.wrong_password = true;
  plan.matches = {{2000, "escape"}, {300, "escape"}};
  const vtest::KeyValues d = drive(plan);
  expect_walked(d);
  EXPECT_LE(atof(d["listed_after_bob"].c_str()), 2.0) << d.raw;
  EXPECT_EQ(d["refusal"], "Incorrect password.") << d.raw;
  const std::string first = expect_started(0, "lan"), second = expect_started(1, "lan");
  EXPECT_EQ(strtoul(second.c_str(), nullptr, 10), strtoul(first.c_str(), nullptr, 10) + 1)
      << "a rematch from a LAN room takes the next session id";
  expect_same_digests(d, 1, 1970);
  expect_same_digests(d, 2, 270);
  expect_rollback_played(0);
  expect_clean();
  // The beacons were broadcast where only the pair's other end can hear them:
  // each namespace still holds its loopback and its end of the pair, nothing else.
  const std::string id = std::to_string(getpid() % 100000);
  EXPECT_EQ(NamespacePair::links(ns.a()), "e2ea" + id + " lo");
  EXPECT_EQ(NamespacePair::links(ns.b()), "e2eb" + id + " lo");
  EXPECT_TRUE(contains(host_.err(), "vurida_zazplay: announcing LAN room " + ns.host_ip() + ":7777 on UDP 48777"))
      << host_.err();
}

// Runs argv under the UDP watcher (tests/game/program/no_udp_exec.cpp), in
// `dir` with `env` only and its standard error in err_path: the wait status,
// or -1 when it could not start or did not end within timeout_s (it is
// killed then).
int run_watched(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir,
                const std::string& err_path, int timeout_s) {
  std::vector<char*> args = {const_cast<char*>(NO_UDP_EXEC)};
  std::vector<std::string> a = argv, e = env;
  for (std::string& v : a) args.push_back(v.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& v : e) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int r = posix_spawn(&pid, NO_UDP_EXEC, &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return -1;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

bool killed_for_udp(int status) { return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS; }

// The watcher itself: it ends a process at its first UDP socket, even one
// bound and closed at once, in either family, and lets a TCP socket be.
struct WatchedCall {
  const char* name;
  const char* python;
  bool killed;
};

void PrintTo(const WatchedCall& c, std::ostream* os) { *os << c.name; }

class UdpWatcher : public ::testing::TestWithParam<WatchedCall> {};

TEST_P(UdpWatcher, EndsAProcessAtItsFirstUdpSocket) {
  const WatchedCall& c = GetParam();
  vtest::TempDir dir;
  const std::string err = dir.path() + "/err.txt";
  const int status =
      run_watched({"/usr/bin/python3", "-c", std::string("import socket\n") + c.python + "\nprint('done')"},
                  {"PATH=/usr/bin:/bin"}, dir.path(), err, 60);
  ASSERT_NE(status, -1) << "the probe did not run or end";
  if (c.killed) {
    EXPECT_TRUE(killed_for_udp(status)) << "status " << status << "\n" << slurp(err);
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << slurp(err);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, UdpWatcher,
    ::testing::Values(
        WatchedCall{"BoundAndClosedAtOnce",
                    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\ns.bind(('0.0.0.0', 0))\ns.close()", true},
        WatchedCall{"IPv6NonBlocking", "socket.socket(socket.AF_INET6, socket.SOCK_DGRAM | socket.SOCK_NONBLOCK).close()",
                    true},
        WatchedCall{"TcpPasses", "socket.socket(socket.AF_INET, socket.SOCK_STREAM).close()", false}),
    [](const ::testing::TestParamInfo<WatchedCall>& info) { return std::string(info.param.name); });

// Offline play opens no network: the program without its launcher and without
// SNES_NETPLAY runs its frames under the UDP watcher, which would have ended
// it at its first UDP socket, however short-lived.
TEST_F(NetplayEndToEnd, OfflineOpensNoUdpSocket) {
  const std::string dir = dir_ + "/offline";
  ASSERT_TRUE(fixturepair::prepare_folder(dir, {}));
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    const std::string v = *e;
    if (v.rfind("SNES_NET", 0) == 0 || v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
    env.push_back(v);
  }
  for (const char* v : {"SDL_VIDEO_DRIVER=dummy", "SDL_VIDEODRIVER=dummy", "SDL_AUDIO_DRIVER=dummy",
                        "ASAN_OPTIONS=detect_leaks=0", "FIXTURE_DIGEST_LOG=digests.txt"})
    env.push_back(v);
  const std::string err = dir + "/err.txt";
  const int status =
      run_watched({dir + "/VantarisCorvane", "--no-launcher", "--exit-at-frame", "240", "game.sfc"}, env, dir, err, 120);
  ASSERT_NE(status, -1) << "the program did not start, or did not end at frame 240\n" << slurp(err);
  EXPECT_FALSE(killed_for_udp(status)) << "the program asked for a UDP socket\n" << slurp(err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << slurp(err);
  EXPECT_GE(fixturepair::read_digests(dir + "/digests.txt").size(), 240u) << "the frames ran";
}

}  // namespace
