// Match start and shutdown in one process: the seat, slot and number clamps,
// the transport chosen (plain UDP, the UDP hub, one ICE agent on the scripted
// ICE engine, the lobby's ICE hub), STUN and TURN from the lobby and the
// environment with the credential never printed, the refusals with their
// lines, and a guest's own battery save put back after the match.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "net/game/np_state.h"
#include "net/transport/ice_backend.h"
#include "net/transport/vorn_session_internal.h"
#include "runtime/battery_save.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "tests/net/game/np_test_machine.h"
#include "tests/net/game/np_test_match.h"
#include "tests/net/game/support/lobby_double.h"
#include "tests/net/transport/support/ice_backend_fake.h"
#include "tests/support/test_support.h"

namespace {

using nptest::EnvGuard;

// Names cleared before a test starts a match, so that a value in the developer's shell cannot
// change which servers a start picks. A variable that the start comes to read belongs in this list
// too, otherwise the expectations depend on the machine the test runs on.
const char* const kStartVars[] = {"SNES_NET_TURN_HOST", "SNES_NET_TURN_USER", "SNES_NET_TURN_PASS",
                                  "SNES_NET_TURN_PORT", "SNES_NET_STUN_HOST", "SNES_NET_STUN_PORT",
                                  "SNES_NET_FORCE_TURN", "SNES_RB_SNAP_DEPTH", "VORN_RB_SNAP_DEPTH"};
// Serves both as the lobby's credential and as the environment's TURN password, so one search of
// the printed text covers either source.
const char kSecret[] = "s3cr3t-credential";

// The common starting point that each table row then changes. Port 0 in the bind address lets the
// system pick a free port, so test processes running side by side do not collide. The peer address
// only has to be well formed, since these tests need no answer from it.
SnesNetplayConfig base_config() {
  SnesNetplayConfig c;
  snes_netplay_config_defaults(&c);
  c.enabled = 1;
  c.rollback = 0;
  snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
  snprintf(c.peer, sizeof c.peer, "127.0.0.1:9");
  return c;
}

// A connected lobby whose room the local player sits in.
void in_a_room() {
  // The double is one shared object, so what is set here stays until lobby_double::reset().
  // Callers reset first and enter the room afterwards; the other order would wipe the room.
  lobby_double::Lobby& l = lobby_double::lobby();
  l.connected = 1;
  l.in_room = 1;
  l.url = "ws://lobby.test:8765";
  snprintf(l.join.lobby_id, sizeof l.join.lobby_id, "room-7");
}

// Fills the record the start reads once the lobby has credentials. It is zeroed first, so nothing
// from an earlier row survives in a field that is not set here.
void lobby_credentials(const char* stun) {
  VornLobbyTurnCredentials& t = lobby_double::lobby().turn;
  memset(&t, 0, sizeof t);
  t.valid = 1;
  snprintf(t.stun_host, sizeof t.stun_host, "%s", stun);
  t.stun_port = 0;  // the default port then
  snprintf(t.turn_host, sizeof t.turn_host, "turn.lobby.test");
  // Deliberately not 3478, the port expected when none is given: a start that dropped the lobby's
  // port would show up as 3478 instead of 5349.
  t.turn_port = 5349;
  snprintf(t.user, sizeof t.user, "1700000000:zq-user");
  snprintf(t.credential, sizeof t.credential, "%s", kSecret);
}

// Switches both controller ports together. The tables rely on the two extremes: with both off a
// start reaches 2 seats, with both on it reaches 8.
void multitaps(bool on) {
  RtlSetMultitap(0, on ? 1 : 0);
  RtlSetMultitap(1, on ? 1 : 0);
}

// Looks up the newest agent, because the fake numbers them from zero and keeps counting across
// table rows. It gives null when there is no such agent, so callers check the result before
// reading from it.
const VornIceBackendConfig* agent_config() {
  VornIceFake* f = vorn_ice_fake_agent(vorn_ice_fake_count() - 1);
  return f ? vorn_ice_fake_config(f) : nullptr;
}

// Building a std::string from a null pointer is undefined, and for these checks an absent host and
// an empty one mean the same, so null becomes "".
std::string text_or_empty(const char* s) { return s ? s : ""; }

// Runs a start against doubles only: a scripted ICE engine, a lobby double, a temporary working
// directory and cleared variables. These are process-wide settings, so whatever SetUp changes has
// to be undone in TearDown or it reaches the next test.
class Start : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old directory has to be read before the chdir below, as TearDown needs it to go back.
    ASSERT_NE(getcwd(home_, sizeof home_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    lobby_double::reset();
    vorn_ice_fake_reset();
    // Setting the default backend returns the one it replaces; it is kept so TearDown can put it
    // back.
    backend_ = vorn_ice_backend_set_default(vorn_ice_backend_fake());
    for (const char* v : kStartVars) env_.unset(v);
    multitaps(false);
    RtlSetSaveRoot(nullptr);
  }
  void TearDown() override {
    // The match ends first, while the scripted engine and the lobby double are still in place,
    // because a live ICE session still uses an agent of that engine.
    snes_netplay_shutdown();
    vorn_ice_fake_reset();
    vorn_ice_backend_set_default(backend_);
    lobby_double::reset();
    multitaps(false);
    RtlSetSaveRoot(nullptr);
    // Leaves the temporary directory before the fixture's members, dir_ among them, are destroyed.
    EXPECT_EQ(chdir(home_), 0);
  }
  // The start's result and what it printed.
  int start(const SnesNetplayConfig& c, std::string* err) {
    // googletest allows one stderr capture at a time, so this helper must not be called while
    // another is open. The capture closes before returning, which keeps the caller's own failure
    // messages visible.
    testing::internal::CaptureStderr();
    const int r = snes_netplay_start(&c);
    *err = testing::internal::GetCapturedStderr();
    return r;
  }

  EnvGuard env_;
  vtest::TempDir dir_;
  char home_[4096];
  const VornIceBackend* backend_ = nullptr;
};

// Each row changes the base configuration, starts a match and compares the return value, the
// printed line and the resulting state. Clamps and refusals share the table because they meet at
// the same limits: twelve seats are refused when the ports reach 2, but cut to 8 when both
// multitaps are on.
TEST_F(Start, TheConfigurationIsClampedAndRefusedAsTheSeatsAndPortsAllow) {
  struct Case {
    const char* name;
    std::function<void(SnesNetplayConfig&)> config;
    // Changes global state rather than the configuration, such as plugging in the multitaps. Null
    // leaves the defaults.
    std::function<void()> world;
    int result;
    const char* line;  // printed (null: nothing asked)
    // Extra checks for a row that starts; a refused row has no session for them to read.
    std::function<void()> check;
  } cases[] = {
      {"one seat asked: two", [](SnesNetplayConfig& c) { c.slots = 1; }, nullptr, 0, nullptr,
       [] {
         // The clamp has to reach both the game's record and the session's own configuration,
         // otherwise the two would disagree about how many seats to wait for.
         EXPECT_EQ(g_np.slot_count, 2);
         EXPECT_EQ(g_np.session->cfg.slot_count, 2);
       }},
      {"twelve seats without multitaps", [](SnesNetplayConfig& c) { c.slots = 12; }, nullptr, -1,
       "snes_netplay: 8 seats requested but the port configuration reaches only 2 \xE2\x80\x94 enable a multitap",
       nullptr},
      {"twelve seats with both multitaps: eight", [](SnesNetplayConfig& c) { c.slots = 12; }, [] { multitaps(true); },
       0, nullptr, [] { EXPECT_EQ(g_np.slot_count, 8); }},
      {"slot 5 of 2", [](SnesNetplayConfig& c) { c.slot = 5; }, nullptr, 0, "snes_netplay: started transport=lan slot=1 ",
       [] {
         // With 2 seats the valid slots are 0 and 1, so 5 becomes 1, a guest, while -3 in the next
         // row becomes 0, the host.
         EXPECT_EQ(g_np.local_slot, 1);
         EXPECT_EQ(g_np.is_host, 0);
       }},
      {"slot -3", [](SnesNetplayConfig& c) { c.slot = -3; }, nullptr, 0, "snes_netplay: started transport=lan slot=0 ",
       [] { EXPECT_EQ(g_np.is_host, 1); }},
      {"spectator on the seat count", [](SnesNetplayConfig& c) { c.spectator = 1, c.relay_slot = 2; }, nullptr, 0,
       "snes_netplay: SPECTATING - simulating 2 seat(s) from the wire, relay slot 2, contributing no input",
       [] {
         // A spectator takes its relay slot as its local slot. Seats 0 and 1 are players here, so
         // 2 is the lowest number that works; the rows below show 1 and 256 refused.
         EXPECT_EQ(g_np.local_slot, 2);
         EXPECT_EQ(vorn_session_is_observer(g_np.session), 1);
         EXPECT_EQ(g_np.session->cfg.observer_relay_slot, 2);
       }},
      {"spectator below the seat count", [](SnesNetplayConfig& c) { c.spectator = 1, c.relay_slot = 1; }, nullptr, -1,
       "snes_netplay: spectator without a usable relay slot (1, seats=2) \xE2\x80\x94 refusing to start", nullptr},
      {"spectator on 256", [](SnesNetplayConfig& c) { c.spectator = 1, c.relay_slot = 256; }, nullptr, -1,
       "spectator without a usable relay slot (256, seats=2)", nullptr},
      {"numbers", [](SnesNetplayConfig& c) { c.input_delay = 25, c.session_id = 0, c.prediction = 1; }, nullptr, 0,
       "session=1 delay=20 ",
       [] {
         // Three limits in one row: a delay of 25 falls to 20, session id 0 becomes 1 and a
         // prediction of 1 rises to 2. The next rows show the upper limit, 40 to 32, and that 0 is
         // passed through instead of being raised to 2.
         EXPECT_EQ(g_np.input_delay, 20);
         EXPECT_EQ(g_np.session->cfg.session_id, 1u);
         EXPECT_EQ(g_np.prediction, 2);
       }},
      {"prediction 40", [](SnesNetplayConfig& c) { c.prediction = 40; }, nullptr, 0, nullptr,
       [] { EXPECT_EQ(g_np.prediction, 32); }},
      {"prediction 0 lets the driver choose", [](SnesNetplayConfig& c) { c.prediction = 0; }, nullptr, 0, nullptr,
       [] { EXPECT_EQ(g_np.prediction, 0); }},
      {"not enabled", [](SnesNetplayConfig& c) { c.enabled = 0; }, nullptr, -1, nullptr, nullptr},
      {"a bind that cannot be", [](SnesNetplayConfig& c) { snprintf(c.bind, sizeof c.bind, "not an address"); },
       nullptr, -3, nullptr, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Ends the previous row's match at the top of the loop, so the state it left can still be
    // examined by that row's checks and no row inherits a live session.
    snes_netplay_shutdown();
    multitaps(false);
    SnesNetplayConfig c = base_config();
    if (k.config) k.config(c);
    // Must follow multitaps(false) above, which would otherwise undo what the row sets up.
    if (k.world) k.world();
    std::string err;
    EXPECT_EQ(start(c, &err), k.result) << err;
    if (k.line) EXPECT_NE(err.find(k.line), std::string::npos) << err;
    EXPECT_EQ(snes_netplay_active(), k.result == 0 ? 1 : 0);
    if (k.result == 0) {
      EXPECT_STREQ(g_np.match_kind, "direct_ip");
      // Stays 1 in each started row, however many came before, because the shutdown at the top of
      // the loop clears the count.
      EXPECT_EQ(g_np.match_count, 1u);
    }
    // The checks dereference g_np.session, so they run only when a start was expected. A refusal
    // is covered by the return value, the line and snes_netplay_active().
    if (k.check && k.result == 0) k.check();
  }
  EXPECT_EQ(snes_netplay_start(nullptr), -1);
}

// Shows how the transport is picked. The UDP hub needs a host, more than two seats and an empty
// peer address; the first three rows each miss one of these and get plain UDP. Without an explicit
// choice, sitting in a lobby room selects ICE, while asking for LAN or the input relay keeps UDP.
TEST_F(Start, TheTransportFollowsTheLobbyAndTheHubRequest) {
  struct Case {
    const char* name;
    std::function<void(SnesNetplayConfig&)> config;
    // Whether the lobby is connected, with a room joined and TURN credentials ready.
    bool room;
    int result;
    const char* want;  // "udp", "hub", "ice" (the transport made), or the refusal's line
  } cases[] = {
      {"hub asked by a guest", [](SnesNetplayConfig& c) { c.lan_hub = 1, c.slots = 3, c.slot = 1, c.peer[0] = 0; },
       false, 0, "udp"},
      {"hub asked by a host of two", [](SnesNetplayConfig& c) { c.lan_hub = 1, c.peer[0] = 0; }, false, 0, "udp"},
      {"hub asked with a peer given", [](SnesNetplayConfig& c) { c.lan_hub = 1, c.slots = 3; }, false, 0, "udp"},
      {"hub of a host of three", [](SnesNetplayConfig& c) { c.lan_hub = 1, c.slots = 3, c.peer[0] = 0; }, false, 0,
       "hub"},
      {"ICE without a lobby", [](SnesNetplayConfig& c) { c.transport = 1; }, false, -4,
       "snes_netplay: ICE requested but Ostrel lobby not connected\n"},
      {"automatic without a lobby", nullptr, false, 0, "udp"},
      {"automatic in a room", nullptr, true, 0, "ice"},
      {"LAN asked in a room", [](SnesNetplayConfig& c) { c.transport = 2; }, true, 0, "udp"},
      {"input relay in a room", [](SnesNetplayConfig& c) { c.force_input_relay = 1; }, true, 0, "udp"},
      {"three seats on one agent", [](SnesNetplayConfig& c) { c.slots = 3; }, true, -4,
       "snes_netplay: 3 seats need the lobby's ICE hub; one ICE agent serves only one peer"},
      {"a spectator on one agent", [](SnesNetplayConfig& c) { c.spectator = 1, c.relay_slot = 64; }, true, -5,
       "spectating needs the lobby server's UDP input relay"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    snes_netplay_shutdown();
    lobby_double::reset();
    // Both multitaps are on so that rows with three seats get past the port check and reach the
    // choice of transport, which is what is tested here.
    multitaps(true);
    if (k.room) {
      in_a_room();
      lobby_credentials("stun.lobby.test");
    }
    SnesNetplayConfig c = base_config();
    if (k.config) k.config(c);
    // The fake's count runs on through the rows, so the agents made by this start are found as a
    // difference.
    const int agents = vorn_ice_fake_count();
    std::string err;
    // Fatal on purpose: the code below reads g_np.session, which a failed start leaves null.
    ASSERT_EQ(start(c, &err), k.result) << err;
    if (k.result != 0) {
      EXPECT_NE(err.find(k.want), std::string::npos) << err;
      EXPECT_EQ(g_np.session, nullptr);
      continue;
    }
    const std::string want = k.want;
    // Refers into the live session, so it is valid only until the next row's shutdown.
    const VornTransport& t = g_np.session->transport;
    EXPECT_EQ(t.kind, want == "ice" ? VORN_TRANSPORT_ICE : VORN_TRANSPORT_UDP);
    // Plain UDP and the UDP hub have the same kind, and only this flag tells them apart.
    EXPECT_EQ(t.hub, want == "hub" ? 1u : 0u);
    EXPECT_EQ(vorn_ice_fake_count() - agents, want == "ice" ? 1 : 0);
    EXPECT_EQ(g_np.ice, want == "ice" ? 1 : 0);
    // The match kind follows the transport and not the room: a row that sits in a room but plays
    // over UDP is still "direct_ip".
    EXPECT_STREQ(g_np.match_kind, want == "ice" ? "hosted_lobby" : "direct_ip");
    if (want == "ice") {
      EXPECT_STREQ(g_np.lobby_url, "ws://lobby.test:8765");
      EXPECT_STREQ(g_np.lobby_id, "room-7");
      EXPECT_NE(err.find(" peer=(ice)\n"), std::string::npos) << err;
    }
  }
}

// The environment wins over the lobby, separately for STUN and for TURN: replacing one leaves the
// other as the lobby gave it. TURN counts only when it is complete, so a host and user without a
// password give a STUN-only agent, and forcing TURN in that state refuses the start.
TEST_F(Start, StunAndTurnComeFromTheLobbyAndTheEnvironmentAndTheCredentialIsNeverPrinted) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    bool lobby_turn;
    int force_turn;  // the configuration's flag
    int result;
    // The local address with port 19302 is what an agent gets when neither the lobby nor the
    // environment names a STUN server. A lobby host with port 0 gets 3478 instead.
    const char* stun;  // what the agent got (null: nothing started)
    uint16_t stun_port;
    const char* turn;
    uint16_t turn_port;
    int relay_only;
    const char* line;
  } cases[] = {
      {"lobby credentials", {}, true, 0, 0, "stun.lobby.test", 3478, "turn.lobby.test", 5349, 0,
       "snes_netplay: ICE stun=stun.lobby.test:3478 turn=turn.lobby.test:5349 user=(given) bind="},
      {"environment STUN over the lobby's", {{"SNES_NET_STUN_HOST", "stun.env.test"}, {"SNES_NET_STUN_PORT", "3479"}},
       true, 0, 0, "stun.env.test", 3479, "turn.lobby.test", 5349, 0, "ICE stun=stun.env.test:3479 turn="},
      {"environment TURN over the lobby's",
       {{"SNES_NET_TURN_HOST", "turn.env.test"}, {"SNES_NET_TURN_USER", "envuser"}, {"SNES_NET_TURN_PASS", kSecret}},
       true, 0, 0, "stun.lobby.test", 3478, "turn.env.test", 3478, 0, "turn=turn.env.test:3478 user=(given)"},
      {"no password: no TURN", {{"SNES_NET_TURN_HOST", "turn.env.test"}, {"SNES_NET_TURN_USER", "envuser"}}, false, 0,
       0, "127.0.0.1", 19302, "", 0, 0, "snes_netplay: ICE STUN-only (no TURN) stun=127.0.0.1:19302 bind="},
      {"FORCE_TURN 0 does not force", {{"SNES_NET_FORCE_TURN", "0"}}, false, 0, 0, "127.0.0.1", 19302, "", 0, 0,
       "ICE STUN-only"},
      {"FORCE_TURN 1 without TURN", {{"SNES_NET_FORCE_TURN", "1"}}, false, 0, -4, nullptr, 0, nullptr, 0, 0,
       "snes_netplay: FORCE_TURN requires Coturn credentials (lobby get_turn_credentials or SNES_NET_TURN_*)\n"},
      // A relay-only agent asks no STUN server.
      {"forced by the match", {}, true, 1, 0, "", 0, "turn.lobby.test", 5349, 1,
       "snes_netplay: FORCE_TURN \xE2\x80\x94 ICE will use relay-only candidates"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    snes_netplay_shutdown();
    lobby_double::reset();
    in_a_room();
    if (k.lobby_turn) lobby_credentials("stun.lobby.test");
    else lobby_double::lobby().turn_ready_after_pumps = -1;  // asked for, never answered
    EnvGuard env;
    // Clears the list before setting the row's own values, so a TURN host from one row cannot turn
    // a later STUN-only row into one with a relay.
    for (const char* v : kStartVars) env.unset(v);
    for (const auto& [n, v] : k.env) env.set(n, v);
    SnesNetplayConfig c = base_config();
    c.force_turn = k.force_turn;
    const int agents = vorn_ice_fake_count();
    std::string err;
    ASSERT_EQ(start(c, &err), k.result) << err;
    EXPECT_NE(err.find(k.line), std::string::npos) << err;
    // Checked before the refused rows leave the loop, so the refusal's messages are searched for
    // secrets as well.
    EXPECT_EQ(err.find(kSecret), std::string::npos) << "the credential was printed";
    EXPECT_EQ(err.find("zq-user"), std::string::npos) << "the user name was printed";
    EXPECT_EQ(err.find("envuser"), std::string::npos) << "the user name was printed";
    // The lobby is asked in each row, including those where the environment supplies the servers
    // and the one that ends in a refusal.
    EXPECT_GE(lobby_double::lobby().turn_requests, 1);
    if (!k.stun) {
      EXPECT_EQ(vorn_ice_fake_count(), agents) << "no agent for a refused start";
      EXPECT_EQ(g_np.session, nullptr);
      continue;
    }
    // This start made the newest agent, so its configuration shows what the engine was really
    // given, not just what the log says.
    const VornIceBackendConfig* a = agent_config();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(text_or_empty(a->stun_host), k.stun);
    EXPECT_EQ(a->stun_port, k.stun_port);
    EXPECT_EQ(text_or_empty(a->turn_host), k.turn);
    // An empty host means no TURN; the port and password then carry no meaning and are not
    // compared.
    if (*k.turn) {
      EXPECT_EQ(a->turn_port, k.turn_port);
      // The counterpart of the search above: leaving the password out of the log must not keep it
      // from the agent.
      EXPECT_STREQ(a->turn_pass, kSecret) << "the agent gets the credential";
    }
    EXPECT_EQ(a->relay_only, k.relay_only);
    EXPECT_EQ(a->controlling, 1) << "the host gathers first";
    EXPECT_EQ(g_np.turn_configured, *k.turn ? 1 : 0);
  }
}

// Only the refusals are covered: no row has a handover pending, so each start must return -3 and
// leave no session. Host and guest have different lines, because a host takes agents for its
// guests and a guest takes a single one to the host.
TEST_F(Start, TheIceHubTakesTheLobbysAgentsOrRefusesWithItsReason) {
  struct Case {
    const char* name;
    int slot;
    int handed;  // seats the lobby hands over (-1: none pending)
    // When the lobby gives a reason it replaces the built-in wording, with the slot and seat count
    // still added; when it is empty, the built-in line is printed.
    const char* launch_error;
    const char* line;
  } cases[] = {
      {"host without agents", 0, -1, "", "snes_netplay: ice_hub: no connected agents to take (slot 0 of 2)\n"},
      {"host, the lobby's reason", 0, -1, "no ICE hub handover is pending",
       "snes_netplay: no ICE hub handover is pending (slot 0 of 2)\n"},
      {"guest without an agent", 1, -1, "", "snes_netplay: ice_hub: no connected agent to the host (slot 1 of 2)\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    snes_netplay_shutdown();
    lobby_double::reset();
    in_a_room();
    lobby_double::lobby().hub_result = k.handed;
    lobby_double::lobby().launch_error = k.launch_error;
    SnesNetplayConfig c = base_config();
    c.ice_hub = 1;
    c.slot = k.slot;
    std::string err;
    EXPECT_EQ(start(c, &err), -3);
    EXPECT_NE(err.find(k.line), std::string::npos) << err;
    EXPECT_EQ(g_np.session, nullptr);
  }
}

// Starts twice without a shutdown in between, then shuts down once. Both endings have to tell the
// peer, which is counted on a real loopback socket.
TEST_F(Start, AStartOnALiveMatchEndsItFirstAndTheShutdownSaysGoodbye) {
  // The peer of the first match: a socket the test reads.
  const int peer = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(peer, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address was zeroed, so the port is 0 and the system picks one; getsockname below reads it
  // back for the configuration.
  ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(peer, reinterpret_cast<sockaddr*>(&a), &len), 0);
  SnesNetplayConfig c = base_config();
  snprintf(c.peer, sizeof c.peer, "127.0.0.1:%u", (unsigned)ntohs(a.sin_port));
  std::string err;
  ASSERT_EQ(start(c, &err), 0) << err;
  // Kept only to compare addresses. The second start ends this session, so the pointer must not be
  // dereferenced after it.
  VornSession* first = g_np.session;
  ASSERT_EQ(start(c, &err), 0) << err;
  EXPECT_NE(g_np.session, first);
  EXPECT_EQ(g_np.match_count, 1u) << "the shutdown zeroed the record";
  snes_netplay_shutdown();
  EXPECT_EQ(snes_netplay_active(), 0);
  EXPECT_EQ(g_np.session, nullptr);
  // Two goodbyes of three datagrams each reached the peer.
  int byes = 0;
  uint8_t buf[1500];
  // Drains what is already queued without blocking. Other session traffic may be mixed in with the
  // goodbyes, and the bound of 64 keeps the loop finite.
  for (int i = 0; i < 64; i++) {
    const ssize_t n = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    VornMsg m;
    // The type is read only after decoding succeeded, since a failed decode may leave m unset.
    // Datagrams of other types are skipped, so ordinary traffic does not disturb the count: 2
    // endings times 3 gives the 6 expected below.
    if (vorn_proto_decode(buf, (size_t)n, VORN_PROTO_MAGIC, &m) == 0 && m.type == VORN_MSG_BYE) byes++;
  }
  EXPECT_EQ(byes, 6);
  close(peer);
}

// ---- A guest's battery save ----

class GuestSave : public nptest::Machine {
 protected:
  void SetUp() override {
    nptest::Machine::SetUp();
    ASSERT_NE(getcwd(home_, sizeof home_), nullptr);
    // The save paths are relative, so the "saves" folder of these tests lands in the temporary
    // directory and not in the developer's own.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    lobby_double::reset();
    RtlSetSaveRoot(nullptr);
  }
  void TearDown() override {
    // A guest's shutdown writes the match's save to a relative path, so it has to run before the
    // working directory changes back.
    snes_netplay_shutdown();
    RtlSetSaveRoot(nullptr);
    EXPECT_EQ(chdir(home_), 0);
  }
  vtest::TempDir dir_;
  char home_[4096];
};

// Plays the same story as guest and then as host. A guest's saves move to "saves/netplay" for the
// match and its own save is reloaded afterwards; a host stays on "saves" and keeps in memory what
// the match left.
TEST_F(GuestSave, AfterTheMatchThePersonalSaveIsBackAndTheMatchsStaysApart) {
  // The buffers and the copies below take their size from g_sram_size, so a machine without
  // battery RAM has to stop the test here.
  ASSERT_TRUE(g_sram && g_sram_size == 2048) << "the fixture title has 2 KiB of battery RAM";
  std::vector<uint8_t> personal(g_sram_size), match(g_sram_size);
  for (size_t i = 0; i < personal.size(); i++) {
    // Two patterns that wrap at 256 and tell the saves apart: the first bytes are 1 and 8 here,
    // against 5 and 18 for the match. Single bytes can coincide (index 42 gives 39 in both), so
    // whole buffers are compared.
    personal[i] = (uint8_t)(i * 7 + 1);
    match[i] = (uint8_t)(i * 13 + 5);
  }
  ASSERT_EQ(mkdir("saves", 0755), 0);
  ASSERT_TRUE(vtest::write_file("saves/save.srm", personal.data(), personal.size()));
  // Loads the personal save into battery RAM, as it would be before a match begins.
  ASSERT_TRUE(RtlReadSram());

  for (int slot : {1, 0}) {
    SCOPED_TRACE(slot ? "guest" : "host");
    SnesNetplayConfig c = base_config();
    c.slot = slot;
    testing::internal::CaptureStderr();
    ASSERT_EQ(snes_netplay_start(&c), 0);
    const std::string started = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(RtlSaveRoot(), slot ? "saves/netplay" : "saves");
    // Compares two truth values, so it fails both when a guest lacks the line and when a host
    // prints it.
    EXPECT_EQ(started.find("snes_netplay: guest save root -> saves/netplay\n") != std::string::npos, slot == 1)
        << started;
    // What the match left in the battery RAM (the host's save and the game's writes).
    memcpy(g_sram, match.data(), match.size());
    testing::internal::CaptureStderr();
    snes_netplay_shutdown();
    const std::string ended = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(RtlSaveRoot(), "saves");
    if (slot) {
      EXPECT_NE(ended.find("snes_netplay: guest restored personal save root -> saves\n"), std::string::npos) << ended;
      EXPECT_EQ(std::vector<uint8_t>(g_sram, g_sram + g_sram_size), personal) << "the personal save is in memory";
      // The match's data is kept, but in its own file, written before the personal save came back
      // into memory.
      EXPECT_EQ(vtest::read_file("saves/netplay/save.srm"), match);
    } else {
      EXPECT_EQ(std::vector<uint8_t>(g_sram, g_sram + g_sram_size), match) << "a host's battery RAM is its own";
    }
    // Holds for both seats. For the host it also shows that ending the match does not write the
    // changed battery RAM to disk.
    EXPECT_EQ(vtest::read_file("saves/save.srm"), personal) << "the personal file is untouched";
    // The battery RAM is shared by both passes, so the personal pattern is put back before the
    // host's turn begins.
    memcpy(g_sram, personal.data(), personal.size());
  }
}

}  // namespace
