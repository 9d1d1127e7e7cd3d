// STUN Binding: the response parser on crafted bytes, discovery against a
// Python server that answers with crafted datagrams, and discovery against a
// real STUN server (coturn) on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/transport/vorn_stun.h"
#include "tests/net/transport/ice_turn_server.h"
#include "tests/net/transport/support/peer_process.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace {

const uint8_t kTx[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

void put16(std::vector<uint8_t>* v, uint16_t x) {
  v->push_back(uint8_t(x >> 8));
  v->push_back(uint8_t(x));
}
void put32(std::vector<uint8_t>* v, uint32_t x) {
  put16(v, uint16_t(x >> 16));
  put16(v, uint16_t(x));
}

// A success response whose attributes are given as raw bytes; the length
// field is right unless one is given.
std::vector<uint8_t> response(const std::vector<uint8_t>& attrs, const uint8_t* tx = kTx, int length = -1) {
  std::vector<uint8_t> v;
  put16(&v, 0x0101);
  put16(&v, uint16_t(length < 0 ? int(attrs.size()) : length));
  put32(&v, 0x2112A442);
  v.insert(v.end(), tx, tx + 12);
  v.insert(v.end(), attrs.begin(), attrs.end());
  return v;
}

std::vector<uint8_t> mapped_attr(uint16_t type, uint32_t addr, uint16_t port, bool xored) {
  std::vector<uint8_t> v;
  put16(&v, type);
  put16(&v, 8);
  v.push_back(0);
  v.push_back(1);
  put16(&v, xored ? uint16_t(port ^ 0x2112) : port);
  put32(&v, xored ? addr ^ 0x2112A442u : addr);
  return v;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(StunParse, ResponsesAndTheirFaults) {
  const auto good = mapped_attr(0x0020, 0xC6336414, 40000, true);  // 198.51.100.20
  std::vector<uint8_t> unknown = {0x80, 0x22, 0x00, 0x05, 'a', 'b', 'c', 'd', 'e', 0, 0, 0};
  uint8_t other_tx[12] = {9};
  struct Case {
    const char* name;
    std::vector<uint8_t> dgram;
    int result;
  } cases[] = {
      {"XOR value", response(good), 0},
      {"padded unknown attribute skipped", response(cat(unknown, good)), 0},
      {"another transaction", response(good, other_tx), 1},
      {"header only", response({}), -1},
      {"length field off by four", response(good, kTx, 8), -1},
      {"length not a multiple of 4", cat(response(good, kTx, 13), {0}), -1},
      {"attribute runs past the end", response({0x00, 0x20, 0x00, 0x0C, 0, 1, 0, 0, 0, 0, 0, 0}), -1},
      {"padding runs past the end", response({0x80, 0x22, 0x00, 0x05, 'a', 'b', 'c', 'd'}), -1},
      {"no mapped address", response(unknown), -1},
      {"reserved byte set", response({0x00, 0x20, 0x00, 0x08, 1, 1, 0x21, 0x12, 1, 1, 1, 1}), -1},
      {"plain address 255.255.255.255", response(mapped_attr(0x0001, 0xFFFFFFFF, 9, false)), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t a = 0;
    uint16_t p = 0;
    EXPECT_EQ(vorn_stun_parse_binding_response_ex(c.dgram.data(), c.dgram.size(), kTx, &a, &p), c.result);
    if (c.result == 0) {
      EXPECT_EQ(a, 0xC6336414u);
      EXPECT_EQ(p, 40000);
    }
  }
  // A wrong type or cookie is refused before the transaction is looked at.
  auto bad_type = response(good, other_tx);
  bad_type[1] = 0x11;
  uint32_t a;
  EXPECT_EQ(vorn_stun_parse_binding_response(bad_type.data(), bad_type.size(), kTx, &a), -1);
  auto bad_cookie = response(good, other_tx);
  bad_cookie[7] ^= 1;
  EXPECT_EQ(vorn_stun_parse_binding_response(bad_cookie.data(), bad_cookie.size(), kTx, &a), -1);
}

TEST(StunParse, RequestLayout) {
  uint8_t r[20];
  vorn_stun_binding_request(kTx, r);
  const uint8_t head[8] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  EXPECT_EQ(memcmp(r, head, 8), 0);
  EXPECT_EQ(memcmp(r + 8, kTx, 12), 0);
}

// The crafting server, one port per scenario.
class StunPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(peer_.start({"/usr/bin/python3", reachtest::peer_script("peers/stun_peer.py")}), "");
    std::string line;
    while (peer_.read_line(&line, 10000) && line != "ready") {
      size_t sp = line.find(' ');
      ports_[line.substr(0, sp)] = uint16_t(std::stoi(line.substr(sp + 1)));
    }
    ASSERT_EQ(line, "ready") << "the STUN peer did not start";
  }

  int discover(const char* scenario, uint32_t budget, std::string* out) {
    VornExternalIpv4Config c;
    vorn_external_ipv4_config_init(&c);
    c.stun_host = "127.0.0.1";
    c.stun_port = ports_.at(scenario);
    c.budget_ms = budget;
    char buf[64] = "junk";
    int rc = vorn_external_ipv4_discover(&c, buf, sizeof buf);
    *out = buf;
    return rc;
  }

  // Binding requests the scenario's port has seen.
  int requests(const char* scenario) {
    std::string n = reachtest::udp_query("127.0.0.1", ports_.at(scenario), "COUNT", 2000);
    return n == "(no answer)" ? -1 : atoi(n.c_str());
  }

  reachtest::PeerProcess peer_;
  std::map<std::string, uint16_t> ports_;
};

TEST_F(StunPeer, DiscoveryOutcomesByAnswer) {
  struct Case {
    const char* scenario;
    uint32_t budget;
    int result;
    const char* address;
  } cases[] = {
      {"both_xor_last", 300, 0, "198.51.100.20"},
      {"both_xor_first", 300, 0, "198.51.100.21"},
      {"older_then_good", 300, 0, "198.51.100.30"},
      {"xor_port0", 200, -5, ""},
      {"xor_zero_net", 200, -5, ""},
      {"xor_multicast", 200, -5, ""},
      {"ipv6_only", 200, -5, ""},
      {"garbage", 200, -5, ""},
      {"other_source", 200, -4, ""},
      {"silence", 0, -4, ""},  // the default budget
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    std::string out;
    EXPECT_EQ(discover(c.scenario, c.budget, &out), c.result);
    EXPECT_EQ(out, c.address);
  }
  // 750 ms: requests at 0 and 250 ms.
  EXPECT_EQ(requests("silence"), 2);
  // Answers that end nothing do not cause resends of their own.
  EXPECT_EQ(requests("garbage"), 1);
}

TEST_F(StunPeer, BudgetAboveOneSecondCountsAsOneSecond) {
  std::string out;
  EXPECT_EQ(discover("silence", 5000, &out), -4);
  // Requests at 0, 250 and 750 ms; a 5 s budget would have sent five.
  EXPECT_EQ(requests("silence"), 3);
}

TEST_F(StunPeer, EndpointFormAndArgumentErrors) {
  VornExternalIpv4Config c;
  vorn_external_ipv4_config_init(&c);
  c.stun_host = "127.0.0.1";
  c.stun_port = ports_.at("both_xor_last");
  c.budget_ms = 300;
  char out[64];
  int port = icetest::free_udp_port();
  std::string bind = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(vorn_external_udp_endpoint_discover(&c, bind.c_str(), out, sizeof out), 0);
  EXPECT_STREQ(out, "198.51.100.20:40000");
  // The result does not fit: emptied, -1.
  char small[8] = "x";
  EXPECT_EQ(vorn_external_udp_endpoint_discover(&c, bind.c_str(), small, sizeof small), -1);
  EXPECT_STREQ(small, "");
  struct Case {
    const char* bind;
    int result;
  } binds[] = {{"", -1}, {"127.0.0.1", -1}, {"127.0.0.1:0", -1}, {"192.0.2.1:4000", -7}};
  for (const auto& b : binds) {
    SCOPED_TRACE(b.bind);
    EXPECT_EQ(vorn_external_udp_endpoint_discover(&c, b.bind, out, sizeof out), b.result);
  }
  EXPECT_EQ(vorn_external_ipv4_discover(&c, nullptr, 16), -1);
  EXPECT_EQ(vorn_external_ipv4_discover(&c, out, 0), -1);
}

// The state letter of a thread of this process ('S' while it sleeps in a
// wait), or 0.
char thread_state(pid_t tid) {
  FILE* f = fopen(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), "r");
  if (!f) return 0;
  char buf[512] = "";
  const size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  const char* close_paren = strrchr(buf, ')');
  return close_paren && close_paren[1] == ' ' ? close_paren[2] : 0;
}

