// From a lobby room to a match between two fixture-title processes, against
// the test lobby server on loopback: each seat's launcher is the fixture's
// lobby stand-in (tests/game/program/fixture_lobby.h), so the bridge's
// self-test meets in the room, the program applies the launch and starts the
// match, and after it the players come back to the room for a rematch. Also
// the launches that must not turn into a match, and a peer that never answers.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <string.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <map>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/net/game/support/fixture_pair.h"
#include "tests/net/lobby/support/lobby_server_fixture.h"
#include "tests/support/test_support.h"

namespace {

using fixturepair::SeatRun;

uint64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each seat's own pads, so that a player's pad that reached a game as the
// other player's (or not at all) shows.
const std::array<std::string, 2> kScripts = {fixturepair::pad_script(7, 700, 10), fixturepair::pad_script(8, 700, 12)};

// A seat: its own folder with a copy of the program, started in lobby mode.
struct Seat {
  SeatRun run;
  pid_t pid = 0;
  ~Seat() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string err() const { return slurp(run.file("err.txt")); }
};

class LobbyMatch : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new lobbytest::LobbyServer();
    const std::string why = server_->start();
    if (!why.empty()) {
      delete server_;
      server_ = nullptr;
      FAIL() << why;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    lobby_ = server_;
    ASSERT_EQ(lobby_->control(R"({"action":"reset"})"), 200);
    room_ = "Fixture Room " + std::to_string(getpid()) + "-" + std::to_string(++rooms_);
  }
  void TearDown() override {
    if (lobby_) {
      EXPECT_TRUE(lobby_->violations().empty()) << lobby_->violations().front();
    }
  }

  void knobs(const std::string& json) {
    ASSERT_EQ(lobby_->control(R"({"action":"set","knobs":)" + json + "}"), 200);
  }

  // Starts one seat: role "host", "guest", "lan_host" or "lan_guest", with
  // more NAME=value texts and a bound on the frames each session may run. Its
  // folder is named after the role, or `name` when given.
  void start(Seat* seat, const std::string& role, const std::vector<std::string>& extra, int exit_at,
             const std::string& name = "") {
    seat->run.dir = dir_.file(name.empty() ? role : name);
    ASSERT_TRUE(fixturepair::prepare_folder(seat->run.dir, {}));
    fixturepair::PairSetup none;
    std::vector<std::string> env;
    // The seat's own environment without the variables that start a match by
    // themselves (here the lobby's launch does) and without its empty pad
    // script, which would hide the one in `extra` (the first one counts).
    for (const std::string& e : fixturepair::seat_environment(none, 0, 0, 0)) {
      if (e.rfind("SNES_NET", 0) == 0 || e.rfind("SDL_VIDEODRIVER=", 0) == 0 || e.rfind("FIXTURE_DIGEST_LOG=", 0) == 0 ||
          e.rfind("CORVANE_INPUT_SCRIPT=", 0) == 0)
        continue;
      env.push_back(e);
    }
    // SDL's dummy video through its hint only: the program then runs its
    // launcher, which is the stand-in.
    for (const std::string& e : lobby_->client_environment(false)) env.push_back(e);
    const std::vector<std::string> mode = {"FIXTURE_LOBBY_ROLE=" + role, "FIXTURE_LOBBY_ROOM=" + room_,
                                           "FIXTURE_DIGEST_LOG=" + seat->run.file("digests.txt"),
                                           "FIXTURE_LOBBY_TIMEOUT_MS=" +
                                               std::to_string(fixturepair::scaled_seconds(30) * 1000)};
    env.insert(env.end(), mode.begin(), mode.end());
    env.insert(env.end(), extra.begin(), extra.end());
    seat->pid = fixturepair::spawn_seat(seat->run.dir, env, exit_at, true);
    ASSERT_GT(seat->pid, 0);
  }

  // The environment of seat n (0 the host) of a match with its own pad
  // script, and in the check build the fixture's slower netcode clock, so
  // that a sanitized seat starved for a while is not taken for gone.
  static std::vector<std::string> with_script(std::vector<std::string> env, int seat) {
    env.push_back("CORVANE_INPUT_SCRIPT=" + kScripts[seat]);
    for (const std::string& e : fixturepair::netcode_clock_env()) env.push_back(e);
    return env;
  }

