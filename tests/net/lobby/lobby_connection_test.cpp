// The lobby connection against the test server: the handshake and the first
// messages, the messages held before the upgrade, receive framing at its
// limits, pings both ways, a server that stops reading, the server round-trip
// ping, the URL rules and what a disconnect keeps.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/lobby/lobby_internal.h"
#include "net/lobby/vorn_account.h"
#include "tests/net/lobby/support/account_waits.h"
#include "tests/net/lobby/support/lobby_client_fixture.h"
#include "tests/net/lobby/support/lobby_server_fixture.h"
#include "tests/net/transport/support/vorn_os_testing.h"
#include "tests/support/test_support.h"

namespace {

using lobbytest::joined;
using lobbytest::json_quoted;
using lobbytest::LobbyServer;
using lobbytest::LobbyServerTest;
using lobbytest::Seen;

// What holds for the plain and the encrypted WebSocket alike.
class LobbyConnection : public LobbyServerTest, public testing::WithParamInterface<bool> {
 protected:
  // GetParam() only has a value while a parameterized test runs, so this may be called from a
  // TEST_P body but not from a TEST_F or from static setup.
  static std::string url() { return GetParam() ? server_->tls_url() : server_->url(); }
};

// Each TEST_P below runs twice, and the lambda turns the bool into the name's suffix: false gives
// ".../ws", true gives ".../wss".
INSTANTIATE_TEST_SUITE_P(Schemes, LobbyConnection, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "wss" : "ws"; });

using LobbyUrl = LobbyServerTest;

// The order is read from the server's record, not from the client's state, so it shows what really
// travelled. The test waits for the credentials request because it is the last of the three; once
// the server has it, the other two must be there as well.
TEST_P(LobbyConnection, AfterTheWelcomeComeHelloListAndTurnRequestInOrder) {
  ASSERT_TRUE(connect_ready(url()));
  // The pump that took the welcome asked for the credentials; the answer can
  // come with any later pump, so this is the one moment to see the request
  // in flight.
  EXPECT_EQ(g_lc.turn.requested, 1);
  EXPECT_STREQ(vorn_lobby_url(), url().c_str());
  ASSERT_TRUE(server_saw("get_turn_credentials"));
  std::vector<std::string> order;
  // Pings and round-trip reports go out on their own timing and may fall between the three
  // messages, so they are left out before positions are compared.
  for (const Seen& s : received())
    if (s.op != "ping" && s.op != "automatch_rtt") order.push_back(s.op);  // the pong's answer
  ASSERT_EQ(order.size(), 3u) << joined(order);
  EXPECT_EQ(order[0], "hello");
  EXPECT_EQ(order[1], "list");
  EXPECT_EQ(order[2], "get_turn_credentials");
  const std::vector<Seen> seen = received();
  std::string hello;
  for (const Seen& s : seen)
    if (s.op == "hello") hello = s.text;
  // The exact comparison also fixes the order of the members and rules out a "session" member,
  // which the hello of a signed-in account carries after the game name.
  EXPECT_EQ(hello, R"({"op":"hello","display_name":"Tester","game_name":"Vantaris"})");
  // The server's answers arrive and are handled: the credentials request is
  // answered and the ping measured.
  EXPECT_TRUE(pump_until([] { return g_lc.turn.requested == 0 && g_srv_rtt_ms >= 0; }));
  // A name change while connected says hello again.
  vorn_lobby_set_display_name("Renamed");
  // The count runs from the start of the connection: one hello followed the welcome, the second
  // comes from the rename.
  ASSERT_TRUE(server_saw("hello", 2));
  EXPECT_STREQ(vorn_lobby_display_name(), "Renamed");
}

