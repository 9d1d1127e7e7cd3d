// The server's messages as the client handles them: crafted messages in the
// server's own form go to handle_server_json, and what the client then holds
// and what it would send is checked. "Connected" here is a socket that never
// finished the upgrade, so every message the client sends waits in its
// pre-upgrade queue where the test reads it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/lobby/lobby_internal.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace {

// The client's state lives in the globals g_lc and g_am, so the tests share it and each one must
// start and end clean. A test usually sets up members with room(), feeds text through msg(), then
// reads the globals and drains the queue with sent().
class ServerMessages : public testing::Test {
 protected:
  void SetUp() override {
    vorn_lobby_disconnect();
    g_lc.socket = vorn_os_socket_create_dgram();
    ASSERT_TRUE(vorn_os_socket_valid(g_lc.socket));
    g_lc.connected = 1;
    snprintf(g_lc.display_name, sizeof g_lc.display_name, "Tester");
    snprintf(g_lc.game_name, sizeof g_lc.game_name, "Vantaris");
  }
  // Zero is a usable value for a round trip and for a socket, so after the memset both fields get
  // their "none" values back. The clock and the transfer hooks are released too, or a later test
  // would run with a frozen clock or call this test's hook.
  void TearDown() override {
    vorn_os_test_clock_release();
    vorn_lobby_set_mod_transfer_hooks(nullptr, nullptr, nullptr, nullptr);
    memset(&g_am, 0, sizeof g_am);
    g_am.probe_rtt_ms = -1;
    g_am.probe_socket = VORN_INVALID_SOCKET;
    vorn_lobby_disconnect();
  }

  // What the client queued since the last call.
  static std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (int i = 0; i < g_lc.pre_count; i++) out.push_back(g_lc.pre[i]);
    // Resetting the count empties the queue, so a test can call sent() just to discard earlier
    // messages before the step it wants to check.
    g_lc.pre_count = 0;
    return out;
  }
  static void msg(const std::string& text) { handle_server_json(text.c_str()); }

  // A room with members (id, seat, spectator); the local player is me.
  struct M {
    const char* id;
    int seat;
    bool spectator;
  };
  // This writes the room straight into g_lc instead of sending a room message, so no readiness
  // message is queued. Rows follow the order of members, while the seat is kept separately in
  // slot. Queued messages and signals are left alone; a test that needs them empty clears them
  // itself. The caller must pass no more members than g_lc.members holds.
  static void room(const char* me, bool host, const char* host_id, const std::vector<M>& members) {
    snprintf(g_lc.player_id, sizeof g_lc.player_id, "%s", me);
    snprintf(g_lc.host_player_id, sizeof g_lc.host_player_id, "%s", host_id);
    snprintf(g_lc.join.lobby_id, sizeof g_lc.join.lobby_id, "L1");
    g_lc.in_room = 1;
    g_lc.is_host = host ? 1 : 0;
    g_lc.join.valid = 1;
    g_lc.member_count = 0;
    for (const M& m : members) {
      VornLobbyMember& r = g_lc.members[g_lc.member_count++];
      memset(&r, 0, sizeof r);
      snprintf(r.player_id, sizeof r.player_id, "%s", m.id);
      r.slot = m.seat;
      r.spectator = m.spectator ? 1 : 0;
    }
    // With -1 as "not measured" in each place, a test can tell a stored round trip from an
    // untouched one, even one of 0 ms.
    for (int32_t& l : g_lc.latency) l = -1;
  }
  // The text and sender are pasted in without escaping, so they must not contain quotes or
  // backslashes.
  static std::string signal(int type, const std::string& text, const char* from, int flag = 0) {
    return "{\"op\":\"signal\",\"from_player_id\":\"" + std::string(from) + "\",\"type\":" + std::to_string(type) +
           ",\"flag\":" + std::to_string(flag) + ",\"text\":\"" + text + "\"}";
  }
};

// ---- Operations -----------------------------------------------------------------

TEST_F(ServerMessages, OperationsAreMatchedByTheirWholeNameOfAtMost31Characters) {
  // The first two names begin with real operations that would end the room, so a match by prefix,
  // or one that ignores trailing spaces, would show up as in_room dropping to 0.
  room("me", false, "h1", {{"h1", 0, false}, {"me", 1, false}});
  msg(R"({"op":"lobby_closed_but_this_name_is_longer"})");
  msg(R"({"op":"kicked                                 "})");
  msg(R"({"text":"no op at all"})");
  EXPECT_EQ(g_lc.in_room, 1);
  // Comparing whole copies byte by byte catches a change in any field, without a list of fields
  // that would need upkeep.
  const VornLobbyClient before = g_lc;
  const LobbyAutomatch am = g_am;
  msg(R"({"op":"automatch_rtt_ok","rtt_ms":5})");
  EXPECT_EQ(memcmp(&before, &g_lc, sizeof g_lc), 0) << "automatch_rtt_ok changes nothing";
  EXPECT_EQ(memcmp(&am, &g_am, sizeof g_am), 0);
  EXPECT_TRUE(sent().empty());
  // The exact name does end the room, which shows that the earlier messages were ignored for their
  // names and not because of the room's state.
  msg(R"({"op":"kicked"})");
  EXPECT_EQ(g_lc.in_room, 0);
  EXPECT_EQ(g_lc.member_count, 0);
  EXPECT_EQ(g_lc.caps.input_delay, 6);
  EXPECT_EQ(g_lc.latency[0], -1);
}

