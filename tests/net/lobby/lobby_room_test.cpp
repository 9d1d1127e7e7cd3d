// The room the client sits in: the readers of the server's room pictures and
// launches, the endpoints a match binds and aims at, member latency, seats and
// swaps, readiness, the start checks and the start request. Readers take
// crafted messages in the server's own form; requests go to the test lobby
// server, whose validator checks each one.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "net/lobby/lobby_internal.h"
#include "tests/net/lobby/support/json_text.h"
#include "net/transport/ice_host_check.h"
#include "tests/net/lobby/support/lobby_client_fixture.h"
#include "tests/support/test_support.h"

namespace {

using lobbytest::LobbyServerTest;

// Only `name` is quoted on its way into the message. `id` and `offer` are pasted in as they stand,
// so an id must hold no quote and an offer must already be JSON objects joined by commas, as pkg()
// makes them.
struct Seat {
  Seat(int s, std::string i, std::string n, bool r = false, std::string o = "")
      : slot(s), id(std::move(i)), name(std::move(n)), ready(r), offer(std::move(o)) {}
  int slot;  // -1: no "slot" key
  std::string id, name;
  bool ready;
  std::string offer;  // the "pkgs" array's items, or "" for no offer
};

// Writes the keys in a fixed order, with the name behind the id and the offer last. Seat{1, "g1",
// "G"} gives slot 1, player_id "g1", display_name "G" and ready false, with no "mod_offer" key at
// all.
std::string seat_json(const Seat& s) {
  std::string o = "{";
  if (s.slot >= 0) o += "\"slot\":" + std::to_string(s.slot) + ",";
  o += "\"player_id\":\"" + s.id + "\",\"display_name\":" + lobbytest::json_quoted(s.name) +
       ",\"ready\":" + (s.ready ? "true" : "false");
  if (!s.offer.empty()) o += ",\"mod_offer\":{\"pkgs\":[" + s.offer + "]}";
  return o + "}";
}

std::string seats_json(const std::vector<Seat>& seats) {
  std::string out = "[";
  for (size_t i = 0; i < seats.size(); i++) out += (i ? "," : "") + seat_json(seats[i]);
  return out + "]";
}

// A room picture as the server writes it ("created", "joined", "lobby_update").
std::string snapshot(const char* op, const std::vector<Seat>& slots, const std::vector<Seat>& spectators = {},
                     const std::string& extra = "") {
  // `extra` lands in the middle of the object, so it must start with a comma and end without one.
  // The fixed values are what the tests count on: session 3, spectator seats from 64 up, and a
  // player count that is the number of `slots`, with spectators left out.
  return std::string("{\"op\":\"") + op +
         "\",\"lobby_id\":\"L1\",\"host_player_id\":\"h1\",\"host_endpoint\":\"127.0.0.1:7777\","
         "\"guest_endpoint\":\"127.0.0.1:7778\",\"player_count\":" +
         std::to_string(slots.size()) + ",\"max_slots\":4,\"session_id\":3" + extra +
         ",\"allow_spectators\":true,\"max_spectators\":4,\"spectator_count\":" + std::to_string(spectators.size()) +
         ",\"spectator_slot_base\":64,\"spectator_relay_base\":4,\"slots\":" + seats_json(slots) +
         ",\"spectators\":" + seats_json(spectators) + "}";
}

// `f` and `nf` are comma-separated file names. A file listed in `nf` is one the member has not
// selected, which is what the start checks compare with the plan. All four strings go in
// unescaped, so braces are fine but a quote would break the message.
std::string pkg(const char* id, const char* ver, const char* f = "", const char* nf = "") {
  return std::string("{\"id\":\"") + id + "\",\"ver\":\"" + ver + "\",\"n\":\"\",\"f\":\"" + f + "\",\"nf\":\"" + nf +
         "\"}";
}

// Puts the plan straight into the client's state, so no "set_match_caps" request goes to the
// server. Every row gets the same `files` list, which is why a test can expect the same file name
// to be asked of two different mods.
void set_plan(const std::vector<std::pair<std::string, std::string>>& rows, const char* files = "") {
  lobby_caps_reset();
  g_lc.caps.valid = 1;
  g_lc.caps.mod_count = (int)rows.size();
  for (size_t i = 0; i < rows.size(); i++) {
    snprintf(g_lc.caps.mod_plan[i].id, sizeof g_lc.caps.mod_plan[i].id, "%s", rows[i].first.c_str());
    snprintf(g_lc.caps.mod_plan[i].ver, sizeof g_lc.caps.mod_plan[i].ver, "%s", rows[i].second.c_str());
    snprintf(g_lc.caps.mod_plan[i].f, sizeof g_lc.caps.mod_plan[i].f, "%s", files);
  }
}

// A client that is a member of a room: the local player id, host or guest.
void enter_room(const char* me, bool host) {
  // The id has to be in place before a picture is read: the seat readers find the local seat, its
  // readiness and its spectator flag by looking for this id among the rows.
  snprintf(g_lc.player_id, sizeof g_lc.player_id, "%s", me);
  g_lc.in_room = 1;
  g_lc.is_host = host ? 1 : 0;
  g_lc.join.valid = 1;
}

// These tests feed text to the readers without a server. The client's state is global, so
// disconnecting before and after each test serves as the reset that keeps a room, an error or a
// pending launch from leaking into the next one.
class RoomReaders : public testing::Test {
 protected:
  void SetUp() override { vorn_lobby_disconnect(); }
  void TearDown() override {
    // The host path checker is a separate global next to the lobby state, and the latency test
    // creates one. It is torn down here so that later tests get their latency from the lobby's own
    // table again.
    vorn_host_ice_destroy(&g_host_ice);
    g_launch_named_ice = 0;
    vorn_lobby_disconnect();
  }
};

// ---- Snapshot readers -------------------------------------------------------------

TEST_F(RoomReaders, SeatArraysFillTwelveRowsAtMostWithTheirSeatsAndTheLocalPlayer) {
  enter_room("g2", false);
  std::vector<Seat> slots, specs;
  // Row 3 gets -1 and so has no "slot" key. Even rows are ready, so row 2, renamed to the local id
  // "g2" below, is the one that makes local_ready 1 and local_slot 2.
  for (int i = 0; i < 10; i++) slots.push_back({i == 3 ? -1 : i, "p" + std::to_string(i), "P", i % 2 == 0});
  slots[2].id = "g2";
  for (int i = 0; i < 4; i++) specs.push_back({64 + i, "s" + std::to_string(i), "S"});
  // Fourteen rows are offered: ten players and four spectators. Players are read first, so they
  // take rows 0 to 9, and "s0" and "s1" fill rows 10 and 11.
  EXPECT_EQ(parse_slots_array(snapshot("lobby_update", slots, specs).c_str()), 12);
  EXPECT_EQ(g_lc.member_count, 12);
  EXPECT_EQ(g_lc.members[3].slot, 3) << "a seat without \"slot\" takes its row index";
  EXPECT_EQ(g_lc.members[10].slot, 64);
  EXPECT_EQ(g_lc.members[10].spectator, 1);
  EXPECT_STREQ(g_lc.members[11].player_id, "s1") << "the last two spectators are not read";
  EXPECT_EQ(g_lc.join.local_slot, 2);
  EXPECT_EQ(g_lc.local_ready, 1);
  EXPECT_EQ(g_lc.join.local_spectator, 0);
}

TEST_F(RoomReaders, BracesInNamesStayInsideTheirSeatAndANestedOfferIsNoSeat) {
  enter_room("me", false);
  // The host's name reads like the end of its seat followed by a new seat 9. A scan that counted
  // braces without noticing strings would split the row there and report a player "evil". The file
  // name "x{y}" sets the same trap inside the nested offer.
  std::vector<Seat> slots = {{0, "h1", "}{\"slot\":9,\"player_id\":\"evil\"}", true, pkg("kesh.a", "1", "x{y}")},
                             {1, "me", "{me}", false}};
  ASSERT_EQ(parse_slots_array(snapshot("lobby_update", slots).c_str()), 2);
  EXPECT_STREQ(g_lc.members[0].display_name, "}{\"slot\":9,\"player_id\":\"evil\"}");
  EXPECT_EQ(g_lc.members[0].slot, 0);
  EXPECT_STREQ(g_lc.members[0].player_id, "h1");
  EXPECT_EQ(g_lc.member_mod_count[0], 1);
  EXPECT_STREQ(g_lc.member_mods[0][0].f, "x{y}");
  EXPECT_STREQ(g_lc.members[1].display_name, "{me}");
  EXPECT_EQ(g_lc.join.local_slot, 1);
}

TEST_F(RoomReaders, ASeatObjectThatDoesNotFitKeepsItsRowWithoutAnOffer) {
  enter_room("me", false);
  // The seat does carry an offer of one mod, so the count of 0 below comes from the row being too
  // long and not from an empty offer. The id stands in front of the long name in the text, the
  // offer behind it.
  Seat big{0, "h1", std::string(4700, 'n'), true, pkg("kesh.a", "1")};
  testing::internal::CaptureStderr();
  ASSERT_EQ(parse_slots_array(snapshot("lobby_update", {big, {1, "me", "Me"}}).c_str()), 2);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("vorn_lobby: slot 0 row did not fit; treating its mod set as unknown\n"), std::string::npos)
      << log;
  EXPECT_STREQ(g_lc.members[0].player_id, "h1");
  EXPECT_EQ(g_lc.member_mod_count[0], 0);
  EXPECT_STREQ(g_lc.members[1].player_id, "me") << "the scan goes on behind the long seat";
}

