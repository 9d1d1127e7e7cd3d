// Two players meet through the test lobby server, each a process of its own
// (vantaris_lobby_player) driven by commands: a room with caps found in the
// probed room list and joined, seats moved and swapped, readiness announced by
// itself, the start and the launch each side takes; launches the server aims
// at the relay or hands to ICE, where the agents the lobby negotiated carry a
// lockstep match; a join refused for a missing mod and a mod fetched from the
// host; and automatch. The server's validator checks every message.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/mods/mod_fixture.h"
#include "tests/net/lobby/support/answer_field.h"
#include "tests/net/lobby/support/command_player.h"
#include "tests/net/lobby/support/lobby_server_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using lobbytest::LobbyServer;

using lobbytest::CommandPlayer;
using lobbytest::field;

// A vantaris_lobby_player with its display name and, when given, its mods folder.
class Player : public CommandPlayer {
 public:
  Player(const LobbyServer& server, const std::string& dir, const std::string& name, const std::string& mods = "",
         const std::vector<std::string>& env = {})
      : CommandPlayer(server, dir, name, args(name, mods), env) {}

 private:
  static std::vector<std::string> args(const std::string& name, const std::string& mods) {
    std::vector<std::string> argv = {LOBBY_PLAYER, name};
    if (!mods.empty()) argv.push_back(mods);
    return argv;
  }
};

class LobbyFlows : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new LobbyServer();
    ASSERT_EQ(server_->start(), "");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_ && server_->running());
    ASSERT_EQ(server_->control(R"({"action":"reset"})"), 200);
    ASSERT_EQ(server_->control(R"({"action":"clear_log"})"), 200);
  }
  void TearDown() override {
    std::string v;
    for (const std::string& line : server_->violations()) v += line + "\n";
    EXPECT_EQ(v, "");
  }
  void knobs(const std::string& json) {
    ASSERT_EQ(server_->control(R"({"action":"set","knobs":)" + json + "}"), 200);
  }
  // Host and guest connected (their player ids in *ids), the guest in the
  // host's room; the host's answer to its create in *created.
  struct Ids {
    std::string host, guest;
  };
  void meet(Player& host, Player& guest, const std::string& caps, std::string* created, Ids* ids) {
    ids->host = field(host.ask("connect"), "id");
    ids->guest = field(guest.ask("connect"), "id");
    ASSERT_FALSE(ids->host.empty() || ids->guest.empty()) << host.output() << guest.output();
    *created = host.ask("create Room 0.0.0.0:7777 " + caps);
    const std::string lobby = field(*created, "lobby");
    ASSERT_FALSE(lobby.empty()) << *created;
    const std::string j = guest.ask("join " + lobby + " 0.0.0.0:7778");
    ASSERT_EQ(field(j, "in"), "1") << j;
  }
  // A mods folder holding one package.
  std::string mods_with(const std::string& name, const std::string& id, const std::string& version) {
    const fs::path root = fs::path(dir_.path()) / name;
    if (!id.empty())
      Corvane::modtest::install_manifest(root, id, version, Corvane::modtest::manifest(id, version));
    fs::create_directories(root / "packages");
    return root.string();
  }

  static LobbyServer* server_;
  vtest::TempDir dir_;
};

LobbyServer* LobbyFlows::server_ = nullptr;

