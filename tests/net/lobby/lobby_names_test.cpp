// Names a player or a room can be given, against every server message that
// carries one: each listed name, as a member's display name and as a room's
// name, is written into the messages in the test server's key order and in
// the reversed order, and the client must read exactly what the message says.
// The expected values come from the table that built the message, never from
// the client. A second suite sends the names through the test server itself.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "net/lobby/lobby_internal.h"
#include "tests/net/lobby/support/lobby_client_fixture.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace {

// Key names of the lobby's messages, texts that look like JSON structure, and
// the names that were seen to change what another client read.
const char* const kNames[] = {
    "accept_secs", "est_rtt_ms", "label", "has_password", "player_count", "max_slots", "game_version",
    "mod_offer", "seat", "slot", "host", "id", "player_id", "display_name", "text", "from", "lobbies",
    "spectators", "members", "host_id", "session", "endpoint", "[]", "{", "}", "host_player_id", "slots",
    "players", "name", "op", "ready", "local_slot", "mid", "f", "n", "ver", "lobby_id", "session_id",
    "spectator_slot_base", "\"slot\":9,", "}],\"slots\":[{", "a\\b\"c", ":", ",", "true", "0",
};

// ---- A JSON value the test writes in either key order ----------------------------

struct J {
  // The default is kObj, so obj() never sets a kind, while the other builders must name theirs.
  enum Kind { kStr, kNum, kBool, kObj, kArr } kind = kObj;
  std::string s;
  // Holds the value of kNum and also of kBool, where 0 is false and anything else is written as
  // true.
  long long n = 0;
  // A vector of pairs and not a map: the insertion order is the server's key order, which write()
  // keeps or turns round. A sorted map would lose that order, and both variants of a message would
  // no longer test what they claim.
  std::vector<std::pair<std::string, J>> members;
  std::vector<J> items;
};

J str(const std::string& v) {
  J j;
  j.kind = J::kStr;
  j.s = v;
  return j;
}
J num(long long v) {
  J j;
  j.kind = J::kNum;
  j.n = v;
  return j;
}
J boolean(bool v) {
  J j;
  j.kind = J::kBool;
  j.n = v;
  return j;
}
J obj(std::vector<std::pair<std::string, J>> members) {
  J j;
  j.members = std::move(members);
  return j;
}
J arr(std::vector<J> items) {
  J j;
  j.kind = J::kArr;
  j.items = std::move(items);
  return j;
}

// Writes a text as a JSON string, for keys as well as values. The name a\b"c leaves here as
// "a\\b\"c", and }],"slots":[{ becomes "}],\"slots\":[{", so a name that looks like structure
// stays inside its quotes. A client that finds structure in it has misread the escapes.
std::string quote(const std::string& v) {
  std::string out = "\"";
  // Unsigned, because a plain char may be signed: bytes of 0x80 and up would then be negative,
  // pass the test below 0x20 and be escaped instead of copied as they are.
  for (unsigned char c : v) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 0x20) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

// The text without spaces; reversed, every object lists its keys last first.
std::string write(const J& j, bool reversed) {
  switch (j.kind) {
    case J::kStr:
      return quote(j.s);
    case J::kNum:
      return std::to_string(j.n);
    case J::kBool:
      return j.n ? "true" : "false";
    case J::kArr: {
      std::string out = "[";
      // Items keep their order even when reversed is set, since the expected seats and list rows
      // are compared by index. The flag is still passed down, so the objects inside an array are
      // reversed too.
      for (size_t i = 0; i < j.items.size(); i++) out += (i ? "," : "") + write(j.items[i], reversed);
      return out + "]";
    }
    case J::kObj: {
      // A copy, because j is const and the caller's message must keep its order. The reversal
      // applies to this object's own keys; nested ones follow through the recursive call.
      std::vector<std::pair<std::string, J>> m = j.members;
      if (reversed) std::reverse(m.begin(), m.end());
      std::string out = "{";
      for (size_t i = 0; i < m.size(); i++) out += (i ? "," : "") + quote(m[i].first) + ":" + write(m[i].second, reversed);
      return out + "}";
    }
  }
  // Each kind returns inside the switch; this line just gives the function a value at its end.
  return "";
}

