// The host's game port on loopback, without router stages: port choice,
// probe answers, the STUN stage against a real server and against silence,
// and the environment override. Each test runs in a network namespace of
// its own, so the ports 7777-7808 are free for it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/transport/vorn_host_port.h"
#include "tests/net/transport/ice_turn_server.h"
#include "tests/net/transport/support/peer_process.h"
#include "tests/net/transport/support/vorn_os_testing.h"
#include "tests/support/test_support.h"

namespace {

using reachtest::bind_udp;

// Sends from fd itself, so the address fd is bound to is the source and an answer comes back to
// the same socket that receive_all reads.
void send_to(int fd, const std::string& data, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Every datagram waiting on fd after at most wait_ms.
std::vector<std::string> receive_all(int fd, int wait_ms) {
  std::vector<std::string> out;
  pollfd p{fd, POLLIN, 0};
  // Only the first poll may wait. Once one datagram is held the timeout drops to 0, so the rest of
  // the queue is drained without waiting again. With wait_ms 0 the call never blocks.
  while (poll(&p, 1, out.empty() ? wait_ms : 0) == 1) {
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    // Only an error ends the loop. A length of 0 is an empty datagram and is kept as an empty
    // string.
    if (n < 0) break;
    out.emplace_back(buf, size_t(n));
  }
  return out;
}

// Null is a valid argument: PortChoice expects done 0, port 0 and an empty message for it.
VornHostPortStatus status_of(const VornHostPort* hp) {
  VornHostPortStatus s;
  vorn_host_port_status(hp, &s);
  return s;
}

// A test that keeps its port in hp_ and its sockets in hold() needs no cleanup of its own when an
// ASSERT ends it early. Tests that open a local port release it themselves.
class HostPortLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    VTEST_NEED_NETNS();
    // This comes before any socket is made, because a socket stays in the namespace it was created
    // in.
    ASSERT_EQ(reachtest::enter_private_netns(), "");
    setenv("VORN_HOST_RELAY_NO_ROUTER", "1", 1);
    // A value inherited from the shell would end the stages at once with method "env", as the last
    // test shows.
    unsetenv("VORN_HOST_RELAY_ENDPOINT");
  }
  void TearDown() override {
    // hp_ is still null in the tests that open a port of their own. PortChoice makes the same call
    // on null after a failed open.
    vorn_host_port_release(&hp_);
    for (int fd : fds_) close(fd);
    // Runs even after an early ASSERT, so a clock time set by one test does not carry over into
    // the next.
    vorn_os_test_clock_release();
  }
  // Port 0 lets the kernel pick. A failed bind is returned to the caller but not stored, so
  // TearDown closes only real descriptors.
  int hold(uint16_t port, uint32_t addr = INADDR_ANY) {
    int fd = bind_udp(port, addr);
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }
  VornHostPort* hp_ = nullptr;
  std::vector<int> fds_;
};

