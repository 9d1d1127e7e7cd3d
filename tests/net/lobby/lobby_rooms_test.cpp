// The game identity and room list with its probes, room create and join, and
// automatch. Requests go to the test lobby server, whose validator checks each
// one; its answers are taken from what it sent and given to the readers and
// handlers here, as the message dispatch will.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "net/lobby/lobby_internal.h"
#include "tests/net/lobby/support/json_text.h"
#include "net/transport/ice_probe.h"
#include "platform/byte_order.h"
#include "tests/net/lobby/support/lobby_client_fixture.h"
#include "tests/net/transport/support/ice_backend_fake.h"
#include "tests/net/transport/support/vorn_os_testing.h"
#include "tests/support/test_support.h"

namespace {

using lobbytest::joined;
using lobbytest::LobbyServerTest;
using lobbytest::Seen;

// A UDP socket on 127.0.0.1 with a port of its own, and that port.
int loopback_udp() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is still zero from the initialiser, so the system picks a free one at
  // bind and port_of can read it back. A failed bind closes the descriptor; the caller gets either
  // an open socket it has to close, or -1.
  if (fd >= 0 && bind(fd, (const sockaddr*)&a, sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Asks the socket itself, since the port was chosen by bind and stands nowhere else. The result is
// in host byte order, ready to go into an endpoint text.
int port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, (sockaddr*)&a, &len);
  return ntohs(a.sin_port);
}

// Puts the client's identity and limits back as a fresh process has them.
void reset_identity() {
  // Both variables go before the configure call, which takes a version override from the
  // environment. In the other order an override left by a test would outlive the reset.
  unsetenv("VORN_LOBBY_GAME_VERSION");
  unsetenv("SNES_NET_GAME_VERSION");
  VornLobbyConfig c = {"Vantaris", "dev", "snes", 4, 2, ""};
  vorn_lobby_configure(&c);
  vorn_lobby_set_caps_codec(nullptr);
  vorn_lobby_set_mod_offer_supplier(nullptr, nullptr);
}

// The parts are pasted in as they are: a quote or backslash in a name must come already escaped,
// and extra must start with its own comma because it follows the closing quote of the version.
std::string room_json(const std::string& id, const std::string& name, const std::string& version,
                      const std::string& extra = "") {
  return R"({"lobby_id":")" + id + R"(","name":")" + name + R"(","game_name":"Vantaris","game_version":")" +
         version + "\"" + extra + "}";
}

// The rooms are joined here, but players must hold its own commas. The players array stands before
// the rooms, so a reader that lost its place at a brace in a player's name would miss the rooms
// too.
std::string list_of(const std::vector<std::string>& rooms, const std::string& players = "") {
  std::string s = R"({"op":"lobby_list","players":[)" + players + R"(],"lobbies":[)";
  for (size_t i = 0; i < rooms.size(); i++) s += (i ? "," : "") + rooms[i];
  return s + "]}";
}

// ---- Identity and configuration ---------------------------------------------------

class LobbyIdentity : public testing::Test {
 protected:
  // The identity is state of the whole process. It is reset before the test because of what ran
  // earlier, and again afterwards so that an override or a changed limit does not reach the next
  // test.
  void SetUp() override { reset_identity(); }
  void TearDown() override { reset_identity(); }
};

TEST_F(LobbyIdentity, ConfigureLimitsRoomSizes) {
  struct Row {
    int max_slots, automatch_slots, want_max, want_automatch;
  };
  // The room limit ends up within 2 to 8: 1 is raised to 2 and 20 cut to 8, while 0 and -3 count
  // as not given and become 4. The automatch size is judged apart from it: 0 and 1 become 2, and 5
  // stays 5 even beside a room limit of 2.
  const Row rows[] = {{1, 5, 2, 5}, {20, 2, 8, 2}, {0, 1, 4, 2}, {-3, 3, 4, 3}, {5, 0, 5, 2}};
  for (const Row& r : rows) {
    VornLobbyConfig c = {nullptr, nullptr, "snes", r.max_slots, r.automatch_slots, "SNES_NET_"};
    vorn_lobby_configure(&c);
    EXPECT_EQ(g_cfg.max_slots, r.want_max) << r.max_slots;
    EXPECT_EQ(g_cfg.automatch_slots, r.want_automatch) << r.automatch_slots;
  }
  EXPECT_STREQ(g_cfg.product, "snes");
  EXPECT_STREQ(g_lc.game_name, "Vantaris") << "no game name keeps the identity";
  // Name and version are taken one by one: a null name leaves the old name while the version
  // changes. A null configuration further down leaves both.
  VornLobbyConfig only_version = {nullptr, "0.1.12", "snes", 4, 0, ""};
  vorn_lobby_configure(&only_version);
  EXPECT_STREQ(g_lc.game_name, "Vantaris");
  EXPECT_STREQ(vorn_lobby_game_version(), "0.1.12");
  vorn_lobby_configure(nullptr);
  EXPECT_STREQ(vorn_lobby_game_version(), "0.1.12");
}

TEST_F(LobbyIdentity, TheVersionOverrideTurnsTheFilterOffAndNamesTheRealBuild) {
  setenv("VORN_LOBBY_GAME_VERSION", "9.9-test", 1);
  VornLobbyConfig c = {"Vantaris", "0.1.12", "snes", 4, 0, "SNES_NET_"};
  // The notice about the override is written during the configure call, so the capture has to
  // start before it.
  testing::internal::CaptureStderr();
  vorn_lobby_configure(&c);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(vorn_lobby_game_version(), "9.9-test");
  EXPECT_EQ(vorn_lobby_version_filter_strict(), 0);
  EXPECT_NE(log.find("vorn_lobby: game_version FORCED to \"9.9-test\" by VORN_LOBBY_GAME_VERSION / "
                     "SNES_NET_GAME_VERSION (this build is really \"0.1.12\"). Testing override -- both peers must "
                     "be the same build.\n"),
            std::string::npos)
      << log;
  // Rooms of any version are listed under the override.
  lobby_list_ingest(list_of({room_json("a", "A", "1.0"), room_json("b", "B", "0.1.12")}).c_str());
  // Neither 1.0 nor 0.1.12 equals the forced 9.9-test, so a count of two can only come from a
  // filter that is off.
  EXPECT_EQ(vorn_lobby_list_count(), 2);
}