  // Waits for both seats within timeout_s; a seat still running then is killed
  // (status -2).
  static void wait_all(std::vector<Seat*> seats, int timeout_s) {
    const uint64_t deadline = now_ms() + (uint64_t)timeout_s * 1000;
    for (Seat* s : seats) {
      while (s->pid > 0) {
        int status = 0;
        if (waitpid(s->pid, &status, WNOHANG) == s->pid) {
          s->run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          s->pid = 0;
        } else if (now_ms() >= deadline) {
          kill(s->pid, SIGKILL);
          waitpid(s->pid, nullptr, 0);
          s->pid = 0;
          s->run.status = -2;
        } else {
          usleep(50 * 1000);
        }
      }
      fixturepair::read_seat(&s->run);
    }
  }

  // True once the seat's standard error holds `text`, within timeout_s.
  static bool wait_for_line(const Seat& seat, const std::string& text, int timeout_s) {
    const uint64_t deadline = now_ms() + (uint64_t)timeout_s * 1000;
    while (now_ms() < deadline) {
      if (seat.err().find(text) != std::string::npos) return true;
      usleep(100 * 1000);
    }
    return false;
  }

  static lobbytest::LobbyServer* server_;  // the suite's, on the machine's loopback
  static int rooms_;
  lobbytest::LobbyServer* lobby_ = nullptr;  // the one this test's seats use
  vtest::TempDir dir_;
  std::string room_;
};

lobbytest::LobbyServer* LobbyMatch::server_ = nullptr;
int LobbyMatch::rooms_ = 0;

// The frame digests of match n (1: the first) of a seat: the rematch's log
// sits beside the first one.
std::map<uint32_t, uint32_t> digests_of(const SeatRun& seat, int match) {
  if (match == 1) return seat.digests;
  std::map<uint32_t, uint32_t> out;
  std::ifstream in(seat.file("digests.txt." + std::to_string(match)));
  unsigned frame = 0, digest = 0;
  std::string line;
  while (std::getline(in, line))
    if (sscanf(line.c_str(), "%u %x", &frame, &digest) == 2) out[frame] = digest;
  return out;
}

// The pad sums of match n (1: the first) of a seat.
std::map<uint32_t, fixturepair::PadSums> pad_sums_of(const SeatRun& seat, int match) {
  return fixturepair::read_pad_sums(seat.file(match == 1 ? "digests.txt" : "digests.txt." + std::to_string(match)));
}

// What each player's game read in match n on both seats is that player's
// script's presses, through frame 600.
void expect_pads(const SeatRun& host, const SeatRun& guest, int match) {
  for (const SeatRun* seat : {&host, &guest}) {
    int presses = 0;
    EXPECT_EQ(fixturepair::pad_mismatches(pad_sums_of(*seat, match), kScripts, 0, 600, &presses), "")
        << (seat == &host ? "host" : "guest") << ", match " << match;
    EXPECT_GT(presses, 40) << "match " << match;
  }
}

// The Start presses the host's stand-in made for match n: one should do.
int starts_of(const std::string& err, int match) {
  const std::string key = "[fixture lobby] match=" + std::to_string(match) + " rc=";
  const size_t at = err.find(key);
  if (at == std::string::npos) return -1;
  const std::string line = err.substr(at, err.find('\n', at) - at);
  return (int)fixturepair::number_after(line, " starts=");
}

// The mode of match n's summary line (from 1); "" without one.
std::string mode_of(const std::string& err, int match) {
  size_t at = 0;
  for (int n = 0; n < match; n++) {
    at = err.find("snes_netplay: match summary mode=", n ? at + 1 : 0);
    if (at == std::string::npos) return "";
  }
  const size_t from = at + strlen("snes_netplay: match summary mode=");
  return err.substr(from, err.find(' ', from) - from);
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
  return n;
}

// The first frame in [from, to] that either map lacks or where they differ; 0 when none.
uint32_t first_difference(const std::map<uint32_t, uint32_t>& a, const std::map<uint32_t, uint32_t>& b, uint32_t from,
                          uint32_t to) {
  for (uint32_t f = from; f <= to; f++) {
    auto x = a.find(f), y = b.find(f);
    if (x == a.end() || y == b.end() || x->second != y->second) return f;
  }
  return 0;
}

