// Local UDP port probes on this machine (loopback binds only) and the
// endpoint text helpers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "launcher/netplay/launcher_udp.h"

namespace {

// Holds UDP ports bound on loopback for the test's lifetime. The probe binds
// the wildcard address, which a loopback bind of the same port already blocks.
struct Held {
  std::map<int, int> fds;  // port -> socket
  bool bind(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    socklen_t len = sizeof a;
    if (::bind(fd, (sockaddr*)&a, sizeof a) != 0 || getsockname(fd, (sockaddr*)&a, &len) != 0) {
      close(fd);
      return false;
    }
    fds[ntohs(a.sin_port)] = fd;
    return true;
  }
  // A port the system picks (0 on failure).
  int bind_any() {
    std::map<int, int> before = fds;
    if (!bind(0)) return 0;
    for (auto& [port, fd] : fds)
      if (!before.count(port)) return port;
    return 0;
  }
  void release(int port) {
    auto it = fds.find(port);
    if (it == fds.end()) return;
    close(it->second);
    fds.erase(it);
  }
  void release_all() {
    for (auto& [port, fd] : fds) close(fd);
    fds.clear();
  }
  ~Held() { release_all(); }
};

// Holds n consecutive ports starting where the system hands out a free one,
// so that other tests probing ports at the same time cannot get in the way.
int reserve_block(Held& h, int n) {
  for (int attempt = 0; attempt < 64; attempt++) {
    int first = h.bind_any();
    bool ok = first > 0 && first + n - 1 <= 65535;
    for (int p = first + 1; ok && p < first + n; p++) ok = h.bind(p);
    if (ok) return first;
    h.release_all();
  }
  return 0;
}

// Whether this test can bind the port on the wildcard address, as a player's
// match would: its own answer, not the code's under test.
bool free_here(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons((uint16_t)port);
  const bool ok = ::bind(fd, (sockaddr*)&a, sizeof a) == 0;
  close(fd);
  return ok;
}

// The first of count ports from first that free_here finds (-1 for none).
int first_free_here(int first, int count) {
  for (int p = first; p < first + count && p <= 65535; p++)
    if (free_here(p)) return p;
  return -1;
}

// The port the code found against the first free one of the block as the test
// sees it just before and just after: another process may take or give back a
// port meanwhile, and then either answer is right.
#define EXPECT_FIRST_FREE(got, first, count)                                                      \
  do {                                                                                           \
    const int before_ = first_free_here((first), (count));                                       \
    const int got_ = (got);                                                                      \
    const int after_ = first_free_here((first), (count));                                        \
    if (before_ == after_) EXPECT_EQ(got_, before_) << "ports " << (first) << " +" << (count);    \
    else EXPECT_TRUE(got_ == before_ || got_ == after_) << got_ << " is neither " << before_      \
                                                        << " nor " << after_;                   \
  } while (0)

TEST(LauncherUdp, PortsOutsideTheRangeNeedNoSocket) {
  EXPECT_EQ(launcher_udp_port_available(0), 0);
  EXPECT_EQ(launcher_udp_port_available(65536), 0);
  EXPECT_EQ(launcher_udp_port_available(-5), 0);
  // From 65535 only 65535 itself is tried: held here (or by another
  // process), nothing is free; free, it is the answer.
  Held h;
  h.bind(65535);
  EXPECT_FIRST_FREE(launcher_udp_find_free_port(65535, 32), 65535, 1);
  h.release(65535);
  EXPECT_FIRST_FREE(launcher_udp_find_free_port(65535, 32), 65535, 1);
  // A start outside the range means 7777 and a count of 0 means 32: the
  // first of 7777..7808 this machine has free, or none.
  for (int start : {0, -5, 65536}) {
    SCOPED_TRACE(start);
    EXPECT_FIRST_FREE(launcher_udp_find_free_port(start, 0), 7777, 32);
  }
}

TEST(LauncherUdp, FindFreePortSkipsTakenPorts) {
  Held h;
  int b = reserve_block(h, 3);
  ASSERT_GT(b, 0);
  EXPECT_EQ(launcher_udp_port_available(b), 0);
  EXPECT_EQ(launcher_udp_find_free_port(b, 3), -1);
  EXPECT_EQ(launcher_udp_find_free_port(b, 1), -1);
  h.release(b + 2);
  h.release(b + 1);
  EXPECT_FIRST_FREE(launcher_udp_find_free_port(b, 3), b, 3);
}

TEST(LauncherUdp, ACountOfZeroMeansThirtyTwoPorts) {
  Held h;
  int b = reserve_block(h, 33);
  ASSERT_GT(b, 0);
  h.release(b + 32);  // the 33rd port is outside the search
  EXPECT_EQ(launcher_udp_find_free_port(b, 0), -1);
  h.release(b + 31);
  EXPECT_FIRST_FREE(launcher_udp_find_free_port(b, 0), b, 32);
}

TEST(LauncherUdp, GuestBind) {
  char buf[64] = "untouched";
  EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);
  EXPECT_EQ(launcher_udp_prepare_guest_bind(buf, 15), -1);
  EXPECT_EQ(launcher_udp_prepare_guest_bind_from(buf, 15, 7778), -1);
  EXPECT_STREQ(buf, "untouched");