// ---- The messages, in the test server's key order ---------------------------------

J seat(int slot, const std::string& id, const std::string& name, bool ready) {
  // In server order the name follows the player_id; reversed, it comes before both the player_id
  // and the slot. A reader that searches onward from a key therefore meets the name on either side
  // of what it looks for.
  return obj({{"slot", num(slot)}, {"player_id", str(id)}, {"display_name", str(name)}, {"ready", boolean(ready)}});
}

// A room picture of each kind: the host h1 in seat 0, this client "me" in
// seat 1, g2 in seat 2 and a spectator s1 in seat 64; h1, g2 and s1 carry the
// name.
J snapshot(const char* op, const std::string& name) {
  // The keys are appended in sending order, with the variable ones pushed between two fixed
  // blocks. Moving a push changes the order under test.
  std::vector<std::pair<std::string, J>> m = {{"op", str(op)}, {"lobby_id", str("L1")}};
  // A launch names no host: the room's snapshots did.
  if (strcmp(op, "launch") == 0) m.push_back({"transport", str("udp")});
  else m.push_back({"host_player_id", str("h1")});
  m.insert(m.end(), {{"host_endpoint", str("127.0.0.1:7777")},
                     {"guest_endpoint", str("127.0.0.1:7778")},
                     {"player_count", num(3)},
                     {"max_slots", num(4)},
                     {"session_id", num(77)}});
  // Of these three branches, the last alone carries local_slot. For lobby_update and launch the
  // client has to find its seat from the slots entry whose player_id is "me", and expect_room()
  // still wants seat 1.
  if (strcmp(op, "lobby_update") == 0) m.push_back({"all_ready", boolean(false)});
  else if (strcmp(op, "launch") == 0) m.push_back({"host_spectates", boolean(false)});
  else m.push_back({"local_slot", num(1)});
  m.insert(m.end(), {{"allow_spectators", boolean(true)},
                     {"max_spectators", num(4)},
                     {"spectator_count", num(1)},
                     {"spectator_slot_base", num(64)},
                     {"spectator_relay_base", num(4)},
                     {"slots", arr({seat(0, "h1", name, true), seat(1, "me", "Me", false), seat(2, "g2", name, true)})},
                     {"spectators", arr({seat(64, "s1", name, false)})}});
  return obj(m);
}

J room_list(const std::string& name) {
  // The first room leaves out has_password and host_rtt_ms, and the second has both. With the name
  // "has_password" on the first room, a reader that takes a value for a key would report a
  // password there. The second player likewise has no lobby and no hosting key, so it must come
  // out as not hosting.
  return obj({{"op", str("lobby_list")},
              {"lobbies", arr({obj({{"lobby_id", str("L1")},
                                    {"name", str(name)},
                                    {"game_name", str("Vantaris")},
                                    {"game_version", str("dev")},
                                    {"player_count", num(1)},
                                    {"max_slots", num(4)}}),
                               obj({{"lobby_id", str("L2")},
                                    {"name", str("Plain")},
                                    {"game_name", str("Vantaris")},
                                    {"game_version", str("dev")},
                                    {"player_count", num(2)},
                                    {"max_slots", num(3)},
                                    {"has_password", boolean(true)},
                                    {"host_rtt_ms", num(12)}})})},
              {"players", arr({obj({{"display_name", str(name)},
                                    {"game_name", str("Vantaris")},
                                    {"lobby_id", str("L1")},
                                    {"lobby_name", str(name)},
                                    {"hosting", boolean(true)}}),
                               obj({{"display_name", str("Other")}, {"game_name", str("Vantaris")}})})}});
}

// The mid is fixed, so the two lines the test sends for one op share m000007. The test expects
// both to be kept.
J chat_line(const char* op, const std::string& name, const std::string& text) {
  return obj({{"op", str(op)},
              {"from_player_id", str("h1")},
              {"from_account", str("")},
              {"from", str(name)},
              {"mid", str("m000007")},
              {"text", str(text)}});
}