TEST_F(ServerMessages, WelcomeSaysHelloAndAsksForTheListAndTurnCredentials) {
  msg(R"({"op":"welcome","player_id":"p7"})");
  EXPECT_STREQ(vorn_lobby_player_id(), "p7");
  std::vector<std::string> out = sent();
  ASSERT_EQ(out.size(), 3u);
  // rfind with position 0 can match only at the start, so this is a "starts with" test; the rest
  // of the hello and list messages is left open. The order counts as well: hello comes first.
  EXPECT_EQ(out[0].rfind(R"({"op":"hello")", 0), 0u);
  EXPECT_EQ(out[1].rfind(R"({"op":"list")", 0), 0u);
  EXPECT_EQ(out[2], R"({"op":"get_turn_credentials"})");
  EXPECT_EQ(g_lc.turn.requested, 1);
}

TEST_F(ServerMessages, RoomPicturesKeepOrEmptyWhatTheyDoNotName) {
  snprintf(g_lc.player_id, sizeof g_lc.player_id, "me");
  // Without slots in the message the client makes up a row for itself: seat 0, not ready, and also
  // the host. The count of 1 and the two seats are likewise what it assumes when the message gives
  // neither.
  msg(R"({"op":"created","lobby_id":"L9"})");
  EXPECT_EQ(g_lc.in_room, 1);
  EXPECT_EQ(g_lc.is_host, 1);
  ASSERT_EQ(g_lc.member_count, 1) << "a room picture without seats still holds its host";
  EXPECT_STREQ(g_lc.members[0].player_id, "me");
  EXPECT_EQ(g_lc.members[0].slot, 0);
  EXPECT_EQ(g_lc.members[0].ready, 0);
  EXPECT_STREQ(g_lc.host_player_id, "me");
  EXPECT_STREQ(g_lc.join.lobby_id, "L9");
  EXPECT_EQ(g_lc.join.player_count, 1);
  EXPECT_EQ(g_lc.join.max_slots, 2);
  std::vector<std::string> out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].rfind(R"({"op":"set_ready","ready":true)", 0), 0u) << "entering a room announces readiness";

  // The count of 3 stands beside an empty slots array, so player_count is taken from the message
  // and not from the rows.
  msg(R"({"op":"lobby_update","host_endpoint":"10.0.0.1:7777","player_count":3,"slots":[]})");
  EXPECT_STREQ(g_lc.join.host_endpoint, "10.0.0.1:7777");
  EXPECT_EQ(g_lc.join.player_count, 3);
  msg(R"({"op":"lobby_update","slots":[]})");
  EXPECT_STREQ(g_lc.join.host_endpoint, "") << "a missing endpoint empties it";
  EXPECT_EQ(g_lc.join.player_count, 3) << "a missing count keeps it";
}

TEST_F(ServerMessages, TheRoomListKeepsThirtyTwoRoomsOfThisGameAndVersion) {
  // Odd rooms are always of version 1.3 and even ones of the given version, so one list can mix
  // matching and foreign rooms.
  auto list = [](int n, const char* version) {
    std::string t = R"({"op":"lobby_list","players":[],"lobbies":[)";
    for (int i = 0; i < n; i++)
      t += std::string(i ? "," : "") + R"({"lobby_id":"r)" + std::to_string(i) +
           R"(","name":"R","game_name":"Vantaris","game_version":")" + (i % 2 ? "1.3" : version) + "\"}";
    return t + "]}";
  };
  // Of 40 rooms, a client on 1.2 matches the 20 even ones. The "+local" client ends at 32, more
  // than those 20, so it also takes 1.3 rooms and stops at the limit. On 1.3 all 40 match and the
  // limit again leaves 32.
  struct Case {
    const char* own;
    const char* listed;
    int rooms;
  } cases[] = {{"1.2", "1.2", 20}, {"1.2+local", "1.2", 32}, {"1.3", "1.3", 32}};
  for (const Case& c : cases) {
    vorn_lobby_set_game_identity("Vantaris", c.own);
    msg(list(40, c.listed));
    EXPECT_EQ(vorn_lobby_list_count(), c.rooms) << c.own;
    VornLobbyRoom r;
    ASSERT_TRUE(vorn_lobby_list_get(0, &r));
    EXPECT_STREQ(r.lobby_id, "r0");
  }
  vorn_lobby_set_game_identity("Vantaris", "");
  // Without the array no probe refresh runs; an empty array runs it.
  g_list_probe_armed = 1;
  msg(R"({"op":"lobby_list","players":[]})");
  EXPECT_EQ(vorn_lobby_list_count(), 0);
  EXPECT_EQ(g_list_probe_armed, 1);
  msg(R"({"op":"lobby_list","players":[],"lobbies":[]})");
  EXPECT_EQ(g_list_probe_armed, 0);
}