TEST_F(LobbyIdentity, DevIsStrictAndTheListKeepsOnlyThisGameAndVersion) {
  vorn_lobby_set_game_identity("Vantaris", nullptr);
  EXPECT_STREQ(vorn_lobby_game_version(), "dev");
  EXPECT_EQ(vorn_lobby_version_filter_strict(), 1);
  // This room has the right version, dev, so nothing but its game name can keep it out.
  const std::string other_game = R"({"lobby_id":"g","name":"G","game_name":"Other","game_version":"dev"})";
  // Ann is the one player who should remain: Bob is in another game and the third entry has
  // neither a name nor a game. The braces in Ann's name check that her object is not cut short.
  const std::string players = R"({"display_name":"Ann {the} host","game_name":"Vantaris","hosting":true},)"
                              R"({"display_name":"Bob","game_name":"Other"},{"display_name":"","game_name":""})";
  lobby_list_ingest(list_of({room_json("old", "Old", "1.0"), other_game,
                             room_json("ok", "Braces } { \\\" in a name", "dev",
                                       R"(,"player_count":1,"max_slots":4,"has_password":true,"host_rtt_ms":30)"),
                             R"({"lobby_id":"nov","name":"No version","game_name":"Vantaris"})"},
                            players)
                        .c_str());
  // Four rooms go in and two come out: "old" fails on its version and "g" on its game. The kept
  // rows close up, so "ok", third in the message, becomes row 0.
  ASSERT_EQ(vorn_lobby_list_count(), 2);
  VornLobbyRoom room;
  ASSERT_EQ(vorn_lobby_list_get(0, &room), 1);
  EXPECT_STREQ(room.lobby_id, "ok");
  EXPECT_STREQ(room.name, "Braces } { \" in a name") << "a brace inside a name stays in its object";
  EXPECT_EQ(room.player_count, 1);
  EXPECT_EQ(room.max_slots, 4);
  EXPECT_EQ(room.has_password, 1);
  // The host's round trip is kept in an array beside the rows, with the same index as the filtered
  // list and not the place in the message. A room that names none gets -1, as row 1 shows below.
  EXPECT_EQ(g_list_host_rtt[0], 30);
  ASSERT_EQ(vorn_lobby_list_get(1, &room), 1);
  EXPECT_STREQ(room.game_version, "dev") << "a room without a version is a dev room";
  // The room named no slot count, and 2 is what the reader fills in.
  EXPECT_EQ(room.max_slots, 2);
  EXPECT_EQ(g_list_host_rtt[1], -1);
  // Valid rows are 0 and 1. An index equal to the count gives 0, and so does a null output, even
  // for a row that exists.
  EXPECT_EQ(vorn_lobby_list_get(2, &room), 0);
  EXPECT_EQ(vorn_lobby_list_get(0, nullptr), 0);
  ASSERT_EQ(vorn_lobby_online_count(), 1);
  VornLobbyOnlinePlayer p;
  ASSERT_EQ(vorn_lobby_online_get(0, &p), 1);
  EXPECT_STREQ(p.display_name, "Ann {the} host");
  EXPECT_EQ(p.hosting, 1);
  // Not connected: no estimate.
  EXPECT_EQ(vorn_lobby_list_latency_estimate_ms(0), -1);
  EXPECT_EQ(vorn_lobby_list_latency_ms(5, nullptr), -1);
  // A version with '+' lists every version.
  vorn_lobby_set_game_identity("Vantaris", "1.2+local");
  // Rooms 1.3 and 1.0 both differ from 1.2+local, so listing the two shows that the '+' switched
  // the filter off and was not merely compared in some looser way.
  EXPECT_EQ(vorn_lobby_version_filter_strict(), 0);
  lobby_list_ingest(list_of({room_json("a", "A", "1.3"), room_json("b", "B", "1.0")}).c_str());
  EXPECT_EQ(vorn_lobby_list_count(), 2);
}

// ---- List probes (scripted ICE engine, test clock) -----------------------------------

class ListProbes : public testing::Test {
 protected:
  void SetUp() override {
    reset_identity();
    // The scripted engine has to be the default before a probe is opened. The clock then stands at
    // 100000 ms, so a probe runs out of time only when a test moves the clock.
    vorn_ice_fake_reset();
    vorn_ice_backend_set_default(vorn_ice_backend_fake());
    vorn_os_test_clock_set(100000);
  }
  void TearDown() override {
    // The probes are closed first, while the scripted engine that opened them is still in place.
    // The room fields are cleared by hand because these tests set them without a connection.
    list_probe_close_all();
    g_lc.room_count = 0;
    g_lc.in_room = 0;
    g_lc.join.lobby_id[0] = 0;
    vorn_ice_backend_set_default(nullptr);
    vorn_ice_fake_reset();
    vorn_os_test_clock_release();
  }
  // Extra rooms take the first rows, and r0, r1 and so on follow. The flag is set before the list
  // is read, because reading an armed list is what makes the probe records, and it is set anew for
  // each list.
  static void armed_list(int rooms, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> r = extra;
    for (int i = 0; i < rooms; i++) r.push_back(room_json("r" + std::to_string(i), "Room", "dev"));
    g_list_probe_armed = 1;
    lobby_list_ingest(list_of(r).c_str());
  }
};

TEST_F(ListProbes, FortyRoomsGiveThirtyTwoRowsAndFourRunAtOnce) {
  // Record states as counted in these tests: 1 waits, 2 runs, 3 is finished, and -1 counts all of
  // them. Forty rooms are cut to 32 rows, and the records follow the rows.
  armed_list(40);
  EXPECT_EQ(vorn_lobby_list_count(), 32);
  EXPECT_EQ(list_probe_record_count(-1), 32) << "no 33rd record";
  EXPECT_EQ(list_probe_record_count(1), 32);
  list_probe_pump();
  EXPECT_EQ(list_probe_record_count(2), 4);
  vorn_os_test_clock_advance(3000);
  list_probe_pump();
  EXPECT_EQ(list_probe_record_count(2), 4) << "a fifth waits while four run";
  EXPECT_EQ(list_probe_record_count(3), 0);
  // With the 3000 ms before it, this puts the clock 6001 ms after the first four started, past
  // their time limit. One pump must then both finish those four and start the next four, which
  // leaves 24 waiting.
  vorn_os_test_clock_advance(3001);
  list_probe_pump();
  EXPECT_EQ(list_probe_record_count(3), 4) << "the first four ran out of time";
  EXPECT_EQ(list_probe_record_count(2), 4) << "and four more started";
  EXPECT_EQ(vorn_lobby_list_latency_ms(0, nullptr), -1) << "a probe without a result shows the estimate";
  // A list that no longer shows a room drops its record; an unarmed list starts none.
  lobby_list_ingest(list_of({room_json("r0", "Room", "dev")}).c_str());
  // Only r0 is still listed, so 31 records go. Its own record is finished and its start is more
  // than three seconds back, so an armed list would have set it waiting again; the zero below
  // shows that this list was not armed.
  EXPECT_EQ(list_probe_record_count(-1), 1);
  EXPECT_EQ(list_probe_record_count(1), 0);
}

TEST_F(ListProbes, PasswordRoomsAndTheOwnRoomAreNeverProbed) {
  // Being in a room is set up by hand; the id "mine" is what marks the second extra room as this
  // client's own.
  g_lc.in_room = 1;
  snprintf(g_lc.join.lobby_id, sizeof g_lc.join.lobby_id, "mine");
  armed_list(1, {room_json("locked", "L", "dev", R"(,"has_password":true)"), room_json("mine", "M", "dev")});
  EXPECT_EQ(vorn_lobby_list_count(), 3) << "they are listed";
  // Of the three rows only r0 gets a record. The other two are left out when the list is read, not
  // merely passed over by the pump.
  EXPECT_EQ(list_probe_record_count(-1), 1);
  list_probe_pump();
  EXPECT_EQ(list_probe_record_count(2), 1);
}

TEST_F(ListProbes, ARefusedProbeSignalFinishesEveryProbeAndStopsProbing) {
  armed_list(6);
  list_probe_pump();
  // At this point four probes run and two still wait. The refusal must finish both kinds, which is
  // why all six count as finished.
  list_probe_unsupported();
  EXPECT_EQ(list_probe_record_count(3), 6);
  armed_list(6);
  // The list was armed again, yet nothing waits: the refusal is remembered until
  // list_probe_close_all clears it, as the last check shows.
  EXPECT_EQ(list_probe_record_count(1), 0);
  list_probe_close_all();
  EXPECT_EQ(list_probe_record_count(-1), 0);
  EXPECT_EQ(g_list_probe_unsupported, 0) << "the next connection may probe again";
}