// Drives the client without a server by setting its globals g_lc and g_am directly and handing it
// message texts. Those globals outlive a test, so fresh() runs before each test and again before
// each message, and TearDown() clears up after the last one.
class Names : public testing::Test {
 protected:
  void SetUp() override { fresh(); }
  void TearDown() override {
    vorn_os_test_clock_release();
    // Zero is not a neutral value for all of these fields: a socket of 0 can be a real descriptor
    // on POSIX. The invalid socket and the -1 are put back before the disconnect runs.
    memset(&g_am, 0, sizeof g_am);
    g_am.probe_rtt_ms = -1;
    g_am.probe_socket = VORN_INVALID_SOCKET;
    vorn_lobby_disconnect();
  }
  // A connected client that never finished the upgrade: what it answers
  // waits in its queue, and nothing leaves the process.
  static void fresh() {
    // Comes first so that what an earlier message left behind cannot satisfy the checks for the
    // next one. The fields below are set after it for the same reason.
    vorn_lobby_disconnect();
    g_lc.socket = vorn_os_socket_create_dgram();
    // A failed assertion here returns from fresh() alone, not from the test that called it.
    ASSERT_TRUE(vorn_os_socket_valid(g_lc.socket));
    g_lc.connected = 1;
    snprintf(g_lc.display_name, sizeof g_lc.display_name, "Me");
    snprintf(g_lc.game_name, sizeof g_lc.game_name, "Vantaris");
    // Must match the player_id of seat 1 in snapshot(); it is how the client knows which seat is
    // its own.
    snprintf(g_lc.player_id, sizeof g_lc.player_id, "me");
    snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "0.0.0.0:7778");
    g_am.probe_rtt_ms = 25;  // no latency probe toward anything
  }
  // Call it after fresh(), which would undo it. It stands for an earlier snapshot of the room: a
  // launch names no host, so the "h1" that expect_room() checks after a launch comes from here.
  static void in_room() {
    g_lc.in_room = 1;
    snprintf(g_lc.host_player_id, sizeof g_lc.host_player_id, "h1");
    g_lc.is_host = 0;
    g_lc.join.valid = 1;
  }
};

// The room as every snapshot above describes it, read by the guest "me".
void expect_room(const std::string& name, bool launch) {
  EXPECT_STREQ(g_lc.host_player_id, "h1");
  const VornLobbyJoinInfo& j = g_lc.join;
  EXPECT_EQ(j.player_count, 3);
  EXPECT_EQ(j.max_slots, 4);
  EXPECT_EQ(j.session_id, 77);
  EXPECT_EQ(j.local_slot, 1);
  // Seat 1 lies below the spectator base of 64, so this client plays.
  EXPECT_EQ(j.local_spectator, 0);
  EXPECT_EQ(j.spectator_slot_base, 64);
  EXPECT_EQ(j.spectator_relay_base, 4);
  EXPECT_EQ(j.max_spectators, 4);
  EXPECT_EQ(j.spectator_count, 1);
  EXPECT_EQ(g_lc.local_ready, 0);
  struct Row {
    int slot;
    const char* id;
    std::string name;
    // The seats come first and the spectators after them, in message order. The spectator flag is
    // in no message: s1 gets it from being listed under spectators.
    int ready, spectator;
  } const rows[] = {{0, "h1", name, 1, 0}, {1, "me", "Me", 0, 0}, {2, "g2", name, 1, 0}, {64, "s1", name, 0, 1}};
  // Stops here on a wrong count, so the loop does not compare rows that the message never filled.
  ASSERT_EQ(g_lc.member_count, 4);
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    const VornLobbyMember& m = g_lc.members[i];
    EXPECT_EQ(m.slot, rows[i].slot);
    EXPECT_STREQ(m.player_id, rows[i].id);
    // Compared whole, so a shortened name or one with its escapes left in fails as well.
    EXPECT_EQ(std::string(m.display_name), rows[i].name);
    EXPECT_EQ(m.ready, rows[i].ready);
    EXPECT_EQ(m.spectator, rows[i].spectator);
    // No seat in these messages lists mods, so a count above 0 would have to come from a name such
    // as "mod_offer".
    EXPECT_EQ(g_lc.member_mod_count[i], 0);
  }
  EXPECT_EQ(vorn_lobby_local_is_spectator(), 0);
  if (launch) {
    EXPECT_EQ(vorn_lobby_launch_pending(), 1) << j.last_error;
    EXPECT_STREQ(j.host_endpoint, "127.0.0.1:7777");
    // For a guest the peer is the host: port 7777, and not the 7778 that the message gives as
    // guest_endpoint.
    EXPECT_STREQ(j.peer_endpoint, "127.0.0.1:7777");
  }
}