TEST_F(ServerMessages, PongSmoothsTheServerRoundTripAndReportsBigMoves) {
  // The clock stands still at 50000, so each round trip below is exactly 50000 minus the time set
  // as sent.
  vorn_os_test_clock_set(50000);
  msg(R"({"op":"pong"})");
  EXPECT_EQ(g_srv_rtt_ms, -1) << "no ping outstanding";
  EXPECT_TRUE(sent().empty());
  g_srv_ping_sent_ms = 40000;  // 10 s ago
  msg(R"({"op":"pong"})");
  // The 10000 ms sample is capped at 2000, and with no earlier value (-1) it is taken as it is.
  // Clearing the sent time afterwards means a second pong without a ping would not be measured.
  EXPECT_EQ(g_srv_rtt_ms, 2000);
  EXPECT_EQ(g_srv_ping_sent_ms, 0u);
  EXPECT_EQ(sent(), std::vector<std::string>{R"({"op":"automatch_rtt","rtt_ms":2000})"});
  // The expected values fit three parts old to one part new: (3 * 100 + 20) / 4 = 80, and then (3
  // * 80 + 84) / 4 = 81. The first moves the value by 20 ms and is reported, the second by 1 ms
  // and is not.
  g_srv_rtt_ms = 100;
  g_srv_ping_sent_ms = 50000 - 20;
  msg(R"({"op":"pong"})");
  EXPECT_EQ(g_srv_rtt_ms, 80);
  EXPECT_EQ(sent(), std::vector<std::string>{R"({"op":"automatch_rtt","rtt_ms":80})"});
  g_srv_ping_sent_ms = 50000 - 84;
  msg(R"({"op":"pong"})");
  EXPECT_EQ(g_srv_rtt_ms, 81);
  EXPECT_TRUE(sent().empty()) << "a move of 1 ms is not reported";
}

TEST_F(ServerMessages, ErrorsBelongToTheListProbesAutomatchOrTheRoom) {
  // The probe detail wins over any code.
  msg(R"({"op":"error","code":"cooldown","detail":"probe_signal"})");
  EXPECT_EQ(g_list_probe_unsupported, 1);
  EXPECT_STREQ(g_lc.join.last_error, "");
  g_list_probe_unsupported = 0;

  // Queued for automatch while sitting in a room: the cooldown ends automatch.
  room("me", false, "h1", {{"h1", 0, false}, {"me", 1, false}});
  // The automatch state decides who owns "cooldown": while queued it ends automatch and leaves the
  // room alone, but the same code further down, with automatch idle, becomes a room error.
  g_am.state = VORN_AUTOMATCH_QUEUED;
  msg(R"({"op":"error","code":"cooldown","retry_secs":30})");
  EXPECT_EQ(g_am.state, VORN_AUTOMATCH_FAILED);
  EXPECT_STREQ(g_am.error, "30 Second Cooldown For Declining");
  EXPECT_EQ(g_lc.join.valid, 1);

  // Codes the automatch table does not list are room errors.
  g_am.state = VORN_AUTOMATCH_IDLE;
  msg(R"({"op":"error","code":"room_full"})");
  EXPECT_STREQ(g_lc.join.last_error, "room_full");
  EXPECT_EQ(g_lc.join.valid, 1) << "in a room only the code is kept";
  // join.valid is still 1 from the room here, so the 0 expected below must come from the error
  // itself.
  g_lc.in_room = 0;
  msg(R"({"op":"error","code":"cooldown"})");
  EXPECT_EQ(g_lc.join.valid, 0) << "outside a room the create or join failed";
  EXPECT_STREQ(g_lc.join.last_error, "cooldown");
  EXPECT_EQ(g_am.state, VORN_AUTOMATCH_IDLE);
}

TEST_F(ServerMessages, SeatSwapsAndRefusedJoins) {
  room("me", false, "h1", {{"h1", 0, false}, {"me", 1, false}});
  msg(R"({"op":"seat_swap_ask","asker_player_id":"h1","asker_name":"Host"})");
  char name[64];
  int seat = 0;
  EXPECT_EQ(vorn_lobby_seat_swap_incoming(name, sizeof name, &seat), 1);
  EXPECT_STREQ(name, "Host");
  // The ask named no seat, and -1 says so; 0 would be mistaken for the first seat.
  EXPECT_EQ(seat, -1);
  msg(R"({"op":"seat_swap_result","accept":true})");
  EXPECT_EQ(vorn_lobby_seat_swap_outgoing(), 2);
  // A result without "accept" counts as a refusal (-1), so a message lacking the field cannot pass
  // for consent (2).
  msg(R"({"op":"seat_swap_result"})");
  EXPECT_EQ(vorn_lobby_seat_swap_outgoing(), -1);

  testing::internal::CaptureStderr();
  msg(R"({"op":"need_mods","mods":[{"id":"kesh.a","ver":"1.1","n":"Kesh"}],"can_transfer":true,)"
      R"("lobby_id":"L2","host_player_id":"h2"})");
  // The second refusal names no mods and must replace the first completely: the count falls to 0
  // and the lobby id becomes L3, so nothing of L2's list is left to act on.
  msg(R"({"op":"need_mods","mods":[],"lobby_id":"L3"})");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("missing kesh.a@1.1 - Kesh"), std::string::npos) << log;
  EXPECT_NE(log.find("the server named none"), std::string::npos) << log;
  EXPECT_EQ(g_lc.in_room, 0);
  EXPECT_EQ(g_lc.join.valid, 0);
  EXPECT_STREQ(g_lc.join.last_error, "need_mods");
  EXPECT_EQ(g_lc.need_mods_count, 0);
  EXPECT_STREQ(g_lc.need_mods_lobby_id, "L3");
}