TEST_F(RoomReaders, TheSpectatorBaseDefaultsTo64OnlyWhenNoneIsKnown) {
  const char* without = R"({"op":"lobby_update","slots":[],"spectators":[]})";
  // Zero stands for "not known yet". Only then does a message without the key set 64; a base
  // learned earlier, such as 70, survives it, and a base in the message, such as 80, replaces the
  // old one.
  g_lc.join.spectator_slot_base = 0;
  parse_slots_array(without);
  EXPECT_EQ(g_lc.join.spectator_slot_base, 64);
  g_lc.join.spectator_slot_base = 70;
  parse_slots_array(without);
  EXPECT_EQ(g_lc.join.spectator_slot_base, 70);
  parse_slots_array(R"({"spectator_slot_base":80,"slots":[]})");
  EXPECT_EQ(g_lc.join.spectator_slot_base, 80);
}

TEST_F(RoomReaders, MatchCapsFromTheMessageAreClampedAndDefaulted) {
  // Delay is held to 2..20 and is 6 when absent. Prediction is held to at most 16, with 1 raised
  // to 2 and -3 turned into 0. The relay word is matched with its case, so "Host" does not count,
  // and rollback is on unless the message says false.
  struct Row {
    const char* caps;
    int delay, prediction, relay_host, rollback;
  };
  const Row rows[] = {
      {R"({"input_delay":1,"input_prediction":1,"relay":"Host"})", 2, 2, 0, 1},
      {R"({"input_delay":25,"input_prediction":30,"relay":"host","rollback":false})", 20, 16, 1, 0},
      {R"({"input_prediction":-3})", 6, 0, 0, 1},
  };
  for (const Row& r : rows) {
    // Cleared for each row, so that a default such as the delay of 6 in the last row must come
    // from the reader and cannot be a value left by the row before.
    memset(&g_lc.caps, 0, sizeof g_lc.caps);
    ingest_match_caps_from_json((std::string(R"({"op":"launch","match_caps":)") + r.caps + "}").c_str());
    EXPECT_EQ(g_lc.caps.valid, 1) << r.caps;
    EXPECT_EQ(g_lc.caps.input_delay, r.delay) << r.caps;
    EXPECT_EQ(g_lc.caps.input_prediction, r.prediction) << r.caps;
    EXPECT_EQ(g_lc.caps.relay_host, r.relay_host) << r.caps;
    EXPECT_EQ(g_lc.caps.rollback, r.rollback) << r.caps;
  }
  // A caps object that does not close, or a value that is no object, is ignored.
  g_lc.caps.input_delay = 9;
  ingest_match_caps_from_json(R"({"op":"launch","match_caps":{"input_delay":3)");
  EXPECT_EQ(g_lc.caps.input_delay, 9);
  ingest_match_caps_from_json(R"({"op":"launch","match_caps":"{\"input_delay\":3}"})");
  EXPECT_EQ(g_lc.caps.input_delay, 9);
  // A member's mod row named like a caps key is read as a row, never as caps.
  ingest_match_caps_from_json(
      R"({"op":"launch","match_caps":{"mod_plan":[{"id":"input_delay","ver":"1","n":"rollback","f":""}],"input_delay":4}})");
  EXPECT_EQ(g_lc.caps.input_delay, 4);
  EXPECT_EQ(g_lc.caps.rollback, 1);
  ASSERT_EQ(g_lc.caps.mod_count, 1);
  EXPECT_STREQ(g_lc.caps.mod_plan[0].id, "input_delay");
}

