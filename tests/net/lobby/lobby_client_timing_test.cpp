// The lobby client's clocks against servers that are slow or silent: a server
// that never answers the upgrade or never sends its welcome is given up on at
// its deadline, round trips count from when an answer arrived rather than from
// when the pump got round to reading it, and messages about a room the client
// lost in the same batch of server messages never leave.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net/lobby/lobby_internal.h"
#include "platform/platform.h"
#include "tests/net/lobby/support/lobby_client_fixture.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace {

// Real milliseconds, whatever the client's clock says.
uint64_t wall_now_ms() { return plat_monotonic_ns() / 1000000u; }

// Waits up to timeout_ms of real time until the socket has something to read.
bool readable_within(VornSocket s, int timeout_ms) {
  struct pollfd p = {(int)s, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1;
}

// ---- Answer deadlines ------------------------------------------------------------

// A TCP listener on loopback that accepts and then says nothing.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, (sockaddr*)&a, sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, (sockaddr*)&a, &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { close(fd_); }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class AnswerDeadlines : public lobbytest::LobbyServerTest {
 protected:
  void TearDown() override {
    vorn_lobby_clear_last_error();
    LobbyServerTest::TearDown();
  }
  // Pumps while the test clock moves in steps of step_ms up to until_ms past
  // now: whether the connection stayed up all along.
  static bool stays_connected_for(uint64_t until_ms, uint64_t step_ms) {
    for (uint64_t t = 0; t < until_ms; t += step_ms) {
      vorn_os_test_clock_advance(t + step_ms <= until_ms ? step_ms : until_ms - t);
      vorn_lobby_pump();
      if (!vorn_lobby_connected()) return false;
    }
    return true;
  }
};

TEST_F(AnswerDeadlines, AServerThatNeverAnswersTheUpgradeIsLeftAfterTenSeconds) {
  SilentServer silent;
  vorn_os_test_clock_set(1000000);
  ASSERT_EQ(vorn_lobby_connect(silent.url().c_str()), 0);
  EXPECT_STREQ(vorn_lobby_close_reason(), "");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(stays_connected_for(VORN_LOBBY_ANSWER_DEADLINE_MS - 1, 250)) << "closed before the deadline";
  vorn_os_test_clock_advance(1);
  vorn_lobby_pump();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(vorn_lobby_connected(), 0);
  EXPECT_STREQ(vorn_lobby_close_reason(), "lobby_no_answer");
  EXPECT_NE(log.find("vorn_lobby: The lobby server did not answer. (it has not answered the WebSocket upgrade within "
                     "10 s); disconnecting\n"),
            std::string::npos)
      << log;
  // The client never connects again by itself; a connect the player asks for
  // starts afresh.
  vorn_os_test_clock_advance(60000);
  vorn_lobby_pump();
  EXPECT_EQ(vorn_lobby_connected(), 0);
  vorn_os_test_clock_release();
  ASSERT_TRUE(connect_ready(server_->url()));
  EXPECT_STREQ(vorn_lobby_close_reason(), "");
}

TEST_F(AnswerDeadlines, AServerThatUpgradesButNeverWelcomesIsLeftTenSecondsAfterTheUpgrade) {
  ASSERT_EQ(control(R"({"action":"set","knobs":{"welcome_delay_ms":600000}})"), 200);
  vorn_os_test_clock_set(2000000);
  ASSERT_EQ(vorn_lobby_connect(server_->url().c_str()), 0);
  // The upgrade comes in real time; the client's clock stands still meanwhile.
  const uint64_t end = wall_now_ms() + 10000;
  while (!g_lc.upgraded && vorn_lobby_connected() && wall_now_ms() < end) {
    vorn_lobby_pump();
    usleep(2000);
  }
  ASSERT_EQ(g_lc.upgraded, 1) << "the upgrade answer";
  EXPECT_TRUE(stays_connected_for(VORN_LOBBY_ANSWER_DEADLINE_MS - 1, 500)) << "closed before the deadline";
  EXPECT_EQ(vorn_lobby_ready(), 0);
  testing::internal::CaptureStderr();
  vorn_os_test_clock_advance(1);
  vorn_lobby_pump();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(vorn_lobby_connected(), 0);
  EXPECT_STREQ(vorn_lobby_close_reason(), "lobby_no_answer");
  EXPECT_NE(log.find("(it has not sent its welcome within 10 s)"), std::string::npos) << log;
  // Clearing the shown error clears the reason.
  vorn_lobby_clear_last_error();
  EXPECT_STREQ(vorn_lobby_close_reason(), "");
}

