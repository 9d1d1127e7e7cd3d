// What the client keeps of a server message that reaches past the room or the
// buffers it is read into: seats and bases outside the room's range, texts cut
// inside a character or holding bytes that are no UTF-8, and the two endpoints
// a relay launch names. Expected values come from the message the test wrote
// (and, for UTF-8, from the test's own decoder), never from the client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "net/lobby/lobby_internal.h"
#include "net/transport/vorn_host_relay.h"

namespace {

// An independent check that a text is well-formed UTF-8 (shortest forms, no
// surrogates, nothing above U+10FFFF).
bool utf8_ok(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = (unsigned char)s[i];
    int n;
    unsigned cp;
    if (c < 0x80) { i++; continue; }
    if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
    else return false;
    if (i + (size_t)n >= s.size()) return false;
    for (int k = 1; k <= n; k++) {
      const unsigned char d = (unsigned char)s[i + (size_t)k];
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += (size_t)n + 1;
  }
  return true;
}

std::string repeat(const std::string& part, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += part;
  return out;
}

const std::string kE = "\xC3\xA9";  // é, two bytes

class ReaderLimits : public testing::Test {
 protected:
  void SetUp() override { fresh(); }
  void TearDown() override {
    vorn_host_relay_destroy(&g_host_relay);
    vorn_lobby_disconnect();
  }
  // A connected client that never finished the upgrade, seated as guest "me"
  // in room L1 of host h1: what it answers waits in its queue.
  static void fresh() {
    vorn_lobby_disconnect();
    g_lc.socket = vorn_os_socket_create_dgram();
    ASSERT_TRUE(vorn_os_socket_valid(g_lc.socket));
    g_lc.connected = 1;
    snprintf(g_lc.display_name, sizeof g_lc.display_name, "Me");
    snprintf(g_lc.player_id, sizeof g_lc.player_id, "me");
    snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "0.0.0.0:7778");
    g_lc.in_room = 1;
    g_lc.is_host = 0;
    g_lc.join.valid = 1;
    snprintf(g_lc.host_player_id, sizeof g_lc.host_player_id, "h1");
    chat_filter_use_words("blip\nzog\n~zap\n");
  }
  // A room picture with the given seat arrays and extra top-level fields.
  static std::string update(const std::string& slots, const std::string& spectators, const std::string& extra = "") {
    return R"({"op":"lobby_update","lobby_id":"L1","host_player_id":"h1","host_endpoint":"127.0.0.1:7777",)"
           R"("guest_endpoint":"127.0.0.1:7778","player_count":2,"max_slots":4,"session_id":5,"all_ready":false,)"
           R"("allow_spectators":true,"max_spectators":4,"spectator_count":1)" +
           extra + R"(,"slots":[)" + slots + R"(],"spectators":[)" + spectators + "]}";
  }
  static std::string seat(long long slot, const char* id, const std::string& name = "N") {
    return R"({"slot":)" + std::to_string(slot) + R"(,"player_id":")" + id + R"(","display_name":")" + name +
           R"(","ready":true})";
  }
  static std::string handle(const std::string& text) {
    testing::internal::CaptureStderr();
    handle_server_json(text.c_str());
    return testing::internal::GetCapturedStderr();
  }
};

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// ---- Seats and bases ---------------------------------------------------------------