TEST_F(ListProbes, ARoomListedAgainWithinThreeSecondsOfItsStartIsNotRerun) {
  armed_list(1);
  list_probe_pump();
  list_probe_unsupported();  // finishes it now
  // The refusal served only to end the probe at the very time it started. Its flag is cleared by
  // hand, or it would be the reason for no new run and the three-second rule would go untested.
  g_list_probe_unsupported = 0;
  // At 2999 ms after the start the record stays finished. One millisecond more makes exactly 3000,
  // and the same list puts it back to waiting.
  vorn_os_test_clock_advance(2999);
  armed_list(1);
  EXPECT_EQ(list_probe_record_count(3), 1);
  vorn_os_test_clock_advance(1);
  armed_list(1);
  EXPECT_EQ(list_probe_record_count(1), 1);
}

TEST_F(ListProbes, SignalsOfOtherGenerationsOrKindsAreDropped) {
  armed_list(1);
  list_probe_pump();
  ASSERT_EQ(vorn_ice_fake_count(), 1);
  VornIceFake* fake = nullptr;
  (void)fake;
  // Generation 0, type 2 (a remote kind on the wire), or an empty sender: nothing reaches an agent.
  list_probe_on_signal("r0", "host", 1, 0, "x");
  // This call and its two neighbours each spoil one argument and leave the others good, so a check
  // that is missing for one of them cannot hide behind another.
  list_probe_on_signal("r0", "host", 2, 1, "x");
  list_probe_on_signal("r0", "", 1, 1, "x");
  // The one agent is the probe of r0 started by the pump. A signal that got through as a request
  // for an answer would have opened a second.
  EXPECT_EQ(vorn_ice_fake_count(), 1);
  EXPECT_EQ(list_probe_answer_count(), 0) << "not hosting: no answer slot";
}

TEST_F(ListProbes, AHostAnswersEightProbersAndReplacesTheOldest) {
  g_lc.in_room = 1;
  g_lc.is_host = 1;
  snprintf(g_lc.join.lobby_id, sizeof g_lc.join.lobby_id, "home");
  // Nine different senders ask, 10 ms apart so that their ages differ. The first eight fill the
  // slots, and the ninth has to take one over, so the count stays at 8.
  for (int i = 0; i < 9; i++) {
    list_probe_on_signal("home", ("p" + std::to_string(i)).c_str(), 1, 7, "a=ice-ufrag:x\n");
    vorn_os_test_clock_advance(10);
  }
  EXPECT_EQ(list_probe_answer_count(), 8);
  g_lc.launch_pending = 1;
  list_probe_pump();
  EXPECT_EQ(list_probe_answer_count(), 0) << "a pending launch ends every answer";
  // TearDown clears the room count, the room flag and the room id, but not these two, so the test
  // puts them back itself.
  g_lc.launch_pending = 0;
  g_lc.is_host = 0;
}

// Two probes over libnice on loopback, opened with the list probes' own ICE
// configuration; their signals take the way the list probes' do (local kinds
// on the wire, remote kinds into the other agent).
struct SignalQueue {
  // Guards the queue, so that emit may run on another thread than deliver.
  std::mutex lock;
  std::deque<VornIceSignal> queue;
  static void emit(const VornIceSignal* sig, void* user) {
    SignalQueue* q = static_cast<SignalQueue*>(user);
    // The signal comes in as const, so the change from local to remote kind is made on a copy.
    // Kinds other than description and candidate pass unchanged.
    VornIceSignal in = *sig;
    in.type = sig->type == VORN_ICE_SIG_LOCAL_DESCRIPTION ? VORN_ICE_SIG_REMOTE_DESCRIPTION
              : sig->type == VORN_ICE_SIG_LOCAL_CANDIDATE ? VORN_ICE_SIG_REMOTE_CANDIDATE
                                                          : sig->type;
    std::lock_guard<std::mutex> g(q->lock);
    q->queue.push_back(in);
  }
  void deliver(VornIceRtt** to) {
    std::deque<VornIceSignal> batch;
    {
      // The queue is emptied under the lock, but the signals are pushed after it is released, in
      // the order they came. An emit during the pushes therefore does not have to wait for them,
      // and its signal goes out with the next deliver.
      std::lock_guard<std::mutex> g(lock);
      batch.swap(queue);
    }
    for (const VornIceSignal& s : batch) vorn_ice_rtt_push_signal(to, &s);
  }
};

TEST(ListProbeOverLibnice, TwoProbesMeasureRoundTrips) {
  // Set before the agents are opened, so that they bind to loopback and the test needs no other
  // network.
  setenv("VORN_ICE_DEFAULT_BIND", "127.0.0.1", 1);
  struct Pair {
    // Each pair has two queues of its own, so signals cannot cross between pairs. The agents hold
    // pointers to these queues, and both are closed below before the pairs go out of scope.
    VornIceRtt* pinger = nullptr;
    VornIceRtt* answerer = nullptr;
    SignalQueue from_pinger, from_answerer;
  };
  Pair pairs[2];
  for (Pair& p : pairs) {
    VornIceConfig answer_cfg, ping_cfg;
    list_probe_ice_config(&answer_cfg, 0);
    list_probe_ice_config(&ping_cfg, 1);
    EXPECT_EQ(ping_cfg.turn_host, nullptr) << "a list probe never takes TURN";
    EXPECT_EQ(ping_cfg.gather_at_start, 1);
    // The signals of either side wait in its queue until the first deliver, so nothing is lost
    // while the other agent is not open yet.
    ASSERT_EQ(vorn_ice_rtt_open(&p.answerer, &answer_cfg, SignalQueue::emit, &p.from_answerer), 0);
    ASSERT_EQ(vorn_ice_rtt_open(&p.pinger, &ping_cfg, SignalQueue::emit, &p.from_pinger), 0);
  }
  // Every round trip runs on a standing test clock: it moves on by the
  // 250 ms ping interval only once each pinger has its answer to the ping sent
  // at the current time. So each sample (arrival - sent - held) is exactly 0,
  // and so is the best. Should an answer be lost, the clock moves on after 2 s
  // of waiting: a late answer then measures 250 ms or more, never less.
  vorn_os_test_clock_set(1000000);
  // Holds the sample counts at the last move of the clock. Both pingers must be above their count
  // before it moves again: after the first answers the counts go from 0, 0 to 1, 1 and the clock
  // to 1000250, which makes the next ping due.
  int counted[2] = {0, 0};
  auto last_move = std::chrono::steady_clock::now();
  bool done = vtest::wait_until([&] {
    bool all = true, answered = true;
    for (int i = 0; i < 2; i++) {
      Pair& p = pairs[i];
      // Signals and pumps are served for both pairs in every turn, even when one already has its
      // four samples, because the other may still need the time.
      p.from_pinger.deliver(&p.answerer);
      p.from_answerer.deliver(&p.pinger);
      vorn_ice_rtt_pump(p.pinger);
      vorn_ice_rtt_pump(p.answerer);
      all = all && vorn_ice_rtt_samples(p.pinger) >= 4;
      answered = answered && vorn_ice_rtt_samples(p.pinger) > counted[i];
    }
    // Once both pairs have four samples the clock is left alone and the wait ends. The two-second
    // limit runs on the real clock, since the test clock stands still here.
    if (!all && (answered || std::chrono::steady_clock::now() - last_move > std::chrono::seconds(2))) {
      for (int i = 0; i < 2; i++) counted[i] = vorn_ice_rtt_samples(pairs[i].pinger);
      vorn_os_test_clock_advance(250);
      last_move = std::chrono::steady_clock::now();
    }
    return all;
  });
  vorn_os_test_clock_release();
  EXPECT_TRUE(done) << "four answered pings on each pair";
  for (Pair& p : pairs) {
    EXPECT_GE(vorn_ice_rtt_samples(p.pinger), 4);
    EXPECT_EQ(vorn_ice_rtt_ms(p.pinger), 0);
    vorn_ice_rtt_close(&p.pinger);
    vorn_ice_rtt_close(&p.answerer);
  }
  unsetenv("VORN_ICE_DEFAULT_BIND");
}