// ---- Signals ----------------------------------------------------------------------

TEST_F(ServerMessages, PingsAreEchoedToTheGuestThatPingedOnly) {
  // The second guest is there to show that the echo is addressed to g1 alone. It carries the
  // ping's text back unchanged, since the guest uses that text to find the ping it belongs to.
  room("h1", true, "h1", {{"h1", 0, false}, {"g1", 1, false}, {"g2", 2, false}});
  msg(signal(100, "1234", "g1"));
  std::vector<std::string> out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find(R"("to_player_id":"g1","type":101,"flag":0,"text":"1234")"), std::string::npos) << out[0];
  room("g1", false, "h1", {{"h1", 0, false}, {"g1", 1, false}});
  msg(signal(100, "1234", "g2"));
  EXPECT_TRUE(sent().empty()) << "a guest does not answer pings";
}

// A guest that left: once the room snapshot no longer lists it, nothing more
// is signalled to it, neither the echo of a ping that was still on its way nor
// a mod refusal or a host ICE signal; the room and the members still listed
// are signalled as before.
// A guest goes into the match and so leaves the lobby room; the picture that says
// so can reach the host before its launcher took the launch. The launch keeps
// the room the launch message named (its peer, its seats); the picture is read
// once the launch is taken.
TEST_F(ServerMessages, ALaunchWaitingForTheLauncherKeepsItsRoomUntilTaken) {
  room("h1", true, "h1", {{"h1", 0, false}, {"g1", 1, false}});
  snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "0.0.0.0:7777");
  // Both launches below use this two-seat picture, so the one-seat update that follows each of
  // them is a real change.
  const std::string seats_two = R"("slots":[{"slot":0,"player_id":"h1","display_name":"Ann","ready":true},)"
                                R"({"slot":1,"player_id":"g1","display_name":"Bo","ready":true}],"spectators":[])";
  msg(R"({"op":"launch","lobby_id":"L1","transport":"udp","host_endpoint":"127.0.0.1:7777",)"
      R"("guest_endpoint":"127.0.0.1:7779","player_count":2,"max_slots":2,"session_id":9,)" + seats_two + "}");
  ASSERT_EQ(g_lc.launch_pending, 1);
  // Applied at once, this picture would remove g1's row and empty the guest endpoint before the
  // launcher had read them. It is held back because launch_pending is 1.
  msg(R"({"op":"lobby_update","lobby_id":"L1","host_player_id":"h1","host_endpoint":"127.0.0.1:7777",)"
      R"("guest_endpoint":"","player_count":1,"max_slots":2,"session_id":9,"slots":[)"
      R"({"slot":0,"player_id":"h1","display_name":"Ann","ready":true}],"spectators":[]})");
  VornLobbyJoinInfo j;
  memset(&j, 0, sizeof j);
  // Filling the join info does not by itself take the launch; it stays pending until
  // vorn_lobby_clear_launch_pending(), so the call to apply the held picture still has to do
  // nothing.
  ASSERT_EQ(vorn_lobby_try_fill_launch(&j), 1);
  EXPECT_STREQ(j.peer_endpoint, "127.0.0.1:7779");
  EXPECT_EQ(j.player_count, 2);
  EXPECT_EQ(vorn_lobby_member_count(), 2);
  lobby_apply_deferred_update();  // still waiting: nothing changes
  EXPECT_EQ(vorn_lobby_member_count(), 2);
  // Taken: the room as it is now.
  vorn_lobby_clear_launch_pending();
  lobby_apply_deferred_update();
  EXPECT_EQ(vorn_lobby_member_count(), 1);
  EXPECT_EQ(g_lc.join.player_count, 1);
  // A picture held for a room this client has left since is dropped.
  msg(R"({"op":"launch","lobby_id":"L1","transport":"udp","host_endpoint":"127.0.0.1:7777",)"
      R"("guest_endpoint":"127.0.0.1:7779","player_count":2,"max_slots":2,"session_id":10,)" + seats_two + "}");
  ASSERT_EQ(g_lc.launch_pending, 1);
  msg(R"({"op":"lobby_update","lobby_id":"L1","host_player_id":"h1","player_count":1,"slots":[)"
      R"({"slot":0,"player_id":"h1","display_name":"Ann","ready":true}],"spectators":[]})");
  // The room set up next has the same id, L1, so comparing ids alone could not tell that the held
  // picture is stale. If it survived leaving, the count would fall from 2 to 1.
  vorn_lobby_leave();
  room("h1", true, "h1", {{"h1", 0, false}, {"g1", 1, false}});
  lobby_apply_deferred_update();
  EXPECT_EQ(vorn_lobby_member_count(), 2);
}

