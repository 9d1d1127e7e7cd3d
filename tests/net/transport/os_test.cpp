// The socket, clock and address layer: endpoint parsing and resolving, the
// interface ranking, port helpers, socket behaviour on loopback, clocks and the
// route-table reader.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/transport/vorn_gateway.h"
#include "net/transport/vorn_os.h"
#include "tests/net/transport/support/vorn_os_testing.h"
#include "tests/support/test_support.h"

namespace {

// Exercises the address, port, socket, clock and route helpers, largely by running tables of
// inputs against the expected return code and output. Tests that need a socket bind to port 0 and
// read the kernel's choice back, so they depend on no fixed port being free. The clock test
// replaces the monotonic clock and has to release it again, because other code in the process
// reads the same one. The last test looks at the built library instead of calling it, and lists
// its symbols with nm.
TEST(NetOs, ParsesEndpointTexts) {
  struct Case {
    const char* text;
    size_t host_size;
    int rc;
    const char* host;
    uint16_t port;
  };
  const Case cases[] = {
      {"10.0.0.5:0", 64, 0, "10.0.0.5", 0},
      {":7777", 64, 0, "0.0.0.0", 7777},
      {"example.lan:65535", 64, 0, "example.lan", 65535},
      {"a:b:7000", 64, 0, "a:b", 7000},  // split at the last colon
      {"10.0.0.5", 64, -1, nullptr, 0},
      {"10.0.0.5:", 64, -1, nullptr, 0},
      {"10.0.0.5:65536", 64, -1, nullptr, 0},
      {"10.0.0.5:77x", 64, -1, nullptr, 0},
      {"10.0.0.5:-1", 64, -1, nullptr, 0},
      {"10.0.0.5: 1", 64, -1, nullptr, 0},
      {"10.0.0.5:99999999999999999999", 64, -1, nullptr, 0},
      {"12345678:1", 8, -1, nullptr, 0},  // host exactly as long as the buffer
      {"1234567:1", 8, 0, "1234567", 1},
      {"anything:42", 0, 0, nullptr, 42},  // no host buffer: only the port
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char host[64];
    // The fill leaves no terminator in the buffer, so the comparison below passes only if the
    // parser wrote its own.
    memset(host, 'X', sizeof host);
    uint16_t port = 1234;
    int rc = vorn_os_parse_hostport(c.text, c.host_size ? host : nullptr, c.host_size, &port);
    EXPECT_EQ(rc, c.rc);
    // After a refusal neither output is checked; callers should not count on what host and port
    // then hold.
    if (rc == 0) {
      EXPECT_EQ(port, c.port);
      if (c.host) {
        EXPECT_STREQ(host, c.host);
      }
    }
  }
  uint16_t port;
  EXPECT_EQ(vorn_os_parse_hostport(nullptr, nullptr, 0, &port), -1);
  EXPECT_EQ(vorn_os_parse_hostport("a:1", nullptr, 0, nullptr), -1);
}

TEST(NetOs, ResolvesAddresses) {
  struct sockaddr_in a;
  ASSERT_EQ(vorn_os_resolve_sockaddr("", 7777, &a), 0);
  EXPECT_EQ(a.sin_family, AF_INET);
  EXPECT_EQ(ntohs(a.sin_port), 7777);
  EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_ANY));
  ASSERT_EQ(vorn_os_resolve_sockaddr(nullptr, 1, &a), 0);
  EXPECT_EQ(a.sin_addr.s_addr, 0u);
  ASSERT_EQ(vorn_os_resolve_sockaddr("0.0.0.0", 2, &a), 0);
  EXPECT_EQ(a.sin_addr.s_addr, 0u);
  ASSERT_EQ(vorn_os_resolve_sockaddr("127.0.0.1", 9, &a), 0);
  EXPECT_EQ(a.sin_addr.s_addr, htonl(0x7F000001u));
  for (size_t i = 0; i < sizeof a.sin_zero; i++) EXPECT_EQ(a.sin_zero[i], 0);
  // "localhost" comes from the hosts file, so this needs no network.
  ASSERT_EQ(vorn_os_resolve_sockaddr("localhost", 80, &a), 0);
  EXPECT_EQ(ntohl(a.sin_addr.s_addr) >> 24, 127u);
  EXPECT_EQ(ntohs(a.sin_port), 80);
  EXPECT_EQ(vorn_os_resolve_sockaddr("::1", 80, &a), -1);  // IPv6 only
  EXPECT_EQ(vorn_os_resolve_sockaddr("x", 1, nullptr), -1);
}