TEST_F(RoomReaders, AnObjectIsReadOnlyWhereTheValueIsOne) {
  // Room for 63 characters and the terminator. The long object at the end of the test needs 77, so
  // it cannot fit.
  char out[64];
  struct Row {
    const char* text;
    const char* object;  // null: no object
  };
  // The fifth row shows that text() writes the object anew instead of copying the source: the
  // message has "n" before "m", while the expected text has "m" first. The brace inside "a}b" must
  // not end the object early.
  const Row rows[] = {
      {R"({"o":"{text}"})", nullptr},
      {R"({"o":[{"a":1}]})", nullptr},
      {R"({"x":1})", nullptr},
      {R"({"x":{"o":{"a":1}}})", nullptr},  // another object's key is none of this one's
      {R"({"o": {"n":"a}b","m":{"k":1}},"z":2})", R"({"m":{"k":1},"n":"a}b"})"},
      {R"({"o":{"n":"open)", nullptr},
  };
  for (const Row& r : rows) {
    lobbytest::Parsed msg(r.text);
    const JsonObj o = msg.obj.obj("o");
    EXPECT_EQ(o.valid(), r.object != nullptr) << r.text;
    if (r.object) {
      EXPECT_GT(o.text(out, sizeof out), 0u) << r.text;
      EXPECT_STREQ(out, r.object) << r.text;
    }
  }
  // An object longer than the buffer is not written at all.
  lobbytest::Parsed longer(R"({"o":{"n":"this object is longer than the sixty-three bytes of the output buffer"}})");
  // The old content proves that a failed write empties the buffer. A caller that ignores the 0
  // then sees an empty string and not the previous object.
  strcpy(out, "stale");
  EXPECT_EQ(longer.obj.obj("o").text(out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
}

TEST_F(RoomReaders, UsablePortsAndServerEndpoints) {
  // `port` asks only for digits from 1 to 65535 behind the colon, whatever the host looks like.
  // `server` also asks for a dotted IPv4 address of four parts up to 255, so "example.com:7777"
  // passes the first check and fails the second.
  struct Row {
    const char* text;
    int port, server;
  };
  // 65535 and 65536 stand on either side of the limit. 99999999999 does not fit in 32 bits, so it
  // must be refused as too large and not wrap round into a port that looks usable.
  const Row rows[] = {{"x:", 0, 0},         {"1.2.3.4:0", 0, 0},         {"1.2.3.4:65536", 0, 0},
                      {"1.2.3.4:70a", 0, 0}, {"1.2.3.4:65535", 1, 1},     {"1.2.3.4", 0, 0},
                      {"", 0, 0},           {"example.com:7777", 1, 0},  {"1.2.3.256:7777", 1, 0},
                      {"1.2.3:7777", 1, 0}, {"01.2.3.4:99999999999", 0, 0}, {"[::1]:7777", 1, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(endpoint_has_usable_port(r.text), r.port) << r.text;
    EXPECT_EQ(server_endpoint_usable(r.text), r.server) << r.text;
  }
  EXPECT_EQ(endpoint_has_usable_port(nullptr), 0);
}

// ---- Endpoints of a launch ---------------------------------------------------------

std::string launch_json(const std::string& transport, const std::string& host_ep, const std::string& guest_ep,
                        const std::string& extra = "") {
  // The seats are fixed, with "h1" in seat 0 and "g1" in seat 1, so a test has to enter the room
  // under one of these ids to get a local seat. `extra` must start with a comma, as in snapshot().
  return R"({"op":"launch","lobby_id":"L1","transport":")" + transport + R"(","host_endpoint":")" + host_ep +
         R"(","guest_endpoint":")" + guest_ep + "\"" + extra +
         R"(,"player_count":2,"max_slots":2,"session_id":5,"host_spectates":false,"slots":[{"slot":0,"player_id":"h1","display_name":"H","ready":true},{"slot":1,"player_id":"g1","display_name":"G","ready":true}],"spectators":[]})";
}

TEST_F(RoomReaders, TheHostListensOnEveryInterfaceAtItsAskedPort) {
  struct Row {
    const char* asked;
    const char* bind;
  };
  // Only the address is widened; the port stays the one the player asked for. The second row keeps
  // 7777 although the launch names 7790 for the host. Text without a port, like "hostbind", is
  // passed through unchanged.
  const Row rows[] = {{"192.168.1.5:7790", "0.0.0.0:7790"}, {"0.0.0.0:7777", "0.0.0.0:7777"}, {"hostbind", "hostbind"}};
  for (const Row& r : rows) {
    enter_room("h1", true);
    snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "%s", r.asked);
    ASSERT_EQ(lobby_launch_ingest(launch_json("udp", "127.0.0.1:7790", "127.0.0.1:7778").c_str()), 0) << r.asked;
    EXPECT_STREQ(g_lc.join.local_bind, r.bind);
    EXPECT_STREQ(g_lc.join.peer_endpoint, "127.0.0.1:7778");
    EXPECT_EQ(g_lc.join.input_relay, 0);
    EXPECT_EQ(g_lc.launch_pending, 1);
    EXPECT_EQ(g_lc.join.session_id, 5);
  }
}