TEST_F(HostPortLoopback, PortChoice) {
  struct Case {
    const char* name;
    // An inclusive range. 0 to -1 makes the loop run zero times and takes nothing; 7777 to 7808
    // takes all 32 ports.
    int taken_from, taken_to;
    uint16_t port;
    int result;
    uint16_t chosen;
  } cases[] = {
      {"first free of the range", 0, -1, 0, 0, 7777},
      {"7777 taken", 7777, 7777, 0, 0, 7778},
      {"the whole range taken", 7777, 7808, 0, -2, 0},
      {"explicit free port", 0, -1, 7790, 0, 7790},
      {"explicit taken port", 7790, 7790, 7790, -2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> held;
    for (int p = c.taken_from; p <= c.taken_to; p++) {
      int fd = bind_udp(uint16_t(p));
      ASSERT_GE(fd, 0);
      held.push_back(fd);
    }
    // A bound socket that nobody reads stands in for the STUN server, so no answer can move the
    // stage on before the status is checked.
    int silent = bind_udp(0, INADDR_LOOPBACK);
    std::string stun = "127.0.0.1:" + std::to_string(reachtest::udp_port_of(silent));
    VornHostPort* hp = nullptr;
    EXPECT_EQ(vorn_host_port_open(&hp, c.port, stun.c_str(), 1), c.result);
    if (c.result == 0) {
      ASSERT_NE(hp, nullptr);
      VornHostPortStatus s = status_of(hp);
      EXPECT_EQ(s.port, c.chosen);
      EXPECT_EQ(std::string(s.message), "Opening UDP port " + std::to_string(c.chosen) + "...");
      EXPECT_STREQ(s.stage, "stun");  // no router stages
    } else {
      EXPECT_EQ(hp, nullptr);
    }
    // Needed before the next row: the first row is given 7777, and the second must be able to bind
    // 7777 itself. On rows whose open failed, hp is null here.
    vorn_host_port_release(&hp);
    EXPECT_EQ(hp, nullptr);
    for (int fd : held) close(fd);
    close(silent);
  }
  // A null out pointer gives -1, distinct from the -2 that means no port was free.
  EXPECT_EQ(vorn_host_port_open(nullptr, 0, nullptr, 0), -1);
  VornHostPortStatus zero = status_of(nullptr);
  EXPECT_EQ(zero.done, 0);
  EXPECT_EQ(zero.port, 0);
  EXPECT_STREQ(zero.message, "");
}

TEST_F(HostPortLoopback, StunStageAgainstARealServer) {
  icetest::TurnServer turn;
  std::string err = turn.start();
  ASSERT_TRUE(err.empty()) << err;
  std::string stun = "127.0.0.1:" + std::to_string(turn.port());
  // The stage's clock stands still: its 1.5 s without an answer (the silent
  // server's test below) cannot run out while a loaded machine starves the
  // server, and its one request is answered whenever the server gets to it.
  vorn_os_test_clock_set(1000000);
  ASSERT_EQ(vorn_host_port_open(&hp_, 0, stun.c_str(), 1), 0);
  VornHostPortStatus s{};
  // The port makes progress only inside vorn_host_port_pump, so the condition has to pump before
  // it reads the status.
  ASSERT_TRUE(vtest::wait_until([&] {
    vorn_host_port_pump(hp_);
    s = status_of(hp_);
    return s.done != 0;
  })) << "the STUN stage never ended";
  EXPECT_STREQ(s.method, "stun");
  // The server reports the source address it saw. Port 7777 here shows that the request left from
  // the game port itself and not from a second socket.
  EXPECT_STREQ(s.endpoint, "127.0.0.1:7777");
  EXPECT_STREQ(s.stage, "done");
  EXPECT_EQ(std::string(s.message),
            "No UPnP or NAT-PMP router answered. Players reach you only if UDP port 7777 is forwarded to this "
            "machine; otherwise the lobby server relays the match.");
}

TEST_F(HostPortLoopback, ProbesAnsweredByLength) {
  int silent = hold(0, INADDR_LOOPBACK);
  std::string stun = "127.0.0.1:" + std::to_string(reachtest::udp_port_of(silent));
  ASSERT_EQ(vorn_host_port_open(&hp_, 0, stun.c_str(), 1), 0);
  int guest = hold(0, INADDR_LOOPBACK);
  const std::string prefix = VORN_HOST_PROBE_PREFIX;
  struct Case {
    size_t length;
    bool answered;
  } cases[] = {{17, false}, {18, true}, {251, true}, {252, false}};
  // Pumps the port until the guest holds an answer, or through a window in
  // which none may come.
  std::vector<std::string> got;
  // Each call pumps first, since the port answers probes from its pump, then moves what arrived
  // into got. got is cleared before each probe so that an old answer cannot count for a new one.
  auto answered = [&] {
    vorn_host_port_pump(hp_);
    for (auto& d : receive_all(guest, 0)) got.push_back(d);
    return !got.empty();
  };
  uint32_t answers = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // Pads with '7' up to the wanted total length. The prefix must not be longer than the shortest
    // row, 17, or the unsigned subtraction would wrap.
    std::string probe = prefix + std::string(c.length - prefix.size(), '7');
    got.clear();
    send_to(guest, probe, 7777);
    if (c.answered) {
      answers++;
      ASSERT_TRUE(vtest::wait_until(answered)) << "no answer to the probe";
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], VORN_HOST_PROBE_ACK_PREFIX + probe.substr(prefix.size()));
      // The answer's prefix is 4 bytes longer than the probe's and the rest is echoed, so an
      // 18-byte probe gets 22 bytes back and a 251-byte one gets 255.
      EXPECT_EQ(got[0].size(), c.length + 4);
    } else {
      EXPECT_TRUE(vtest::never_within(answered)) << got[0];
    }
    EXPECT_EQ(status_of(hp_).probe_answers, answers);
  }
  // Something else of the right length is not a probe.
  got.clear();
  // 40 lies inside the accepted lengths 18 to 251, so only the missing prefix can cause the
  // refusal.
  send_to(guest, std::string(40, 'Q'), 7777);
  EXPECT_TRUE(vtest::never_within(answered)) << got[0];
  EXPECT_EQ(status_of(hp_).probe_answers, answers);
}