  Held h;
  int b = reserve_block(h, 33);
  ASSERT_GT(b, 0);
  // All 32 ports of the block held: nothing is written.
  h.release(b + 32);
  EXPECT_EQ(launcher_udp_prepare_guest_bind_from(buf, sizeof buf, b), -1);
  EXPECT_STREQ(buf, "untouched");
  h.release(b + 1);
  EXPECT_FIRST_FREE(launcher_udp_prepare_guest_bind_from(buf, sizeof buf, b) == 0 ? launcher_endpoint_port(buf) : -1,
                    b, 32);
  EXPECT_EQ(std::string(buf).rfind("0.0.0.0:", 0), 0u) << buf;
}

// The guests' own block, 7778 to 7809 (first -1 here: the plain call), and a
// first outside the range meaning it: the text names the first port of it
// this machine has free, and with none free nothing is written.
TEST(LauncherUdp, GuestBindUsesTheGuestBlock) {
  for (int first : {-1, 0, 70000, (int)LAUNCHER_UDP_GUEST_FIRST}) {
    char buf[64] = "untouched";
    auto bind_text = [&] {
      const int r = first < 0 ? launcher_udp_prepare_guest_bind(buf, sizeof buf)
                              : launcher_udp_prepare_guest_bind_from(buf, sizeof buf, first);
      if (r != 0) {
        EXPECT_STREQ(buf, "untouched") << first;
        return -1;
      }
      EXPECT_EQ(std::string(buf).rfind("0.0.0.0:", 0), 0u) << buf;
      return launcher_endpoint_port(buf);
    };
    SCOPED_TRACE(first);
    EXPECT_FIRST_FREE(bind_text(), LAUNCHER_UDP_GUEST_FIRST, LAUNCHER_UDP_RANGE);
  }
}

TEST(LauncherUdp, EndpointPort) {
  struct Case {
    const char* text;
    int port;
  } cases[] = {{nullptr, 7777}, {"", 7777},        {"a:0", 7777}, {"a:70000", 7777},      {"a:", 7777},
               {"a", 7777},     {"[::1]:9000", 9000}, {"a:12ab", 12}, {"10.0.0.5:65535", 65535},
               {"a:99999999999999999999", 7777}};
  for (const Case& c : cases) EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << (c.text ? c.text : "(null)");
}

TEST(LauncherUdp, EndpointSetPort) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {{"10.0.0.5:7777", "10.0.0.5:7790"}, {"", "0.0.0.0:7790"}, {":7777", "0.0.0.0:7790"}, {"a", "a:7790"}};
  for (const Case& c : cases) {
    char buf[96];
    std::strcpy(buf, c.before);
    EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 7790), 0) << c.before;
    EXPECT_STREQ(buf, c.after) << c.before;
  }
  char buf[96] = "a:1";
  EXPECT_EQ(launcher_endpoint_set_port(nullptr, 96, 7790), -1);
  EXPECT_EQ(launcher_endpoint_set_port(buf, 3, 7790), -1);
  EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 0), -1);
  EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 65536), -1);
  EXPECT_STREQ(buf, "a:1");
  // The host is cut to 63 characters; a text that does not fit is cut and refused.
  std::string longhost(80, 'h');
  std::strcpy(buf, (longhost + ":1").c_str());
  EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 7790), 0);
  EXPECT_EQ(std::string(buf), std::string(63, 'h') + ":7790");
  char small[8] = "abc:1";
  EXPECT_EQ(launcher_endpoint_set_port(small, sizeof small, 7790), -1);
  EXPECT_STREQ(small, "abc:779");
}

}  // namespace