TEST_F(RoomReaders, AGuestAimsAtTheHostOrAtTheRelayTheEndpointsName) {
  // `bind` and `peer` are what the match will use, and `host_after` is the host endpoint left in
  // the join info. When input goes through the relay the bind becomes port 0, which lets the
  // system pick a free port; otherwise the guest keeps its own 7801.
  struct Row {
    const char* transport;
    const char* host_ep;
    const char* guest_ep;
    const char* extra;
    int result, input_relay;
    const char* bind;
    const char* peer;
    const char* host_after;
  };
  const Row rows[] = {
      {"udp", "127.0.0.1:7777", "127.0.0.1:7801", "", 0, 0, "0.0.0.0:7801", "127.0.0.1:7777", "127.0.0.1:7777"},
      // The same address for both sides is the server's UDP input relay.
      {"udp", "127.0.0.1:9000", "127.0.0.1:9000", "", 0, 1, "0.0.0.0:0", "127.0.0.1:9000", "127.0.0.1:9000"},
      // Plain ICE never goes through the relay.
      {"ice", "127.0.0.1:9000", "127.0.0.1:9000", "", 0, 0, "0.0.0.0:7801", "127.0.0.1:9000", "127.0.0.1:9000"},
      // A relay endpoint at port 0 replaces nothing.
      {"udp", "127.0.0.1:7777", "127.0.0.1:7801", R"(,"relay_endpoint":"127.0.0.1:0")", 0, 0, "0.0.0.0:7801",
       "127.0.0.1:7777", "127.0.0.1:7777"},
      {"udp", "127.0.0.1:7777", "127.0.0.1:7801", R"(,"relay_endpoint":"127.0.0.1:5000")", 0, 1, "0.0.0.0:0",
       "127.0.0.1:5000", "127.0.0.1:5000"},
      {"host", "127.0.0.1:7777", "127.0.0.1:7801", R"(,"relay_endpoint":"127.0.0.1:5000")", 0, 0, "0.0.0.0:7801",
       "127.0.0.1:5000", "127.0.0.1:5000"},
      // A name the server gave is no address this client aims at.
      {"udp", "relay.example:7777", "127.0.0.1:7801", R"(,"relay_endpoint":"elsewhere:5000")", -1, 0,
       "0.0.0.0:7801", "", "relay.example:7777"},
  };
  for (const Row& r : rows) {
    // Without this reset a row could pass on what the last one left: the relay flag, a pending
    // launch or the error text. It also drops the membership, so the room is entered again for
    // each row.
    vorn_lobby_disconnect();
    enter_room("g1", false);
    snprintf(g_lc.host_player_id, sizeof g_lc.host_player_id, "h1");
    snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "0.0.0.0:7801");
    const std::string text = launch_json(r.transport, r.host_ep, r.guest_ep, r.extra);
    EXPECT_EQ(lobby_launch_ingest(text.c_str()), r.result) << text;
    EXPECT_EQ(g_lc.join.input_relay, r.input_relay) << text;
    EXPECT_STREQ(g_lc.join.local_bind, r.bind) << text;
    EXPECT_STREQ(g_lc.join.peer_endpoint, r.peer) << text;
    EXPECT_STREQ(g_lc.join.host_endpoint, r.host_after) << text;
    EXPECT_STREQ(g_lc.join.last_error, r.result ? "missing_endpoints" : "") << text;
    EXPECT_EQ(g_lc.launch_pending, r.result == 0 ? 1 : 0);
    // Holds for the failing row too: the seats are taken from the launch even when no endpoint can
    // be used.
    EXPECT_EQ(g_lc.join.local_slot, 1) << "the member rows name the local seat";
  }
}

// ---- Room state -----------------------------------------------------------------------