// No pump runs between the connect and the nine sends, so the client cannot have read the upgrade
// answer yet and each message meets the queue that holds messages until then.
TEST_P(LobbyConnection, EightMessagesWaitForTheUpgradeAndTheNinthIsDropped) {
  ASSERT_EQ(vorn_lobby_connect(url().c_str()), 0);
  testing::internal::CaptureStderr();
  for (int i = 1; i <= 9; i++) {
    char msg[64];
    snprintf(msg, sizeof msg, R"({"op":"automatch_rtt","rtt_ms":%d})", i);
    // Messages 1 to 8 fill the queue and return 0. Message 9 finds it full, returns -1 and is
    // logged; it is the newest message that is lost, not the oldest.
    EXPECT_EQ(queue_send(msg), i <= 8 ? 0 : -1) << i;
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(R"(send queue full before the handshake; dropping {"op":"automatch_rtt","rtt_ms":9}...)"),
            std::string::npos)
      << log;
  ASSERT_TRUE(pump_until([] { return vorn_lobby_ready() != 0; }));
  ASSERT_TRUE(server_saw("automatch_rtt", 8));
  std::vector<std::string> order;
  for (const Seen& s : received()) order.push_back(s.text);
  ASSERT_GE(order.size(), 8u);
  // The list is not filtered here, so message i standing at index i - 1 shows two things: the held
  // messages keep their order, and they leave before the client's own hello. The size check above
  // keeps the indexing in range.
  for (int i = 1; i <= 8; i++)
    EXPECT_EQ(order[i - 1], R"({"op":"automatch_rtt","rtt_ms":)" + std::to_string(i) + "}") << i;
  // The ninth never went (the pong's own report may follow the eight).
  for (const Seen& s : received()) EXPECT_NE(s.text, R"({"op":"automatch_rtt","rtt_ms":9})");
}

TEST_P(LobbyConnection, AnUpgradeAnswerSplitOverReadsCompletesAndDeliversTheFrameBehindIt) {
  // The knob has to be set before the connect, because a connection is upgraded just once, at its
  // start.
  ASSERT_EQ(control(R"({"action":"set","knobs":{"split_upgrade":true}})"), 200);
  ASSERT_EQ(vorn_lobby_connect(url().c_str()), 0);
  // The welcome frame arrives in the same read as the end of the answer, and
  // nothing else is sent: it is delivered in the pump that completes the upgrade.
  ASSERT_TRUE(pump_until([] { return g_lc.upgraded != 0; }));
  // The wait ended right after the pump that completed the upgrade and no pump has run since, so
  // an id at this point can only come from a welcome handled in that same pump.
  EXPECT_NE(me(), "");
  ASSERT_TRUE(server_saw("hello"));
}

TEST_P(LobbyConnection, FramesThatFitTheReceiveBufferAreDeliveredOthersDropTheConnection) {
  ASSERT_TRUE(connect_ready(url()));
  // The server's name for this client: the welcomes below change the local one.
  const std::string player = me();
  // The sizes sit on the edges of the frame format. 125 is the largest length the 7-bit form holds
  // and 126 the smallest that needs the 16-bit form. 4092 plus its 4-byte header is 4096, exactly
  // the receive buffer. The last row sends 100 bytes in the 16-bit form, longer than it needs to
  // be, and must be delivered too.
  struct Case {
    size_t payload;
    const char* length_form;
  } fits[] = {{125, "7"}, {126, "16"}, {2000, "16"}, {4092, "16"}, {100, "16"}};
  for (const Case& c : fits) {
    SCOPED_TRACE(c.payload);
    // A welcome with a new id, padded to the size: delivered when the id changes.
    std::string id = "big" + std::to_string(c.payload);
    std::string msg = R"({"op":"welcome","player_id":")" + id + R"(","pad":")";
    // The 2 stands for the closing quote and brace. For 125 the text so far, with the id "big125",
    // is 44 bytes, so 79 x's are added and 44 + 79 + 2 = 125. The smallest size, 100, still leaves
    // 54, so the unsigned subtraction cannot wrap.
    msg += std::string(c.payload - msg.size() - 2, 'x') + "\"}";
    ASSERT_EQ(msg.size(), c.payload);
    // The message is itself JSON and travels as a string inside the control request, so it has to
    // be quoted and escaped first. The server builds the frame in the length form it is told.
    ASSERT_EQ(control(R"({"action":"send_frame","player_id":")" + player + R"(","payload":)" + json_quoted(msg) +
                      R"(,"length_form":")" + c.length_form + "\"}"),
              200);
    // The sizes in the table differ, so each id differs from the one before, and a match means
    // that this very frame was delivered whole.
    ASSERT_TRUE(pump_until([&] { return me() == id; }));
  }
  // 4,093 payload bytes and a 4-byte header exceed 4,096.
  ASSERT_EQ(control(R"({"action":"send_frame","player_id":")" + player + R"(","size":4093,"length_form":"16"})"), 200);
  EXPECT_TRUE(pump_until([] { return !vorn_lobby_connected(); }));
}