TEST_F(ServerMessages, AMemberTheLastSnapshotNoLongerListsGetsNoMoreSignals) {
  room("h1", true, "h1", {{"h1", 0, false}, {"g1", 1, false}, {"g2", 2, false}});
  // Seat 1 is missing from this picture, so g2 moves up to the second row but keeps seat 2.
  // Membership has to be looked up by player id, not by row or seat.
  msg(R"({"op":"lobby_update","lobby_id":"L1","host_player_id":"h1","player_count":2,"slots":[)"
      R"({"slot":0,"player_id":"h1","display_name":"Ann","ready":true},)"
      R"({"slot":2,"player_id":"g2","display_name":"Cy","ready":true}],"spectators":[]})");
  ASSERT_EQ(g_lc.member_count, 2);
  // Drops whatever the update itself queued, so that the checks below see signals alone.
  sent();
  testing::internal::CaptureStderr();
  msg(signal(100, "1234", "g1"));  // sent before g1 left
  EXPECT_EQ(vorn_lobby_send_signal_to("g1", 111, 0, "the host refused"), -1);
  EXPECT_EQ(vorn_lobby_send_signal_to("g1", 131, 1, "offer"), -1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(sent().empty()) << log;
  // Type 101 comes from the echo, which has no result the test could read, so the log is the
  // evidence that it was refused for the same reason as the two direct sends.
  for (int type : {101, 111, 131})
    EXPECT_NE(log.find("not signalling \"g1\" (type " + std::to_string(type) + "): not in the room"), std::string::npos)
        << log;
  msg(signal(100, "55", "g2"));
  // An empty target means the whole room, so it must pass without being looked up among the
  // members.
  EXPECT_EQ(vorn_lobby_send_signal_to("", 103, 0, "all"), 0);
  EXPECT_EQ(vorn_lobby_send_signal_to("g2", 131, 1, "offer"), 0);
  std::vector<std::string> out = sent();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_NE(out[0].find(R"("to_player_id":"g2","type":101,"flag":0,"text":"55")"), std::string::npos) << out[0];
  EXPECT_NE(out[1].find(R"("to_player_id":"","type":103,"flag":0,"text":"all")"), std::string::npos) << out[1];
  EXPECT_NE(out[2].find(R"("to_player_id":"g2","type":131,"flag":1,"text":"offer")"), std::string::npos) << out[2];
}

TEST_F(ServerMessages, EchoesMeasureTheGuestsRoundTripWithinAMinute) {
  // With the clock at 100000, a ping sent at 99000 took 1000 ms, and one sent at 25000 took 75000
  // and is cut to 60000. Spectators are stored from index 8 on, counted from the base: seat 65
  // with base 64 gives 8 + 1 = 9. With base 70 the seat has no place in the table, yet the round
  // trip is still reported to the host.
  struct Case {
    int seat;
    bool spectator;
    int base;
    uint64_t sent_ms;
    int index;  // -1: nothing stored
    const char* reported;  // null: nothing sent
  } cases[] = {
      {1, false, 0, 99000, 1, "1000"},
      {1, false, 0, 25000, 1, "60000"},     // 75 s is stored as a minute
      {65, true, 64, 99990, 9, "10"},       // the second spectator seat
      {65, true, 70, 99990, -1, "10"},      // below this room's spectator seats
      {1, false, 0, 100500, -1, nullptr},   // a time ahead of the clock
  };
  for (const Case& c : cases) {
    room("g1", false, "h1", {{"h1", 0, false}, {"g1", c.seat, c.spectator}});
    g_lc.join.spectator_slot_base = c.base;
    vorn_os_test_clock_set(100000);
    // An echo counts only for a ping on record, so the ping has to be noted before its echo
    // arrives.
    lobby_ping_sent("h1", c.sent_ms);
    msg(signal(101, std::to_string(c.sent_ms), "h1"));
    // The whole table is checked, so a value stored in the wrong place fails too. With index -1
    // each place must still be -1, and the subtraction, which would wrap for a time ahead of the
    // clock, is not evaluated.
    for (int i = 0; i < VORN_LOBBY_MAX_MEMBERS; i++)
      EXPECT_EQ(g_lc.latency[i], i == c.index ? (int)std::min<uint64_t>(100000 - c.sent_ms, 60000) : -1)
          << "seat " << c.seat << " index " << i;
    std::vector<std::string> out = sent();
    if (!c.reported) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find(std::string(R"("type":102,"flag":0,"text":")") + c.reported + "\""), std::string::npos)
        << out[0];
  }
  // Text that is not a number matches no ping, so it is neither stored nor reported.
  msg(signal(101, "soon", "h1"));
  EXPECT_TRUE(sent().empty());
}

