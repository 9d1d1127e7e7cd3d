// The TLS client on its own, against the test lobby server's TLS port: what it
// trusts, its handshake time-out, and the non-blocking stream a wss://
// WebSocket runs on (a server that stops reading, partial writes of a growing
// send queue, decrypted bytes waiting inside the client).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "net/lobby/vorn_dial.h"
#include "net/lobby/vorn_tls.h"
#include "net/transport/vorn_ws.h"
#include "tests/net/lobby/support/lobby_server_fixture.h"

namespace {

struct TlsTest : testing::Test {
  lobbytest::LobbyServer server;
  VornSocket sock = VORN_INVALID_SOCKET;
  VornTls* tls = nullptr;

  void SetUp() override {
    ASSERT_EQ(server.start(), "");
    setenv("VORN_TLS_CA_FILE", server.ca_file().c_str(), 1);
  }
  void TearDown() override {
    vorn_tls_free(tls);
    vorn_os_socket_destroy(&sock);
    unsetenv("VORN_TLS_CA_FILE");
  }
  // A fresh connection to the TLS port and a handshake naming host: "" when it
  // verified, else the reason.
  std::string connect_as(const char* host, int sndbuf = 0) {
    vorn_tls_free(tls);
    tls = nullptr;
    vorn_os_socket_destroy(&sock);
    if (vorn_tcp_dial("127.0.0.1", server.tls_port(), 5000, &sock) != 0) return "no connection";
    if (sndbuf) setsockopt(int(sock), SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    char err[192];
    tls = vorn_tls_connect(sock, host, 5000, err, sizeof err);
    return tls ? "" : err;
  }
};

TEST_F(TlsTest, TrustsTheSystemStoreAndTheNamedFileOnly) {
  EXPECT_EQ(connect_as("localhost"), "");
  EXPECT_EQ(connect_as("127.0.0.1"), "");  // an address is checked against the certificate's addresses
  EXPECT_EQ(connect_as("::1"), "certificate refused: IP address mismatch");
  unsetenv("VORN_TLS_CA_FILE");
  EXPECT_EQ(connect_as("localhost"), "certificate refused: unable to get local issuer certificate");
  setenv("VORN_TLS_CA_FILE", "/nonexistent/ca.pem", 1);
  EXPECT_EQ(connect_as("localhost"), "the certificates named by VORN_TLS_CA_FILE cannot be read");
  char err[64];
  EXPECT_EQ(vorn_tls_connect(VORN_INVALID_SOCKET, "localhost", 100, err, sizeof err), nullptr);
  EXPECT_STREQ(err, "no socket or no host name");
}

TEST_F(TlsTest, HandshakeGivesUpAtItsTimeOut) {
  // A listener that completes TCP connections but never says a word.
  int quiet = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(quiet, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(quiet, 4), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(quiet, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(vorn_tcp_dial("127.0.0.1", ntohs(a.sin_port), 2000, &sock), 0);
  char err[64];
  tls = vorn_tls_connect(sock, "127.0.0.1", 300, err, sizeof err);
  EXPECT_EQ(tls, nullptr);
  EXPECT_STREQ(err, "the handshake timed out");
  close(quiet);
}

using Clock = std::chrono::steady_clock;

// Writes everything, waiting while the stream is full (10 s at most).
bool write_all(const VornByteStream& st, const std::string& text) {
  size_t done = 0;
  for (auto end = Clock::now() + std::chrono::seconds(10); done < text.size() && Clock::now() < end;) {
    ptrdiff_t n = vorn_stream_write(&st, text.data() + done, text.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n != VORN_STREAM_AGAIN || vorn_stream_wait(&st, 1, 100) < 0) {  // 0: a signal or no room yet
      return false;
    }
  }
  return done == text.size();
}

// Everything read from the stream, five bytes at a time; counts the reads
// after which decrypted bytes still waited inside the client.
struct Reader {
  Reader(VornTls* t, VornByteStream s) : tls(t), st(s) {}
  VornTls* tls;
  VornByteStream st;
  std::string got;
  int held = 0;

  size_t occurrences(const std::string& what) const {
    size_t n = 0;
    for (size_t at = got.find(what); at != std::string::npos; at = got.find(what, at + 1)) ++n;
    return n;
  }
  // Reads until `what` has arrived `times` times (10 s at most).
  bool until(const std::string& what, size_t times = 1) {
    for (auto end = Clock::now() + std::chrono::seconds(10); occurrences(what) < times && Clock::now() < end;) {
      char piece[5];
      ptrdiff_t n = vorn_stream_read(&st, piece, sizeof piece);
      if (n > 0) {
        got.append(piece, size_t(n));
        if (vorn_tls_pending(tls) > 0) ++held;
      } else if (n != VORN_STREAM_AGAIN || vorn_stream_wait(&st, 0, 100) < 0) {
        break;
      }
    }
    return occurrences(what) >= times;
  }
};

TEST_F(TlsTest, NonBlockingWebSocketTraffic) {
  ASSERT_EQ(server.control(R"({"action":"set","knobs":{"stop_reading":true}})"), 200);
  ASSERT_EQ(connect_as("localhost", 4096), "");
  VornByteStream st = vorn_tls_stream(tls);
  ASSERT_TRUE(write_all(st, "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  Reader in(tls, st);
  ASSERT_TRUE(in.until("\"}")) << in.got;  // the upgrade answer and the welcome
  ASSERT_NE(in.got.find(" 101 "), std::string::npos) << in.got;
  size_t id_at = in.got.find("\"player_id\":\"");
  ASSERT_NE(id_at, std::string::npos) << in.got;
  id_at += 13;
  std::string player = in.got.substr(id_at, in.got.find('"', id_at) - id_at);

  // The server reads nothing now: the queue fills the socket and keeps growing
  // behind a record that went out only in part.
  VornWsTxQueue q{};
  const int kMessages = 1500;
  int queued = 0;
  for (int round = 0; queued < kMessages && round < 100; ++round) {
    for (int i = 0; i < 100 && queued < kMessages; ++i, ++queued) {
      char text[96];
      snprintf(text, sizeof text, R"({"op":"hello","display_name":"n%04d-%s","game_name":"t"})", queued,
               std::string(24, 'x').c_str());
      ASSERT_EQ(vorn_ws_tx_queue_text(&q, text, 1), 0);
    }
    ASSERT_GE(vorn_ws_tx_flush_stream(&q, &st), 0);
  }
  EXPECT_GT(q.would_block, 0u);
  EXPECT_GT(vorn_ws_tx_pending(&q), 0u);

  ASSERT_EQ(server.control(R"({"action":"resume_reading","player_id":")" + player + "\"}"), 200);
  for (auto end = Clock::now() + std::chrono::seconds(20); vorn_ws_tx_pending(&q) > 0 && Clock::now() < end;) {
    ASSERT_GE(vorn_ws_tx_flush_stream(&q, &st), 0);
    if (vorn_ws_tx_pending(&q) > 0) {
      ASSERT_GE(vorn_stream_wait(&st, 1, 100), 0);
    }
  }
  ASSERT_EQ(vorn_ws_tx_pending(&q), 0u);

  // Answers read five bytes at a time: the rest of each record waits inside
  // the client, and the stream's wait says so.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(vorn_ws_write_text_stream(&st, R"({"op":"ping"})", 1), 0);
  EXPECT_TRUE(in.until(R"({"op":"pong"})", 20)) << in.got;
  EXPECT_GT(in.held, 0);
  vorn_ws_tx_free(&q);

  // Every message arrived whole and in order.
  std::string log;
  ASSERT_EQ(server.control(R"({"action":"log"})", &log), 200);
  size_t at = 0;
  for (int i = 0; i < kMessages; ++i) {
    char name[16];
    snprintf(name, sizeof name, "n%04d-", i);
    at = log.find(name, at);
    ASSERT_NE(at, std::string::npos) << name;
  }
  EXPECT_TRUE(server.violations().empty());
}

}  // namespace