TEST_F(Names, EveryNameIsReadAsTheNameInEveryMessageThatCarriesOne) {
  for (const char* name : kNames) {
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(testing::Message() << "name " << name << (reversed ? ", keys reversed" : ", server order"));

      fresh();
      handle_server_json(write(room_list(name), reversed).c_str());
      ASSERT_EQ(vorn_lobby_list_count(), 2);
      VornLobbyRoom r;
      ASSERT_EQ(vorn_lobby_list_get(0, &r), 1);
      EXPECT_STREQ(r.lobby_id, "L1");
      // Made a std::string so that the contents are compared; two plain char pointers would be
      // compared by address.
      EXPECT_EQ(std::string(r.name), name);
      EXPECT_STREQ(r.game_version, "dev");
      EXPECT_EQ(r.player_count, 1);
      EXPECT_EQ(r.max_slots, 4);
      // The message has none of the keys behind this check and the next three, so they must read
      // as 0 whatever the room is called.
      EXPECT_EQ(r.has_password, 0);
      EXPECT_EQ(r.allow_spectators, 0);
      EXPECT_EQ(r.max_spectators, 0);
      EXPECT_EQ(r.spectator_count, 0);
      // A missing round trip reads as -1, which keeps it apart from a measured 0.
      EXPECT_EQ(g_list_host_rtt[0], -1);
      ASSERT_EQ(vorn_lobby_list_get(1, &r), 1);
      EXPECT_STREQ(r.name, "Plain");
      EXPECT_EQ(r.has_password, 1);
      EXPECT_EQ(g_list_host_rtt[1], 12);
      ASSERT_EQ(vorn_lobby_online_count(), 2);
      VornLobbyOnlinePlayer p;
      ASSERT_EQ(vorn_lobby_online_get(0, &p), 1);
      EXPECT_EQ(std::string(p.display_name), name);
      EXPECT_EQ(std::string(p.lobby_name), name);
      EXPECT_STREQ(p.lobby_id, "L1");
      EXPECT_EQ(p.hosting, 1);
      ASSERT_EQ(vorn_lobby_online_get(1, &p), 1);
      EXPECT_STREQ(p.display_name, "Other");
      EXPECT_EQ(p.hosting, 0);

      for (const char* op : {"joined", "lobby_update", "launch"}) {
        SCOPED_TRACE(op);
        fresh();
        // A "joined" has to bring the client into the room by itself; the other two arrive when it
        // is already a member.
        if (strcmp(op, "joined") != 0) in_room();
        handle_server_json(write(snapshot(op, name), reversed).c_str());
        EXPECT_EQ(vorn_lobby_in_lobby(), 1);
        expect_room(name, strcmp(op, "launch") == 0);
      }

      // "created": this client is the host in seat 0, the named guest in seat 1.
      fresh();
      // Reuses the snapshot and replaces values by key, which leaves the key order alone. Its
      // player_count stays 3 and is not checked here; the two members expected below come from the
      // slots.
      J created = snapshot("created", name);
      for (auto& kv : created.members) {
        if (kv.first == "host_player_id") kv.second = str("me");
        if (kv.first == "local_slot") kv.second = num(0);
        if (kv.first == "slots") kv.second = arr({seat(0, "me", "Me", false), seat(1, "g1", name, true)});
        // Without this the spectator s1 would remain and make a third member.
        if (kv.first == "spectators") kv.second = arr({});
      }
      handle_server_json(write(created, reversed).c_str());
      EXPECT_EQ(vorn_lobby_is_host(), 1);
      EXPECT_STREQ(vorn_lobby_host_player_id(), "me");
      ASSERT_EQ(vorn_lobby_member_count(), 2);
      EXPECT_EQ(std::string(g_lc.members[1].display_name), name);
      EXPECT_EQ(g_lc.members[1].slot, 1);
      EXPECT_EQ(g_lc.join.local_slot, 0);

      for (const char* op : {"chat", "server_chat"}) {
        SCOPED_TRACE(op);
        fresh();
        in_room();
        // The name as the sender and, from the same sender, as the line itself.
        handle_server_json(write(chat_line(op, name, "hello"), reversed).c_str());
        handle_server_json(write(chat_line(op, "Sender", name), reversed).c_str());
        const bool room = strcmp(op, "chat") == 0;
        // The two ops fill separate logs, so the count and the getter have to be picked to match
        // the op.
        ASSERT_EQ(room ? vorn_lobby_chat_count() : vorn_lobby_server_chat_count(), 2);
        VornLobbyChatLine l[2];
        for (int i = 0; i < 2; i++) ASSERT_EQ(room ? vorn_lobby_chat_get(i, &l[i]) : vorn_lobby_server_chat_get(i, &l[i]), 1);
        EXPECT_EQ(std::string(l[0].from), name);
        EXPECT_STREQ(l[0].text, "hello");
        EXPECT_STREQ(l[0].mid, "m000007");
        EXPECT_STREQ(l[0].from_player_id, "h1");
        EXPECT_STREQ(l[1].from, "Sender");
        EXPECT_EQ(std::string(l[1].text), name);
        EXPECT_EQ(l[1].system, 0);
      }

      fresh();
      in_room();
      handle_server_json(write(obj({{"op", str("seat_swap_ask")},
                                    {"asker_player_id", str("h1")},
                                    {"asker_name", str(name)},
                                    {"from_slot", num(2)}}),
                               reversed)
                             .c_str());
      char asker[64];
      // Starts at a value no seat has, so a call that succeeds without writing the seat is caught.
      int asker_seat = -1;
      ASSERT_EQ(vorn_lobby_seat_swap_incoming(asker, sizeof asker, &asker_seat), 1);
      EXPECT_EQ(std::string(asker), name);
      EXPECT_EQ(asker_seat, 2);

      fresh();
      handle_server_json(write(obj({{"op", str("automatch_found")},
                                    {"ticket_id", str("t1")},
                                    {"opponent", str(name)},
                                    {"opponent_country", str("")},
                                    {"ruleset_id", str("duel")},
                                    {"label", str(name)},
                                    {"est_rtt_ms", num(40)},
                                    {"accept_secs", num(15)}}),
                               reversed)
                             .c_str());
      VornAutomatchFound f;
      ASSERT_EQ(vorn_lobby_automatch_found_get(&f), 1);
      EXPECT_EQ(std::string(f.opponent), name);
      EXPECT_EQ(std::string(f.label), name);
      EXPECT_STREQ(f.ruleset_id, "duel");
      EXPECT_EQ(f.est_rtt_ms, 40);
      // The message gives 15 seconds to answer; 14 allows for the clock moving on between reading
      // the message and asking.
      EXPECT_GE(f.answer_secs, 14);
      // Drops the match just found, so the next name does not start with an offer pending. The
      // next fresh() sets the round trip again.
      memset(&g_am, 0, sizeof g_am);
      g_am.probe_socket = VORN_INVALID_SOCKET;
    }
  }
}