TEST_F(RoomReaders, LatencyOfEachSeat) {
  enter_room("g1", false);
  lobby_snapshot_ingest(snapshot("joined", {{0, "h1", "H"}, {1, "g1", "G"}, {2, "g2", "G2"}}, {{65, "s1", "S"}}).c_str(),
                        kLobbySnapshotJoined);
  ASSERT_EQ(g_lc.member_count, 4);
  g_lc.latency[0] = 7;   // never shown: this guest's own index holds its round trip to the host
  g_lc.latency[1] = 40;
  g_lc.latency[2] = 55;
  // Index 9 belongs to spectator seat 65. Asking for seat 9 must therefore give -1 and not this
  // 12, because a seat number is not used as an index as it stands.
  g_lc.latency[9] = 12;
  EXPECT_EQ(vorn_lobby_member_latency_ms(1), -1) << "the own seat";
  EXPECT_EQ(vorn_lobby_member_latency_ms(9), -1) << "seat 9 has no index with base 64";
  EXPECT_EQ(vorn_lobby_member_latency_ms(-1), -1);
  EXPECT_EQ(vorn_lobby_member_latency_ms(0), 40) << "the host's seat shows the guest's own round trip";
  EXPECT_EQ(vorn_lobby_member_latency_ms(2), 55);
  EXPECT_EQ(vorn_lobby_member_latency_ms(65), 12);
  // With a measured path to the host the checker's value wins.
  g_host_ice = vorn_host_ice_create();
  ASSERT_NE(g_host_ice, nullptr);
  // Stands in for an agent: the lookup needs a pointer that is not null, and here it is the
  // address of a local integer. The entry is wiped further down, before TearDown destroys the
  // checker, so that this address is never handled as an agent.
  int token = 0;
  VornHostIcePeer& p = g_host_ice->peers[0];
  p.used = 1;
  p.slot = 0;
  p.agent = reinterpret_cast<VornIceAgent*>(&token);
  p.rtt_ms = 21;
  EXPECT_EQ(vorn_lobby_member_latency_ms(0), 21);
  p.rtt_ms = -1;
  EXPECT_EQ(vorn_lobby_member_latency_ms(0), 40) << "not measured yet";
  memset(&p, 0, sizeof p);  // the agent is no real one
  // A guest without a seat has nothing to show in the host's seat.
  snprintf(g_lc.player_id, sizeof g_lc.player_id, "nobody");
  EXPECT_EQ(vorn_lobby_member_latency_ms(0), -1);
}

TEST_F(RoomReaders, SnapshotsFillTheRoomWithTheDefaultsOfEachMessage) {
  enter_room("h1", true);
  snprintf(g_lc.display_name, sizeof g_lc.display_name, "Hostname");
  snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "0.0.0.0:7790");
  snprintf(g_lc.join.last_error, sizeof g_lc.join.last_error, "old");
  // The message has no seats, counts or session, so each value below is a default. The host's own
  // row is made from its local id and display name, and it starts out not ready.
  lobby_snapshot_ingest(R"({"op":"created","lobby_id":"L1","slots":[]})", kLobbySnapshotCreated);
  EXPECT_EQ(g_lc.member_count, 1) << "the host alone";
  EXPECT_STREQ(g_lc.members[0].player_id, "h1");
  EXPECT_STREQ(g_lc.members[0].display_name, "Hostname");
  EXPECT_EQ(g_lc.members[0].ready, 0);
  EXPECT_STREQ(g_lc.host_player_id, "h1");
  EXPECT_EQ(g_lc.join.player_count, 1);
  EXPECT_EQ(g_lc.join.max_slots, 2);
  EXPECT_EQ(g_lc.join.session_id, 1);
  EXPECT_STREQ(g_lc.join.last_error, "");
  EXPECT_STREQ(g_lc.join.local_bind, "0.0.0.0:7790");
  // A room of one player is never all ready, whatever the server says.
  lobby_snapshot_ingest(snapshot("lobby_update", {{0, "h1", "H", true}}, {}, R"(,"all_ready":true)").c_str(),
                        kLobbySnapshotUpdate);
  // The flag is stored just as the server sent it. The check for more than one player sits in
  // vorn_lobby_all_ready(), so code that reads the field directly skips that check.
  EXPECT_EQ(g_lc.all_ready, 1);
  EXPECT_EQ(vorn_lobby_all_ready(), 0);
  lobby_snapshot_ingest(snapshot("lobby_update", {{0, "h1", "H", true}, {1, "g1", "G", true}}, {},
                                 R"(,"all_ready":true)").c_str(),
                        kLobbySnapshotUpdate);
  EXPECT_EQ(vorn_lobby_all_ready(), 1);
  EXPECT_EQ(g_lc.join.session_id, 3);
  // An update without counts keeps them; without host_endpoint it empties it.
  lobby_snapshot_ingest(R"({"op":"lobby_update","slots":[]})", kLobbySnapshotUpdate);
  EXPECT_EQ(g_lc.join.player_count, 2);
  EXPECT_STREQ(g_lc.join.host_endpoint, "");
  // Joining as a guest.
  vorn_lobby_disconnect();
  enter_room("g1", false);
  // No seats and no counts are given. A guest then takes seat 1 in a room of two, where "created"
  // assumed a single player.
  lobby_snapshot_ingest(R"({"op":"joined","lobby_id":"L1"})", kLobbySnapshotJoined);
  EXPECT_EQ(g_lc.join.local_slot, 1);
  EXPECT_EQ(g_lc.join.player_count, 2);
}

}  // namespace

// ---- Against the test server -------------------------------------------------------