TEST_F(AnswerDeadlines, AWelcomeInTimeKeepsTheConnection) {
  ASSERT_TRUE(connect_ready(server_->url()));
  vorn_os_test_clock_set(3000000);
  EXPECT_TRUE(stays_connected_for(3 * VORN_LOBBY_ANSWER_DEADLINE_MS, 1000));
  EXPECT_EQ(vorn_lobby_ready(), 1);
  EXPECT_STREQ(vorn_lobby_close_reason(), "");
}

// ---- Round trips timed on arrival ------------------------------------------------

class RoundTrips : public lobbytest::LobbyServerTest {};

// The server holds its pong for a known time; the pump then reads it only
// well after it arrived, as a launcher busy with a long frame would.
TEST_F(RoundTrips, TheServerRoundTripCountsUntilThePongArrivedNotUntilItWasRead) {
  ASSERT_TRUE(connect_ready(server_->url()));
  ASSERT_TRUE(pump_until([] { return g_srv_ping_sent_ms == 0 && g_srv_rtt_ms >= 0; })) << "the first pong";
  ASSERT_TRUE(answered("lobby_list") && answered("turn_credentials"));
  pump_for(200);  // whatever else the welcome brought is read
  constexpr int kHeldMs = 300;
  constexpr int kReadLateMs = 700;
  ASSERT_EQ(control(R"({"action":"set","answers":{"ws:ping":[{"reply":{"op":"pong"},"delay_ms":300}]}})"), 200);
  g_srv_rtt_ms = -1;  // the next sample stands alone
  g_srv_ping_wanted = 0;
  vorn_lobby_pump();  // sends the ping, and nothing else is due
  ASSERT_NE(g_srv_ping_sent_ms, 0u);
  const uint64_t sent = wall_now_ms();
  ASSERT_TRUE(readable_within(g_lc.socket, 10000)) << "the pong";
  const uint64_t arrived = wall_now_ms();
  usleep(kReadLateMs * 1000);
  vorn_lobby_pump();
  ASSERT_GE(g_srv_rtt_ms, 0) << "the pong was read";
  EXPECT_GE(g_srv_rtt_ms, kHeldMs);
  // Timed on reading it would be at least the late read longer.
  EXPECT_LT((uint64_t)g_srv_rtt_ms, arrived - sent + kReadLateMs / 2)
      << "pong arrived " << arrived - sent << " ms after the ping";
}

TEST_F(RoundTrips, TheAutomatchProbeCountsUntilTheEchoArrivedNotUntilItWasRead) {
  // The probe endpoint: a socket of this test that echoes after a known time.
  VornSocket echo = vorn_os_socket_create_dgram();
  ASSERT_TRUE(vorn_os_socket_valid(echo));
  struct sockaddr_in at;
  ASSERT_EQ(vorn_os_resolve_sockaddr("127.0.0.1", 0, &at), 0);
  ASSERT_EQ(vorn_os_bind(echo, &at), 0);
  ASSERT_EQ(vorn_os_local_address(echo, &at), 0);
  snprintf(g_am.probe_host, sizeof g_am.probe_host, "127.0.0.1");
  g_am.probe_port = ntohs(at.sin_port);
  g_am.probe_magic = 0x414D5052;
  g_am.probe_rtt_ms = -1;
  g_am.probe_sent_ms = 0;
  g_am.probe_socket = VORN_INVALID_SOCKET;
  constexpr int kHeldMs = 200;
  constexpr int kReadLateMs = 700;
  automatch_probe_send();
  ASSERT_NE(g_am.probe_sent_ms, 0u);
  const uint64_t sent = wall_now_ms();
  uint8_t probe[64];
  struct sockaddr_in from;
  ASSERT_TRUE(readable_within(echo, 10000)) << "the probe";
  const int n = vorn_os_recvfrom(echo, probe, sizeof probe, &from, nullptr);
  ASSERT_EQ(n, 14);
  usleep(kHeldMs * 1000);
  ASSERT_EQ(vorn_os_sendto(echo, probe, (size_t)n, &from), n);
  ASSERT_TRUE(readable_within(g_am.probe_socket, 10000)) << "the echo";
  const uint64_t arrived = wall_now_ms();
  usleep(kReadLateMs * 1000);
  automatch_probe_poll();
  vorn_os_socket_destroy(&echo);
  ASSERT_GE(g_am.probe_rtt_ms, 0) << "the echo was read";
  EXPECT_GE(g_am.probe_rtt_ms, kHeldMs);
  EXPECT_LT((uint64_t)g_am.probe_rtt_ms, arrived - sent + kReadLateMs / 2)
      << "echo arrived " << arrived - sent << " ms after the probe";
  g_am.probe_rtt_ms = -1;
}