// A key this object does not hold is missing even when a nested object or a
// value elsewhere holds it: a snapshot whose host comes after its members
// still names the host it names.
TEST_F(Names, AMemberNamedLikeTheHostKeyBeforeTheRoomsOwnIsNoHost) {
  in_room();
  // Clears the "h1" that in_room() set, so the one expected below must be read from this message.
  g_lc.host_player_id[0] = 0;
  const std::string text =
      R"({"slots":[{"slot":0,"player_id":"h1","display_name":"Host","ready":true},)"
      R"({"slot":1,"player_id":"me","display_name":"Me","ready":false,"host_player_id":"me"},)"
      R"({"slot":2,"display_name":"host_player_id","player_id":"g2","ready":true}],)"
      R"("spectators":[],"host_player_id":"h1","op":"lobby_update"})";
  handle_server_json(text.c_str());
  EXPECT_STREQ(g_lc.host_player_id, "h1");
  EXPECT_EQ(vorn_lobby_member_count(), 3);
  EXPECT_EQ(g_lc.join.local_slot, 1);
}

// The names through the test server itself: this client takes each name as
// its display name and its room's name, and reads the server's own messages.
class NamesThroughTheServer : public lobbytest::LobbyServerTest {};

TEST_F(NamesThroughTheServer, TheServersMessagesCarryEachNameUnchanged) {
  // One connection serves all the names, so each round must leave the client as it found it:
  // connected and in no room.
  ASSERT_TRUE(connect_ready(server_->url()));
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    // Counted before the name changes, so the wait is for one more hello than before and cannot be
    // met by an older one. The server thus has the new name before the room is created under it.
    const int hellos = count_op("hello");
    vorn_lobby_set_display_name(name);
    ASSERT_TRUE(server_saw("hello", hellos + 1));
    ASSERT_EQ(vorn_lobby_create(name, "Vantaris", "dev", "", "0.0.0.0:7790", nullptr, 2), 0);
    ASSERT_TRUE(pump_until([] { return vorn_lobby_in_lobby() != 0; })) << "created";
    ASSERT_EQ(vorn_lobby_member_count(), 1);
    EXPECT_EQ(std::string(g_lc.members[0].display_name), name);
    EXPECT_EQ(g_lc.members[0].slot, 0);
    EXPECT_EQ(vorn_lobby_local_is_spectator(), 0);
    EXPECT_STREQ(vorn_lobby_host_player_id(), me().c_str());

    const int lists = count_op("list");
    vorn_lobby_request_list();
    ASSERT_TRUE(server_saw("list", lists + 1));
    // The client may still hold the list from the round before, also with one room in it. Matching
    // the lobby_id makes sure the checks below read this round's room.
    ASSERT_TRUE(pump_until([&] {
      VornLobbyRoom r;
      return vorn_lobby_list_count() == 1 && vorn_lobby_list_get(0, &r) && r.lobby_id == std::string(g_lc.join.lobby_id);
    })) << "the list with this room";
    VornLobbyRoom r;
    ASSERT_EQ(vorn_lobby_list_get(0, &r), 1);
    EXPECT_EQ(std::string(r.name), name);
    EXPECT_EQ(r.player_count, 1);
    EXPECT_EQ(r.max_slots, 2);
    EXPECT_EQ(r.has_password, 0);
    // This client is the one player on the server, so it is found at index 0, hosting its own
    // room.
    ASSERT_EQ(vorn_lobby_online_count(), 1);
    VornLobbyOnlinePlayer p;
    ASSERT_EQ(vorn_lobby_online_get(0, &p), 1);
    EXPECT_EQ(std::string(p.display_name), name);
    EXPECT_EQ(std::string(p.lobby_name), name);
    EXPECT_EQ(p.hosting, 1);

    ASSERT_EQ(vorn_lobby_send_chat("line"), 0);
    // The count must be exactly 1, so lines from the previous room may not carry over into this
    // one.
    ASSERT_TRUE(pump_until([] { return vorn_lobby_chat_count() == 1; })) << "the chat line";
    VornLobbyChatLine l;
    ASSERT_EQ(vorn_lobby_chat_get(0, &l), 1);
    EXPECT_EQ(std::string(l.from), name);
    EXPECT_STREQ(l.text, "line");
    EXPECT_EQ(l.is_self, 1);
    leave_room();
    // Waits until the client is out. Otherwise the next round's wait for "created" could be met at
    // once by the old room.
    ASSERT_TRUE(pump_until([] { return vorn_lobby_in_lobby() == 0; }));
  }
}

}  // namespace
