// The host relay on the test clock: a guest's probe cycle against a host
// socket the test answers by hand, a host whose port is busy, a host without
// a public address, and the advertisement of the host endpoint.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/transport/vorn_host_relay.h"
#include "tests/net/transport/support/peer_process.h"
#include "tests/net/transport/support/vorn_os_testing.h"
#include "tests/support/test_support.h"

namespace {

// Test times count from 0 on top of this base, so at(500) puts the clock at 5000500 and no step
// runs at a clock value of zero.
const uint64_t kT0 = 5000000;

// With port 0 the kernel picks a free port, which udp_port_of then reads back. This suite enters
// no namespace of its own, so it avoids fixed port numbers.
int bind_loopback(uint16_t port = 0) { return reachtest::bind_udp(port, INADDR_LOOPBACK); }
using reachtest::udp_port_of;

// A hand-driven host: reads probes and answers the ones the test wants.
struct FakeHost {
  // Bound on construction, so endpoint() can be used at once and probes sent before the first
  // serve() wait in the socket's queue.
  int fd = bind_loopback();
  std::vector<std::string> probes;
  ~FakeHost() { close(fd); }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(udp_port_of(fd)); }
  // Reads what arrived; answers probe number n (1-based) when answer_at == n.
  void serve(int answer_at = 0, const std::string& suffix = "", bool alter_nonce = false) {
    pollfd p{fd, POLLIN, 0};
    // The 2 ms are real time, not test clock time. Each call returns once nothing more has arrived
    // for that long.
    while (poll(&p, 1, 2) == 1) {
      char buf[512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) return;
      probes.emplace_back(buf, size_t(n));
      // The number is the position in probes, so clearing that vector starts the count again at 1.
      // The default of 0 never matches, because the size is at least 1 here.
      if (int(probes.size()) != answer_at) continue;
      std::string nonce = probes.back().substr(strlen(VORN_HOST_PROBE_PREFIX));
      // Changes only the last character, 4 to 5 or 9 to 0, so the answer keeps its length and form
      // and differs in value alone.
      if (alter_nonce) nonce.back() = nonce.back() == '9' ? '0' : char(nonce.back() + 1);
      std::string ack = VORN_HOST_PROBE_ACK_PREFIX + nonce + suffix;
      sendto(fd, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
};

// Stands in for the lobby connection. The relay hands back cfg_.user as the user pointer, which is
// how the static function finds its object. Refused messages are not recorded, so sent holds just
// the accepted ones.
struct Lobby {
  std::vector<std::string> sent;
  int refuse = 0;  // refuse this many messages first
  static int send(const char* json, void* user) {
    auto* l = static_cast<Lobby*>(user);
    if (l->refuse > 0) {
      l->refuse--;
      return -1;
    }
    l->sent.emplace_back(json);
    return 0;
  }
};

// The tests drive the relay by editing cfg_, moving the clock with at() and calling update(). The
// status role is then 1 for a host, 2 for a guest and 0 when disabled.
class HostRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VORN_HOST_RELAY_NO_ROUTER", "1", 1);
    unsetenv("VORN_HOST_RELAY_ENDPOINT");
    relay_ = vorn_host_relay_create();
    ASSERT_NE(relay_, nullptr);
    cfg_.enabled = 1;
    cfg_.send_json = Lobby::send;
    cfg_.user = &lobby_;
    // Fixes the clock before the first update, so the relay's timers start from a known time.
    at(0);
  }
  void TearDown() override {
    vorn_host_relay_destroy(&relay_);
    vorn_os_test_clock_release();
  }
  void at(uint64_t t) {
    now_ = t;
    vorn_os_test_clock_set(kT0 + t);
  }
  // cfg_.host_endpoint and cfg_.stun_server point into strings owned by the test, so those strings
  // must live as long as updates use them.
  void update() { vorn_host_relay_update(relay_, &cfg_); }
  VornHostRelayStatus status() {
    VornHostRelayStatus s;
    vorn_host_relay_status(relay_, &s);
    return s;
  }
  // Runs updates every 10 ms up to `until`, serving the host after each.
  void run_guest(FakeHost* host, uint64_t until, int answer_at, uint64_t* first_probe, uint64_t* report) {
    // Counted on entry, so a report from an earlier run does not end this one.
    size_t reports = lobby_.sent.size();
    // Starts at the current time, so the clock never steps back. A probe sent by the update at t
    // is answered in the same step, and the relay can read that answer at t + 10.
    for (uint64_t t = now_; t <= until; t += 10) {
      at(t);
      update();
      size_t before = host->probes.size();
      host->serve(answer_at);
      // Works only if the caller has emptied host->probes, since the first probe is recognised by
      // the list being empty before.
      if (first_probe && before == 0 && !host->probes.empty()) *first_probe = t;
      // With a null report the loop does not stop early and runs up to `until`.
      if (report && lobby_.sent.size() > reports) {
        *report = t;
        return;
      }
    }
  }

  VornHostRelay* relay_ = nullptr;
  VornHostRelayConfig cfg_{};
  Lobby lobby_;
  uint64_t now_ = 0;
};

TEST_F(HostRelay, GuestReportsDirectWhenTheThirdProbeIsAnswered) {
  FakeHost host;
  std::string ep = host.endpoint();
  cfg_.host_endpoint = ep.c_str();
  uint64_t first = 0, report = 0;
  run_guest(&host, 5000, 3, &first, &report);
  ASSERT_EQ(lobby_.sent.size(), 1u);
  EXPECT_EQ(lobby_.sent[0], "{\"op\":\"path_report\",\"path\":\"direct\"}");
  EXPECT_EQ(host.probes.size(), 3u);
  // Probes go 400 ms apart; the third is answered at once.
  EXPECT_GE(report - first, 800u);
  // The third probe leaves 800 ms after the first and its answer is read one 10 ms step later, at
  // about 810. The bound leaves one more step of room.
  EXPECT_LE(report - first, 820u);
  VornHostRelayStatus s = status();
  EXPECT_EQ(s.role, 2);
  EXPECT_STREQ(s.last_path, "direct");
  EXPECT_EQ(s.path_reports, 1u);
  EXPECT_EQ(s.probing, 0);
  EXPECT_STREQ(s.probed, ep.c_str());
  // Every probe of one cycle carries the same nonce.
  EXPECT_EQ(host.probes[0], host.probes[2]);
  EXPECT_EQ(host.probes[0].rfind(VORN_HOST_PROBE_PREFIX, 0), 0u);

  // Nothing until 45 s after the report, then a new probe with a new nonce.
  std::string old = host.probes[0];
  host.probes.clear();
  // One 10 ms step short of the 45 s wait, so a timer that fires early is caught.
  at(report + 44990);
  update();
  host.serve();
  EXPECT_TRUE(host.probes.empty());
  uint64_t again = 0, second = 0;
  at(report + 45000);
  // The answer is asked for at probe 1 because probes was cleared above.
  run_guest(&host, report + 46000, 1, &again, &second);
  ASSERT_FALSE(host.probes.empty());
  EXPECT_GE(again, report + 45000);
  EXPECT_LE(again, report + 45010);
  EXPECT_NE(host.probes[0], old);
  ASSERT_EQ(lobby_.sent.size(), 2u);

  // The lobby asking for a new report cuts the 45 s wait short.
  host.probes.clear();
  vorn_host_relay_path_cleared(relay_);
  EXPECT_STREQ(status().last_path, "");
  at(second + 20);
  update();
  // Two updates a step apart, because a new cycle may begin in one update and send its first probe
  // in the next. Without the clearing, nothing would be sent until 45 s after the second report.
  at(second + 30);
  update();
  host.serve();
  EXPECT_EQ(host.probes.size(), 1u);
}

TEST_F(HostRelay, EndpointChangeDiscardsTheRunningProbe) {
  FakeHost a, b;
  std::string ea = a.endpoint(), eb = b.endpoint();
  cfg_.host_endpoint = ea.c_str();
  run_guest(&a, 500, 0, nullptr, nullptr);
  // Probes are 400 ms apart, so two fit into the first 500 ms and a third would be due only after
  // 800.
  ASSERT_EQ(a.probes.size(), 2u);
  EXPECT_EQ(status().probing, 1);
  cfg_.host_endpoint = eb.c_str();
  at(510);
  update();
  at(520);
  update();
  b.serve();
  EXPECT_EQ(b.probes.size(), 1u);  // probed at once
  EXPECT_TRUE(lobby_.sent.empty());  // nothing said about the old host
  EXPECT_STREQ(status().probed, eb.c_str());

  // The new host never answers: six probes, "fail" 2.4 s after the first,
  // then a new cycle 20 s later.
  uint64_t report = 0;
  // now_ is still 520, so the run repeats that time first, and the repeated update must not send a
  // second probe.
  run_guest(&b, 4000, 0, nullptr, &report);
  ASSERT_EQ(lobby_.sent.size(), 1u);
  EXPECT_EQ(lobby_.sent[0], "{\"op\":\"path_report\",\"path\":\"fail\"}");
  EXPECT_EQ(b.probes.size(), 6u);
  // Six probes at 520, 920, 1320, 1720, 2120 and 2520, then one last 400 ms wait for an answer:
  // 2920.
  EXPECT_EQ(report, 520u + 2400u);
  a.serve();
  // The old host has received nothing since the switch.
  EXPECT_EQ(a.probes.size(), 2u);
  b.probes.clear();
  // After "fail" the wait is 20 s, not the 45 s that follow a "direct" report. This is one step
  // before it ends.
  at(report + 19990);
  update();
  b.serve();
  EXPECT_TRUE(b.probes.empty());
  at(report + 20000);
  update();
  at(report + 20010);
  update();
  b.serve();
  EXPECT_EQ(b.probes.size(), 1u);

  // No endpoint: probing stops.
  cfg_.host_endpoint = "";
  update();
  EXPECT_EQ(status().probing, 0);
  EXPECT_STREQ(status().probed, "");
}

TEST_F(HostRelay, ProbeAcceptsOnlyTheExactAnswer) {
  struct Case {
    const char* name;
    std::string suffix;
    bool alter_nonce;
    int result;
  } cases[] = {{"exact", "", false, 1}, {"trailing byte", "x", false, -1}, {"another nonce", "", true, -1},
               {"trailing space", " ", false, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    VornHostProbe* p = nullptr;
    ASSERT_EQ(vorn_host_probe_open(&p, host.endpoint().c_str(), 3), 0);
    int r = 0;
    // The pump returns 0 while the probe is still running, 1 once it was answered and -1 when it
    // gave up.
    for (uint64_t t = 0; t <= 2000 && r == 0; t += 50) {
      at(t);
      r = vorn_host_probe_pump(p);
      // Served after the pump, so the answer is read at the next pump, 50 ms on and well before a
      // second probe is due. The exact answer therefore costs one probe.
      host.serve(1, c.suffix, c.alter_nonce);
    }
    EXPECT_EQ(r, c.result);
    // A wrong answer does not end the probe by itself. It is ignored, and the remaining probes
    // still go out before the result turns to -1.
    EXPECT_EQ(host.probes.size(), c.result == 1 ? 1u : 3u);
    vorn_host_probe_close(&p);
    EXPECT_EQ(p, nullptr);
  }
  VornHostProbe* p = nullptr;
  for (const char* bad : {"127.0.0.1:0", "127.0.0.1", "", "no-port:"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(vorn_host_probe_open(&p, bad, 0), -1);
    // A refused endpoint leaves the pointer null, so there is nothing to close.
    EXPECT_EQ(p, nullptr);
  }
}

TEST_F(HostRelay, BusyHostPortRetriesEveryFiveSeconds) {
  int held = bind_loopback(0);
  uint16_t port = udp_port_of(held);
  // Taken on the any-address too, as the host binds it.
  close(held);
  held = reachtest::bind_udp(port);
  ASSERT_GE(held, 0);
  int silent = bind_loopback();
  std::string stun = "127.0.0.1:" + std::to_string(udp_port_of(silent));
  cfg_.is_host = 1;
  cfg_.port = port;
  cfg_.stun_server = stun.c_str();
  const std::string busy = "UDP port " + std::to_string(port) + " is in use; retrying.";
  // Attempts fall at 0, 5000 and 10000. The port is freed at 5010, yet the message stays "in use"
  // through 9990, because the relay does not try again before its 5 s are over.
  struct Step {
    uint64_t at;
    bool release_before;
    bool open;
  } steps[] = {{0, false, false}, {4990, false, false}, {5000, false, false},
               {5010, true, false}, {9990, false, false}, {10000, false, true}};
  for (const auto& s : steps) {
    SCOPED_TRACE("at " + std::to_string(s.at));
    if (s.release_before) close(held);
    at(s.at);
    update();
    VornHostRelayStatus st = status();
    // The role is host even while the port cannot be opened.
    EXPECT_EQ(st.role, 1);
    if (s.open) {
      EXPECT_EQ(st.host.port, port);
      EXPECT_NE(std::string(st.host.message), busy);
    } else {
      EXPECT_EQ(st.host.port, 0);
      EXPECT_EQ(std::string(st.host.message), busy);
    }
  }
  EXPECT_TRUE(lobby_.sent.empty());
  close(silent);
}

TEST_F(HostRelay, HostWithoutPublicAddressAdvertisesNothing) {
  int silent = bind_loopback();
  std::string stun = "127.0.0.1:" + std::to_string(udp_port_of(silent));
  int probe_port = bind_loopback();
  uint16_t port = udp_port_of(probe_port);
  // Closed again so that the relay can bind this number itself.
  close(probe_port);
  cfg_.is_host = 1;
  cfg_.port = port;
  cfg_.stun_server = stun.c_str();
  // 3 s of test time, twice the 1.5 s after which an unanswered STUN stage gives up. The clock is
  // set by hand, so no real waiting is needed.
  for (uint64_t t = 0; t <= 3000; t += 100) {
    at(t);
    update();
  }
  VornHostRelayStatus s = status();
  EXPECT_EQ(s.host.done, 1);
  EXPECT_STREQ(s.host.message,
               "Could not find a public address for this machine: the lobby server will relay the match.");
  EXPECT_STREQ(s.advertised, "");
  // Without an endpoint the relay sends no message at all, not one with an empty address.
  EXPECT_TRUE(lobby_.sent.empty());
  close(silent);
}

TEST_F(HostRelay, HostAdvertisesEachEndpointOnceAndRetriesARefusal) {
  // Set after SetUp has cleared it and before the first update opens the port, so an endpoint is
  // known without STUN or a router.
  setenv("VORN_HOST_RELAY_ENDPOINT", "203.0.113.5:4000", 1);
  int probe_port = bind_loopback();
  uint16_t port = udp_port_of(probe_port);
  close(probe_port);
  cfg_.is_host = 1;
  cfg_.port = port;
  lobby_.refuse = 1;
  // The first message is refused, so advertised stays empty. The second update sends it again, and
  // the third must stay quiet because the same endpoint has been accepted.
  update();
  EXPECT_STREQ(status().advertised, "");
  update();
  update();
  ASSERT_EQ(lobby_.sent.size(), 1u);
  EXPECT_EQ(lobby_.sent[0], "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"203.0.113.5:4000\"}");
  VornHostRelayStatus s = status();
  EXPECT_STREQ(s.advertised, "203.0.113.5:4000");
  EXPECT_STREQ(s.host.method, "env");
  EXPECT_EQ(s.host.port, port);
  // A second bind is the test for ownership: it fails while the relay has the port and succeeds
  // after the change to guest.
  const int early = reachtest::bind_udp(port);
  EXPECT_EQ(early, -1) << "the host holds its port";
  if (early >= 0) close(early);

  // Turning guest frees the port for the match and forgets the advertisement.
  cfg_.is_host = 0;
  cfg_.host_endpoint = nullptr;
  update();
  s = status();
  EXPECT_EQ(s.role, 2);
  EXPECT_STREQ(s.advertised, "");
  int rebind = reachtest::bind_udp(port);
  EXPECT_NE(rebind, -1) << "the port was not freed";
  if (rebind >= 0) {
    EXPECT_EQ(udp_port_of(rebind), port);
  }
  close(rebind);

  cfg_.enabled = 0;
  update();
  EXPECT_EQ(status().role, 0);
  // Leaving also resets the counters, and a null relay reads as role 0.
  vorn_host_relay_leave(relay_);
  s = status();
  EXPECT_EQ(s.role, 0);
  EXPECT_EQ(s.path_reports, 0u);
  VornHostRelayStatus zero;
  vorn_host_relay_status(nullptr, &zero);
  EXPECT_EQ(zero.role, 0);
  unsetenv("VORN_HOST_RELAY_ENDPOINT");
}

}  // namespace