// ---- Against the test server -------------------------------------------------------

class LobbyRooms : public LobbyServerTest {
 protected:
  void SetUp() override {
    // The base class goes first because it provides the server. The identity is reset before
    // connecting, so each test starts its connection as Vantaris, version dev, with the default
    // limits.
    LobbyServerTest::SetUp();
    reset_identity();
    ASSERT_TRUE(connect_ready(server_->url()));
  }
  void TearDown() override {
    // The reset runs while the connection still exists. It also takes away codecs and suppliers,
    // which belong to the test that has just ended.
    reset_identity();
    LobbyServerTest::TearDown();
  }
};

TEST_F(LobbyRooms, AListRequestUnderTheOverrideCarriesNoVersion) {
  setenv("VORN_LOBBY_GAME_VERSION", "7.7", 1);
  // Setting the identity looks at the environment again, so the override takes effect here
  // although the client was configured and connected before it was set.
  vorn_lobby_set_game_identity("Vantaris", "dev");
  vorn_lobby_request_list();
  EXPECT_EQ(g_list_probe_armed, 1);
  EXPECT_EQ(g_srv_ping_wanted, 0) << "the next pump pings again";
  // One list request is already on record when the test begins, so the one made here is the
  // second, and is read at index 1.
  ASSERT_TRUE(server_saw("list", 2));
  EXPECT_EQ(sent("list", 1), R"({"op":"list","game_name":"Vantaris"})");
}

TEST_F(LobbyRooms, CreatePublishesTheSlotsWithinTheLimits) {
  struct Row {
    int asked, configured, published;
  };
  // The number asked for is held between 2 and the configured limit: 1 goes out as 2, 16 is cut to
  // the limit of 4, and 3 under a limit of 8 goes out as it is.
  const Row rows[] = {{1, 4, 2}, {16, 4, 4}, {3, 8, 3}};
  int n = 0;
  for (const Row& r : rows) {
    VornLobbyConfig c = {nullptr, nullptr, "snes", r.configured, 2, ""};
    vorn_lobby_configure(&c);
    ASSERT_EQ(vorn_lobby_create("Room", nullptr, nullptr, "", "", nullptr, r.asked), 0);
    // server_saw takes a count and sent takes an index from zero, hence n + 1 here and n below.
    ASSERT_TRUE(server_saw("create", n + 1));
    EXPECT_NE(sent("create", n).find("\"max_slots\":" + std::to_string(r.published) + ","), std::string::npos)
        << sent("create", n);
    EXPECT_NE(sent("create", n).find("\"host_bind\":\"0.0.0.0:7777\""), std::string::npos);
    EXPECT_EQ(sent("create", n).find("match_caps"), std::string::npos) << "no caps, no member";
    n++;
    // The room is left before the next round, which has to start outside a room to create another.
    leave_room();
  }
  EXPECT_STREQ(g_lc.local_bind, "0.0.0.0:7777");
}

TEST_F(LobbyRooms, CapsRoundTripThroughTheServer) {
  VornMatchCaps caps;
  // Starts from zero so that fields not set below have a known value. One of them is
  // relay_via_ice, which the server's answer nevertheless shows as 1: the client fills it in when
  // it publishes.
  memset(&caps, 0, sizeof caps);
  caps.valid = 1;
  caps.input_delay = 3;
  caps.input_prediction = 4;
  caps.rollback = 1;
  caps.relay_host = 1;
  caps.session_variant = 9;
  caps.mod_count = 2;
  snprintf(caps.mod_plan[0].id, sizeof caps.mod_plan[0].id, "kesh.one");
  snprintf(caps.mod_plan[0].ver, sizeof caps.mod_plan[0].ver, "1.0");
  // The braces check that the caps object is still found whole after it has travelled inside a
  // message and come back.
  snprintf(caps.mod_plan[0].n, sizeof caps.mod_plan[0].n, "One {braced}");
  snprintf(caps.mod_plan[1].id, sizeof caps.mod_plan[1].id, "kesh.two");
  snprintf(caps.mod_plan[1].ver, sizeof caps.mod_plan[1].ver, "2.0");
  snprintf(caps.mod_set, sizeof caps.mod_set, "kesh.one@1.0;kesh.two@2.0");
  snprintf(caps.cosmetic_allow, sizeof caps.cosmetic_allow, "kesh.flash@1");
  ASSERT_EQ(vorn_lobby_create("Caps room", "Vantaris", "dev", "pw", "0.0.0.0:7790", &caps, 2), 0);
  EXPECT_EQ(g_lc.caps.input_delay, 3) << "the room keeps the caps it published";
  ASSERT_TRUE(answered("created"));
  ASSERT_TRUE(pump_until([] { return vorn_lobby_in_lobby() != 0; }));
  const lobbytest::Parsed created(answer("created"), "created");
  ASSERT_TRUE(created.obj.obj("match_caps").valid());
  VornMatchCaps back;
  parse_match_caps_object(created.obj.obj("match_caps"), &back);
  EXPECT_EQ(back.valid, 1);
  EXPECT_EQ(back.input_delay, 3);
  EXPECT_EQ(back.input_prediction, 4);
  EXPECT_EQ(back.session_variant, 9u);
  EXPECT_EQ(back.relay_host, 1);
  EXPECT_EQ(back.relay_via_ice, 1) << "the preference is on and this host can run ICE";
  EXPECT_EQ(back.rollback, 1);
  ASSERT_EQ(back.mod_count, 2);
  EXPECT_STREQ(back.mod_plan[0].n, "One {braced}");
  EXPECT_STREQ(back.mod_set, caps.mod_set);
  EXPECT_STREQ(back.cosmetic_allow, caps.cosmetic_allow);
  leave_room();
  // Leaving does not just mark the caps invalid. The delay goes back to its default of 6 and does
  // not keep the 3 of the room just left.
  EXPECT_EQ(g_lc.caps.valid, 0);
  EXPECT_EQ(g_lc.caps.input_delay, 6);
  EXPECT_EQ(g_lc.in_room, 0);
}

TEST_F(LobbyRooms, ACodecThatWritesTooMuchLeavesTheRoomWithoutCaps) {
  // Static because the client is given a pointer to it, and the codec is taken away only in
  // TearDown, after this function has returned.
  static const VornCapsCodec codec = {
      [](void*, const VornMatchCaps*, char* out, size_t cap) {
        // The text fills the buffer to its last byte but stays inside it. The length returned,
        // 1024, is what tells the caller that the keys did not fit.
        memset(out, 'x', cap - 1);
        out[cap - 1] = 0;
        return 1024;
      },
      nullptr, nullptr};
  vorn_lobby_set_caps_codec(&codec);
  VornMatchCaps caps;
  memset(&caps, 0, sizeof caps);
  // The caps themselves are in order, so the codec is the one reason for the failure. The room
  // must still be created, with two log lines and no caps member.
  caps.valid = 1;
  caps.input_delay = 2;
  testing::internal::CaptureStderr();
  ASSERT_EQ(vorn_lobby_create("Room", nullptr, nullptr, "", "", &caps, 2), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("vorn_lobby: the engine's match caps keys did not fit; nothing was published"), std::string::npos)
      << log;
  EXPECT_NE(log.find("vorn_lobby: match caps would not serialise for `create` -- sending it without them\n"),
            std::string::npos);
  ASSERT_TRUE(server_saw("create"));
  EXPECT_EQ(sent("create").find("match_caps"), std::string::npos);
  EXPECT_TRUE(answered("created"));
}