TEST(NetOs, RanksInterfaceCandidates) {
  auto cand = [](const char* dotted, const char* name) {
    VornIpv4Candidate c{};
    struct in_addr a;
    inet_pton(AF_INET, dotted, &a);
    c.address = ntohl(a.s_addr);
    snprintf(c.name, sizeof c.name, "%s", name);
    return c;
  };
  std::vector<VornIpv4Candidate> list = {
      cand("127.0.0.1", "lo"),       cand("169.254.1.1", "ll"),     cand("8.8.4.4", "pub"),
      cand("100.64.0.9", "cgnat"),   cand("192.168.1.20", "wifi"),  cand("10.1.2.3", "eth-b"),
      cand("10.1.2.3", "eth-a"),     cand("0.1.2.3", "zero"),       cand("224.0.0.1", "mcast"),
      cand("255.255.255.255", "bc"), cand("172.16.5.5", ""),        cand("203.0.113.7", "default"),
  };
  VornIpv4Interface out[16];
  int n = vorn_ipv4_normalize_candidates(list.data(), (int64_t)list.size(), 0xCB007107u /*203.0.113.7*/, out, 16);
  ASSERT_EQ(n, 8);
  const char* want[][2] = {
      {"203.0.113.7", "default"}, {"10.1.2.3", "eth-a"},  {"172.16.5.5", "Unnamed interface"},
      {"192.168.1.20", "wifi"},   {"100.64.0.9", "cgnat"}, {"8.8.4.4", "pub"},
      {"169.254.1.1", "ll"},      {"127.0.0.1", "lo"},
  };
  for (int i = 0; i < 8; i++) {
    EXPECT_STREQ(out[i].address, want[i][0]) << i;
    EXPECT_STREQ(out[i].name, want[i][1]) << i;
  }
  // The count is reported in full even when only some rows fit.
  VornIpv4Interface two[2];
  memset(two, 0, sizeof two);
  EXPECT_EQ(vorn_ipv4_normalize_candidates(list.data(), (int64_t)list.size(), 0, two, 2), 8);
  EXPECT_STREQ(two[0].address, "10.1.2.3");
  EXPECT_EQ(vorn_ipv4_normalize_candidates(list.data(), (int64_t)list.size(), 0, nullptr, 0), 8);
  EXPECT_EQ(vorn_ipv4_normalize_candidates(nullptr, 1, 0, out, 16), -1);
  EXPECT_EQ(vorn_ipv4_normalize_candidates(list.data(), 1, 0, nullptr, 1), -1);
  // One more than a 32-bit int can hold. The list is far shorter, so the count has to be refused
  // before any entry is read.
  EXPECT_EQ(vorn_ipv4_normalize_candidates(list.data(), 2147483648ll, 0, out, 16), -1);
  EXPECT_EQ(vorn_ipv4_normalize_candidates(nullptr, 0, 0, nullptr, 0), 0);
  // A name without a terminator is cut at its last byte.
  VornIpv4Candidate unterminated = cand("10.0.0.1", "");
  memset(unterminated.name, 'n', sizeof unterminated.name);
  ASSERT_EQ(vorn_ipv4_normalize_candidates(&unterminated, 1, 0, out, 1), 1);
  EXPECT_EQ(strlen(out[0].name), 127u);

  // The real list always holds loopback, and capacity 0 only counts.
  int total = vorn_ipv4_enumerate(nullptr, 0);
  ASSERT_GE(total, 1);
  // The counting call above gives the size, and the second call must then fill exactly that many
  // rows.
  std::vector<VornIpv4Interface> all((size_t)total);
  ASSERT_EQ(vorn_ipv4_enumerate(all.data(), total), total);
  bool has_loopback = false;
  for (const auto& r : all) has_loopback = has_loopback || strncmp(r.address, "127.", 4) == 0;
  EXPECT_TRUE(has_loopback);
  EXPECT_EQ(vorn_ipv4_enumerate(nullptr, 1), -1);
}