namespace {

// A request is checked from two sides here: by its return value and by the text the server
// received. server_saw() takes a number of messages, while sent() takes an index from zero, so the
// third "set_ready" is sent("set_ready", 2).
class RoomRequests : public LobbyServerTest {
 protected:
  void SetUp() override {
    LobbyServerTest::SetUp();
    // The offer supplier and the launch block both shape the readiness the client announces on its
    // own once it is in a room. They are set back before connecting, so that an earlier test
    // cannot change that first announcement.
    vorn_lobby_set_mod_offer_supplier(nullptr, nullptr);
    g_launch_blocked = 0;
    vorn_lobby_set_disc_fp("a03890a27c89e28f1a57e1d39065e8830d2221a6764f5f7da8e356c0632c0b7e");
    ASSERT_TRUE(connect_ready(server_->url()));
  }
  void TearDown() override {
    vorn_lobby_set_mod_offer_supplier(nullptr, nullptr);
    vorn_lobby_set_launch_blocked(0);
    LobbyServerTest::TearDown();
  }
  // Creates a room on the server and waits until the client is in it and the
  // server showed its own announcement of readiness: then the server is quiet
  // until the test asks something.
  static void create_room() {
    ASSERT_EQ(vorn_lobby_create("Room", "Vantaris", "dev", "", "0.0.0.0:7790", nullptr, 4), 0);
    ASSERT_TRUE(pump_until([] { return vorn_lobby_in_lobby() && g_lc.local_ready; }));
    ASSERT_EQ(g_lc.member_count, 1);
  }
  // Adds crafted guests to the room the server made.
  static void add_guests(const std::vector<Seat>& guests, const std::vector<Seat>& watchers = {}) {
    // The host always holds seat 0, so guests start at seat 1. Each call is a whole new picture:
    // the members of the call before, watchers included, are gone unless they are listed again.
    std::vector<Seat> all = {{0, me(), "Host", true}};
    all.insert(all.end(), guests.begin(), guests.end());
    std::string text = snapshot("lobby_update", all, watchers, R"(,"all_ready":false)");
    const std::string host = "\"host_player_id\":\"h1\"";
    // The server gave this client an id of its own, not "h1", so the host id is swapped for it.
    // The search text must stay spelled exactly as snapshot() writes it.
    text.replace(text.find(host), host.size(), "\"host_player_id\":\"" + me() + "\"");
    // The picture goes only into the client. The server does not know these guests, and a room
    // picture of its own would replace them, which is why create_room() first waits for it to go
    // quiet.
    lobby_snapshot_ingest(text.c_str(), kLobbySnapshotUpdate);
  }
};

TEST_F(RoomRequests, SeatsSwapsCapsAndTheDesyncReport) {
  EXPECT_EQ(vorn_lobby_seat_move_self(1), -1) << "not in a room";
  create_room();
  EXPECT_EQ(vorn_lobby_seat_move_self(12), -1);
  EXPECT_EQ(vorn_lobby_seat_move_self(66), 0);
  ASSERT_TRUE(server_saw("seat_move"));
  // The first "seat_move" the server got is the one to seat 66, so the refused moves, to seat 1
  // outside a room and to seat 12, never left the client.
  EXPECT_EQ(sent("seat_move"), R"({"op":"seat_move","to_slot":66})");
  EXPECT_EQ(vorn_lobby_seat_swap_request(2), 0);
  EXPECT_EQ(vorn_lobby_seat_swap_outgoing(), 1);
  EXPECT_EQ(vorn_lobby_seat_swap_request(3), -1) << "one request waits for its answer";
  vorn_lobby_seat_swap_clear();
  EXPECT_EQ(vorn_lobby_seat_swap_outgoing(), 1) << "a waiting request keeps its state";
  for (int answer : {2, -1}) {
    // The outgoing state is 1 while a request waits, and 2 or -1 once it is answered. Setting it
    // by hand spares a second client. With the request for seat 2, the two passes bring the
    // server's count to three.
    g_lc.swap_outgoing = answer;  // what "seat_swap_result" leaves
    EXPECT_EQ(vorn_lobby_seat_swap_request(3), 0) << "no clear needed after an answer";
  }
  ASSERT_TRUE(server_saw("seat_swap_request", 3));
  // An incoming request is dropped by its answer, sent or not.
  EXPECT_EQ(vorn_lobby_seat_swap_respond(1), -1) << "nothing asked";
  // The request is written into the state by hand. The quote in the asker's id must come out
  // escaped in the answer, and the six-byte buffer must cut the name to "Asker" with its
  // terminator.
  g_lc.swap_incoming = 1;
  g_lc.swap_asker_seat = 2;
  snprintf(g_lc.swap_asker_id, sizeof g_lc.swap_asker_id, "p\"2");
  snprintf(g_lc.swap_asker_name, sizeof g_lc.swap_asker_name, "Asker with a long name");
  char name[6];
  int seat = -9;
  EXPECT_EQ(vorn_lobby_seat_swap_incoming(name, sizeof name, &seat), 1);
  EXPECT_STREQ(name, "Asker");
  EXPECT_EQ(seat, 2);
  EXPECT_EQ(vorn_lobby_seat_swap_respond(1), 0);
  EXPECT_EQ(vorn_lobby_seat_swap_incoming(nullptr, 0, nullptr), 0);
  ASSERT_TRUE(server_saw("seat_swap_answer"));
  EXPECT_EQ(sent("seat_swap_answer"), R"({"op":"seat_swap_answer","accept":true,"asker_player_id":"p\"2"})");