TEST_F(LobbyRooms, AGuestBindWithoutAUsablePortGetsAFreeOneFrom7778) {
  const char* bad[] = {"0.0.0.0:0", "", "10.0.0.1:70000", "10.0.0.1:77a7", "10.0.0.1", nullptr};
  int n = 0;
  for (const char* bind : bad) {
    // A return of 0 means that the request was sent. That there is no room called "nowhere" is for
    // the server to say and does not matter here.
    ASSERT_EQ(vorn_lobby_join("nowhere", "", bind), 0);
    ASSERT_TRUE(server_saw("join", ++n));
    const std::string local = g_lc.local_bind;
    ASSERT_EQ(local.rfind("0.0.0.0:", 0), 0u) << (bind ? bind : "(null)");
    const int port = atoi(local.c_str() + 8);
    EXPECT_GE(port, 7778);
    EXPECT_LT(port, 7778 + 32);
  }
  ASSERT_EQ(vorn_lobby_join("nowhere", "", "127.0.0.1:9000"), 0);
  EXPECT_STREQ(g_lc.local_bind, "127.0.0.1:9000");
  // The bind is good, so it is the empty room id that gets the join refused before anything is
  // sent.
  EXPECT_EQ(vorn_lobby_join("", "", "127.0.0.1:9000"), -1);
}