TEST_P(LobbyConnection, AServerPingIsAnsweredWithAMaskedPong) {
  ASSERT_TRUE(connect_ready(url()));
  ASSERT_EQ(control(R"({"action":"ping","player_id":")" + me() + R"(","payload":"are-you-there"})"), 200);
  // A WebSocket pong has to carry the payload of its ping, so the record is searched for the text
  // sent above and not just for a pong.
  EXPECT_TRUE(pump_until([] { return joined(server_->events()).find(R"("pong":"are-you-there")") != std::string::npos; }));
  EXPECT_TRUE(vorn_lobby_connected());  // the unmasked-frame check of the server is in the violation log
}

TEST_P(LobbyConnection, WhatTheServerEndsTheConnectionWithDisconnects) {
  // The action is spliced into the control request behind the player id, and the line is a part of
  // the log text to look for. A row without a tls_line expects the same text over both schemes.
  struct Case {
    const char* action;  // control request after "player_id"
    const char* line;    // the client's reason
    const char* tls_line = nullptr;  // over TLS when it differs
  } cases[] = {
      {R"("action":"send_frame","payload":"{\"op\":\"x\"}","masked":true)", "the server sent a masked frame"},
      {R"("action":"send_frame","payload":"{\"op\":\"x\"}","length_form":"64")", "a frame with a 64-bit length"},
      {R"("action":"send_frame","size":5000)", "does not fit the 4096-byte receive buffer"},
      {R"("action":"close","code":1000)", "the server closed the WebSocket"},
      // Without TLS's goodbye an ended connection is an error to the TLS client.
      {R"("action":"drop")", "the server closed the connection", "receive error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // Each case ends its connection, so the next one needs a new connection and, with it, the new
    // player id that me() returns below.
    ASSERT_TRUE(connect_ready(url()));
    // The connection's first ping answered, so that nothing is left to send
    // when the server ends it: the client learns of the end by reading.
    ASSERT_TRUE(pump_until([] { return g_srv_ping_wanted && g_srv_ping_sent_ms == 0; }));
    testing::internal::CaptureStderr();
    ASSERT_EQ(control(R"({"player_id":")" + me() + "\"," + c.action + "}"), 200);
    // The result is kept instead of asserted here, so that the capture is ended first and the log
    // can be shown with a failure.
    bool gone = pump_until([] { return !vorn_lobby_connected(); });
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(gone);
    EXPECT_NE(log.find(GetParam() && c.tls_line ? c.tls_line : c.line), std::string::npos) << log;
  }
}

TEST_P(LobbyConnection, AServerThatStopsReadingEndsInTheBacklogCapAndADisconnect) {
  ASSERT_TRUE(connect_ready(url()));
  ASSERT_EQ(control(R"({"action":"stop_reading","player_id":")" + me() + "\"}"), 200);
  std::string accounts;
  // Counting from 100000 keeps the numbers at six digits, so each entry is 34 bytes and the whole
  // list 10,200. Large messages fill the socket buffers and then the client's own backlog in few
  // calls.
  for (int i = 0; i < 300; i++) accounts += "account" + std::to_string(100000 + i) + "-pad-pad-pad-pad-pad;";
  testing::internal::CaptureStderr();
  int sends = 0;
  // There is no pump in this loop, so the loss must be noticed while sending. The limit of 4000
  // ends the loop if the cap is never reached, and the assertion below then reports the count.
  for (; sends < 4000 && !g_lc.lost; sends++) vorn_lobby_set_blocks(accounts.c_str());
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(g_lc.lost) << sends;
  EXPECT_STREQ(g_lc.lost_reason, "outbound backlog over its cap (server not reading)");
  EXPECT_NE(log.find("lobby connection lost on send: outbound backlog over its cap (server not reading) (backlog "),
            std::string::npos)
      << log;
  // Nothing more goes out, and the next pump disconnects.
  EXPECT_EQ(ws_send(R"({"op":"ping"})"), -1);
  // A loss found while sending only marks the connection. It still counts as connected until the
  // pump tears it down, so code that sends does not see the connection's state vanish in the
  // middle of a call.
  EXPECT_TRUE(vorn_lobby_connected());
  vorn_lobby_pump();
  EXPECT_FALSE(vorn_lobby_connected());
  ASSERT_EQ(control(R"({"action":"reset"})"), 200);
}

TEST_P(LobbyConnection, AnUnansweredPingIsNotRepeatedUntilTheNextListRequest) {
  // This comes before the connect because the client sends its first ping unasked once it is
  // welcomed.
  ASSERT_EQ(control(R"({"action":"set","answers":{"ws:ping":[{"reply":[],"times":-1}]}})"), 200);
  ASSERT_TRUE(connect_ready(url()));
  ASSERT_TRUE(server_saw("ping"));
  // The test clock starts at the real time, so the ping's send time, taken before the switch,
  // stays in the past and its age grows from there without a jump.
  vorn_os_test_clock_set(vorn_os_monotonic_ms());
  for (int i = 0; i < 30; i++) {  // 30 s of test time: the ping is forgotten, not repeated
    vorn_os_test_clock_advance(1000);
    vorn_lobby_pump();
  }
  // The test clock stands still here, but a repeated ping would need real time to reach the
  // server's record. The record is therefore watched for 300 ms, every 10 ms, for a count other
  // than one.
  EXPECT_TRUE(vtest::never_within(
      [] {
        vorn_lobby_pump();
        return count_op("ping") != 1;
      },
      300, 10))
      << "pings: " << count_op("ping");
  EXPECT_EQ(g_srv_ping_sent_ms, 0u);
  // Asking for the list also makes a new ping due, which is how measuring resumes after a lost
  // pong.
  vorn_lobby_request_list();
  ASSERT_TRUE(server_saw("ping", 2));
  EXPECT_EQ(count_op("list"), 2);
}

TEST_P(LobbyConnection, DisconnectKeepsTheNameAndTheGameForTheNextHello) {
  // The version is set before the first connect so that both connections work with the same one
  // and their hellos can be compared.
  snprintf(g_lc.game_version, sizeof g_lc.game_version, "1.2+local");
  ASSERT_TRUE(connect_ready(url()));
  ASSERT_TRUE(server_saw("list"));
  const std::string first = me();
  vorn_lobby_disconnect();
  EXPECT_FALSE(vorn_lobby_connected());
  EXPECT_STREQ(vorn_lobby_url(), "");
  EXPECT_STREQ(vorn_lobby_player_id(), "");
  EXPECT_STREQ(vorn_lobby_display_name(), "Tester");
  EXPECT_STREQ(g_lc.game_name, "Vantaris");
  EXPECT_STREQ(g_lc.game_version, "1.2+local");
  EXPECT_EQ(g_lc.socket, VORN_INVALID_SOCKET);
  // The entries go back to -1, not 0, because 0 would be a valid round trip.
  for (int l : g_lc.latency) EXPECT_EQ(l, -1);
  ASSERT_TRUE(connect_ready(url()));
  EXPECT_NE(me(), first);
  // The server's record runs across both connections, so the second hello and the second list are
  // those of the reconnect.
  ASSERT_TRUE(server_saw("hello", 2) && server_saw("list", 2));
  std::vector<std::string> hellos, lists;
  for (const Seen& s : received()) {
    if (s.op == "hello") hellos.push_back(s.text);
    if (s.op == "list") lists.push_back(s.text);
  }
  ASSERT_EQ(hellos.size(), 2u);
  EXPECT_EQ(hellos[0], hellos[1]);
  // A version with '+' turns the version filter off: the list request names no version.
  EXPECT_EQ(lists[1], R"({"op":"list","game_name":"Vantaris"})");
}

// ---- The upgrade answer -----------------------------------------------------------------

// A listening socket on loopback that answers one upgrade request by hand.
class RawServer {
 public:
  // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname reads
  // it back. Since the socket listens before the constructor returns, a client on the same thread
  // can connect first and be accepted later: the kernel completes the connection and queues it.
  RawServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // The connection is still -1 when no request was ever taken, and then only the listener is
  // closed.
  ~RawServer() {
    if (conn_ >= 0) close(conn_);
    close(fd_);
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Takes the connection the client made and reads its upgrade request: the key.
  std::string take_request() {
    conn_ = accept(fd_, nullptr, nullptr);
    std::string req;
    char buf[1024];
    // TCP may deliver the request in pieces, so reading goes on until the blank line that ends the
    // headers. A closed connection or an error ends the loop early, and the search below works on
    // what has come.
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(conn_, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, (size_t)n);
    }
    const std::string name = "Sec-WebSocket-Key: ";
    size_t at = req.find(name);
    if (at == std::string::npos) return "";
    // The key is 16 bytes in base64, which makes 24 characters. A request cut off inside the key
    // yields a shorter string, which the caller's size check catches.
    return req.substr(at + name.size(), 24);
  }
  // Without MSG_NOSIGNAL, writing to a connection the client has already closed would raise
  // SIGPIPE and end the whole test program.
  void answer(const std::string& bytes) { send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

 private:
  int fd_ = -1, conn_ = -1, port_ = 0;
};

std::string accept_for(const std::string& key) {
  // The accept value is a 20-byte SHA-1 digest in base64, 28 characters and a terminator, so 32
  // bytes are enough.
  char out[32];
  vorn_ws_accept_key(key.c_str(), out);
  return out;
}

TEST_F(LobbyUrl, OnlyASwitchOfProtocolsWithTheRightAcceptOpensTheSocket) {
  // 0x81 marks a final text frame and 0x20 is its length: the JSON behind it is 32 bytes long.
  // Change the id and the length byte has to change with it.
  const std::string welcome = std::string("\x81\x20") + R"({"op":"welcome","player_id":"r"})";
  // The answers are functions because the right accept value depends on the key, which is known
  // only once the client has connected. The lambdas capture nothing, so they convert to plain
  // function pointers.
  struct Case {
    const char* name;
    std::string (*answer)(const std::string& key);
    bool upgraded;
  } cases[] = {
      {"right accept",
       [](const std::string& k) {
         // Header names ignore case and the spaces around a value do not belong to it, so the
         // lower-case name and the padding here must not spoil the match.
         return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "sec-websocket-accept:  " + accept_for(k) + " \r\n\r\n";
       },
       true},
      {"101 only in the body",
       [](const std::string& k) {
         // The accept value is correct and "101" does occur, though only in another header, so
         // nothing but the status line tells this answer from a good one.
         return "HTTP/1.1 200 OK\r\nX-Note: 101\r\nSec-WebSocket-Accept: " + accept_for(k) + "\r\n\r\n";
       },
       false},
      {"wrong accept",
       [](const std::string&) {
         // This value does not come from the connection's key. A client that only looked for the
         // header, without comparing, would accept it.
         return std::string("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
       },
       false},
      {"no accept",
       [](const std::string&) { return std::string("HTTP/1.1 101 Switching Protocols\r\n\r\n"); }, false},
      {"older protocol",
       [](const std::string& k) { return "HTTP/1.0 101 Switching\r\nSec-WebSocket-Accept: " + accept_for(k) + "\r\n\r\n"; },
       false},
      {"endless header",
       [](const std::string&) { return "HTTP/1.1 101 Switching Protocols\r\nX-Pad: " + std::string(5000, 'p'); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw;
    ASSERT_EQ(vorn_lobby_connect(raw.url().c_str()), 0);
    // No pump has run yet, so the connect itself must have sent the request; otherwise this call
    // would block in accept or recv.
    std::string key = raw.take_request();
    ASSERT_EQ(key.size(), 24u);
    // Answer and welcome leave in one send, so an accepted upgrade has a frame waiting directly
    // behind its headers. The endless header has no blank line and is longer than the 4096-byte
    // receive buffer, so it can never be completed.
    raw.answer(c.answer(key) + welcome);
    testing::internal::CaptureStderr();
    // Either outcome ends the wait, so a refused answer is seen as soon as the client drops the
    // connection instead of after the full waiting time.
    bool settled = pump_until([] { return g_lc.upgraded || !vorn_lobby_connected(); });
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(settled);
    EXPECT_EQ(g_lc.upgraded != 0, c.upgraded) << log;
    EXPECT_EQ(vorn_lobby_connected() != 0, c.upgraded) << log;
    if (c.upgraded) {
      EXPECT_STREQ(vorn_lobby_player_id(), "r");  // the frame behind the answer
    }
    vorn_lobby_disconnect();
  }
}

TEST(LobbyWire, FrameHeaders) {
  // The two length bytes decide the limit: 0x0FFC is 4092 and fits with its 4-byte header, so the
  // parser asks for more; 0x0FFD is 4093 and is refused before any payload arrives. The 64-bit
  // form is refused even for a length of 1, and a set top bit in the second byte means a masked
  // frame. 0x01 lacks the final bit and still counts as a frame.
  struct Case {
    std::vector<uint8_t> bytes;
    int want;
    size_t header, payload;
  } cases[] = {
      {{0x81}, kLobbyWsNeedMore, 0, 0},
      {{0x81, 0x02, 'h'}, kLobbyWsNeedMore, 0, 0},
      {{0x81, 0x02, 'h', 'i'}, kLobbyWsFrame, 2, 2},
      {{0x01, 0x00}, kLobbyWsFrame, 2, 0},
      {{0x81, 126, 0x0F}, kLobbyWsNeedMore, 0, 0},
      {{0x81, 126, 0x0F, 0xFC}, kLobbyWsNeedMore, 4, 4092},
      {{0x81, 126, 0x0F, 0xFD}, kLobbyWsTooLarge, 0, 0},
      {{0x81, 127, 0, 0, 0, 0, 0, 0, 0, 1, 'x'}, kLobbyWsLength64, 0, 0},
      {{0x81, 0x81, 1, 2, 3, 4, 'x'}, kLobbyWsMasked, 0, 0},
  };
  for (const Case& c : cases) {
    // The first row has a single byte, so -1 is printed in place of a second one instead of
    // reading past the end.
    SCOPED_TRACE(testing::Message() << "first bytes " << (int)c.bytes[0] << " " << (c.bytes.size() > 1 ? (int)c.bytes[1] : -1));
    LobbyWsFrame f{};
    EXPECT_EQ(lobby_ws_parse_frame(c.bytes.data(), c.bytes.size(), &f), c.want);
    // A header of 0 in the table means the out values are not checked for that row. The incomplete
    // 4092-byte frame is checked: its header is already whole, so both sizes are known although
    // the payload is still to come.
    if (c.header) {
      EXPECT_EQ(f.header, c.header);
      EXPECT_EQ(f.payload, c.payload);
    }
  }
}

// ---- Choosing the server ---------------------------------------------------------------

int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is bound but never listened on and is released below, so a connect to it is refused.
  // Binding to port 0 lets the kernel choose the number.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

TEST_F(LobbyUrl, TheUrlNamesHostPortAndPath) {
  const std::string port = std::to_string(server_->port());
  const std::string closed = std::to_string(closed_port());
  // A result of -2 means that no usable address came out of the URL, -3 that the address was good
  // but the connection was refused. A URL without a scheme is taken as ws, and one without a path
  // gets "/". Ports that are out of range or not a number leave the default 8765 in the field, yet
  // the connect fails instead of trying that default.
  struct Case {
    std::string url;
    int rc;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"ws://127.0.0.1:" + port + "/lobby", 0, "127.0.0.1", server_->port(), "/lobby"},
      {"127.0.0.1:" + port, 0, "127.0.0.1", server_->port(), "/"},
      {"ws://127.0.0.1:" + closed + "/lobby", -3, "127.0.0.1", atoi(closed.c_str()), "/lobby"},
      {"ws://nowhere.invalid", -2, "nowhere.invalid", 8765, "/"},
      {"ws://[::1]:9000/x", -2, "[::1]:9000", 8765, "/x"},
      {"ws://127.0.0.1:70000/", -2, "127.0.0.1", 8765, "/"},
      {"ws://127.0.0.1:12ab/", -2, "127.0.0.1", 8765, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(vorn_lobby_connect(c.url.c_str()), c.rc);
    // The parts are compared for the failing URLs as well: they are stored before the connection
    // is tried and stay there afterwards.
    EXPECT_STREQ(g_lc.host, c.host);
    EXPECT_EQ(g_lc.port, c.port);
    EXPECT_STREQ(g_lc.path, c.path);
    EXPECT_EQ(vorn_lobby_connected(), c.rc == 0);
    if (c.rc == 0) {
      EXPECT_TRUE(pump_until([] { return vorn_lobby_ready() != 0; }));
    }
    vorn_lobby_disconnect();
  }
}

TEST_F(LobbyUrl, ARefusedPortFailsAtOnce) {
  const uint64_t start = vorn_os_monotonic_ms();
  EXPECT_EQ(vorn_lobby_connect(("ws://127.0.0.1:" + std::to_string(closed_port()) + "/").c_str()), -3);
  // Loopback refuses at once. The wide limit only tells that from waiting for a timeout and leaves
  // room for a busy machine.
  EXPECT_LT(vorn_os_monotonic_ms() - start, 5000u);
  EXPECT_FALSE(vorn_lobby_connected());
}

TEST_F(LobbyUrl, AnEmptyArgumentTakesTheVornVariableAndLogsADisagreementOnce) {
  // The prefix gives the second variable its name: "SNES_NET_" followed by "LOBBY_URL". Both
  // variables are then removed, so that the environment the tests were started in cannot decide
  // the result.
  snprintf(g_cfg.env_prefix, sizeof g_cfg.env_prefix, "SNES_NET_");
  unsetenv("VORN_LOBBY_URL");
  unsetenv("SNES_NET_LOBBY_URL");
  EXPECT_STREQ(vorn_lobby_default_url(), "ws://127.0.0.1:8765");  // the check build's built-in server
  setenv("SNES_NET_LOBBY_URL", server_->url().c_str(), 1);
  EXPECT_EQ(vorn_lobby_default_url(), server_->url());
  setenv("VORN_LOBBY_URL", server_->url().c_str(), 1);
  // The two variables now disagree, and the prefixed one names a port nobody listens on, so
  // reaching the server proves which of them was used.
  setenv("SNES_NET_LOBBY_URL", ("ws://127.0.0.1:" + std::to_string(closed_port()) + "/").c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vorn_lobby_connect(""), 0);
  EXPECT_TRUE(pump_until([] { return vorn_lobby_ready() != 0; }));
  // A null argument takes the same route. This second lookup meets the same disagreement and must
  // not log it again.
  EXPECT_EQ(vorn_lobby_connect(nullptr), 0);
  EXPECT_STREQ(vorn_lobby_url(), server_->url().c_str());
  std::string log = testing::internal::GetCapturedStderr();
  const std::string line = "vorn_lobby: VORN_LOBBY_URL=\"" + server_->url() + "\" and SNES_NET_LOBBY_URL=\"";
  size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  // Searching from one past the first hit finds only a repetition. Had there been no first hit,
  // npos + 1 wraps to 0 and the search simply starts over.
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
  EXPECT_NE(log.find("disagree; using VORN_LOBBY_URL\n"), std::string::npos) << log;
  unsetenv("VORN_LOBBY_URL");
  unsetenv("SNES_NET_LOBBY_URL");
  // The configuration is global and outlives the test, so the prefix is cleared for the tests that
  // follow.
  g_cfg.env_prefix[0] = 0;
}

}  // namespace

// ---- Verified TLS ------------------------------------------------------------------------

TEST(LobbyTls, ARefusedCertificateGivesMinusFiveAndNoUpgradeRequestTravels) {
  // A server's certificate is chosen when it starts, so each case runs a server of its own.
  struct Case {
    lobbytest::CertKind cert;
    const char* name;
  } cases[] = {{lobbytest::CertKind::kOtherCa, "another CA"},
               {lobbytest::CertKind::kWrongHost, "another host name"},
               {lobbytest::CertKind::kExpired, "expired"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LobbyServer server;
    lobbytest::LobbyServerOptions options;
    options.cert = c.cert;
    ASSERT_EQ(server.start(options), "");
    setenv("VORN_TLS_CA_FILE", server.ca_file().c_str(), 1);
    testing::internal::CaptureStderr();
    // The certificate is checked inside the connect call, before any pump. The code -5 keeps this
    // failure apart from an unusable address (-2) and a refused port (-3).
    EXPECT_EQ(vorn_lobby_connect(server.tls_url().c_str()), -5);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("vorn_lobby: TLS with localhost:" + std::to_string(server.tls_port()) + " failed: "),
              std::string::npos)
        << log;
    EXPECT_FALSE(vorn_lobby_connected());
    EXPECT_EQ(joined(server.events()), "");  // the server never saw a request
    // The plain WebSocket of the same server still opens.
    ASSERT_EQ(vorn_lobby_connect(server.url().c_str()), 0);
    bool ready = false;
    // This test has no fixture, so it pumps by hand: 2500 rounds of 2 ms, about five seconds at
    // most.
    for (int i = 0; i < 2500 && !ready; i++) {
      vorn_lobby_pump();
      ready = vorn_lobby_ready();
      usleep(2000);
    }
    EXPECT_TRUE(ready);
    vorn_lobby_disconnect();
    unsetenv("VORN_TLS_CA_FILE");
    server.stop();
    // The violations are read after the stop, so they cover everything the server saw in this
    // case.
    EXPECT_EQ(joined(server.violations()), "");
  }
}

TEST(LobbyTls, TheHelloCarriesTheAccountSession) {
  vtest::TempDir dir;
  LobbyServer server;
  ASSERT_EQ(server.start(), "");
  setenv("VORN_TLS_CA_FILE", server.ca_file().c_str(), 1);
  // Signing in opens a page in the browser. A program that does nothing and succeeds takes its
  // place, and the test finishes the sign-in through the server instead.
  setenv("VORN_URL_OPENER", "/bin/true", 1);
  lobbytest::account_waits_shorten(1);
  // An earlier test in the same process may have left the account running, so it is shut down
  // first. The secret's path is set before the init, which keeps the test's secret in the
  // temporary directory.
  vorn_account_shutdown();
  vorn_account_set_secret_path(dir.file("netplay_secret").c_str());
  vorn_account_init(server.tls_url().c_str());
  ASSERT_EQ(vorn_account_login_begin(), 0);
  std::string answer;
  // The sign-in runs in the background, and the server can finish it only after the client's
  // request has arrived. Other answers than 200 are therefore retried, every 10 ms for about five
  // seconds.
  for (int i = 0; i < 500 && server.control(R"({"action":"finish_signin","handle":"rin"})", &answer) != 200; i++)
    usleep(10000);
  for (int i = 0; i < 2000 && vorn_account_state() == VORN_ACCOUNT_WORKING; i++) usleep(10000);
  ASSERT_EQ(vorn_account_state(), VORN_ACCOUNT_SIGNED_IN) << vorn_account_error();
  // The session is copied into a string, so the later comparison does not depend on the account's
  // own storage.
  const std::string session = vorn_account_session();
  ASSERT_NE(session, "");

  snprintf(g_lc.display_name, sizeof g_lc.display_name, "Rin");
  snprintf(g_lc.game_name, sizeof g_lc.game_name, "Vantaris");
  ASSERT_EQ(vorn_lobby_connect(server.tls_url().c_str()), 0);
  bool told = false;
  for (int i = 0; i < 2500 && !told; i++) {
    vorn_lobby_pump();
    usleep(2000);
    std::string state;
    server.control(R"({"action":"state"})", &state);
    // Both parts are needed: the hello has arrived, and the player's account is no longer empty. A
    // hello whose session the server did not know would meet only the first.
    told = state.find("\"hello\":true") != std::string::npos && state.find("\"account\":\"\"") == std::string::npos;
  }
  EXPECT_TRUE(told);  // the server knew the session and tied the player to the account
  std::string hello;
  for (const std::string& line : server.events()) {
    char op[16], text[4096];
    // The record holds one JSON object per line, and the last hello wins. A line whose text cannot
    // be read leaves the string empty, which fails the comparison below.
    if (json_get_str(line.c_str(), "op", op, sizeof op) && strcmp(op, "hello") == 0)
      hello = json_get_str(line.c_str(), "text", text, sizeof text) ? text : "";
  }
  EXPECT_EQ(hello, R"({"op":"hello","display_name":"Rin","game_name":"Vantaris","session":")" + session + "\"}");
  // The connection and the account are closed while the server still runs, and only then is it
  // stopped. The waits and the variables are restored because they belong to the whole process.
  vorn_lobby_disconnect();
  vorn_account_shutdown();
  lobbytest::account_waits_as_asked();
  unsetenv("VORN_URL_OPENER");
  unsetenv("VORN_TLS_CA_FILE");
  server.stop();
  EXPECT_EQ(joined(server.violations()), "");
}