TEST(NetOs, PortHelpers) {
  EXPECT_EQ(vorn_udp_port_available(0), 0);
  EXPECT_EQ(vorn_udp_port_available(65536), 0);
  // Hold a port and check both probes see it taken.
  VornSocket s = vorn_os_socket_create_dgram();
  ASSERT_TRUE(vorn_os_socket_valid(s));
  struct sockaddr_in a;
  // Binding to the wildcard address takes the port on every IPv4 interface, so a probe finds it in
  // use whichever local address it tries.
  ASSERT_EQ(vorn_os_resolve_sockaddr("0.0.0.0", 0, &a), 0);
  ASSERT_EQ(vorn_os_bind(s, &a), 0);
  ASSERT_EQ(vorn_os_local_address(s, &a), 0);
  int held = ntohs(a.sin_port);
  EXPECT_EQ(vorn_udp_port_available(held), 0);
  int next = vorn_udp_find_free_port(held, 4);
  // Four ports are tried, starting with the held one. If 40000 is held, the answer lies in 40001
  // to 40003; with a count of 1 only the held port is tried and the result is -1.
  EXPECT_GT(next, held);
  EXPECT_LE(next, held + 3);
  EXPECT_EQ(vorn_udp_find_free_port(held, 1), -1);
  vorn_os_socket_destroy(&s);
  EXPECT_EQ(s, VORN_INVALID_SOCKET);
  vorn_os_socket_destroy(&s);  // invalid: ignored
  vorn_os_socket_destroy(nullptr);
  EXPECT_EQ(vorn_udp_port_available(held), 1);
  // Zero for both arguments selects the defaults, a start of 7777 and 32 ports, so the last one is
  // 7777 + 31 = 7808. All of them may be in use on the machine, hence the allowance for -1.
  int p = vorn_udp_find_free_port(0, 0);  // 7777 .. 7808
  if (p != -1) {
    EXPECT_GE(p, 7777);
    EXPECT_LE(p, 7808);
  }
  // Thirty-two ports from here would run past 65535. The search has to end at the last valid port
  // and not wrap round to low numbers.
  int top = vorn_udp_find_free_port(65535, 32);
  EXPECT_TRUE(top == 65535 || top == -1);

  struct Case {
    const char* text;
    size_t size;
    int port;
    int rc;
    const char* result;
  };
  // The size column is the capacity the call is told, not the real size of buf. A capacity of 10
  // holds neither the old nor the new text, both 13 characters long, so the call returns -1 and
  // leaves the first nine characters and a terminator. A null result means the text is not
  // checked.
  const Case cases[] = {
      {"10.0.0.5:7777", 64, 9000, 0, "10.0.0.5:9000"},
      {"myhost:abc", 64, 9001, 0, "myhost:9001"},
      {":7777", 64, 9002, 0, "0.0.0.0:9002"},
      {"", 64, 9003, 0, "0.0.0.0:9003"},
      {"plainhost", 64, 9004, 0, "plainhost:9004"},
      {"10.0.0.5:7777", 10, 9005, -1, "10.0.0.5:"},
      {"10.0.0.5:1", 64, 0, -1, nullptr},
      {"10.0.0.5:1", 3, 1, -1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char buf[64];
    snprintf(buf, sizeof buf, "%s", c.text);
    EXPECT_EQ(vorn_endpoint_set_port(buf, c.size, c.port), c.rc);
    if (c.result) {
      EXPECT_STREQ(buf, c.result);
    }
  }
  // A buffer filled to its end without a terminator is never read past.
  char full[8];
  memset(full, 'h', sizeof full);
  EXPECT_EQ(vorn_endpoint_set_port(full, sizeof full, 1), -1);
  // The refused call still terminates the buffer in its last byte, so the caller can print it
  // afterwards.
  EXPECT_EQ(full[7], 0);
  EXPECT_EQ(vorn_endpoint_set_port(nullptr, 64, 1), -1);
}

TEST(NetOs, SocketsOnLoopback) {
  VornSocket a = vorn_os_socket_create_dgram();
  VornSocket b = vorn_os_socket_create_dgram();
  ASSERT_TRUE(vorn_os_socket_valid(a) && vorn_os_socket_valid(b));
  struct sockaddr_in la, lb;
  ASSERT_EQ(vorn_os_resolve_sockaddr("127.0.0.1", 0, &la), 0);
  lb = la;
  EXPECT_EQ(vorn_os_setsockopt_reuseaddr(a, 1), 0);
  EXPECT_EQ(vorn_os_setsockopt_broadcast(a, 1), 0);
  EXPECT_EQ(vorn_os_setsockopt_recvbuf(a, 262144), 0);
  ASSERT_EQ(vorn_os_bind(a, &la), 0);
  ASSERT_EQ(vorn_os_bind(b, &lb), 0);
  // Only the receiving socket is switched. Without this the first receive below, with nothing sent
  // yet, would block for good.
  ASSERT_EQ(vorn_os_set_nonblocking(a), 0);
  ASSERT_EQ(vorn_os_local_address(a, &la), 0);
  ASSERT_EQ(vorn_os_local_address(b, &lb), 0);

  // Empty non-blocking socket: -1 with the would-block flag.
  char buf[64];
  // 7 is neither possible answer, so the check also shows that the call wrote the flag.
  int wb = 7;
  EXPECT_EQ(vorn_os_recvfrom(a, buf, sizeof buf, nullptr, &wb), -1);
  EXPECT_EQ(wb, 1);
  // This reads the error of the receive above, so no other socket call may come between them.
  EXPECT_TRUE(vorn_os_error_would_block(vorn_os_last_error()));
  // For poll() itself a negative timeout means waiting without limit; this wrapper must treat it
  // as zero.
  EXPECT_EQ(vorn_os_poll_recv(a, -5), 0);  // returns at once
  EXPECT_EQ(vorn_os_poll_recv(a, 0), 0);

  ASSERT_EQ(vorn_os_sendto(b, "ping", 4, &la), 4);
  ASSERT_EQ(vorn_os_poll_recv(a, 2000), 1);
  struct sockaddr_in from;
  EXPECT_EQ(vorn_os_recvfrom(a, buf, sizeof buf, &from, &wb), 4);
  EXPECT_EQ(wb, 0);
  EXPECT_EQ(memcmp(buf, "ping", 4), 0);
  EXPECT_TRUE(vorn_os_sockaddr_equal(&from, &lb));

  // A real error (invalid socket) leaves the flag clear.
  VornSocket bad = VORN_INVALID_SOCKET;
  wb = 7;
  EXPECT_EQ(vorn_os_recvfrom(bad, buf, sizeof buf, nullptr, &wb), -1);
  EXPECT_EQ(wb, 0);
  EXPECT_EQ(vorn_os_poll_recv(bad, 0), -1);
  EXPECT_EQ(vorn_os_sendto(bad, "x", 1, &la), -1);
  EXPECT_EQ(vorn_os_bind(bad, &la), -1);
  vorn_os_socket_destroy(&a);
  vorn_os_socket_destroy(&b);
}

TEST(NetOs, ClocksRandomAndOnceInitialisation) {
  // Concurrent first calls of the once-initialised pieces.
  std::vector<std::thread> threads;
  // -2 marks a slot whose thread stored nothing, which the check for 0 would then catch.
  std::vector<int> results(8, -2);
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&results, i] {
      // Each thread writes only its own element and the vector is not resized, so no lock is
      // needed; the results are read after all joins.
      results[i] = vorn_os_startup();
      for (int k = 0; k < 100; k++) (void)vorn_os_monotonic_ms();
    });
  for (auto& t : threads) t.join();
  for (int r : results) EXPECT_EQ(r, 0);

  uint64_t m0 = vorn_os_monotonic_ms();
  vorn_os_sleep_micros(2000);
  uint64_t m1 = vorn_os_monotonic_ms();
  // Asking for one millisecond after a sleep of two leaves room for rounding. There is no upper
  // bound, since a busy machine may wake the thread late.
  EXPECT_GE(m1, m0 + 1);
  vorn_os_sleep_micros(0);
  uint64_t wall = vorn_os_wall_ms();
  EXPECT_GT(wall, 1700000000000ull);  // after 2023

  // From here until the release the clock stands still unless advanced, so exact values can be
  // expected: 5000 + 25 = 5025.
  vorn_os_test_clock_set(5000);
  EXPECT_EQ(vorn_os_monotonic_ms(), 5000u);
  vorn_os_test_clock_advance(25);
  EXPECT_EQ(vorn_os_monotonic_ms(), 5025u);
  vorn_os_test_clock_release();
  EXPECT_GE(vorn_os_monotonic_ms(), m1);

  uint8_t r1[64] = {}, r2[64] = {};
  EXPECT_EQ(vorn_os_random_bytes(r1, sizeof r1), 0);
  EXPECT_EQ(vorn_os_random_bytes(r2, sizeof r2), 0);
  // Two random 64-byte blocks are equal with a chance of 1 in 2^512, so a match means the buffers
  // were not filled with random data.
  EXPECT_NE(memcmp(r1, r2, sizeof r1), 0);
  EXPECT_EQ(vorn_os_random_bytes(nullptr, 0), 0);
  EXPECT_EQ(vorn_os_random_bytes(nullptr, 1), -1);
  std::vector<uint8_t> big(3u << 20);
  EXPECT_EQ(vorn_os_random_bytes(big.data(), big.size()), 0);
}