// An echo is a round trip only from the member the ping went to and only for a
// ping still unanswered: a spectator's "0" or another guest's echo of a time it
// saw would otherwise set what this guest shows and reports.
TEST_F(ServerMessages, EchoesCountOnlyFromThePingedMemberForItsOwnPings) {
  room("g1", false, "h1", {{"h1", 0, false}, {"g1", 1, false}, {"g2", 2, false}, {"s1", 64, true}});
  vorn_os_test_clock_set(100000);
  lobby_ping_sent("h1", 99000);
  lobby_ping_sent("h1", 99500);
  // The order of the rows matters, because an accepted echo uses up its ping: "99000" from h1
  // gives 100000 - 99000 = 1000 once and nothing the second time. The refused rows before it must
  // leave both pings open, or the later rows would fail.
  struct Case {
    const char* from;
    const char* text;
    int stored;  // -1: nothing stored or sent
  } cases[] = {
      {"s1", "0", -1},          // a spectator
      {"s1", "99000", -1},      // a spectator with the real nonce
      {"g2", "99000", -1},      // another guest
      {"", "99000", -1},        // nobody
      {"h1", "0", -1},          // the host, but no ping of that time
      {"h1", "98999", -1},
      {"h1", "99000", 1000},    // the first ping
      {"h1", "99000", -1},      // answered already
      {"h1", " 99500", 500},    // the second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.text);
    // Cleared for each row, or the 1000 stored by one row would hide whether the next one stored
    // anything.
    g_lc.latency[1] = -1;
    msg(signal(101, c.text, c.from));
    EXPECT_EQ(g_lc.latency[1], c.stored);
    std::vector<std::string> out = sent();
    if (c.stored < 0) {
      EXPECT_TRUE(out.empty());
    } else {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_NE(out[0].find("\"type\":102,\"flag\":0,\"text\":\"" + std::to_string(c.stored) + "\""),
                std::string::npos)
          << out[0];
    }
  }
  // Pings to a new host forget those to the old one.
  lobby_ping_sent("h1", 99700);
  lobby_ping_sent("h2", 99800);
  // Sender and time are both right for the echo below, so its being ignored can only come from the
  // ping to h2 having replaced those to h1.
  g_lc.latency[1] = -1;
  msg(signal(101, "99700", "h1"));
  EXPECT_EQ(g_lc.latency[1], -1);
  EXPECT_TRUE(sent().empty());
}

TEST_F(ServerMessages, TheHostKeepsReportedRoundTripsUpToAMinute) {
  room("h1", true, "h1", {{"h1", 0, false}, {"g1", 1, false}, {"s1", 64, true}});
  // The rows build on each other: 61000 and -5 are refused and leave the earlier 250 in place.
  // Unlike a guest's own measurement, which is cut to a minute, a reported value above 60000 is
  // dropped; 60000 itself is still accepted. The row for "nobody" has no place to check.
  const struct {
    const char* from;
    const char* text;
    int index;
    int value;
  } cases[] = {{"g1", "250", 1, 250}, {"g1", "61000", 1, 250}, {"g1", "-5", 1, 250},
               {"g1", " 60000", 1, 60000}, {"s1", "40", 8, 40}, {"nobody", "40", -1, 0}};
  for (const auto& c : cases) {
    msg(signal(102, c.text, c.from));
    if (c.index >= 0) {
      EXPECT_EQ(g_lc.latency[c.index], c.value) << c.from << " " << c.text;
    }
  }
  EXPECT_EQ(g_lc.latency[0], -1);
}

TEST_F(ServerMessages, MatchSignalsComeOnlyFromTheMatchPeer) {
  // The peer of a guest is the host, and the peers of a host are its seated guests. Knowing the
  // host's id is not enough: in the third row h1 is the host but has no member row, so its signal
  // is dropped. A spectator has no match peer at all, not even the host.
  struct Case {
    const char* me;
    bool host;
    std::vector<M> members;
    const char* from;
    bool passes;
  } cases[] = {
      {"g1", false, {{"h1", 0, false}, {"g1", 1, false}, {"g2", 2, false}}, "h1", true},
      {"g1", false, {{"h1", 0, false}, {"g1", 1, false}, {"g2", 2, false}}, "g2", false},  // another guest
      {"g1", false, {{"g1", 1, false}}, "h1", false},                                      // a host without a row
      {"h1", true, {{"h1", 0, false}, {"g1", 1, false}, {"s1", 64, true}}, "g1", true},
      {"h1", true, {{"h1", 0, false}, {"g1", 1, false}, {"s1", 64, true}}, "s1", false},  // a spectator
      {"h1", true, {{"h1", 0, false}, {"g1", 1, false}}, "x9", false},                    // no member row
      {"s1", false, {{"h1", 0, false}, {"s1", 64, true}}, "h1", false},                   // spectating
  };
  for (const Case& c : cases) {
    room(c.me, c.host, "h1", c.members);
    // Each row expects a count of exactly 0 or 1, so a signal accepted in the row before must be
    // gone.
    lobby_signals_clear();
    testing::internal::CaptureStderr();
    msg(signal(4, "candidate", c.from, 3));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(lobby_signal_count(), c.passes ? 1 : 0) << c.me << " from " << c.from;
  }
}