// A "host" launch plays on the launch's UDP endpoints when the room does not
// ask for the guests' path through the host over ICE, and over the agents the
// room's ICE checkers connected (which the match adopts) when it does: either
// way 600 frames that agree on both machines, then Escape on both seats takes
// them back to the room, where the rematch starts and agrees again; after it
// both launchers quit. Each seat presses Escape at frame 640: under rollback
// one may run ahead of the other by its prediction window, and the first to
// leave ends the other's match, so both keep frame 600.
struct Path {
  const char* name;
  const char* relay_via_ice;
  const char* launch;     // the stand-in's line for each launch
  const char* transport;  // the host's start line
  const char* mode;       // the matches' mode: the room's own (rollback), or delay-sync from the environment
};

void PrintTo(const Path& p, std::ostream* os) { *os << p.name; }

class LobbyPath : public LobbyMatch, public testing::WithParamInterface<Path> {};

TEST_P(LobbyPath, LaunchPlaysAndRematches) {
  const Path& p = GetParam();
  knobs(R"({"launch_transport":"host"})");
  std::vector<std::string> env = {std::string("FIXTURE_LOBBY_RELAY_VIA_ICE=") + p.relay_via_ice,
                                  "FIXTURE_LOBBY_MATCHES=2", "FIXTURE_LOBBY_END_FRAME=640"};
  if (std::string(p.mode) == "delay_sync") env.push_back("SNES_NET_MODE=lockstep");
  Seat host, guest;
  start(&host, "host", with_script(env, 0), 2000);
  start(&guest, "guest", with_script(env, 1), 2000);
  wait_all({&host, &guest}, fixturepair::scaled_seconds(100));
  for (const Seat* s : {&host, &guest}) {
    const std::string err = s->run.err;
    EXPECT_EQ(s->run.status, 0) << err;
    for (const char* line : {"[fixture lobby] match=1 rc=0", "[fixture lobby] match=2 rc=0",
                             "back in the launcher after 2 match(es)", p.launch})
      EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    // Both seats press Escape at the same frame: whichever leaves first ends
    // the other's match as a departed peer, and each match ends for the room.
    EXPECT_EQ(occurrences(err, "returning to lobby"), 2u) << err;
  }
  EXPECT_TRUE(host.run.err.find("snes_netplay: ended (escape)") != std::string::npos ||
              guest.run.err.find("snes_netplay: ended (escape)") != std::string::npos);
  EXPECT_NE(host.run.err.find(std::string("snes_netplay: started transport=") + p.transport + " slot=0"),
            std::string::npos)
      << host.run.err;
  for (int match = 1; match <= 2; match++) {
    const auto a = digests_of(host.run, match), b = digests_of(guest.run, match);
    EXPECT_EQ(first_difference(a, b, 1, 600), 0u) << "match " << match;
    expect_pads(host.run, guest.run, match);
    for (const Seat* s : {&host, &guest}) EXPECT_EQ(mode_of(s->run.err, match), p.mode) << s->run.err;
  }
  // The rematch's Start, pressed once the room was ready for it, was taken.
  EXPECT_EQ(starts_of(host.run.err, 2), 1) << host.run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, LobbyPath,
                         testing::Values(Path{"DirectUdp", "0", "hub=1 ice=0", "lan", "rollback"},
                                         Path{"IceHubAdopt", "1", "hub=1 ice=1", "ice_hub", "rollback"},
                                         Path{"DirectUdpDelaySync", "0", "hub=1 ice=0", "lan", "delay_sync"}),
                         [](const testing::TestParamInfo<Path>& info) { return std::string(info.param.name); });

// Launches that must stay offline, each with the reason the program prints.
struct Refusal {
  const char* name;
  const char* transport;
  std::vector<std::string> env;
  std::vector<std::string> lines;
};

class LobbyRefusal : public LobbyMatch, public testing::WithParamInterface<Refusal> {};