TEST_F(ReaderLimits, SeatsAndBasesOutsideTheRoomAreRefusedWithOneLine) {
  const std::string two = seat(0, "h1") + "," + seat(1, "me");
  struct Row {
    const char* what;
    std::string text;
    std::vector<int> slots;  // the member rows kept, in order
    int base, relay_base;    // what the client then holds
    int seat_lines, base_lines;
  };
  const Row rows[] = {
      {"a sound room", update(two, seat(65, "s1"), R"(,"spectator_slot_base":64,"spectator_relay_base":4)"),
       {0, 1, 65}, 64, 4, 0, 0},
      {"the highest base there is", update(two, seat(65535, "s1"), R"(,"spectator_slot_base":65532)"),
       {0, 1, 65535}, 65532, 4, 0, 0},
      {"a base past the int range's room for four seats",
       update(two, seat(INT_MAX, "s1") + "," + seat(INT_MIN, "s2"), R"(,"spectator_slot_base":2147483647)"),
       {0, 1}, 64, 4, 1, 1},
      {"one past the highest base", update(two, seat(65533, "s1"), R"(,"spectator_slot_base":65533)"), {0, 1}, 64, 4,
       1, 1},
      {"gallery seats outside the gallery",
       update(two, seat(INT_MIN, "s1") + "," + seat(68, "s2") + "," + seat(63, "s3") + "," + seat(66, "s4"),
              R"(,"spectator_slot_base":64)"),
       {0, 1, 66}, 64, 4, 1, 0},
      {"player seats outside 0..11 in both arrays",
       update(two + "," + seat(12, "g2") + "," + seat(-1, "g3") + "," + seat(INT_MAX, "g4"), seat(-7, "s1")), {0, 1},
       64, 4, 1, 0},
      {"a relay base past the highest one", update(two, "", R"(,"spectator_relay_base":2147483647)"), {0, 1}, 64, 4, 0,
       1},
      {"a negative relay base", update(two, "", R"(,"spectator_relay_base":-2147483648)"), {0, 1}, 64, 4, 0, 1},
      {"numbers past the int range saturate and are refused",
       update(two + "," + seat(0, "x").replace(8, 1, "9999999999"), "", R"(,"spectator_slot_base":99999999999)"),
       {0, 1}, 64, 4, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fresh();
    handle(update(seat(0, "h1") + "," + seat(1, "me"), "", R"(,"spectator_slot_base":64,"spectator_relay_base":4)"));
    const std::string log = handle(r.text);
    ASSERT_EQ(vorn_lobby_member_count(), (int)r.slots.size()) << log;
    for (size_t i = 0; i < r.slots.size(); i++) EXPECT_EQ(g_lc.members[i].slot, r.slots[i]) << i;
    EXPECT_EQ(vorn_lobby_spectator_slot_base(), r.base) << log;
    EXPECT_EQ(g_lc.join.spectator_relay_base, r.relay_base) << log;
    EXPECT_EQ(g_lc.join.local_slot, 1);
    EXPECT_EQ(count_of(log, "which this room does not have; that row is left out"), (size_t)r.seat_lines) << log;
    EXPECT_EQ(count_of(log, "; it is ignored"), (size_t)r.base_lines) << log;
    // Whatever was kept, asking about any seat stays inside the int range.
    for (int s : {INT_MIN, -1, 0, 11, 12, 63, 64, 67, 68, 65532, 65535, INT_MAX}) {
      const int valid = vorn_lobby_seat_valid(s);
      const int base = vorn_lobby_spectator_slot_base();
      EXPECT_EQ(valid, (s >= 0 && s < 12) || (s >= base && (long long)s - base < 4) ? 1 : 0) << s;
      (void)vorn_lobby_member_latency_ms(s);
    }
    const int wire = vorn_lobby_local_wire_slot();
    EXPECT_GE(wire, -1);
    EXPECT_LT(wire, 256);
  }

  // A "joined" naming a local seat the room does not have.
  fresh();
  const std::string log = handle(
      R"({"op":"joined","lobby_id":"L1","host_player_id":"h1","host_endpoint":"127.0.0.1:7777","local_slot":2147483647,)"
      R"("spectator_slot_base":64,"slots":[)" +
      seat(0, "h1") + "]}");
  EXPECT_EQ(g_lc.join.local_slot, 1) << log;
  EXPECT_EQ(count_of(log, "names local_slot 2147483647"), 1u) << log;
  // A swap asked from a seat the room does not have names no seat.
  for (long long from : {(long long)INT_MAX, (long long)INT_MIN, 12LL, 68LL}) {
    handle(R"({"op":"seat_swap_ask","asker_player_id":"g2","asker_name":"G","from_slot":)" + std::to_string(from) +
           "}");
    int s = 0;
    EXPECT_EQ(vorn_lobby_seat_swap_incoming(nullptr, 0, &s), 1);
    EXPECT_EQ(s, -1) << from;
  }
}

// ---- Texts cut and cleaned ------------------------------------------------------------

TEST_F(ReaderLimits, ChatLinesAreCutOnACharacterAndCleanedBeforeTheFilter) {
  struct Row {
    std::string sent;
    std::string shown;
  };
  const Row rows[] = {
      // 5 + 2n bytes: 125 "é" fill 255 bytes, the 126th would be cut in half.
      {"blip " + repeat(kE, 124), "**** " + repeat(kE, 124)},
      {"blip " + repeat(kE, 125), "**** " + repeat(kE, 125)},
      {"blip " + repeat(kE, 126), "**** " + repeat(kE, 125)},
      {"blip " + repeat(kE, 127), "**** " + repeat(kE, 125)},
      {"blip " + repeat(kE, 400), "**** " + repeat(kE, 125)},
      // A word found inside a longer one, the line cut inside the 126th "é".
      {"zap" + repeat(kE, 127), "***" + repeat(kE, 126)},
      {"zap" + repeat(kE, 125), "***" + repeat(kE, 125)},
      // Bytes that are no UTF-8 are dropped before the filter reads the line.
      {"bl\xFFip you", "**** you"},
      {"blip\xC3 you", "**** you"},
      {"\xED\xA0\x80" "blip", "****"},
      {"z\xC0\xAFog \xF5\x80\x80\x80!", "*** !"},
      {"\x80\x80zog", "***"},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.sent));
    for (const char* op : {"chat", "server_chat"}) {
      const std::string text = std::string(R"({"op":")") + op + R"(","from_player_id":"h1","from":"H","mid":"m)" +
                               std::to_string(++n) + R"(","text":")" + r.sent + "\"}";
      handle(text);
      VornLobbyChatLine l;
      const bool room = strcmp(op, "chat") == 0;
      const int count = room ? vorn_lobby_chat_count() : vorn_lobby_server_chat_count();
      ASSERT_GT(count, 0) << op;
      ASSERT_TRUE(room ? vorn_lobby_chat_get(count - 1, &l) : vorn_lobby_server_chat_get(count - 1, &l)) << op;
      EXPECT_EQ(std::string(l.text), r.shown) << op;
      EXPECT_TRUE(utf8_ok(l.text)) << op;
    }
  }
  // A line of nothing but such bytes is no line.
  const int before = vorn_lobby_chat_count();
  handle(R"({"op":"chat","from_player_id":"h1","from":"H","mid":"mx","text":"\xFF\xFE"})");
  EXPECT_EQ(vorn_lobby_chat_count(), before);
}