// A discovery starved past its budget (here: the test clock jumps ten seconds
// while it waits for the answer) finds 255 malformed answers queued, and a good
// one behind them. It stops reading once its budget is used, so a queue that
// other senders keep full never holds the call past it. The server shares one
// CPU with the discovery, whose thread runs only when the server does not, so
// the answers are all queued before it reads the first.
TEST(StunFlood, AStarvedDiscoveryStopsReadingOnceItsBudgetIsUsed) {
  cpu_set_t allowed, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &one);
      break;
    }
  const int server = reachtest::bind_udp(0, INADDR_LOOPBACK);
  ASSERT_GE(server, 0);
  vorn_os_test_clock_set(1000000);
  std::atomic<int> queued{-1};
  std::atomic<pid_t> waiter{0};
  std::thread answer([&] {
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    pollfd p{server, POLLIN, 0};
    uint8_t req[64];
    sockaddr_in client{};
    socklen_t len = sizeof client;
    if (poll(&p, 1, 10000) != 1) return;
    if (recvfrom(server, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&client), &len) != 20) return;
    // Until the discovery waits for its answer (bounded: 10 s).
    for (int i = 0; i < 10000 && thread_state(waiter) != 'S'; i++) usleep(1000);
    if (thread_state(waiter) != 'S') return;
    vorn_os_test_clock_advance(10000);
    // The request's own transaction with a length field that does not fit,
    // 255 times, then a good answer: as many as a socket holds by default.
    const std::vector<uint8_t> bad = response(mapped_attr(0x0020, 0xC6336428, 40000, true), req + 8, 4);
    const std::vector<uint8_t> good = response(mapped_attr(0x0020, 0xC6336428, 40000, true), req + 8);
    std::vector<iovec> io(256, iovec{const_cast<uint8_t*>(bad.data()), bad.size()});
    io.back() = iovec{const_cast<uint8_t*>(good.data()), good.size()};
    std::vector<mmsghdr> msgs(io.size());
    for (size_t i = 0; i < msgs.size(); i++) {
      msgs[i] = mmsghdr{};
      msgs[i].msg_hdr.msg_name = &client;
      msgs[i].msg_hdr.msg_namelen = sizeof client;
      msgs[i].msg_hdr.msg_iov = &io[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    queued = sendmmsg(server, msgs.data(), (unsigned)msgs.size(), 0);
  });
  int rc = 0;
  char out[64] = "junk";
  std::thread discovery([&] {
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    sched_param idle{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
    waiter = pid_t(syscall(SYS_gettid));
    VornExternalIpv4Config c;
    vorn_external_ipv4_config_init(&c);
    c.stun_host = "127.0.0.1";
    c.stun_port = reachtest::udp_port_of(server);
    c.budget_ms = 300;
    rc = vorn_external_ipv4_discover(&c, out, sizeof out);
  });
  discovery.join();
  answer.join();
  vorn_os_test_clock_release();
  close(server);
  ASSERT_EQ(queued.load(), 256) << "the answers were not all sent while the discovery waited";
  EXPECT_EQ(rc, -5);
  EXPECT_STREQ(out, "");
}

// What a real server's answer gives. A call has at most a second (the budget
// tests above use scripted peers); a server starved for longer on a loaded
// machine leaves a call without an answer (-4), so each call is made again,
// up to the event deadline, until the server has answered one.
TEST(StunServer, DiscoveryAgainstARealServer) {
  icetest::TurnServer turn;
  std::string err = turn.start();
  ASSERT_TRUE(err.empty()) << err;
  VornExternalIpv4Config c;
  vorn_external_ipv4_config_init(&c);
  c.stun_host = "127.0.0.1";
  c.stun_port = uint16_t(turn.port());
  c.budget_ms = 1000;
  char out[64];
  auto answered = [](const std::function<int()>& call) {
    int rc = -4;
    vtest::wait_until([&] { return (rc = call()) != -4; }, vtest::kEventDeadlineMs, 0);
    return rc;
  };
  ASSERT_EQ(answered([&] { return vorn_external_ipv4_discover(&c, out, sizeof out); }), 0) << "the address";
  EXPECT_STREQ(out, "127.0.0.1");
  int port = icetest::free_udp_port();
  std::string bind = "127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(answered([&] { return vorn_external_udp_endpoint_discover(&c, bind.c_str(), out, sizeof out); }), 0)
      << "the endpoint";
  EXPECT_EQ(std::string(out), bind);
  // The check build's built-in server is this machine, on port 19302.
  VornExternalIpv4Config d;
  vorn_external_ipv4_config_init(&d);
  EXPECT_STREQ(d.stun_host, "127.0.0.1");
  EXPECT_EQ(d.stun_port, 19302);
  EXPECT_EQ(d.budget_ms, 750u);
}

}  // namespace