// ---- Room messages after the room is gone ---------------------------------------

// One unmasked text frame of the server.
std::string frame_hex(const std::string& payload) {
  std::string bytes = "\x81";
  if (payload.size() < 126) {
    bytes += (char)payload.size();
  } else {
    bytes += (char)126;
    bytes += (char)(payload.size() >> 8);
    bytes += (char)(payload.size() & 0xFF);
  }
  bytes += payload;
  std::string hex;
  char two[3];
  for (unsigned char c : bytes) {
    snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

class RoomMessages : public lobbytest::LobbyServerTest {};

// A "joined" that makes the client announce itself ready, and the room's
// "lobby_closed", arrive in one read: the announcement is never sent.
TEST_F(RoomMessages, NothingAboutARoomGoesOutOnceTheSameBatchClosedIt) {
  ASSERT_TRUE(connect_ready(server_->url()));
  const std::string joined = std::string(R"({"op":"joined","lobby_id":"Lgone","host_player_id":"h1",)") +
                             R"("host_endpoint":"127.0.0.1:7777","guest_endpoint":"127.0.0.1:7778",)" +
                             R"("player_count":2,"max_slots":2,"session_id":5,"local_slot":1,"slots":[)" +
                             R"({"slot":0,"player_id":"h1","display_name":"H","ready":true},)" +
                             R"({"slot":1,"player_id":")" + me() + R"(","display_name":"Me","ready":false}],)" +
                             R"("spectators":[]})";
  const std::string hex = frame_hex(joined) + frame_hex(R"({"op":"lobby_closed","lobby_id":"Lgone"})");
  testing::internal::CaptureStderr();
  ASSERT_EQ(control(R"({"action":"send_raw","player_id":")" + me() + R"(","hex":")" + hex + R"("})"), 200);
  ASSERT_TRUE(readable_within(g_lc.socket, 10000)) << "the two frames";
  vorn_lobby_pump();
  EXPECT_EQ(vorn_lobby_in_lobby(), 0);
  EXPECT_EQ(g_lc.room_generation, 2u) << "in and out of the room in one read";
  // Nothing may follow: the server is watched for a while.
  pump_for(300);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_op("set_ready"), 0) << log;
  EXPECT_NE(log.find("vorn_lobby: the room was left while {\"op\":\"set_ready\""), std::string::npos) << log;
}

// Outside a room no room message is sent, whichever part of the client writes it.
TEST_F(RoomMessages, RoomMessagesOutsideARoomAreNotSent) {
  ASSERT_TRUE(connect_ready(server_->url()));
  testing::internal::CaptureStderr();
  EXPECT_NE(queue_send(R"({"op":"set_ready","ready":true})"), 0);
  EXPECT_NE(ws_send(R"({"op":"chat","text":"x"})"), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  pump_for(200);
  EXPECT_EQ(count_op("set_ready") + count_op("chat"), 0);
  EXPECT_NE(log.find("not in a room any more"), std::string::npos) << log;
}

}  // namespace
