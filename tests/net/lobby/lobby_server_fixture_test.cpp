// The test lobby server fixture: start and stop leave nothing behind, a missing
// aiohttp is named, and a client process it starts finds the server (over TLS,
// trusting the test CA) and gets coturn's user as TURN credentials.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/net/lobby/support/lobby_server_fixture.h"
#include "tests/net/transport/ice_turn_server.h"

namespace {

using lobbytest::LobbyServer;
using lobbytest::LobbyServerOptions;

// The cast keeps the low 16 bits, so the port must lie in 0 to 65535. Port and address are stored
// in network byte order, as sockaddr_in requires.
sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A finished connect is proof enough that something listens: the kernel completes the handshake
// for a listening socket, so no byte has to be exchanged.
bool tcp_accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// UDP has no handshake to test, so this tries to take the port itself: a refused bind means
// another socket holds it. Closing the socket at once frees the port again, so the check does not
// disturb a later round.
bool udp_bound(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = loopback(port);
  bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  close(fd);
  return taken;
}

// One string instead of a list lets a comparison with "" print each offending line when it fails;
// an empty list gives "".
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(LobbyServerFixture, StartsAndStopsTenTimesLeavingNothingListening) {
  LobbyServer server;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(server.start(), "");
    // The ports are copied while the server runs, so the checks after stop() probe the same
    // numbers that were open before it. One server object serves all ten rounds, so start() must
    // also work after a stop().
    const int tcp[] = {server.port(), server.tls_port()};
    const int udp[] = {server.probe_port(), server.relay_port()};
    for (int p : tcp) EXPECT_TRUE(tcp_accepts(p)) << p;
    for (int p : udp) EXPECT_TRUE(udp_bound(p)) << p;
    std::string answer;
    EXPECT_EQ(server.control(R"({"action":"state"})", &answer), 200);
    EXPECT_NE(answer.find("\"players\":[]"), std::string::npos) << answer;
    server.stop();
    EXPECT_FALSE(server.running());
    for (int p : tcp) EXPECT_FALSE(tcp_accepts(p)) << p;
    for (int p : udp) EXPECT_FALSE(udp_bound(p)) << p;
    EXPECT_EQ(joined(server.violations()), "");
  }
}

TEST(LobbyServerFixture, AMissingAiohttpIsNamed) {
  LobbyServer server;
  LobbyServerOptions options;
  options.python_flags = {"-S"};  // without site packages, aiohttp cannot be imported
  // start() reports failure through its text and returns "" on success, so the text must name the
  // package to install.
  std::string err = server.start(options);
  EXPECT_NE(err.find("python3-aiohttp"), std::string::npos) << err;
  EXPECT_FALSE(server.running());
}

TEST(LobbyServerFixture, ControlRouteRefusesWhatItDoesNotKnow) {
  LobbyServer server;
  ASSERT_EQ(server.start(), "");
  std::string answer;
  EXPECT_EQ(server.control(R"({"action":"set","knobs":{"welcome_delay_ms":5}})", &answer), 200);
  EXPECT_EQ(server.control(R"({"action":"set","knobs":{"no_such_knob":1}})", &answer), 400);
  EXPECT_NE(answer.find("no_such_knob"), std::string::npos) << answer;
  EXPECT_EQ(server.control("not json", &answer), 400);
}

// A client process finds the server through the environment the fixture gives it.
TEST(LobbyServerFixture, ClientsReachTheServerThroughTheirEnvironment) {
  LobbyServer server;
  LobbyServerOptions options;
  options.turn = true;
  ASSERT_EQ(server.start(options), "");
  ASSERT_GT(server.turn_port(), 0);
  const std::string client = std::string(VANTARIS_SOURCE_DIR) + "/tests/net/lobby/server/lobby_test_client.py";
  // Both schemes run against the same server, so the second client also shows that the first left
  // it usable.
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    auto child = server.start_client({"/usr/bin/python3", client, "turn"}, tls);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(20000), 0) << child->output();
    const std::string out = child->output();
    EXPECT_NE(out.find("url " + (tls ? server.tls_url() : server.url())), std::string::npos) << out;
    EXPECT_NE(out.find("turn vorntest 127.0.0.1:" + std::to_string(server.turn_port())), std::string::npos) << out;
    EXPECT_NE(out.find("relay_no_router 1 ice_bind 127.0.0.1"), std::string::npos) << out;
  }
  server.stop();
  EXPECT_EQ(joined(server.violations()), "");
  const std::string events = joined(server.events());
  EXPECT_NE(events.find(R"("dir":"in","player")"), std::string::npos) << events;
  // The event holds the client's message as a JSON string inside JSON, so its quotes appear
  // escaped; the raw literal matches those backslashes.
  EXPECT_NE(events.find(R"(\"op\":\"get_turn_credentials\")"), std::string::npos) << events;
  for (const std::string& text : {server.log(), events})  // the TURN credential is never written down
    EXPECT_EQ(text.find(icetest::TurnServer::kPass), std::string::npos);
}

}  // namespace
