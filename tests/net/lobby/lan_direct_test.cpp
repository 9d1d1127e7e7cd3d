// LAN direct rooms on 127.0.0.1 in one process: the host against raw sockets
// and real guests, the guest against a raw host, with the test clock for the
// resend and RTT timers. Each test binary moves into a network namespace of
// its own when it can, so the ports it picks are its alone.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/lobby/vorn_lan_direct.h"
#include "net/transport/vorn_os.h"
#include "tests/net/lobby/lan_test_util.h"
#include "tests/net/transport/support/vorn_os_testing.h"
#include "tests/support/test_support.h"

namespace {

using lantest::dj;
using lantest::RawPeer;
using Lines = std::vector<std::string>;

VornLanRoom base_room(uint16_t port) {
  VornLanRoom r = lantest::sample_room("127.0.0.1:" + std::to_string(port));
  r.session_id = 77;
  r.session_variant = 2;
  return r;
}

class LanDirect : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Best effort: without a namespace the tests share the machine's loopback.
    static const std::string once = reachtest::enter_private_netns();
    netns_error_ = once;
  }
  void SetUp() override {
    vorn_os_test_clock_set(100000);
    port_ = lantest::free_udp_port();
    room_ = base_room(port_);
    ASSERT_EQ(vorn_lan_direct_host_open(&host_, endpoint().c_str(), &room_), 0);
  }
  void TearDown() override {
    vorn_lan_direct_guest_close(&guest_);
    vorn_lan_direct_host_close(&host_);
    vorn_os_test_clock_release();
  }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  int pump() { return vorn_lan_direct_host_pump(host_, &room_, &rtt_); }
  // A JOIN_REQ from the raw peer and the host's answer.
  Lines raw_join(RawPeer& p, std::string_view game, std::string_view version, std::string_view password,
                 std::string_view player, int* pumped = nullptr) {
    p.send_to(port_, dj({"JOIN_REQ", game, version, password, player}));
    int r = pump();
    if (pumped) *pumped = r;
    return p.recv_lines();
  }
  // A real guest, joined through the protocol.
  void join_guest(const char* name = "Bo", const char* password = "") {
    ASSERT_EQ(vorn_lan_direct_guest_join_begin(endpoint().c_str(), "Vantaris", "1.0", password, name, nullptr, &guest_),
              0);
    ASSERT_EQ(pump(), 1);
    ASSERT_EQ(vorn_lan_direct_guest_join_poll(guest_, &guest_room_), 0);
  }
  // The guest's next pump result after the host sent something.
  int guest_pump() { return vorn_lan_direct_guest_pump(guest_, &guest_room_, &rtt_); }

  uint16_t port_ = 0;
  VornLanRoom room_{};
  VornLanRoom guest_room_{};
  VornLanDirectHost* host_ = nullptr;
  VornLanDirectGuest* guest_ = nullptr;
  uint32_t rtt_ = 12345;
  // Why the tests share the machine's network (empty in a namespace of their own).
  static inline std::string netns_error_;
};

// ---- host: join requests ----