TEST_F(LobbyRooms, AnOfferOverTwoThousandCharactersFailsTheJoinButNotTheReadiness) {
  // Fills as many rows as the caller has room for. The & 63 keeps the numbers in the longer fields
  // at two digits, and a lambda without captures can be passed as the plain function pointer the
  // client wants.
  auto big = [](VornModRow* rows, int cap, void*) {
    for (int i = 0; i < cap; i++) {
      snprintf(rows[i].id, sizeof rows[i].id, "kesh.package.number.%02d", i);
      snprintf(rows[i].ver, sizeof rows[i].ver, "1.0.%d", i);
      snprintf(rows[i].n, sizeof rows[i].n, "A package with a name long enough to fill the offer up %02d", i & 63);
      snprintf(rows[i].f, sizeof rows[i].f, "textures/package-%02d/tiles.bin,textures/package-%02d/sprites.bin", i & 63, i & 63);
    }
    return cap;
  };
  vorn_lobby_set_mod_offer_supplier(big, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vorn_lobby_join("nowhere", "", ""), -1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(g_lc.join.last_error, "mod_offer_too_large");
  EXPECT_NE(log.find("over the lobby server's 2048-byte limit; it was not announced\n"), std::string::npos) << log;
  // Readiness goes out without the offer.
  char offer[4200], msg[4400];
  // The buffer of 4200 is well above the 2048-byte limit, so the 0 comes from the limit and not
  // from lack of space. The first character then tells whether there is an offer to put into the
  // message.
  EXPECT_EQ(append_mod_offer(offer, sizeof offer), 0);
  ASSERT_GT(lobby_msg_set_ready(msg, sizeof msg, 1, offer[0] ? offer : nullptr), 0);
  // (Outside a room the client sends no room message, so the text is read here.)
  EXPECT_STREQ(msg, R"({"op":"set_ready","ready":true})");
  EXPECT_EQ(queue_send(msg), -1) << "a room message outside a room";
  EXPECT_EQ(count_op("join"), 0) << "nothing was sent for the join";
  // A small offer travels with the join.
  auto small = [](VornModRow* rows, int, void*) {
    snprintf(rows[0].id, sizeof rows[0].id, "kesh.one");
    snprintf(rows[0].ver, sizeof rows[0].ver, "1.0");
    return 1;
  };
  vorn_lobby_set_mod_offer_supplier(small, nullptr);
  ASSERT_EQ(vorn_lobby_join("nowhere", "pw", "127.0.0.1:9000"), 0);
  ASSERT_TRUE(server_saw("join"));
  EXPECT_NE(sent("join").find(R"(,"mod_offer":{"pkgs":[{"id":"kesh.one","ver":"1.0")"), std::string::npos)
      << sent("join");
}

TEST_F(LobbyRooms, SeatsAndHostOnlyRequests) {
  // A base of 0 means that the server named none, and 64 is used in its place.
  g_lc.join.spectator_slot_base = 0;
  EXPECT_EQ(vorn_lobby_spectator_slot_base(), 64);
  struct Row {
    int seat, valid;
  };
  // Valid seats are the player seats 0 to 11 and four spectator seats from the base on, here 64 to
  // 67. The rows stand on both sides of each edge. With the base moved to 20 below, the last
  // spectator seat is 23.
  const Row rows[] = {{-1, 0}, {0, 1}, {11, 1}, {12, 0}, {63, 0}, {64, 1}, {67, 1}, {68, 0}};
  for (const Row& r : rows) EXPECT_EQ(vorn_lobby_seat_valid(r.seat), r.valid) << r.seat;
  g_lc.join.spectator_slot_base = 20;
  EXPECT_EQ(vorn_lobby_seat_valid(24), 0);
  EXPECT_EQ(vorn_lobby_seat_valid(23), 1);
  g_lc.join.spectator_slot_base = 0;
  EXPECT_EQ(vorn_lobby_kick(1), -1) << "not in a room";
  ASSERT_EQ(vorn_lobby_create("Room", nullptr, nullptr, "", "", nullptr, 4), 0);
  // The requests below need both the room and the host's role, and the client has these only after
  // it has read the server's answer.
  ASSERT_TRUE(pump_until([] { return vorn_lobby_in_lobby() && vorn_lobby_is_host(); }));
  EXPECT_EQ(vorn_lobby_kick(12), -1);
  // Both seats are valid, so it is the move onto itself that is refused. The line after it has a
  // target one past the last spectator seat.
  EXPECT_EQ(vorn_lobby_move(1, 1), -1);
  EXPECT_EQ(vorn_lobby_move(1, 68), -1);
  EXPECT_EQ(vorn_lobby_move(1, 2), 0);
  EXPECT_EQ(vorn_lobby_kick(1), 0);
  ASSERT_TRUE(server_saw("kick"));
  EXPECT_EQ(sent("move"), R"({"op":"move","from_slot":1,"to_slot":2})");
  EXPECT_EQ(sent("kick"), R"({"op":"kick","slot":1})");
  leave_room();
  EXPECT_EQ(vorn_lobby_kick(1), -1);
}

// ---- Automatch --------------------------------------------------------------------------

const char kFingerprint[] = "A03890A27C89E28F1A57E1D39065E8830D2221A6764F5F7DA8E356C0632C0B7E";

class Automatch : public LobbyRooms {
 protected:
  void SetUp() override {
    // The state is cleared before the connection is made, so that nothing from an earlier test is
    // in it when the server's first messages are read.
    reset_am();
    LobbyRooms::SetUp();
    vorn_lobby_set_disc_fp(kFingerprint);
  }
  void TearDown() override {
    // The connection ends first and the state is cleared after it, so no message can fill it
    // again. The clock is released here for the tests that set it.
    LobbyRooms::TearDown();
    reset_am();
    vorn_os_test_clock_release();
  }
  static void reset_am() {
    // The socket must be closed before the memset, which would overwrite its handle and leave it
    // open.
    vorn_os_socket_destroy(&g_am.probe_socket);
    memset(&g_am, 0, sizeof g_am);
    // After the memset these are the fields whose resting value is not zero. A round trip of 0
    // would be a real measurement, so -1 stands for none.
    g_am.probe_rtt_ms = -1;
    g_am.probe_type = 200;
    g_am.probe_socket = VORN_INVALID_SOCKET;
  }
  // Asks for the rulesets and waits until the client took the server's answer.
  static void rulesets() {
    // A failed ASSERT in this helper ends only the helper. The test that called it goes on and
    // then fails at its own checks.
    ASSERT_EQ(vorn_lobby_automatch_request_rulesets(), 0);
    ASSERT_TRUE(answered("automatch_rulesets_ok"));
    ASSERT_TRUE(pump_until([] { return vorn_lobby_automatch_available() != 0; }));
  }
};

TEST_F(Automatch, TheServersEchoIsMeasuredAndReportedWhileQueued) {
  // Set before the rulesets are asked for, because the answer to them sends the probe and its send
  // time is read from this clock.
  vorn_os_test_clock_set(200000);
  testing::internal::CaptureStderr();
  rulesets();
  ASSERT_EQ(vorn_lobby_automatch_ruleset_count(), 1);
  VornAutomatchRuleset r;
  ASSERT_EQ(vorn_lobby_automatch_ruleset_get(0, &r), 1);
  EXPECT_STREQ(r.id, "duel");
  EXPECT_EQ(r.caps.valid, 1);
  EXPECT_EQ(r.caps.input_delay, 2);
  EXPECT_EQ(r.caps.force_input_relay, 1);
  EXPECT_EQ(vorn_lobby_automatch_available(), 1);
  EXPECT_EQ(g_am.probe_port, server_->probe_port());
  ASSERT_NE(g_am.probe_sent_ms, 0u) << "the rulesets send the probe";
  // The test clock stands still but for these 37 ms after the probe went:
  // whenever the echo is taken, it is 37 ms later.
  vorn_os_test_clock_advance(37);
  // Queued before the echo came back: the request carries no rtt_ms.
  ASSERT_EQ(vorn_lobby_automatch_queue("", 0, "kesh.a;kesh.b"), 0);
  ASSERT_TRUE(server_saw("automatch_queue"));
  EXPECT_EQ(sent("automatch_queue").find("rtt_ms"), std::string::npos);
  // The fingerprint was given in capitals and goes out in small letters.
  EXPECT_NE(sent("automatch_queue").find(R"("disc_fp":"a03890a27c89e28f)"), std::string::npos);
  EXPECT_NE(sent("automatch_queue").find(R"("mod_exempt":["kesh.a","kesh.b"])"), std::string::npos);
  ASSERT_TRUE(pump_until([] { return vorn_lobby_automatch_state() == VORN_AUTOMATCH_QUEUED; }));
  EXPECT_EQ(vorn_lobby_automatch_pool(), 1);
  ASSERT_TRUE(pump_until([] { return g_am.probe_rtt_ms >= 0 && g_am.rtt_sent; }));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_am.probe_rtt_ms, 37);
  EXPECT_NE(log.find("vorn_lobby: automatch probe 127.0.0.1:" + std::to_string(server_->probe_port()) + " rtt="),
            std::string::npos)
      << log;
  // The probe's round trip is reported (the server's own, from its pong, may be too).
  const std::string probe_rtt = "{\"op\":\"automatch_rtt\",\"rtt_ms\":" + std::to_string(g_am.probe_rtt_ms) + "}";
  // Searches all the messages instead of taking the first report, because a round trip measured
  // from the server's pong may have been sent ahead of it.
  EXPECT_TRUE(pump_until([&] {
    for (const Seen& s : received())
      if (s.op == "automatch_rtt" && s.text == probe_rtt) return true;
    return false;
  })) << probe_rtt;
  // Queueing again while queued, or while an offer is open, sends nothing.
  EXPECT_EQ(vorn_lobby_automatch_queue("", 0, ""), -1);
  // The offer is set by hand. The count after it shows that the two refused calls sent nothing.
  g_am.state = VORN_AUTOMATCH_FOUND;
  EXPECT_EQ(vorn_lobby_automatch_queue("", 0, ""), -1);
  EXPECT_EQ(count_op("automatch_queue"), 1);
  // After a failure a new queue goes out, now with the measured round trip.
  vorn_lobby_automatch_refuse_local(nullptr);
  EXPECT_STREQ(vorn_lobby_automatch_error(), "automatch failed");
  ASSERT_EQ(vorn_lobby_automatch_queue("duel", 0, ""), 0);
  ASSERT_TRUE(server_saw("automatch_queue", 2));
  EXPECT_NE(sent("automatch_queue", 1).find(",\"rtt_ms\":"), std::string::npos);
  // The 0 means only that the request went out. The state becomes idle once the server's answer
  // has been read.
  EXPECT_EQ(vorn_lobby_automatch_cancel(), 0);
  ASSERT_TRUE(answered("automatch_cancelled"));
  EXPECT_TRUE(pump_until([] { return vorn_lobby_automatch_state() == VORN_AUTOMATCH_IDLE; }));
}

TEST_F(Automatch, TenRulesetsFillEightAndBracesInALabelStayInside) {
  std::string list = "[";
  for (int i = 0; i < 10; i++)
    list += std::string(i ? "," : "") + R"({"id":"r)" + std::to_string(i) + R"(","label":"Duel {)" +
            std::to_string(i) + R"(}","caps_summary":"x","match_caps":{"input_delay":25,"rollback":false}})";
  list += R"(,{"label":"no id"}])";
  ASSERT_EQ(control(R"({"action":"set","knobs":{"rulesets":)" + list + "}}"), 200);
  rulesets();
  ASSERT_EQ(vorn_lobby_automatch_ruleset_count(), 8);
  VornAutomatchRuleset r;
  ASSERT_EQ(vorn_lobby_automatch_ruleset_get(7, &r), 1);
  EXPECT_STREQ(r.id, "r7");
  EXPECT_STREQ(r.label, "Duel {7}");
  // The ruleset says 25, and the reader brings it down to its upper limit of 20.
  EXPECT_EQ(r.caps.input_delay, 20);
  EXPECT_EQ(r.caps.rollback, 0);
  EXPECT_EQ(vorn_lobby_automatch_ruleset_get(8, &r), 0);
  // Without a "rulesets" array none are kept.
  automatch_on_rulesets_ok(R"({"op":"automatch_rulesets_ok"})");
  EXPECT_EQ(vorn_lobby_automatch_ruleset_count(), 0);
  EXPECT_EQ(vorn_lobby_automatch_available(), 0);
}

TEST_F(Automatch, TheFingerprintIsSixtyFourHexDigits) {
  EXPECT_STREQ(vorn_lobby_disc_fp(), "a03890a27c89e28f1a57e1d39065e8830d2221a6764f5f7da8e356c0632c0b7e");
  const std::string good = vorn_lobby_disc_fp();
  // In order: one digit too few, the right length with a letter that is no hex digit, one digit
  // too many, and nothing at all.
  const std::string refused[] = {good.substr(0, 63), good.substr(0, 63) + "g", good + "0", ""};
  for (const std::string& fp : refused) {
    // A good value is set first, so the check shows that a refused one clears what was there and
    // does not just leave it.
    vorn_lobby_set_disc_fp(kFingerprint);
    vorn_lobby_set_disc_fp(fp.c_str());
    EXPECT_STREQ(vorn_lobby_disc_fp(), "") << fp;
  }
  vorn_lobby_set_disc_fp(nullptr);
  EXPECT_STREQ(vorn_lobby_disc_fp(), "");
  rulesets();
  // The server's rulesets have been read, so the missing fingerprint is what stops the queue, as
  // the error text confirms. The failure is found on this side and nothing is sent.
  EXPECT_EQ(vorn_lobby_automatch_queue("", 0, ""), -1);
  EXPECT_EQ(vorn_lobby_automatch_state(), VORN_AUTOMATCH_FAILED);
  EXPECT_STREQ(vorn_lobby_automatch_error(), "this build cannot fingerprint its ROM, so it cannot queue");
  EXPECT_EQ(count_op("automatch_queue"), 0);
}