// Other types come only from the room's other members, and each of them holds
// at most its share of their queue.
TEST_F(ServerMessages, OtherSignalsComeFromMembersEachWithinItsShare) {
  room("h1", true, "h1", {{"h1", 0, false}, {"g1", 1, false}, {"s1", 64, true}});
  lobby_signals_clear();
  testing::internal::CaptureStderr();
  // Three senders are refused here: an empty id, someone outside the room, and the local player
  // itself.
  msg(signal(50, "nobody", ""));
  msg(signal(50, "stranger", "x9"));
  msg(signal(50, "myself", "h1"));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("dropping signal type=50 from \"x9\""), std::string::npos) << log;
  EXPECT_EQ(lobby_signal_count(), 0);
  msg(signal(50, "g", "g1"));
  // Forty signals are meant to overrun one member's share. The newest ones stay, so the first kept
  // is "s" followed by 40 - kLobbySignalShare, and g1's single signal, queued earlier, is not
  // pushed out to make room.
  for (int i = 0; i < 40; i++) msg(signal(50, "s" + std::to_string(i), "s1"));
  EXPECT_EQ(lobby_signal_count(), 1 + kLobbySignalShare);
  std::vector<std::string> got;
  int type = 0, flag = 0;
  char text[64];
  while (vorn_lobby_poll_signal(&type, &flag, text, sizeof text) == 1) got.push_back(text);
  std::vector<std::string> want = {"g"};
  for (int i = 40 - kLobbySignalShare; i < 40; i++) want.push_back("s" + std::to_string(i));
  EXPECT_EQ(got, want) << "the member's own oldest make room, the other's signal stays";

  // On a guest: the host's description, then junk of every kind from the other
  // members. The game still finds the description, first.
  room("g1", false, "h1", {{"h1", 0, false}, {"g1", 1, false}, {"g2", 2, false}, {"s1", 64, true}});
  lobby_signals_clear();
  msg(signal(1, "host description", "h1"));
  testing::internal::CaptureStderr();
  // Even rounds come from g2 and odd ones from s1, so the match types 1 to 6 all arrive from
  // members who are not the match peer, including type 1, the same as the real description. The
  // other types are allowed from both, but only up to their shares.
  for (int i = 0; i < 64; i++) {
    msg(signal(1 + i % 6, "junk", i % 2 ? "s1" : "g2"));
    const int other_types[] = {50, 103, 109, 200};
    msg(signal(other_types[i % 4], "junk", i % 2 ? "s1" : "g2"));
  }
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(vorn_lobby_poll_signal(&type, &flag, text, sizeof text), 1);
  EXPECT_EQ(type, 1);
  EXPECT_STREQ(text, "host description");
  // The description has been taken by now, so what remains can be at most one full share for each
  // of the two junk senders.
  EXPECT_LE(lobby_signal_count(), 2 * kLobbySignalShare);
}

TEST_F(ServerMessages, HostIceSignalsComeOnlyFromSeatedPlayers) {
  // One sender is a member without a player's seat, the other is not in the room; both must be
  // refused before their signals reach a queue.
  room("h1", true, "h1", {{"h1", 0, false}, {"g1", 1, false}, {"s1", 64, true}});
  testing::internal::CaptureStderr();
  msg(signal(131, "offer", "s1", 1));
  msg(signal(133, "cand", "x9", 1));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("host-ice signal from \"s1\" refused (not a seated player)"), std::string::npos) << log;
  EXPECT_NE(log.find("host-ice signal from \"x9\" refused"), std::string::npos) << log;
  EXPECT_EQ(lobby_signal_count(), 0);
}

TEST_F(ServerMessages, TransferSignalsWaitForTheirLinkInTheirOwnTypes) {
  room("g1", false, "h1", {{"h1", 0, false}, {"g1", 1, false}});
  // No transfer link exists in this test, so the signals are held under their sender's id until
  // one could take them. The one without a sender has no link to wait for and is not held.
  for (int type : {121, 122, 123, 124, 125, 126}) msg(signal(type, "t" + std::to_string(type), "h1", 2));
  msg(signal(122, "anonymous", ""));
  ASSERT_EQ(vorn_sig_hold_count(&g_lc.xfer.held, "h1"), 6);
  // Signal types 121 to 126 become the link's own types: 121 and 122 both give 2, 123 and 124 both
  // give 4, then 125 gives 5 and 126 gives 6. Flag and text pass through unchanged, in order of
  // arrival.
  const uint32_t want[] = {2, 2, 4, 4, 5, 6};
  for (int i = 0; i < 6; i++) {
    const VornSigHeld* h = vorn_sig_hold_get(&g_lc.xfer.held, "h1", i);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->signal.type, want[i]) << "signal " << 121 + i;
    EXPECT_EQ(h->signal.flag, 2);
    EXPECT_EQ(h->signal.slot, 255);
    EXPECT_EQ(std::string(h->signal.text), "t" + std::to_string(121 + i));
  }
  EXPECT_EQ(vorn_sig_hold_count(&g_lc.xfer.held, ""), 0);
  EXPECT_EQ(lobby_signal_count(), 0) << "transfer signals never reach the match";
}