TEST_F(LobbyFlows, ARoomFoundJoinedSeatedReadiedStartedAndLaunched) {
  Player host(*server_, dir_.path(), "host"), guest(*server_, dir_.path(), "guest");
  ASSERT_TRUE(host.started() && guest.started());
  const std::string host_id = field(host.ask("connect"), "id");
  const std::string guest_id = field(guest.ask("connect"), "id");
  const std::string created = host.ask("create Room 0.0.0.0:7777 4 1 -");
  const std::string lobby = field(created, "lobby");
  ASSERT_FALSE(lobby.empty()) << created;
  EXPECT_EQ(field(created, "delay"), "4");
  EXPECT_EQ(field(created, "rollback"), "1");

  // The guest finds the room with a probed latency and joins it.
  const std::string list = guest.ask("list");
  EXPECT_EQ(field(list, "first"), lobby) << list;
  EXPECT_EQ(field(list, "probed"), "1") << list << "\n" << guest.output();
  EXPECT_GE(atoi(field(list, "ms").c_str()), 0);
  const std::string joined = guest.ask("join " + lobby + " 0.0.0.0:7778");
  ASSERT_EQ(field(joined, "in"), "1") << joined;

  // The guest's pings go to the host alone, whose echoes give both ends the
  // round trip; an "echo" from anyone else sets nothing.
  const int ms = atoi(field(guest.ask("rtt 0"), "ms").c_str());
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 60000);
  EXPECT_GE(atoi(field(host.ask("rtt 1"), "ms").c_str()), 0);
  int pings = 0;
  for (const std::string& line : server_->events()) {
    if (line.find("\"dir\":\"in\",\"player\":\"" + guest_id + "\"") == std::string::npos ||
        line.find("\\\"type\\\":100,") == std::string::npos)
      continue;
    pings++;
    EXPECT_NE(line.find("\\\"to_player_id\\\":\\\"" + host_id + "\\\""), std::string::npos) << line;
  }
  EXPECT_GT(pings, 0);
  const std::string spoof = R"({"action":"send","player_id":")" + guest_id +
                            R"(","message":{"op":"signal","from_player_id":"stranger","type":101,"flag":0,"text":"0"}})";
  ASSERT_EQ(server_->control(spoof), 200);
  EXPECT_LT(atoi(field(guest.ask("rtt_watch 0 1500"), "max").c_str()), 60000);

  // Both announced themselves ready as they entered.
  const std::string both = host.ask("members 2 all_ready");
  EXPECT_NE(both.find("0:" + host_id + ":r"), std::string::npos) << both;
  EXPECT_NE(both.find("1:" + guest_id + ":r"), std::string::npos) << both;
  EXPECT_EQ(field(both, "all_ready"), "1");

  // The guest moves to seat 3; the host asks it to swap back to seat 1.
  EXPECT_EQ(guest.ask("move 3"), "sent=0");
  EXPECT_NE(host.ask("seat 3 " + guest_id).find("3:" + guest_id), std::string::npos);
  EXPECT_EQ(guest.ask("move 1"), "sent=0");
  EXPECT_NE(host.ask("seat 1 " + guest_id).find("1:" + guest_id), std::string::npos);
  EXPECT_EQ(host.ask("swap 1"), "sent=0");
  const std::string asked = guest.ask("swap_asked");
  EXPECT_EQ(field(asked, "seat"), "0") << asked;
  EXPECT_EQ(guest.ask("swap_answer 1"), "sent=0");
  EXPECT_EQ(host.ask("swap_result"), "outgoing=2");
  EXPECT_NE(host.ask("seat 0 " + guest_id).find("1:" + host_id), std::string::npos);
  // And back, asked by the guest now in seat 0, so the host hosts from seat 0.
  EXPECT_EQ(guest.ask("swap 1"), "sent=0");
  host.ask("swap_asked");
  EXPECT_EQ(host.ask("swap_answer 1"), "sent=0");
  EXPECT_NE(host.ask("seat 0 " + host_id).find("0:" + host_id), std::string::npos);
  EXPECT_EQ(field(host.ask("members 2 all_ready"), "all_ready"), "1");

  ASSERT_EQ(host.ask("start"), "sent=0 err=");
  const std::string hl = host.ask("launch"), gl = guest.ask("launch");
  EXPECT_EQ(field(hl, "launch"), "1") << hl;
  EXPECT_EQ(field(hl, "bind"), "0.0.0.0:7777") << hl;
  EXPECT_EQ(field(hl, "relay"), "0");
  EXPECT_EQ(field(gl, "launch"), "1") << gl;
  EXPECT_EQ(field(gl, "peer"), field(gl, "host")) << gl;
  EXPECT_EQ(field(gl, "peer"), "127.0.0.1:7777") << gl;
  EXPECT_EQ(field(gl, "relay"), "0");
  // The caps the host published come back with the launch, to both.
  for (const char* key : {"delay", "rollback", "prediction", "relay_host", "plan"}) {
    EXPECT_EQ(field(hl, key), field(created, key)) << key << ": " << hl;
    EXPECT_EQ(field(gl, key), field(created, key)) << key << ": " << gl;
  }
}

TEST_F(LobbyFlows, ALaunchAtOneEndpointGoesThroughTheRelay) {
  knobs(R"({"launch_relay":"same","launch_transport":"udp"})");
  Player host(*server_, dir_.path(), "host"), guest(*server_, dir_.path(), "guest");
  std::string created;
  Ids ids;
  meet(host, guest, "3 0 -", &created, &ids);
  EXPECT_EQ(field(host.ask("members 2 all_ready"), "all_ready"), "1");
  ASSERT_EQ(host.ask("start"), "sent=0 err=");
  for (Player* p : {&host, &guest}) {
    const std::string l = p->ask("launch");
    EXPECT_EQ(field(l, "launch"), "1") << l;
    EXPECT_EQ(field(l, "host"), field(l, "guest")) << l;
    EXPECT_EQ(field(l, "bind"), "0.0.0.0:0") << l;
    EXPECT_EQ(field(l, "peer"), field(l, "host")) << l;
    EXPECT_EQ(field(l, "relay"), "1") << l;
  }
}