TEST_F(Automatch, ExemptionsAreDeclaredWithinTheirLimits) {
  rulesets();
  const std::string long_entry(160, 'e');
  // Entries may be divided by a new line as well as by a semicolon. An entry that is too long is
  // left out alone, and the ones before and after it remain.
  ASSERT_EQ(vorn_lobby_automatch_queue("", 0, ("kesh.a\n" + long_entry + ";kesh.b").c_str()), 0);
  ASSERT_TRUE(server_saw("automatch_queue"));
  EXPECT_NE(sent("automatch_queue").find(R"("mod_exempt":["kesh.a","kesh.b"])"), std::string::npos)
      << "the 160-character entry is skipped";
  ASSERT_TRUE(pump_until([] { return vorn_lobby_automatch_state() == VORN_AUTOMATCH_QUEUED; }));
  // Brings the client back to idle without asking the server. Otherwise the next call would be
  // refused for being queued and not for its exemptions.
  automatch_on_cancelled();
  std::string many;
  // Twelve entries of 70 characters and 11 semicolons make 851. Unlike a single long entry, a list
  // that is too long as a whole is not trimmed: the queue request fails and nothing goes out.
  for (int i = 0; i < 12; i++) many += std::string(i ? ";" : "") + std::string(70, 'a' + i);
  EXPECT_EQ(vorn_lobby_automatch_queue("", 0, many.c_str()), -1);
  EXPECT_STREQ(vorn_lobby_automatch_error(), "too many mod exemptions to declare");
  EXPECT_EQ(count_op("automatch_queue"), 1);
}

TEST_F(Automatch, OffersAndTheirAnswers) {
  struct Row {
    const char* secs;
    int left;
  };
  // Zero and negative times both give 0, so the offer has no time left, while a message that names
  // no time gives 15 seconds.
  const Row rows[] = {{R"(,"accept_secs":0)", 0}, {R"(,"accept_secs":-4)", 0}, {R"(,"accept_secs":3)", 3}, {"", 15}};
  for (const Row& r : rows) {
    automatch_on_found((std::string(R"({"op":"automatch_found","ticket_id":"t1","opponent":"Zed {x}",)"
                                    R"("opponent_country":"SE","ruleset_id":"duel","label":"Duel","est_rtt_ms":40)") +
                        r.secs + "}")
                           .c_str());
    VornAutomatchFound f;
    ASSERT_EQ(vorn_lobby_automatch_found_get(&f), 1);
    EXPECT_EQ(f.answer_secs, r.left) << r.secs;
    EXPECT_STREQ(f.opponent, "Zed {x}");
    EXPECT_EQ(f.est_rtt_ms, 40);
  }
  EXPECT_EQ(vorn_lobby_automatch_accept(1), 0);
  ASSERT_TRUE(server_saw("automatch_accept"));
  EXPECT_EQ(sent("automatch_accept"), R"({"op":"automatch_accept","ticket_id":"t1","accept":true})");
  EXPECT_EQ(vorn_lobby_automatch_state(), VORN_AUTOMATCH_ACCEPTED);
  EXPECT_EQ(vorn_lobby_automatch_accept(1), -1) << "only an open offer is answered";
  automatch_on_joined();
  // Joining ends the offer, so the state is idle again, and this separate mark remembers that the
  // room came from automatch until the room is left.
  EXPECT_EQ(vorn_lobby_automatch_room(), 1);
  EXPECT_EQ(vorn_lobby_automatch_state(), VORN_AUTOMATCH_IDLE);
  vorn_lobby_leave();
  EXPECT_EQ(vorn_lobby_automatch_room(), 0);
  automatch_on_found(R"({"op":"automatch_found","ticket_id":"t2"})");
  // A refusal does not wait for the server: the state is idle at once and the offer can no longer
  // be read.
  EXPECT_EQ(vorn_lobby_automatch_accept(0), 0);
  EXPECT_EQ(vorn_lobby_automatch_state(), VORN_AUTOMATCH_IDLE);
  VornAutomatchFound f;
  EXPECT_EQ(vorn_lobby_automatch_found_get(&f), 0);
  automatch_on_found(R"({"op":"automatch_found","ticket_id":"t3"})");
  // The server puts the player back in the queue, and the pool size is taken from the first title
  // in the message.
  automatch_on_requeue(R"({"op":"automatch_requeue","titles":[{"pool":3}]})");
  EXPECT_EQ(vorn_lobby_automatch_state(), VORN_AUTOMATCH_QUEUED);
  EXPECT_EQ(vorn_lobby_automatch_pool(), 3);
  automatch_on_status(R"({"op":"automatch_status","queued_secs":12})");
  EXPECT_EQ(vorn_lobby_automatch_queued_secs(), 12);
  EXPECT_EQ(vorn_lobby_automatch_pool(), 3) << "no titles keeps the pool";
  // An empty array is a statement that there is no pool and gives 0, unlike the message above,
  // which had no array and left the 3 alone.
  automatch_on_status(R"({"titles":[]})");
  EXPECT_EQ(vorn_lobby_automatch_pool(), 0);
  automatch_on_accept_ok(R"({"op":"automatch_accept_ok","accept":false})");
  EXPECT_EQ(vorn_lobby_automatch_state(), VORN_AUTOMATCH_IDLE);
}

TEST_F(Automatch, ServerRefusalsBecomeFixedTexts) {
  struct Row {
    const char* code;
    int retry;
    const char* text;
  };
  const Row rows[] = {
      {"need_account", 0, "Sign in to use automatch"},
      {"automatch_off", 0, "This server has no automatch queues"},
      {"already_queued", 0, "This account is already in a queue"},
      {"already_in_lobby", 0, "Leave the room first"},
      {"unknown_ruleset", 0, "That queue type is gone -- refresh"},
      {"need_disc_fp", 0, "The server needs a ROM fingerprint this build did not send"},
      {"version_not_pooled", 0, "This release is not the one this queue pools"},
      {"mods_not_pooled", 0, "Turn off sim-affecting mods to queue"},
      {"slots_not_pooled", 0, "Automatch is two-player only"},
      {"queue_full", 0, "The queue is full -- try again shortly"},
      {"cooldown", 30, "30 Second Cooldown For Declining"},
      {"cooldown", 0, "Cooldown For Declining"},
  };
  for (const Row& r : rows) {
    // Set again for each row, because the error before it left the state at failed, and an error
    // is taken only while automatch is in progress.
    g_am.state = VORN_AUTOMATCH_QUEUED;
    // The return value says whether automatch took the error. A code it does not know gives 0
    // below and leaves the state alone, so the error can be treated as one of the room's.
    EXPECT_EQ(automatch_on_error(r.code, r.retry), 1) << r.code;
    EXPECT_EQ(vorn_lobby_automatch_state(), VORN_AUTOMATCH_FAILED);
    EXPECT_STREQ(vorn_lobby_automatch_error(), r.text);
  }
  g_am.state = VORN_AUTOMATCH_QUEUED;
  EXPECT_EQ(automatch_on_error("bad_slot", 0), 0) << "a room's code leaves automatch alone";
  g_am.state = VORN_AUTOMATCH_IDLE;
  EXPECT_EQ(automatch_on_error("cooldown", 5), 0) << "no automatch in progress";
  // The server's own refusal, read from its answer.
  ASSERT_EQ(control(R"({"action":"set","knobs":{"automatch_queue_full":true}})"), 200);
  rulesets();
  ASSERT_EQ(vorn_lobby_automatch_queue("", 0, ""), 0);
  ASSERT_TRUE(answered("error"));
  ASSERT_TRUE(pump_until([] { return vorn_lobby_automatch_state() == VORN_AUTOMATCH_FAILED; }));
  EXPECT_STREQ(vorn_lobby_automatch_error(), "The queue is full -- try again shortly");
  EXPECT_EQ(g_am.queue_requested, 0);
}