// Kept at namespace scope because the hook is a plain function and cannot capture a test's local
// variable. A test must clear it before use.
std::vector<std::string> s_exported;

// Records what was asked for and then fails on purpose: it returns 0 with no data and an error
// text of at most 192 bytes, terminator included. The host sends that text to the guest as its
// refusal.
int export_hook(const char* id, const char* ver, void** blob, uint32_t* length, char* sha, char* error, void*) {
  s_exported.push_back(std::string(id) + "@" + ver);
  *blob = nullptr;
  *length = 0;
  sha[0] = 0;
  snprintf(error, 192, "not in this test");
  return 0;
}

TEST_F(ServerMessages, ModRequestsExportThePlansVersion) {
  room("h1", true, "h1", {{"h1", 0, false}, {"g1", 1, false}});
  g_lc.caps.valid = 1;
  g_lc.caps.mod_count = 1;
  snprintf(g_lc.caps.mod_plan[0].id, sizeof g_lc.caps.mod_plan[0].id, "kesh.a");
  snprintf(g_lc.caps.mod_plan[0].ver, sizeof g_lc.caps.mod_plan[0].ver, "1.1");
  vorn_lobby_set_mod_transfer_hooks(export_hook, nullptr, nullptr, nullptr);
  s_exported.clear();
  testing::internal::CaptureStderr();
  msg(signal(110, "kesh.a@1.0", "g1"));
  msg(signal(110, "@1.0", "g1"));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s_exported, std::vector<std::string>{"kesh.a@1.1"});
  EXPECT_NE(log.find("g1 asked for \"@1.0\""), std::string::npos) << log;
  EXPECT_EQ(log.find("refusing - \"\""), std::string::npos) << "an empty id is ignored, not refused";
  std::vector<std::string> out = sent();
  ASSERT_EQ(out.size(), 1u) << "one refusal, for the failed packing";
  EXPECT_NE(out[0].find(R"("to_player_id":"g1","type":111,"flag":0,"text":"not in this test")"), std::string::npos)
      << out[0];
}

TEST_F(ServerMessages, ProbeSignalsAndAutomatchReaders) {
  // A probe signal for an unknown room is dropped by the list probes; it never
  // reaches the match's ring.
  msg(R"({"op":"probe_signal","lobby_id":"r1","from_player_id":"p","type":1,"flag":1,"text":"x"})");
  EXPECT_EQ(lobby_signal_count(), 0);

  // Ten rulesets are sent against a table of eight, so the last two must be left out and not
  // written past its end.
  std::string rulesets = R"({"op":"automatch_rulesets_ok","rulesets":[)";
  for (int i = 0; i < 10; i++) rulesets += std::string(i ? "," : "") + R"({"id":"r)" + std::to_string(i) + R"("})";
  rulesets += "]}";
  msg(rulesets);
  EXPECT_EQ(vorn_lobby_automatch_ruleset_count(), 8);
  // A new list replaces the old one instead of adding to it, and an entry without an id is skipped
  // without leaving a gap: "b" lands at index 0.
  msg(R"({"op":"automatch_rulesets_ok","rulesets":[{"label":"no id"},{"id":"b"}]})");
  EXPECT_EQ(vorn_lobby_automatch_ruleset_count(), 1);
  VornAutomatchRuleset r;
  ASSERT_TRUE(vorn_lobby_automatch_ruleset_get(0, &r));
  EXPECT_STREQ(r.id, "b");

  g_am.probe_rtt_ms = 30;
  g_am.rtt_sent = 1;
  // Starting from a nonzero pool separates the two cases: a missing titles array keeps the 7,
  // while an empty one sets it to 0.
  g_am.pool = 7;
  msg(R"({"op":"automatch_queued","ticket_id":"t1"})");
  EXPECT_EQ(vorn_lobby_automatch_pool(), 7) << "no titles: the pool stays";
  msg(R"({"op":"automatch_status","queued_secs":3,"titles":[]})");
  EXPECT_EQ(vorn_lobby_automatch_pool(), 0);
  // The braces inside the name check that the reader does not take a "}" within a string for the
  // end of the object, which would lose the pool after it.
  msg(R"({"op":"automatch_status","titles":[{"name":"{x}","pool":4}]})");
  EXPECT_EQ(vorn_lobby_automatch_pool(), 4);

  snprintf(g_am.probe_host, sizeof g_am.probe_host, "127.0.0.1");
  g_am.probe_port = 9;
  // An endpoint without a port makes the whole probe entry void: host and port stay as they were,
  // and the magic of 5 is not taken either, so the old endpoint is never paired with a new magic.
  msg(R"({"op":"automatch_queued","probe":{"endpoint":"nowhere","magic":5}})");
  EXPECT_STREQ(g_am.probe_host, "127.0.0.1");
  EXPECT_EQ(g_am.probe_port, 9);
  EXPECT_EQ(g_am.probe_magic, 0u);
}

}  // namespace