TEST(NetOs, ReadsTheDefaultGatewayFromTheRouteTable) {
  // The kernel prints these addresses as hex with the lowest byte first in the address, so
  // 0101A8C0 reads backwards as C0.A8.01.01, or 192.168.1.1. The first row is no default route and
  // the second has a zero gateway, so both are passed over. The third row gives the answer, ahead
  // of the later default route with the higher metric.
  const char* table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "eth0\t00000000\t00000000\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "wlan0\t00000000\t FE01A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
  char out[32];
  ASSERT_EQ(vorn_hr_gateway_from_route(table, out, sizeof out), 1);
  EXPECT_STREQ(out, "192.168.1.1");
  EXPECT_EQ(vorn_hr_gateway_from_route("Iface\tDestination\tGateway\n", out, sizeof out), 0);
  EXPECT_EQ(vorn_hr_gateway_from_route("", out, sizeof out), 0);
  // The destination marks a default route, but the gateway is not hex, so the row must not count
  // as found.
  EXPECT_EQ(vorn_hr_gateway_from_route("h\nx\t00000000\tZZZZZZZZ\n", out, sizeof out), 0);
  EXPECT_EQ(vorn_hr_gateway_from_route(nullptr, out, sizeof out), 0);
  // The live table may or may not have a default route; either answer is sound.
  char live[32];
  int ok = vorn_hr_default_gateway(live, sizeof live);
  // A machine without a default route is accepted; when a gateway is reported, it must at least be
  // a valid dotted IPv4 address.
  if (ok) {
    struct in_addr a;
    EXPECT_EQ(inet_pton(AF_INET, live, &a), 1);
  }
}

}  // namespace