// Requests go out at 0, 500 and 1000 ms and the stage ends at 1500. The steps look 1 ms before
// each boundary and again on it, and once long after the end.
TEST_F(HostPortLoopback, SilentStunServerGetsThreeRequestsThenNoPublicAddress) {
  int silent = hold(0, INADDR_LOOPBACK);
  std::string stun = "127.0.0.1:" + std::to_string(reachtest::udp_port_of(silent));
  vorn_os_test_clock_set(1000000);
  ASSERT_EQ(vorn_host_port_open(&hp_, 0, stun.c_str(), 1), 0);
  struct Step {
    uint64_t at;
    size_t requests;
    int done;
  } steps[] = {{0, 1, 0}, {499, 1, 0}, {500, 2, 0}, {999, 2, 0}, {1000, 3, 0}, {1499, 3, 0}, {1500, 3, 1}, {5000, 3, 1}};
  std::vector<std::string> seen;
  for (const auto& s : steps) {
    SCOPED_TRACE("at " + std::to_string(s.at));
    vorn_os_test_clock_set(1000000 + s.at);
    vorn_host_port_pump(hp_);
    // The requests due by now arrive, and no more through a window.
    auto more = [&](size_t n) {
      for (auto& d : receive_all(silent, 0)) seen.push_back(d);
      return seen.size() > n;
    };
    // more(n) means that more than n requests were seen, so requests - 1 asks for at least the due
    // number and requests asks for one too many. At 499 the one request from step 0 satisfies the
    // first check, and a second would fail the next.
    EXPECT_TRUE(vtest::wait_until([&] { return more(s.requests - 1); })) << "a request that is due";
    EXPECT_TRUE(vtest::never_within([&] { return more(s.requests); })) << "a request before its time";
    EXPECT_EQ(seen.size(), s.requests);
    EXPECT_EQ(status_of(hp_).done, s.done);
  }
  for (const auto& d : seen) {
    ASSERT_EQ(d.size(), 20u);
    // The explicit length 8 keeps the zero bytes. Built from the literal alone, the string would
    // stop at the first of them and be empty.
    EXPECT_EQ(d.substr(0, 8), std::string("\x00\x01\x00\x00\x21\x12\xA4\x42", 8));
    EXPECT_EQ(d.substr(8), seen[0].substr(8));  // one transaction throughout
  }
  VornHostPortStatus s = status_of(hp_);
  EXPECT_STREQ(s.endpoint, "");
  EXPECT_STREQ(s.method, "");
  EXPECT_STREQ(s.message, "Could not find a public address for this machine: the lobby server will relay the match.");
}

TEST_F(HostPortLoopback, UnusableStunServerEndsAtOnce) {
  // ":3478" and "0.0.0.0:3478" name the any-address, which would only reach
  // this machine: no server, as in a build without a built-in one.
  for (const char* text : {"0.0.0.0:3478", ":3478", "127.0.0.1:0", "no-port"}) {
    SCOPED_TRACE(text);
    VornHostPort* hp = nullptr;
    // Opening still succeeds, because the game port is usable without a public address. Only the
    // search ends, and done is already 1 before any pump.
    ASSERT_EQ(vorn_host_port_open(&hp, 0, text, 1), 0);
    VornHostPortStatus s = status_of(hp);
    EXPECT_EQ(s.done, 1);
    EXPECT_STREQ(s.endpoint, "");
    EXPECT_STREQ(s.message,
                 "Could not find a public address for this machine: the lobby server will relay the match.");
    vorn_host_port_release(&hp);
  }
}

TEST_F(HostPortLoopback, EnvironmentEndpointTakenOnlyAsAddressAndPort) {
  int silent = hold(0, INADDR_LOOPBACK);
  std::string stun = "127.0.0.1:" + std::to_string(reachtest::udp_port_of(silent));
  struct Case {
    const char* value;
    bool taken;
  } cases[] = {{"203.0.113.5:4000", true},
               {"host.example:4000", false},
               {"203.0.113.5:0", false},
               {"203.0.113.5", false},
               {"1.2.3.4:80\",\"op\":\"x", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Set before the open, whose status is read without a pump in between.
    setenv("VORN_HOST_RELAY_ENDPOINT", c.value, 1);
    VornHostPort* hp = nullptr;
    ASSERT_EQ(vorn_host_port_open(&hp, 0, stun.c_str(), 1), 0);
    VornHostPortStatus s = status_of(hp);
    if (c.taken) {
      EXPECT_EQ(s.done, 1);
      EXPECT_STREQ(s.endpoint, c.value);
      EXPECT_STREQ(s.method, "env");
      EXPECT_STREQ(s.message, "Advertising VORN_HOST_RELAY_ENDPOINT (test override).");
    } else {
      // A refused value is not an error: the port goes on to its normal stages as if the variable
      // were unset.
      EXPECT_EQ(s.done, 0);
      EXPECT_STREQ(s.stage, "stun");
    }
    vorn_host_port_release(&hp);
  }
}

}  // namespace