// ---- The latency probe against a stand-in endpoint ------------------------------------

class AutomatchProbe : public testing::Test {
 protected:
  void SetUp() override {
    memset(&g_am, 0, sizeof g_am);
    g_am.probe_rtt_ms = -1;
    g_am.probe_socket = VORN_INVALID_SOCKET;
    echo_ = loopback_udp();
    other_ = loopback_udp();
    ASSERT_GE(echo_, 0);
    ASSERT_GE(other_, 0);
    // The text names no type, so the 200 checked below is the default. The port is that of the
    // first socket, the one that plays the probed endpoint.
    automatch_ingest_probe(("{\"endpoint\":\"127.0.0.1:" + std::to_string(port_of(echo_)) +
                            "\",\"magic\":1095585874}")
                               .c_str());
    EXPECT_EQ(g_am.probe_type, 200);
    // The clock is set before the probe goes out and is not zero, because a send time of 0 means
    // that no probe is under way.
    vorn_os_test_clock_set(5000);
    automatch_probe_send();
    ASSERT_NE(g_am.probe_sent_ms, 0u);
    socklen_t len = sizeof client_;
    uint8_t d[64];
    // Waits up to 200 times 5 ms, one second of real time, since the test clock does not move. The
    // sender's address is kept in client_, which is where reply sends to.
    for (int i = 0; i < 200 && got_ < 0; i++) {
      got_ = (int)recvfrom(echo_, d, sizeof d, MSG_DONTWAIT, (sockaddr*)&client_, &len);
      if (got_ < 0) usleep(5000);
    }
    // Four bytes of magic, two of type, four of nonce and four of zeros.
    ASSERT_EQ(got_, 14);
    memcpy(probe_, d, 14);
  }
  void TearDown() override {
    close(echo_);
    close(other_);
    vorn_os_socket_destroy(&g_am.probe_socket);
    g_am.probe_sent_ms = 0;
    vorn_os_test_clock_release();
  }
  void reply(int fd, const uint8_t* d, size_t n) {
    // The socket used decides which endpoint the client sees as the sender, so the same bytes can
    // come from the right one or from another.
    ASSERT_EQ(sendto(fd, d, n, 0, (const sockaddr*)&client_, sizeof client_), (ssize_t)n);
  }
  // Polls the probe until a reply ended it (the test clock stands still, so
  // only a reply can).
  static bool taken() {
    return vtest::wait_until([] {
      automatch_probe_poll();
      return g_am.probe_sent_ms == 0;
    });
  }
  // Polls the probe through a window in which no reply may end it.
  static bool ignored() {
    return vtest::never_within([] {
      automatch_probe_poll();
      // Both signs are watched: a reply that ended the probe, and one that set a round trip while
      // leaving the probe open.
      return g_am.probe_sent_ms == 0 || g_am.probe_rtt_ms != -1;
    });
  }
  int echo_ = -1, other_ = -1, got_ = -1;
  sockaddr_in client_{};
  uint8_t probe_[14];
};

TEST_F(AutomatchProbe, TheDatagramCarriesMagicTypeAndARandomNonce) {
  // The fields are little-endian and lie without gaps at offsets 0, 4, 6 and 10.
  EXPECT_EQ(le_get32(probe_), 1095585874u);
  EXPECT_EQ(le_get16(probe_ + 4), 200);
  EXPECT_EQ(le_get32(probe_ + 6), g_am.probe_nonce);
  EXPECT_EQ(le_get32(probe_ + 10), 0u);
  vorn_os_test_clock_advance(35);
  // The endpoint's answer is the datagram itself, sent back unchanged. The clock has moved by 35
  // ms since the probe went, and that is the round trip expected.
  reply(echo_, probe_, 14);
  ASSERT_TRUE(taken()) << "the echoed probe was not taken";
  EXPECT_EQ(g_am.probe_rtt_ms, 35);
  EXPECT_EQ(g_am.probe_sent_ms, 0u);
  EXPECT_FALSE(vorn_os_socket_valid(g_am.probe_socket));
}

TEST_F(AutomatchProbe, OnlyAFullReplyWithTheNonceFromTheProbedEndpointCounts) {
  uint8_t wrong[14];
  memcpy(wrong, probe_, 14);
  // Byte 7 lies inside the nonce, which takes bytes 6 to 9. Magic and type stay right, so the
  // nonce alone makes this reply wrong.
  wrong[7] ^= 0x40;
  // Nine bytes end one short of the nonce's last byte, so this reply cannot be compared in full.
  reply(echo_, probe_, 9);
  EXPECT_TRUE(ignored()) << "a short reply";
  reply(echo_, wrong, 14);
  EXPECT_TRUE(ignored()) << "another nonce";
  reply(other_, probe_, 14);
  EXPECT_TRUE(ignored()) << "from another endpoint";
  EXPECT_EQ(g_am.probe_rtt_ms, -1);
  ASSERT_NE(g_am.probe_sent_ms, 0u);
  // The probe left at 5000. At 7000 exactly it is still open, and at 7001 it is given up, with the
  // round trip left at -1.
  vorn_os_test_clock_advance(2000);
  automatch_probe_poll();
  EXPECT_NE(g_am.probe_sent_ms, 0u) << "2 s are not yet past";
  testing::internal::CaptureStderr();
  vorn_os_test_clock_advance(1);
  automatch_probe_poll();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_am.probe_sent_ms, 0u);
  EXPECT_EQ(g_am.probe_rtt_ms, -1);
  EXPECT_NE(log.find("vorn_lobby: automatch probe timed out (127.0.0.1:" + std::to_string(port_of(echo_)) +
                     ") -- queueing without a latency estimate\n"),
            std::string::npos)
      << log;
}

TEST(AutomatchProbeEndpoint, AnEndpointWithoutAPortChangesNothing) {
  memset(&g_am, 0, sizeof g_am);
  g_am.probe_socket = VORN_INVALID_SOCKET;
  // A type given in the message is used in place of the default, and the host is kept as text,
  // here a name and not an address.
  automatch_ingest_probe(R"({"endpoint":"host.example:4000","magic":7,"type":9})");
  EXPECT_STREQ(g_am.probe_host, "host.example");
  EXPECT_EQ(g_am.probe_port, 4000);
  EXPECT_EQ(g_am.probe_magic, 7u);
  EXPECT_EQ(g_am.probe_type, 9);
  // Neither a missing colon nor a colon with nothing behind it gives a port. Such an endpoint is
  // dropped whole, so the host and port from before stay together.
  automatch_ingest_probe(R"({"endpoint":"nowhere"})");
  automatch_ingest_probe(R"({"endpoint":"nowhere:"})");
  EXPECT_STREQ(g_am.probe_host, "host.example");
  EXPECT_EQ(g_am.probe_port, 4000);
  // The brace in the name comes before the pool, so a reader that ended the object there would not
  // find the 4.
  EXPECT_EQ(automatch_first_pool(R"({"titles":[{"name":"a}b","pool":4}]})"), 4);
}

}  // namespace