// The program's netplay library carries no test machinery: the scripted ICE
// engine, the test clock and the record-spoiling hook live in the test-support
// library, and the library itself only refers weakly to the two hooks.
TEST(NetOs, ProgramLibraryHoldsNoTestMachinery) {
  const std::string lib = std::string(VANTARIS_BINARY_DIR) + "/net/transport/libvantaris_net_transport.a";
  std::string symbols;
  // Listing only defined symbols leaves out the library's weak references to the two hooks, which
  // are allowed. The path is quoted because the build directory may contain spaces.
  ASSERT_EQ(vtest::run_command("nm --defined-only --extern-only " + vtest::shell_quote(lib), &symbols), 0) << lib;
  ASSERT_NE(symbols.find("vorn_os_monotonic_ms"), std::string::npos);  // the listing is real
  // The search is for a substring, so a longer or C++-mangled symbol that contains one of these
  // names fails the test too.
  for (const char* name : {"vorn_os_test_clock_set", "vorn_os_test_clock_advance", "vorn_os_test_clock_release",
                           "vorn_os_clock_override_ms", "vorn_session_test_corrupt_remote_input",
                           "vorn_session_test_on_store_remote", "vorn_ice_backend_fake", "vorn_ice_fake_step"})
    EXPECT_EQ(symbols.find(name), std::string::npos) << name << " is defined in the program's library";
}