  VornMatchCaps caps;
  memset(&caps, 0, sizeof caps);
  EXPECT_EQ(vorn_lobby_set_match_caps(&caps), -1) << "invalid caps";
  caps.valid = 1;
  caps.input_delay = 4;
  caps.rollback = 1;
  EXPECT_EQ(vorn_lobby_set_match_caps(&caps), 0);
  EXPECT_EQ(vorn_lobby_match_caps()->input_delay, 4);
  ASSERT_TRUE(server_saw("set_match_caps"));

  // In order: tick, partition, own hash, the peer's hash, host flag, exempt mods. The hashes go
  // out as eight lower-case hex digits filled with zeros, so 0xABCD becomes "0000abcd".
  VornDesyncReport r = {1234, "ppu", 0xABCDu, 0x12345678u, 1, "kesh.flash;kesh.hud"};
  EXPECT_EQ(vorn_lobby_report_desync(nullptr), -1);
  EXPECT_EQ(vorn_lobby_report_desync(&r), 0);
  // Both strings may be null. The report is still sent, with "?" in place of the partition.
  r.partition = nullptr;
  r.mod_exempt = nullptr;
  r.is_host = 0;
  EXPECT_EQ(vorn_lobby_report_desync(&r), 0);
  ASSERT_TRUE(server_saw("desync_report", 2));
  const std::string first = sent("desync_report"), second = sent("desync_report", 1);
  for (const char* part : {"\"tick\":1234", "\"partition\":\"ppu\"", "\"mine\":\"0000abcd\"",
                           "\"theirs\":\"12345678\"", "\"role\":\"host\"", "\"mod_exempt\":\"kesh.flash;kesh.hud\""})
    EXPECT_NE(first.find(part), std::string::npos) << part << " in " << first;
  EXPECT_NE(second.find("\"partition\":\"?\""), std::string::npos) << second;
  EXPECT_NE(second.find("\"role\":\"guest\""), std::string::npos) << second;

  const int leaves = count_op("leave");
  // A value in the table shows that leaving clears it to -1, so latencies from this room cannot
  // appear in the next one.
  g_lc.latency[3] = 50;
  vorn_lobby_leave();
  ASSERT_TRUE(server_saw("leave", leaves + 1));
  EXPECT_EQ(g_lc.latency[3], -1);
  EXPECT_EQ(g_lc.join.valid, 0);
  EXPECT_EQ(vorn_lobby_seat_swap_outgoing(), 0);
  EXPECT_EQ(vorn_lobby_member_count(), 0);
}