TEST_F(ReaderLimits, NamesAreCutOnACharacter) {
  const std::string forty = repeat(kE, 40);  // 80 bytes for 63-byte fields
  handle(R"({"op":"lobby_list","lobbies":[{"lobby_id":"L1","name":")" + forty +
         R"(","game_name":"Vantaris","game_version":"dev","player_count":1,"max_slots":4}],"players":[]})");
  VornLobbyRoom room;
  ASSERT_EQ(vorn_lobby_list_get(0, &room), 1);
  EXPECT_EQ(std::string(room.name), repeat(kE, 31));
  handle(update(seat(0, "h1", forty) + "," + seat(1, "me"), ""));
  ASSERT_GE(vorn_lobby_member_count(), 1);
  EXPECT_EQ(std::string(g_lc.members[0].display_name), repeat(kE, 31));
  handle(R"({"op":"chat","from_player_id":"h1","mid":"m1","text":"hi","from":")" + forty + "\"}");
  VornLobbyChatLine l;
  ASSERT_TRUE(vorn_lobby_chat_get(vorn_lobby_chat_count() - 1, &l));
  EXPECT_EQ(std::string(l.from), repeat(kE, 31));
  // A three-byte character at the cut: 21 of them fill 63 bytes exactly.
  const std::string euro = "\xE2\x82\xAC";
  handle(R"({"op":"chat","from_player_id":"h1","mid":"m2","text":"hi","from":")" + repeat(euro, 22) + "\"}");
  ASSERT_TRUE(vorn_lobby_chat_get(vorn_lobby_chat_count() - 1, &l));
  EXPECT_EQ(std::string(l.from), repeat(euro, 21));
}