TEST_P(LobbyRefusal, LaunchStaysOffline) {
  const Refusal& r = GetParam();
  knobs(std::string(R"({"launch_transport":")") + r.transport + "\"}");
  std::vector<std::string> env = {"FIXTURE_LOBBY_RELAY_VIA_ICE=0"};
  env.insert(env.end(), r.env.begin(), r.env.end());
  Seat host, guest;
  start(&host, "host", env, 60);
  start(&guest, "guest", env, 60);
  wait_all({&host, &guest}, 90);
  for (const Seat* s : {&host, &guest}) {
    EXPECT_EQ(s->run.status, 0) << s->run.err;
    EXPECT_NE(s->run.err.find("[fixture lobby] match=1 rc=0"), std::string::npos) << s->run.err;
    for (const std::string& line : r.lines) EXPECT_NE(s->run.err.find(line), std::string::npos) << line << "\n" << s->run.err;
    EXPECT_EQ(s->run.err.find("snes_netplay: started"), std::string::npos) << s->run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LobbyRefusal,
    testing::Values(
        // A TURN host and user without a password are no TURN source.
        Refusal{"ForcedTurnWithoutCredentials",
                "udp",
                {"SNES_NET_FORCE_TURN=1", "SNES_NET_TURN_HOST=127.0.0.1", "SNES_NET_TURN_USER=fixture"},
                {"ICE STUN-only (no TURN)", "FORCE_TURN requires Coturn credentials",
                 "snes_netplay_start failed (-4)"}}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A lobby launch whose peer never answers: the guest's match is sent to a
// port where nobody listens, so neither side hears from the other. Each waits
// the 30 seconds, prints why and is back at its launcher.
TEST_F(LobbyMatch, PeerThatNeverAnswersEndsAfterTheConnectTimeout) {
  knobs(R"({"launch_transport":"host"})");
  const std::vector<std::string> env = {"FIXTURE_LOBBY_RELAY_VIA_ICE=0"};
  const int nobody = fixturepair::free_udp_port();
  ASSERT_NE(nobody, 0);
  std::vector<std::string> guest_env = env;
  guest_env.push_back("SNES_NET_PEER=127.0.0.1:" + std::to_string(nobody));
  Seat host, guest;
  start(&host, "host", env, 2000);
  start(&guest, "guest", guest_env, 2000);
  wait_all({&host, &guest}, 90);
  for (const Seat* s : {&host, &guest}) {
    const std::string& err = s->run.err;
    EXPECT_EQ(s->run.status, 0) << err;
    EXPECT_NE(err.find("[fixture lobby] match=1 rc=0"), std::string::npos) << err;
    EXPECT_NE(err.find("timeout=30000ms"), std::string::npos) << err;
    EXPECT_NE(err.find("netplay: Could not establish a direct connection to the other player within 30 seconds."),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("back in the launcher after 1 match(es)"), std::string::npos) << err;
    EXPECT_EQ(err.find("RB boot digest agreed"), std::string::npos) << err;
  }
}

// Tests whose seats must not see the machine's own network: this thread, and
// every process it starts from now on, moves into a network namespace of its
// own. It holds loopback and one link with the address 10.231.0.1 and the
// default route, which ranks first among the interfaces a match may bind; a
// lobby server of its own listens on the namespace's loopback. Nothing a seat
// sends (LAN beacons included) leaves the namespace. Without the right to make
// namespaces the tests are skipped, except under CI, where they fail.
class LobbyInNamespace : public LobbyMatch {
 protected:
  static void SetUpTestSuite() {}
  static void TearDownTestSuite() {}
  void SetUp() override {
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home_, 0);
    VTEST_NEED_NETNS();
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "cannot make a network namespace: " << strerror(errno);
    for (const char* c : {"ip link set lo up", "ip link add vn0 type veth peer name vn1",
                          "ip addr add 10.231.0.1/24 dev vn0", "ip addr add 10.231.0.2/24 dev vn1",
                          "ip link set vn0 up", "ip link set vn1 up", "ip route add default via 10.231.0.2 dev vn0"})
      ASSERT_EQ(vtest::run_command(c), 0) << c;
    own_ = std::make_unique<lobbytest::LobbyServer>();
    const std::string why = own_->start();
    ASSERT_TRUE(why.empty()) << why;
    lobby_ = own_.get();
    room_ = "Fixture Room " + std::to_string(getpid()) + "-ns";
  }
  void TearDown() override {
    LobbyMatch::TearDown();
    own_.reset();
    lobby_ = nullptr;
    // Back to the machine's network; the namespace goes with its last process.
    if (home_ >= 0) {
      EXPECT_EQ(setns(home_, CLONE_NEWNET), 0);
      close(home_);
    }
  }

  int home_ = -1;
  std::unique_ptr<lobbytest::LobbyServer> own_;
};

// A launch on the launch's own endpoints ("udp") in an online room: each
// player's match negotiates one ICE agent of its own through the room's
// signals, bound to the best-ranked interface, and both play 600 frames that
// agree. A third member joined the room's gallery: with no input relay in the
// launch it cannot watch, and says so instead of starting.
TEST_F(LobbyInNamespace, SingleAgentIcePlaysAndASpectatorWithoutRelayStaysOut) {
  knobs(R"({"launch_transport":"udp"})");
  const std::vector<std::string> env = {"FIXTURE_LOBBY_RELAY_VIA_ICE=0", "FIXTURE_LOBBY_MEMBERS=3",
                                        "FIXTURE_LOBBY_END_FRAME=640"};
  Seat host, guest, spectator;
  start(&host, "host", with_script(env, 0), 2000);
  start(&guest, "guest", with_script(env, 1), 2000);
  // The gallery seat is the one left once the guest sat down.
  ASSERT_TRUE(wait_for_line(guest, "stage=join_sent", fixturepair::scaled_seconds(30))) << host.err() << guest.err();
  start(&spectator, "guest", with_script(env, 1), 2000, "spectator");
  wait_all({&host, &guest, &spectator}, fixturepair::scaled_seconds(100));
  for (const Seat* s : {&host, &guest}) {
    const std::string& err = s->run.err;
    EXPECT_EQ(s->run.status, 0) << err;
    EXPECT_NE(err.find("[fixture lobby] match=1 rc=0"), std::string::npos) << err;
    EXPECT_NE(err.find("bind=10.231.0.1"), std::string::npos) << err;
    EXPECT_NE(err.find("snes_netplay: started transport=ice"), std::string::npos) << err;
    EXPECT_EQ(occurrences(err, "returning to lobby"), 1u) << err;
  }
  EXPECT_EQ(first_difference(digests_of(host.run, 1), digests_of(guest.run, 1), 1, 600), 0u);
  expect_pads(host.run, guest.run, 1);
  EXPECT_EQ(starts_of(host.run.err, 1), 1) << host.run.err;
  const std::string& err = spectator.run.err;
  EXPECT_EQ(spectator.run.status, 0) << err;
  EXPECT_NE(err.find("[fixture lobby] match=1 rc=0"), std::string::npos) << err;
  for (const char* line : {"spectating needs the lobby server's UDP input relay", "snes_netplay_start failed (-5)"})
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  EXPECT_EQ(err.find("snes_netplay: started"), std::string::npos) << err;
}

// A LAN room through the Direct IP host, which listens on every address:
// two matches, and the rematch the host starts after both came back to the
// room carries the first match's session id plus one; both agree each time.
TEST_F(LobbyInNamespace, LanRematchTakesTheNextSessionId) {
  const int port = fixturepair::free_udp_port();
  ASSERT_NE(port, 0);
  room_ = "127.0.0.1:" + std::to_string(port);
  const std::vector<std::string> env = {"FIXTURE_LOBBY_MATCHES=2", "FIXTURE_LOBBY_END_FRAME=640"};
  Seat host, guest;
  start(&host, "lan_host", with_script(env, 0), 2000);
  start(&guest, "lan_guest", with_script(env, 1), 2000);
  wait_all({&host, &guest}, fixturepair::scaled_seconds(100));
  std::vector<unsigned> ids;
  for (const Seat* s : {&host, &guest}) {
    const std::string& err = s->run.err;
    EXPECT_EQ(s->run.status, 0) << err;
    EXPECT_NE(err.find("back in the launcher after 2 match(es)"), std::string::npos) << err;
    for (int match = 1; match <= 2; match++) {
      const std::string key = "[fixture lobby] match=" + std::to_string(match) + " rc=0 session=";
      const size_t at = err.find(key);
      ASSERT_NE(at, std::string::npos) << key << "\n" << err;
      ids.push_back((unsigned)strtoul(err.c_str() + at + key.size(), nullptr, 10));
    }
  }
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_NE(ids[0], 0u);
  EXPECT_EQ(ids[1], ids[0] + 1);
  EXPECT_EQ(ids[2], ids[0]);
  EXPECT_EQ(ids[3], ids[1]);
  for (int match = 1; match <= 2; match++) {
    EXPECT_EQ(first_difference(digests_of(host.run, match), digests_of(guest.run, match), 1, 600), 0u)
        << "match " << match;
    expect_pads(host.run, guest.run, match);
    EXPECT_EQ(starts_of(host.run.err, match), 1) << host.run.err;
  }
}

}  // namespace