TEST_F(RoomRequests, WhoBlocksAStartByModsFilesAndReadiness) {
  create_room();
  // The plan asks for kesh.a 1.1 and kesh.b 2.0, and for the files "A" and "Bee" from each of
  // them.
  set_plan({{"kesh.a", "1.1"}, {"kesh.b", "2.0"}}, "A,Bee");
  add_guests({{1, "g1", "Guest one", true, pkg("kesh.a", "1.0", "", "Bee") + "," + pkg("kesh.b", "2.0", "", "Be")}},
             {{64, "s1", "Watcher", false}});
  ASSERT_EQ(g_lc.members[2].spectator, 1);
  char name[64], what[290];
  // The guest's other version of kesh.a does not lack it; the spectator lacks both.
  EXPECT_EQ(vorn_lobby_match_blocked_by_mods(name, sizeof name, what, sizeof what), 2);
  EXPECT_STREQ(name, "Watcher");
  EXPECT_STREQ(what, "kesh.a@1.1");
  // kesh.a's "Bee" is unselected; kesh.b's "Be" is only a prefix of the plan's file.
  EXPECT_EQ(vorn_lobby_match_blocked_by_files(name, sizeof name, what, sizeof what), 1);
  EXPECT_STREQ(name, "Guest one");
  EXPECT_STREQ(what, "kesh.a/Bee");
  EXPECT_EQ(member_files_missing_count(1, what, sizeof what), 1);
  EXPECT_STREQ(what, "kesh.a/Bee");
  EXPECT_EQ(vorn_lobby_match_blocked_by_unready(name, sizeof name), 0) << "a spectator never blocks by readiness";
  int mods = -1, files = -1;
  // Member 2 is the watcher and member 3 does not exist, hence the return of 0 below. Files of a
  // mod that is missing altogether are not counted again, so the watcher has two mods missing and
  // no files.
  EXPECT_EQ(vorn_lobby_member_mod_readiness(2, &mods, &files, what, sizeof what), 1);
  EXPECT_EQ(mods, 2);
  EXPECT_EQ(files, 0);
  EXPECT_EQ(vorn_lobby_member_mod_readiness(3, &mods, &files, what, sizeof what), 0);
  EXPECT_EQ(vorn_lobby_local_missing_mods(), 2) << "the host offered nothing here";

  // Two members lacking mods: the first is named, and more are hinted at.
  add_guests({{1, "g1", "Guest one", true}, {2, "g2", "Guest two", true}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(vorn_lobby_request_start(nullptr), -1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "vorn_lobby: not starting -- Guest one does not have kesh.a@1.1 (and possibly more). They can download it "
            "from you in the lobby.\n");
  EXPECT_STREQ(vorn_lobby_join_info()->last_error, "peer_needs_mods");

  struct Row {
    std::vector<Seat> guests;
    int blocked;
    const char* code;
    const char* line;
  };
  const std::string both = pkg("kesh.a", "1.1") + "," + pkg("kesh.b", "2.0");
  // Each row breaks one condition and meets the others, so its error code can come from only one
  // check. In the first, G1 has both mods and is ready but left out "A" of kesh.a; that file is
  // named, and those of kesh.b are covered by "possibly more".
  const Row rows[] = {
      {{{1, "g1", "G1", true, pkg("kesh.a", "1.1", "", "A") + "," + pkg("kesh.b", "2.0", "", "A,Bee")}},
       0,
       "peer_needs_files",
       "vorn_lobby: not starting -- G1 has not selected the files kesh.a/A needs (and possibly more).\n"},
      {{{1, "g1", "G1", true, both}}, 1, "local_not_ready", "vorn_lobby: not starting -- this peer has no bootable game image.\n"},
      {{{1, "g1", "G1", false, both}},
       0,
       "peer_not_ready",
       "vorn_lobby: not starting -- G1 is not ready (no game image selected, or still settling).\n"},
  };
  for (const Row& r : rows) {
    add_guests(r.guests);
    // Set directly, because vorn_lobby_set_launch_blocked() would also announce "not ready" to the
    // server and change the room under the test.
    g_launch_blocked = r.blocked;
    testing::internal::CaptureStderr();
    EXPECT_EQ(vorn_lobby_request_start(nullptr), -1) << r.code;
    log = testing::internal::GetCapturedStderr();
    g_launch_blocked = 0;
    EXPECT_EQ(log, r.line);
    EXPECT_STREQ(vorn_lobby_join_info()->last_error, r.code);
  }
  EXPECT_EQ(count_op("start"), 0) << "no refused start went out";

  // Null caps keep the room's plan; given caps replace it.
  add_guests({{1, "g1", "G1", true, both}});
  EXPECT_EQ(vorn_lobby_request_start(nullptr), 0);
  EXPECT_EQ(vorn_lobby_match_caps()->mod_count, 2);
  ASSERT_TRUE(server_saw("start"));
  EXPECT_EQ(sent("start"), R"({"op":"start"})");
  // A copy, so that the delay of 3 reaches the room's caps only through the start request. The
  // plan travels along in the copy and is not lost when the caps are replaced.
  VornMatchCaps caps = *vorn_lobby_match_caps();
  caps.input_delay = 3;
  EXPECT_EQ(vorn_lobby_request_start(&caps), 0);
  EXPECT_EQ(vorn_lobby_match_caps()->input_delay, 3);
  ASSERT_TRUE(server_saw("start", 2));
  EXPECT_NE(sent("start", 1).find(R"("match_caps":{"v":1,"input_delay":3)"), std::string::npos) << sent("start", 1);
  g_lc.is_host = 0;
  EXPECT_EQ(vorn_lobby_request_start(nullptr), -1) << "guests do not start";
}

TEST_F(RoomRequests, ReadinessFollowsTheLaunchBlockAndIsNotRepeated) {
  auto offer = [](VornModRow* rows, int, void*) {
    snprintf(rows[0].id, sizeof rows[0].id, "kesh.a");
    snprintf(rows[0].ver, sizeof rows[0].ver, "1.0");
    return 1;
  };
  // Has to be set before the room is created, since the announcement that "created" sets off
  // already carries the offer.
  vorn_lobby_set_mod_offer_supplier(offer, nullptr);
  EXPECT_EQ(vorn_lobby_set_ready(1), -1) << "not in a room";
  create_room();  // "created" announces readiness by itself
  ASSERT_TRUE(server_saw("set_ready"));
  EXPECT_EQ(sent("set_ready"), R"({"op":"set_ready","ready":true,"mod_offer":{"pkgs":[{"id":"kesh.a","ver":"1.0","n":"","f":""}]}})");
  // Updates that still show this player unready do not repeat the same announcement.
  ASSERT_TRUE(answered("lobby_update"));
  // Each pass puts the client back in the state an old picture would leave, unready although it
  // has announced ready. A repeat would raise the "set_ready" count, which must come to exactly
  // three by the end of the test.
  for (int i = 0; i < 3; i++) {
    g_lc.local_ready = 0;
    lobby_auto_ready(0);
  }
  testing::internal::CaptureStderr();
  vorn_lobby_set_launch_blocked(1);
  // Any value other than 0 means blocked, so going from 1 to 5 changes nothing. The exact
  // comparison of the log below allows one line for both calls.
  vorn_lobby_set_launch_blocked(5);  // no change: nothing logged or sent
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "vorn_lobby: no bootable game image; announcing not ready\n");
  EXPECT_EQ(vorn_lobby_set_ready(1), 0) << "asks for ready, announces not ready";
  lobby_auto_ready(0);  // blocked: nothing
  // The three are the announcement on creation, the one from the block and the one from
  // set_ready(1). The last two both say false, as the block overrules what the caller asked for.
  ASSERT_TRUE(server_saw("set_ready", 3));
  EXPECT_NE(sent("set_ready", 1).find(R"("ready":false)"), std::string::npos);
  EXPECT_NE(sent("set_ready", 2).find(R"("ready":false)"), std::string::npos);
  // A spectator unblocking announces nothing. The client is not pumped after
  // it: the server's next room picture would say who spectates.
  g_lc.join.local_spectator = 1;
  testing::internal::CaptureStderr();
  vorn_lobby_set_launch_blocked(0);
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "vorn_lobby: game image ready; announcing ready\n");
  // A message that must not come cannot be waited for, so the count is watched for a while. A
  // fourth announcement that arrives late would still be caught.
  EXPECT_TRUE(vtest::never_within([] { return count_op("set_ready") != 3; }, 300, 20)) << count_op("set_ready");
}

}  // namespace