TEST_F(LanDirect, RefusalsComeInTheirOrder) {
  struct Case {
    const char* game;
    const char* version;
    const char* password;
    int started;
    const char* seated;
    const char* reason;
  } cases[] = {
      {"Vantaris", "2.0", "wrong", 0, "", "identity"},  // identity before the password
      {"Other", "1.0", "secret", 0, "", "identity"},
      {"Vantaris", "1.0", "wrong", 0, "", "password"},
      {"Vantaris", "1.0", "secret", 1, "", "started"},  // even with the seat free
      {"Vantaris", "1.0", "secret", 0, "Cy", "full"},
      {"Vantaris", "1.0", "", 0, "", "password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    snprintf(room_.password, sizeof room_.password, "secret");
    room_.started = c.started;
    snprintf(room_.guest_player_name, sizeof room_.guest_player_name, "%s", c.seated);
    RawPeer p;
    int pumped = -9;
    EXPECT_EQ(raw_join(p, c.game, c.version, c.password, "Bo", &pumped), (Lines{"VORNDJ1", "JOIN_NAK", c.reason}));
    EXPECT_EQ(pumped, 0);
    EXPECT_STREQ(room_.guest_player_name, c.seated);
    EXPECT_EQ(room_.started, c.started);
    EXPECT_EQ(vorn_lan_direct_host_has_guest(host_), 0);
  }
}

TEST_F(LanDirect, AcceptedGuestAsksAgainAndGetsTheSameAnswer) {
  RawPeer p;
  int pumped = -9;
  Lines ok = raw_join(p, "Vantaris", "1.0", "", "Bo", &pumped);
  EXPECT_EQ(ok, (Lines{"VORNDJ1", "JOIN_OK", endpoint(), "Ann", "Bo", "0", "Den", "Vantaris", "1.0", "3", "1", "6", "2",
                       "a@1;b@2"}));
  EXPECT_EQ(pumped, 1);
  EXPECT_STREQ(room_.guest_player_name, "Bo");
  EXPECT_EQ(raw_join(p, "Vantaris", "1.0", "", "Bo", &pumped), ok);
  EXPECT_EQ(pumped, 0);
  // Someone else now finds the seat taken.
  RawPeer other;
  EXPECT_EQ(raw_join(other, "Vantaris", "1.0", "", "Cy"), (Lines{"VORNDJ1", "JOIN_NAK", "full"}));
}

TEST_F(LanDirect, AcceptedGuestIsNamed) {
  struct Case {
    std::string player;
    std::string seated;
  } cases[] = {
      {"", "Player"},
      {std::string(80, 'n'), std::string(63, 'n')},
      {std::string("\0x", 2), "Player"},
  };
  for (const Case& c : cases) {
    room_.guest_player_name[0] = '\0';
    vorn_lan_direct_host_notify_close(host_);
    RawPeer p;
    int pumped = -9;
    Lines ok = raw_join(p, "Vantaris", "1.0", "", c.player, &pumped);
    ASSERT_GE(ok.size(), 5u);
    EXPECT_EQ(ok[4], c.seated);
    EXPECT_EQ(pumped, 1);
    EXPECT_EQ(room_.guest_player_name, c.seated);
  }
}

TEST_F(LanDirect, HostWritesItsValuesInRange) {
  struct Case {
    int32_t delay, rollback, prediction, seat;
    Lines caps;
    std::string seat_line;
  } cases[] = {
      {0, 0, 0, 0, {"2", "0", "4"}, "0"},
      {40, 5, 1, 1, {"20", "1", "4"}, "1"},
      {7, 1, 40, 2, {"7", "1", "16"}, "0"},
      {20, 0, 2, -1, {"20", "0", "2"}, "0"},
  };
  RawPeer p;
  raw_join(p, "Vantaris", "1.0", "", "Bo");
  for (const Case& c : cases) {
    room_.input_delay = c.delay;
    room_.rollback = c.rollback;
    room_.prediction = c.prediction;
    room_.host_seat = c.seat;
    ASSERT_EQ(vorn_lan_direct_host_notify_caps(host_, &room_), 0);
    Lines caps = p.recv_lines();
    ASSERT_EQ(caps.size(), 7u);
    EXPECT_EQ(Lines(caps.begin() + 2, caps.begin() + 5), c.caps);
    ASSERT_EQ(vorn_lan_direct_host_notify_room(host_, &room_), 0);
    Lines room = p.recv_lines();
    ASSERT_EQ(room.size(), 6u);
    EXPECT_EQ(room[2], c.seat_line);
  }
}

TEST_F(LanDirect, CapsAndStartWithoutARoomCarryDefaults) {
  RawPeer p;
  raw_join(p, "Vantaris", "1.0", "", "Bo");
  ASSERT_EQ(vorn_lan_direct_host_notify_caps(host_, nullptr), 0);
  EXPECT_EQ(p.recv_lines(), (Lines{"VORNDJ1", "CAPS", "2", "0", "4", "0", ""}));
  ASSERT_EQ(vorn_lan_direct_host_notify_start(host_, nullptr), 0);
  EXPECT_EQ(p.recv_lines(), (Lines{"VORNDJ1", "START", "2", "0", "4", "0", "0", ""}));
}

TEST_F(LanDirect, NotificationsNeedAGuest) {
  EXPECT_EQ(vorn_lan_direct_host_notify_room(host_, &room_), 0);
  EXPECT_EQ(vorn_lan_direct_host_notify_room(host_, nullptr), -7);
  EXPECT_EQ(vorn_lan_direct_host_notify_caps(host_, &room_), -1);
  EXPECT_EQ(vorn_lan_direct_host_notify_start(host_, &room_), -1);
  EXPECT_EQ(vorn_lan_direct_host_notify_kick(host_), -1);
  EXPECT_EQ(vorn_lan_direct_host_notify_close(host_), 0);
  EXPECT_EQ(vorn_lan_direct_host_notify_close(nullptr), -7);
  EXPECT_EQ(vorn_lan_direct_host_ping(host_), -1);
  EXPECT_EQ(vorn_lan_direct_host_send_swap_result(host_, 1), 0);
  EXPECT_EQ(vorn_lan_direct_host_pump(host_, nullptr, nullptr), -7);
  EXPECT_EQ(vorn_lan_direct_host_pump(nullptr, &room_, nullptr), -1);
}

TEST_F(LanDirect, StrangersCannotChatSwapOrLeave) {
  RawPeer guest, stranger;
  raw_join(guest, "Vantaris", "1.0", "", "Bo");
  for (const char* cmd : {"CHATREQ", "SWAPREQ", "LEAVE"}) stranger.send_to(port_, dj({cmd, "Eve", "hello"}));
  EXPECT_EQ(pump(), 0);
  EXPECT_STREQ(room_.guest_player_name, "Bo");
  EXPECT_FALSE(vorn_lan_direct_host_take_swap_request(host_));
  EXPECT_FALSE(vorn_lan_direct_host_take_chat(host_, nullptr));
  std::string nothing;
  EXPECT_FALSE(guest.recv(&nothing, 50));
}

TEST_F(LanDirect, ForeignAndBrokenDatagramsAreDropped) {
  RawPeer p;
  for (const std::string& t : {std::string("VORNDJ2\nPING\n5\n"), std::string("VORNDJ1"), std::string("VORNDJ1\nHELLO\n"),
                               std::string(""), std::string(2049, 'x'), std::string("vorndj1\nJOIN_REQ\n")})
    p.send_to(port_, t);
  EXPECT_EQ(pump(), 0);
  std::string nothing;
  EXPECT_FALSE(p.recv(&nothing, 50));
  // A PING is answered by anyone, with its field or "0".
  p.send_to(port_, "VORNDJ1\r\nPING\r\n42\r\n");
  pump();
  EXPECT_EQ(p.recv_lines(), (Lines{"VORNDJ1", "PONG", "42"}));
  p.send_to(port_, dj({"PING"}));
  pump();
  EXPECT_EQ(p.recv_lines(), (Lines{"VORNDJ1", "PONG", "0"}));
}

// ---- host and guest together ----

TEST_F(LanDirect, GuestJoinsAndFollowsTheRoom) {
  join_guest("Bo");
  EXPECT_STREQ(guest_room_.room_name, "Den");
  EXPECT_STREQ(guest_room_.guest_player_name, "Bo");
  EXPECT_EQ(guest_room_.input_delay, 3);
  EXPECT_EQ(guest_room_.prediction, 6);
  EXPECT_EQ(guest_room_.rollback, 1);
  EXPECT_EQ(vorn_lan_direct_guest_joined(guest_), 1);

  room_.host_seat = 1;
  snprintf(room_.host_player_name, sizeof room_.host_player_name, "Ann2");
  ASSERT_EQ(vorn_lan_direct_host_notify_room(host_, &room_), 0);
  EXPECT_EQ(guest_pump(), 0);
  EXPECT_EQ(guest_room_.host_seat, 1);
  EXPECT_STREQ(guest_room_.host_player_name, "Ann2");

  room_.input_delay = 5;
  room_.rollback = 0;
  room_.prediction = 9;
  room_.session_variant = -3;
  snprintf(room_.mod_plan, sizeof room_.mod_plan, "c@3");
  ASSERT_EQ(vorn_lan_direct_host_notify_caps(host_, &room_), 0);
  EXPECT_EQ(guest_pump(), 0);
  EXPECT_EQ(guest_room_.input_delay, 5);
  EXPECT_EQ(guest_room_.rollback, 0);
  EXPECT_EQ(guest_room_.prediction, 9);
  EXPECT_EQ(guest_room_.session_variant, -3);
  EXPECT_STREQ(guest_room_.mod_plan, "c@3");
  EXPECT_EQ(guest_room_.started, 0);

  room_.session_id = 4000000000u;
  ASSERT_EQ(vorn_lan_direct_host_notify_start(host_, &room_), 0);
  EXPECT_EQ(guest_pump(), 1);
  EXPECT_EQ(guest_room_.started, 1);
  EXPECT_EQ(guest_room_.session_id, 4000000000u);
  EXPECT_EQ(guest_pump(), 0);  // nothing more queued
}

TEST_F(LanDirect, SwapRequestAndAnswer) {
  join_guest();
  ASSERT_EQ(vorn_lan_direct_guest_send_swap_request(guest_), 0);
  EXPECT_EQ(pump(), 0);
  EXPECT_TRUE(vorn_lan_direct_host_take_swap_request(host_));
  EXPECT_FALSE(vorn_lan_direct_host_take_swap_request(host_));
  for (int accepted : {1, 0}) {
    ASSERT_EQ(vorn_lan_direct_host_send_swap_result(host_, accepted), 0);
    EXPECT_EQ(guest_pump(), 0);
    int got = -1;
    EXPECT_TRUE(vorn_lan_direct_guest_take_swap_result(guest_, &got));
    EXPECT_EQ(got, accepted);
    EXPECT_FALSE(vorn_lan_direct_guest_take_swap_result(guest_, &got));
  }
}

TEST_F(LanDirect, LeavingFreesTheSeat) {
  join_guest();
  room_.started = 1;
  ASSERT_EQ(vorn_lan_direct_guest_leave(guest_), 0);
  EXPECT_EQ(pump(), 1);
  EXPECT_STREQ(room_.guest_player_name, "");
  EXPECT_EQ(room_.started, 0);
  EXPECT_EQ(vorn_lan_direct_host_has_guest(host_), 0);
  // The seat is free for the next one.
  RawPeer p;
  int pumped = -9;
  Lines ok = raw_join(p, "Vantaris", "1.0", "", "Cy", &pumped);
  ASSERT_GE(ok.size(), 2u);
  EXPECT_EQ(ok[1], "JOIN_OK");
  EXPECT_EQ(pumped, 1);
}

TEST_F(LanDirect, KickAndCloseSendTheGuestAway) {
  for (bool kick : {true, false}) {
    SCOPED_TRACE(kick ? "kick" : "close");
    room_.guest_player_name[0] = '\0';
    join_guest();
    ASSERT_EQ(kick ? vorn_lan_direct_host_notify_kick(host_) : vorn_lan_direct_host_notify_close(host_), 0);
    EXPECT_EQ(guest_pump(), 2);
    EXPECT_EQ(vorn_lan_direct_host_has_guest(host_), 0);
    EXPECT_EQ(vorn_lan_direct_host_notify_caps(host_, &room_), -1);
    vorn_lan_direct_guest_close(&guest_);
  }
}

TEST_F(LanDirect, GuestCallsWaitForTheJoin) {
  RawPeer silent;
  ASSERT_EQ(vorn_lan_direct_guest_join_begin(silent.endpoint().c_str(), "Vantaris", "1.0", "", "Bo", nullptr, &guest_), 0);
  EXPECT_EQ(vorn_lan_direct_guest_ping(guest_), -1);
  EXPECT_EQ(vorn_lan_direct_guest_send_chat(guest_, "Bo", "hi"), -1);
  EXPECT_EQ(vorn_lan_direct_guest_send_swap_request(guest_), -1);
  EXPECT_EQ(vorn_lan_direct_guest_leave(guest_), 0);
  EXPECT_EQ(guest_pump(), 0);
  EXPECT_EQ(vorn_lan_direct_guest_joined(guest_), 0);
  EXPECT_EQ(silent.recv_lines(), (Lines{"VORNDJ1", "JOIN_REQ", "Vantaris", "1.0", "", "Bo"}));
  std::string nothing;
  EXPECT_FALSE(silent.recv(&nothing, 50));  // the LEAVE was not sent
  EXPECT_EQ(vorn_lan_direct_guest_pump(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(vorn_lan_direct_guest_leave(nullptr), -1);
}

// ---- guest against a raw host ----

class LanGuest : public LanDirect {
 protected:
  // Begins a join to the raw host and takes its JOIN_REQ.
  void begin(const char* player = "Bo") {
    ASSERT_EQ(vorn_lan_direct_guest_join_begin(fake_.endpoint().c_str(), "Vantaris", "1.0", "pw", player, nullptr,
                                               &guest_),
              0);
    ASSERT_EQ(fake_.recv_lines().size(), 6u);
  }
  int poll() { return vorn_lan_direct_guest_join_poll(guest_, &guest_room_); }
  RawPeer fake_;
};

TEST_F(LanGuest, ResendsTheRequestEvery400ms) {
  ASSERT_EQ(vorn_lan_direct_guest_join_begin(fake_.endpoint().c_str(), "Vantaris", "1.0", "", "", nullptr, &guest_), 0);
  Lines req = fake_.recv_lines();
  EXPECT_EQ(req, (Lines{"VORNDJ1", "JOIN_REQ", "Vantaris", "1.0", "", "Player"}));
  std::string got;
  struct Step {
    uint64_t advance;
    bool resent;
  } steps[] = {{0, false}, {399, false}, {1, true}, {200, false}, {200, true}, {1000, true}, {0, false}};
  for (const Step& s : steps) {
    vorn_os_test_clock_advance(s.advance);
    EXPECT_EQ(poll(), 1);
    bool sent = fake_.recv(&got, 30);
    EXPECT_EQ(sent, s.resent) << "after +" << s.advance;
    if (sent) {
      EXPECT_EQ(vtest::split_lines(got), req);
    }
  }
}

TEST_F(LanGuest, JoinOkFallsBackForEmptyAndOddLines) {
  struct Case {
    const char* what;
    Lines fields;  // after "JOIN_OK"
    void (*check)(const VornLanRoom& r, const std::string& dialled);
  } cases[] = {
      {"all empty", {"", "", "", "", "", "", "", "", "", "", "", ""},
       [](const VornLanRoom& r, const std::string& dialled) {
         EXPECT_EQ(r.host_endpoint, dialled);
         EXPECT_STREQ(r.host_player_name, "Host");
         EXPECT_STREQ(r.guest_player_name, "Bo");
         EXPECT_STREQ(r.room_name, "LAN Lobby");
         EXPECT_STREQ(r.game_name, "Vantaris");
         EXPECT_STREQ(r.game_version, "1.0");
         EXPECT_EQ(r.input_delay, 2);
         EXPECT_EQ(r.rollback, 0);
         EXPECT_EQ(r.prediction, 4);
         EXPECT_EQ(r.session_variant, 0);
         EXPECT_EQ(r.host_seat, 0);
       }},
      {"odd numbers", {"10.0.0.9:7777", "Ann", "Bo", "1 ", "Den", "G", "V", "5x", "00", "1", "-7abc", "p"},
       [](const VornLanRoom& r, const std::string&) {
         EXPECT_STREQ(r.host_endpoint, "10.0.0.9:7777");
         EXPECT_EQ(r.host_seat, 0);
         EXPECT_EQ(r.input_delay, 2);
         EXPECT_EQ(r.rollback, 0);
         EXPECT_EQ(r.prediction, 2);
         EXPECT_EQ(r.session_variant, -7);
         EXPECT_STREQ(r.mod_plan, "p");
       }},
      {"out of range", {"e", "Ann", "Bo", "1", "Den", "G", "V", "99", "3", "40", "12", "p"},
       [](const VornLanRoom& r, const std::string&) {
         EXPECT_EQ(r.host_seat, 1);
         EXPECT_EQ(r.input_delay, 20);
         EXPECT_EQ(r.rollback, 1);
         EXPECT_EQ(r.prediction, 16);
         EXPECT_EQ(r.session_variant, 12);
         EXPECT_EQ(r.started, 0);
         EXPECT_STREQ(r.password, "");
       }},
      {"short", {"e", "Ann"},
       [](const VornLanRoom& r, const std::string&) {
         EXPECT_STREQ(r.room_name, "LAN Lobby");
         EXPECT_EQ(r.prediction, 4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vorn_lan_direct_guest_close(&guest_);
    begin("Bo");
    std::string text = "VORNDJ1\nJOIN_OK\n";
    for (const std::string& f : c.fields) text += f + "\n";
    fake_.reply(text);
    memset(&guest_room_, 0x5A, sizeof guest_room_);
    ASSERT_EQ(poll(), 0);
    c.check(guest_room_, fake_.endpoint());
    EXPECT_EQ(poll(), 0);  // joined for good
  }
}

TEST_F(LanGuest, RefusalsAreStickyAndMapped) {
  struct Case {
    Lines fields;
    int result;
  } cases[] = {
      {{"password"}, -3}, {{"full"}, -2}, {{"identity"}, -4}, {{"started"}, -5}, {{"busy"}, -1}, {{}, -1},
  };
  for (const Case& c : cases) {
    vorn_lan_direct_guest_close(&guest_);
    begin();
    std::string text = "VORNDJ1\nJOIN_NAK\n";
    for (const std::string& f : c.fields) text += f + "\n";
    fake_.reply(text);
    EXPECT_EQ(poll(), c.result);
    fake_.reply(dj({"JOIN_OK", "e", "Ann", "Bo"}));
    EXPECT_EQ(poll(), c.result);
    EXPECT_EQ(vorn_lan_direct_guest_joined(guest_), 0);
  }
}

TEST_F(LanGuest, OnlyTheDialledEndpointAnswers) {
  begin();
  RawPeer third;
  uint16_t guest_port = fake_.last_port();
  third.send_to(guest_port, dj({"JOIN_NAK", "full"}));
  third.send_to(guest_port, dj({"JOIN_OK", "127.0.0.1:1", "Eve", "Bo", "0", "Trap"}));
  EXPECT_EQ(poll(), 1);
  fake_.reply(dj({"JOIN_OK", "", "Ann", "Bo", "0", "Den"}));
  ASSERT_EQ(poll(), 0);
  EXPECT_STREQ(guest_room_.room_name, "Den");

  // Later host-only messages from the third socket do nothing either, and the
  // guest's own traffic still goes to the host it dialled.
  for (const char* cmd : {"KICK", "CLOSE", "START"}) {
    third.send_to(guest_port, dj({cmd}));
    EXPECT_EQ(guest_pump(), 0) << cmd;
  }
  third.send_to(guest_port, dj({"ROOM", "1", "Eve", "Mallory", "1"}));
  EXPECT_EQ(guest_pump(), 0);
  EXPECT_STREQ(guest_room_.host_player_name, "Ann");
  EXPECT_EQ(guest_room_.started, 0);
  ASSERT_EQ(vorn_lan_direct_guest_ping(guest_), 0);
  Lines ping = fake_.recv_lines();
  ASSERT_EQ(ping.size(), 3u);
  EXPECT_EQ(ping[1], "PING");
  EXPECT_EQ(ping[2], "100000");
}

// A stranger floods the joined guest's port: one pump drains the junk queued
// before the host's START and sees START; the stranger's PINGs get no PONG,
// the host's do.
TEST_F(LanGuest, ADrainedPumpSeesStartThroughAFloodAndAnswersOnlyTheHost) {
  begin();
  fake_.reply(dj({"JOIN_OK", "", "Ann", "Bo", "0", "Den"}));
  ASSERT_EQ(poll(), 0);
  const uint16_t guest_port = fake_.last_port();
  RawPeer stranger;
  for (int i = 0; i < 200; i++)
    stranger.send_to(guest_port, i % 2 ? dj({"PING", std::to_string(i)}) : dj({"ROOM", "1", "Eve", "Mallory", "1"}));
  fake_.reply(dj({"START", "4", "1", "6", "9", "0", "plan"}));
  EXPECT_EQ(guest_pump(), 1) << "START was not seen by the first pump after the flood";
  EXPECT_EQ(guest_room_.started, 1);
  EXPECT_EQ(guest_room_.session_id, 9u);
  EXPECT_STREQ(guest_room_.host_player_name, "Ann");
  EXPECT_EQ(guest_pump(), 0);
  std::string got;
  EXPECT_FALSE(stranger.recv(&got, 300)) << "a stranger's PING was answered: " << got;
  // The host's PING is answered, also behind a flood.
  for (int i = 0; i < 50; i++) stranger.send_to(guest_port, dj({"PING", "7"}));
  fake_.reply(dj({"PING", "31"}));
  EXPECT_EQ(guest_pump(), 0);
  EXPECT_EQ(fake_.recv_lines(), (Lines{"VORNDJ1", "PONG", "31"}));
  EXPECT_FALSE(stranger.recv(&got, 300)) << got;
}

// Three wrong passwords from one address within a minute: that address is
// refused for a minute, even with the right one, while another address joins;
// guesses spread over more than a minute never lock.
TEST_F(LanDirect, WrongPasswordsLockTheGuessingAddressForAMinute) {
  snprintf(room_.password, sizeof room_.password, "secret");
  RawPeer a;
  const Lines refused = {"VORNDJ1", "JOIN_NAK", "password"};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(raw_join(a, "Vantaris", "1.0", "guess" + std::to_string(i), "Eve"), refused) << "guess " << i;
    vorn_os_test_clock_advance(10000);
  }
  // Another port of the same address is the same guesser.
  RawPeer a2;
  EXPECT_EQ(raw_join(a2, "Vantaris", "1.0", "secret", "Eve"), refused);
  EXPECT_EQ(raw_join(a, "Vantaris", "1.0", "secret", "Eve"), refused);
  EXPECT_STREQ(room_.guest_player_name, "");
  // Another address is not locked.
  RawPeer b(INADDR_LOOPBACK + 1);
  ASSERT_TRUE(b.ok());
  int pumped = -9;
  Lines ok = raw_join(b, "Vantaris", "1.0", "secret", "Bo", &pumped);
  ASSERT_EQ(ok.size() > 1 ? ok[1] : "", "JOIN_OK");
  EXPECT_EQ(pumped, 1);
  b.send_to(port_, dj({"LEAVE"}));
  EXPECT_EQ(pump(), 1);
  // The lock holds for a minute from the third wrong guess.
  vorn_os_test_clock_advance(60000 - 10000 - 1);
  EXPECT_EQ(raw_join(a, "Vantaris", "1.0", "secret", "Eve"), refused);
  vorn_os_test_clock_advance(1);
  ok = raw_join(a, "Vantaris", "1.0", "secret", "Eve", &pumped);
  ASSERT_EQ(ok.size() > 1 ? ok[1] : "", "JOIN_OK");
  EXPECT_EQ(pumped, 1);
  a.send_to(port_, dj({"LEAVE"}));
  EXPECT_EQ(pump(), 1);
  // Two wrong, then a third 60 s after the first: a new minute, no lock.
  for (uint64_t step : {0, 30000, 30000}) {
    vorn_os_test_clock_advance(step);
    EXPECT_EQ(raw_join(b, "Vantaris", "1.0", "nope", "Bo"), refused);
  }
  ok = raw_join(b, "Vantaris", "1.0", "secret", "Bo");
  EXPECT_EQ(ok.size() > 1 ? ok[1] : "", "JOIN_OK");
}

// Another program's socket with address reuse on an ephemeral port: a guest
// taking any port must not be handed that same port, or the host's answers
// could go to the other socket. The namespace's port range is narrowed to two
// ports, one of them held, so the kernel's pick is a coin toss each round.
TEST_F(LanGuest, AnyPortIsNeverSharedWithAReusingSocket) {
  VTEST_NEED_NETNS();
  ASSERT_EQ(netns_error_, "") << "no network namespace of our own";
  // The namespace's own setting: nothing outside it changes.
  auto set_range = [](const char* text) {
    FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "w");
    bool ok = f && fputs(text, f) >= 0;
    return f && fclose(f) == 0 && ok;
  };
  ASSERT_TRUE(set_range("40000 40001\n"));
  int other = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(other, 0);
  int one = 1;
  setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(40000);
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  for (int round = 0; round < 8; round++) {
    SCOPED_TRACE(round);
    vorn_lan_direct_guest_close(&guest_);
    begin();
    EXPECT_EQ(fake_.last_port(), 40001);
    fake_.reply(dj({"JOIN_OK", "", "Ann", "Bo", "0", "Den"}));
    EXPECT_EQ(poll(), 0);
  }
  close(other);
  set_range("32768 60999\n");
}

TEST_F(LanGuest, StartAndCapsKeepWhatTheyCannotRead) {
  begin();
  fake_.reply(dj({"JOIN_OK", "", "Ann", "Bo", "0", "Den", "G", "V", "6", "1", "8", "0", ""}));
  ASSERT_EQ(poll(), 0);
  fake_.reply(dj({"CAPS", "7y", "x", "", "9", "plan"}));
  EXPECT_EQ(guest_pump(), 0);
  EXPECT_EQ(guest_room_.input_delay, 2);  // partly numeric: the default
  EXPECT_EQ(guest_room_.rollback, 1);     // kept
  EXPECT_EQ(guest_room_.prediction, 8);   // kept
  EXPECT_EQ(guest_room_.session_variant, 9);
  fake_.reply(dj({"START", "30", "0", "1", "", "", "p2"}));
  EXPECT_EQ(guest_pump(), 1);
  EXPECT_EQ(guest_room_.input_delay, 20);
  EXPECT_EQ(guest_room_.rollback, 0);
  EXPECT_EQ(guest_room_.prediction, 2);
  EXPECT_EQ(guest_room_.session_id, 0u);
  EXPECT_EQ(guest_room_.session_variant, 0);
  EXPECT_STREQ(guest_room_.mod_plan, "p2");
  EXPECT_EQ(guest_room_.started, 1);
  // START reports the match even without a room record.
  fake_.reply(dj({"START"}));
  EXPECT_EQ(vorn_lan_direct_guest_pump(guest_, nullptr, nullptr), 1);
  // ROOM takes the names only from lines that are there.
  fake_.reply(dj({"ROOM", "1"}));
  EXPECT_EQ(guest_pump(), 0);
  EXPECT_EQ(guest_room_.host_seat, 1);
  EXPECT_STREQ(guest_room_.host_player_name, "Ann");
  EXPECT_EQ(guest_room_.started, 0);
  fake_.reply(dj({"ROOM", "0", "Ann", "", "1"}));
  EXPECT_EQ(guest_pump(), 0);
  EXPECT_STREQ(guest_room_.guest_player_name, "");
  EXPECT_EQ(guest_room_.started, 1);
}

// ---- round-trip times ----

TEST_F(LanDirect, PongTimesAreCheckedAndCapped) {
  RawPeer p;  // a PONG counts from anyone, as a PING is answered for anyone
  struct Case {
    std::string field;
    bool measured;
    uint32_t rtt;
  } cases[] = {
      {"99970", true, 30}, {"100001", false, 0}, {"30000", true, 60000}, {"0", true, 60000},
      {"abc", false, 0},   {"", false, 0},       {"99999999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    rtt_ = 12345;
    p.send_to(port_, dj({"PONG", c.field}));
    EXPECT_EQ(pump(), 0);
    EXPECT_EQ(rtt_, c.measured ? c.rtt : 12345u);
  }
  // The host's own PING comes back through the guest.
  join_guest();
  ASSERT_EQ(vorn_lan_direct_host_ping(host_), 0);
  vorn_os_test_clock_advance(25);
  EXPECT_EQ(guest_pump(), 0);
  EXPECT_EQ(pump(), 0);
  EXPECT_EQ(rtt_, 25u);
}

TEST_F(LanGuest, GuestMeasuresPongs) {
  begin();
  fake_.reply(dj({"JOIN_OK"}));
  ASSERT_EQ(poll(), 0);
  struct Case {
    const char* field;
    int result;
    uint32_t rtt;
  } cases[] = {{"99990", 3, 10}, {"100500", 0, 12345}, {"30000", 3, 60000}};
  for (const Case& c : cases) {
    rtt_ = 12345;
    fake_.reply(dj({"PONG", c.field}));
    EXPECT_EQ(guest_pump(), c.result) << c.field;
    EXPECT_EQ(rtt_, c.rtt) << c.field;
  }
  fake_.reply(dj({"PONG", "99990"}));
  EXPECT_EQ(vorn_lan_direct_guest_pump(guest_, &guest_room_, nullptr), 0);
}

// ---- chat ----

TEST_F(LanDirect, ChatTextIsCleaned) {
  join_guest();
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\r\nb", "a  b"},
      {std::string(300, 'z'), std::string(255, 'z')},
      {"x\x01y\x1f\tz\x7f", "xyz\x7f"},
      {std::string(254, 'u') + "\xc3\xa9" + "tail", std::string(254, 'u')},  // no half character at the cut
  };
  for (const Case& c : cases) {
    ASSERT_EQ(vorn_lan_direct_host_send_chat(host_, "host", "Ann", c.in.c_str()), 0);
    VornLanChatLine own;
    ASSERT_TRUE(vorn_lan_direct_host_take_chat(host_, &own));
    EXPECT_EQ(own.text, c.out);
    EXPECT_EQ(guest_pump(), 0);
    VornLanChatLine got;
    ASSERT_TRUE(vorn_lan_direct_guest_take_chat(guest_, &got));
    EXPECT_EQ(got.text, c.out);
    EXPECT_STREQ(got.from, "host");
    EXPECT_STREQ(got.name, "Ann");
  }
  EXPECT_EQ(vorn_lan_direct_host_send_chat(host_, "host", "Ann", "\x01\x02\x1b"), -7);
  EXPECT_EQ(vorn_lan_direct_host_send_chat(host_, "host", "Ann", ""), -7);
  EXPECT_EQ(vorn_lan_direct_host_send_chat(host_, "host", "Ann", nullptr), -7);
  EXPECT_EQ(vorn_lan_direct_guest_send_chat(guest_, "Bo", "\x03\x04"), -7);
  EXPECT_FALSE(vorn_lan_direct_host_take_chat(host_, nullptr));
}

TEST_F(LanDirect, GuestChatIsEchoedUnderItsSeatName) {
  join_guest("Bo");
  ASSERT_EQ(vorn_lan_direct_guest_send_chat(guest_, "id-7", "hi\nthere"), 0);
  EXPECT_EQ(pump(), 0);
  VornLanChatLine line;
  ASSERT_TRUE(vorn_lan_direct_host_take_chat(host_, &line));
  EXPECT_STREQ(line.from, "id-7");
  EXPECT_STREQ(line.name, "Bo");
  EXPECT_STREQ(line.text, "hi there");
  EXPECT_EQ(guest_pump(), 0);
  ASSERT_TRUE(vorn_lan_direct_guest_take_chat(guest_, &line));
  EXPECT_STREQ(line.name, "Bo");
  EXPECT_STREQ(line.text, "hi there");
}

TEST_F(LanDirect, ChatQueueKeepsTheNewest16) {
  for (int i = 1; i <= 17; i++)
    ASSERT_EQ(vorn_lan_direct_host_send_chat(host_, "h", "Ann", ("line " + std::to_string(i)).c_str()), 0);
  std::vector<std::string> got;
  VornLanChatLine line;
  while (vorn_lan_direct_host_take_chat(host_, &line)) got.push_back(line.text);
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got.front(), "line 2");
  EXPECT_EQ(got.back(), "line 17");
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], "line " + std::to_string(i + 2));
}

TEST_F(LanDirect, OversizedMessagesAreNotSent) {
  std::string big(3000, 'p');
  EXPECT_EQ(vorn_lan_direct_guest_join_begin(endpoint().c_str(), "Vantaris", "1.0", big.c_str(), "Bo", nullptr, &guest_),
            -7);
  EXPECT_EQ(guest_, nullptr);
  EXPECT_EQ(pump(), 0);  // nothing arrived
  join_guest();
  EXPECT_EQ(vorn_lan_direct_guest_send_chat(guest_, big.c_str(), "hi"), -7);
  EXPECT_EQ(vorn_lan_direct_host_send_chat(host_, big.c_str(), "Ann", "hi"), -7);
  EXPECT_FALSE(vorn_lan_direct_host_take_chat(host_, nullptr));  // not queued either
  EXPECT_EQ(pump(), 0);
  EXPECT_EQ(guest_pump(), 0);
  EXPECT_FALSE(vorn_lan_direct_guest_take_chat(guest_, nullptr));
}

// ---- arguments ----

TEST(LanDirectArgs, OpenAndJoinCheckTheirTexts) {
  VornLanDirectHost* h = reinterpret_cast<VornLanDirectHost*>(1);
  for (const char* bad : {static_cast<const char*>(nullptr), "", "7777", "127.0.0.1:0", "127.0.0.1:65536", "1.2.3.4:77x"}) {
    EXPECT_EQ(vorn_lan_direct_host_open(&h, bad, nullptr), -7) << (bad ? bad : "(null)");
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_EQ(vorn_lan_direct_host_open(nullptr, "127.0.0.1:7777", nullptr), -7);
  // An empty host part binds the any-address.
  uint16_t port = lantest::free_udp_port();
  std::string any = ":" + std::to_string(port);
  ASSERT_EQ(vorn_lan_direct_host_open(&h, any.c_str(), nullptr), 0);
  EXPECT_EQ(vorn_lan_direct_host_bind_text(h), any);
  vorn_lan_direct_host_close(&h);
  EXPECT_EQ(h, nullptr);

  VornLanDirectGuest* g = nullptr;
  for (const char* bad : {static_cast<const char*>(nullptr), "", ":7777", "127.0.0.1:0", "127.0.0.1", "127.0.0.1:x"})
    EXPECT_EQ(vorn_lan_direct_guest_join_begin(bad, "Vantaris", "1.0", "", "Bo", nullptr, &g), -7) << (bad ? bad : "(null)");
  EXPECT_EQ(vorn_lan_direct_guest_join_begin("127.0.0.1:7777", "", "1.0", "", "Bo", nullptr, &g), -7);
  EXPECT_EQ(vorn_lan_direct_guest_join_begin("127.0.0.1:7777", nullptr, "1.0", "", "Bo", nullptr, &g), -7);
  EXPECT_EQ(vorn_lan_direct_guest_join_begin("127.0.0.1:7777", "Vantaris", "1.0", "", "Bo", nullptr, nullptr), -7);
  EXPECT_EQ(g, nullptr);
  // A local bind that does not parse falls back to any address and port.
  ASSERT_EQ(vorn_lan_direct_guest_join_begin("127.0.0.1:7777", "Vantaris", "1.0", "", "Bo", "junk", &g), 0);
  vorn_lan_direct_guest_close(&g);
  VornLanRoom room;
  EXPECT_EQ(vorn_lan_direct_guest_join_poll(nullptr, &room), -7);
}

// ---- the blocking join (real clock) ----

TEST(LanDirectBlocking, TimesOutWithMinus6) {
  RawPeer silent;
  VornLanRoom room;
  memset(&room, 0x5A, sizeof room);
  VornLanDirectGuest* g = reinterpret_cast<VornLanDirectGuest*>(1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vorn_lan_direct_guest_join(silent.endpoint().c_str(), "Vantaris", "1.0", "", "Bo", nullptr, 600, &room, &g),
            -6);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // The join counts whole milliseconds of its own clock, so it can stop up
  // to a millisecond before 600 of this one have passed.
  EXPECT_GE(ms, 599);
  EXPECT_EQ(g, nullptr);
  VornLanRoom zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(memcmp(&room, &zero, sizeof room), 0);
  // The request went out at the start and again after the first 400 ms wait.
  // A join that kept going past its 600 ms shows in the requests rather than
  // in this clock, which a loaded machine stretches: a resend comes only
  // after a look at the time found less than 600 ms gone, and resends are
  // 400 ms apart, so none can follow one sent at 400 ms or later but one last
  // resend at the time-out itself.
  int requests = 0;
  std::string t;
  while (silent.recv(&t, 20)) requests++;
  EXPECT_GE(requests, 2);
  EXPECT_LE(requests, 3);
}

TEST(LanDirectBlocking, StandingClockStillTimesOut) {
  vorn_os_test_clock_set(5000);
  RawPeer silent;
  VornLanRoom room;
  VornLanDirectGuest* g = nullptr;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vorn_lan_direct_guest_join(silent.endpoint().c_str(), "Vantaris", "1.0", "", "Bo", nullptr, 0, &room, &g),
            -6);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  vorn_os_test_clock_release();
  EXPECT_GE(ms, 2000);  // the default time-out
  // It ends, by the count of its own waits; how long past the 2 s a loaded
  // machine makes it is not the join's to say.
  EXPECT_LT(ms, 2000 + vtest::kEventDeadlineMs);
}

TEST(LanDirectBlocking, JoinsAHostPumpedElsewhere) {
  uint16_t port = lantest::free_udp_port();
  VornLanRoom host_room = base_room(port);
  snprintf(host_room.password, sizeof host_room.password, "pw");
  VornLanDirectHost* h = nullptr;
  std::string ep = "127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(vorn_lan_direct_host_open(&h, ep.c_str(), &host_room), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> changes{0};
  std::thread pumper([&] {
    while (!stop) {
      if (vorn_lan_direct_host_pump(h, &host_room, nullptr) == 1) changes++;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  VornLanRoom room;
  VornLanDirectGuest* g = nullptr;
  // The joins' time-out is the event deadline: the host answers, and a loaded
  // machine that starves the pumping thread must not make a join give up.
  const int wait = vtest::kEventDeadlineMs;
  int wrong = vorn_lan_direct_guest_join(ep.c_str(), "Vantaris", "1.0", "nope", "Bo", nullptr, wait, &room, &g);
  int right = vorn_lan_direct_guest_join(ep.c_str(), "Vantaris", "1.0", "pw", "Bo", nullptr, wait, &room, &g);
  stop = true;
  pumper.join();
  EXPECT_EQ(wrong, -3);
  EXPECT_EQ(right, 0);
  EXPECT_NE(g, nullptr);
  EXPECT_STREQ(room.room_name, "Den");
  EXPECT_STREQ(room.guest_player_name, "Bo");
  EXPECT_EQ(changes.load(), 1);
  vorn_lan_direct_guest_close(&g);
  vorn_lan_direct_host_close(&h);
}

}  // namespace