// ---- The host's direct endpoint and the relay's -----------------------------------------

int udp_on_loopback(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, (const sockaddr*)&a, sizeof a) != 0) return -1;
  socklen_t n = sizeof a;
  getsockname(fd, (sockaddr*)&a, &n);
  *port = ntohs(a.sin_port);
  return fd;
}

// Datagrams waiting on fd within ms (0 when none came).
int datagrams_within(int fd, int ms) {
  int got = 0;
  const uint64_t end = vorn_os_monotonic_ms() + (uint64_t)ms;
  char buf[512];
  while (vorn_os_monotonic_ms() < end) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0 && recv(fd, buf, sizeof buf, 0) >= 0) got++;
    // The driver sends from the pump: keep it going while waiting.
    lobby_host_relay_update();
    if (got) break;
  }
  return got;
}

TEST_F(ReaderLimits, AfterARelayLaunchTheGuestStillProbesTheHostsOwnEndpoint) {
  uint16_t host_port = 0, relay_port = 0;
  const int host_fd = udp_on_loopback(&host_port), relay_fd = udp_on_loopback(&relay_port);
  ASSERT_GE(host_fd, 0);
  ASSERT_GE(relay_fd, 0);
  const std::string host_ep = "127.0.0.1:" + std::to_string(host_port);
  const std::string relay_ep = "127.0.0.1:" + std::to_string(relay_port);
  // A room whose match the host carries, the guest seated.
  handle(update(seat(0, "h1") + "," + seat(1, "me"), "",
                R"(,"spectator_slot_base":64,"match_caps":{"input_delay":2,"rollback":1,"relay":"host"})"));
  ASSERT_EQ(g_lc.caps.relay_host, 1);
  const std::string launch = R"({"op":"launch","lobby_id":"L1","transport":"host","relay_endpoint":")" + relay_ep +
                             R"(","host_endpoint":")" + host_ep + R"(","guest_endpoint":"127.0.0.1:7778",)" +
                             R"("player_count":2,"max_slots":4,"session_id":6,"host_spectates":false,)" +
                             R"("spectator_slot_base":64,"slots":[)" + seat(0, "h1") + "," + seat(1, "me") + "]}";
  const std::string log = handle(launch);
  // The match aims at the relay; the host's own endpoint is kept beside it.
  EXPECT_STREQ(g_lc.join.host_endpoint, relay_ep.c_str()) << log;
  EXPECT_STREQ(g_lc.host_direct_endpoint, host_ep.c_str());
  EXPECT_STREQ(g_lc.relay_endpoint, relay_ep.c_str());
  VornLobbyJoinInfo taken;
  ASSERT_EQ(vorn_lobby_try_fill_launch(&taken), 1) << log;
  vorn_lobby_clear_launch_pending();  // the launcher took it: the match runs

  g_host_relay = vorn_host_relay_create();
  ASSERT_NE(g_host_relay, nullptr);
  lobby_host_relay_update();
  VornHostRelayStatus st;
  vorn_host_relay_status(g_host_relay, &st);
  EXPECT_EQ(st.role, 2);
  EXPECT_STREQ(st.probed, host_ep.c_str());
  EXPECT_GT(datagrams_within(host_fd, 10000), 0) << "the host's own endpoint was never probed";
  EXPECT_EQ(datagrams_within(relay_fd, 600), 0) << "a probe went to the relay";
  close(host_fd);
  close(relay_fd);
}

}  // namespace