TEST_F(LobbyFlows, AnIceLaunchHandsTheAgentsToALockstepMatch) {
  const std::vector<std::string> env = {"VORN_HOST_ICE_BIND=127.0.0.1", "VORN_HOST_ICE_NO_STUN=1"};
  Player host(*server_, dir_.path(), "host", "", env), guest(*server_, dir_.path(), "guest", "", env);
  std::string created;
  Ids ids;
  meet(host, guest, "2 0 ice", &created, &ids);
  EXPECT_EQ(field(created, "relay_host"), "1");
  EXPECT_EQ(field(host.ask("members 2 all_ready"), "all_ready"), "1");
  EXPECT_EQ(host.ask("ice_ready " + ids.guest), "ice=1") << host.output();
  EXPECT_EQ(guest.ask("ice_ready " + ids.host), "ice=1") << guest.output();
  ASSERT_EQ(host.ask("start"), "sent=0 err=");
  const std::string hl = host.ask("launch"), gl = guest.ask("launch");
  EXPECT_EQ(field(hl, "ice"), "1") << hl;
  EXPECT_EQ(field(hl, "transport_host"), "1") << hl;
  EXPECT_EQ(field(gl, "ice"), "1") << gl;
  // The two matches run at once, each in its player's process.
  host.send("match");
  guest.send("match");
  const std::string hm = host.answer(host.count()), gm = guest.answer(guest.count());
  EXPECT_EQ(field(hm, "ticks"), "300") << hm;
  EXPECT_EQ(field(gm, "ticks"), "300") << gm;
  EXPECT_EQ(field(hm, "digest"), field(gm, "digest"));
}

TEST_F(LobbyFlows, AJoinWithoutThePlansModIsRefusedWithItsRows) {
  Player host(*server_, dir_.path(), "host", mods_with("host-mods", "kesh.pack", "1.0.0")),
      guest(*server_, dir_.path(), "guest");
  ASSERT_FALSE(field(host.ask("connect"), "id").empty());
  ASSERT_EQ(host.ask("mods"), "mods=ok");
  const std::string created = host.ask("create Room 0.0.0.0:7777 4 0 - kesh.pack 1.0.0");
  EXPECT_EQ(field(created, "plan"), "kesh.pack@1.0.0") << created;
  ASSERT_FALSE(field(guest.ask("connect"), "id").empty());
  const std::string j = guest.ask("join " + field(created, "lobby") + " 0.0.0.0:7778");
  EXPECT_EQ(field(j, "in"), "0") << j;
  EXPECT_EQ(field(j, "err"), "need_mods") << j;
  EXPECT_EQ(field(j, "need"), "kesh.pack@1.0.0") << j;
  EXPECT_EQ(field(j, "can"), "1") << j;
}

TEST_F(LobbyFlows, AMissingModIsFetchedFromTheHostAndInstalled) {
  Player host(*server_, dir_.path(), "host", mods_with("host-mods", "kesh.pack", "1.0.0")),
      guest(*server_, dir_.path(), "guest", mods_with("guest-mods", "", ""));
  std::string created;
  Ids ids;
  ASSERT_EQ(host.ask("mods"), "mods=ok");
  ASSERT_EQ(guest.ask("mods"), "mods=ok");
  meet(host, guest, "4 0 -", &created, &ids);
  EXPECT_EQ(host.ask("plan kesh.pack 1.0.0"), "sent=0");
  const std::string caps = guest.ask("caps 1");
  EXPECT_EQ(field(caps, "missing"), "1") << caps;
  const std::string fetched = guest.ask("fetch kesh.pack 1.0.0");
  EXPECT_EQ(field(fetched, "installed"), "1") << fetched << "\n" << guest.output() << "\n" << host.output();
  EXPECT_TRUE(fs::exists(fs::path(dir_.path()) / "guest-mods/packages/kesh.pack/1.0.0/manifest.toml"));
}

TEST_F(LobbyFlows, TwoPlayersAutomatchIntoARoom) {
  Player a(*server_, dir_.path(), "a"), b(*server_, dir_.path(), "b");
  ASSERT_FALSE(field(a.ask("connect"), "id").empty());
  ASSERT_FALSE(field(b.ask("connect"), "id").empty());
  a.send("automatch");
  b.send("automatch");
  for (Player* p : {&a, &b}) {
    const std::string r = p->answer(p->count());
    EXPECT_EQ(field(r, "in"), "1") << r << "\n" << p->output();
    EXPECT_EQ(field(r, "automatch_room"), "1") << r;
    EXPECT_GE(atoi(field(r, "echo").c_str()), 0) << "the server's echo was measured: " << r;
    EXPECT_EQ(field(r, "members"), "2") << r;
  }
}

}  // namespace
