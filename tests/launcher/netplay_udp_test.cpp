// Local UDP port probes on this machine (loopback binds only) and the
// endpoint text helpers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/netplay/launcher_udp.h"

namespace {

// Holds UDP ports bound on all interfaces for the test's lifetime.
struct Held {
  std::vector<int> fds;
  bool bind(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons((uint16_t)port);
    if (::bind(fd, (sockaddr*)&a, sizeof a) != 0) {
      close(fd);
      return false;
    }
    fds.push_back(fd);
    return true;
  }
  ~Held() {
    for (int fd : fds) close(fd);
  }
};

TEST(LauncherUdp, PortsOutsideTheRangeNeedNoSocket) {
  EXPECT_EQ(launcher_udp_port_available(0), 0);
  EXPECT_EQ(launcher_udp_port_available(65536), 0);
  EXPECT_EQ(launcher_udp_port_available(-5), 0);
  // From 65535 only 65535 itself is tried: held, nothing is free.
  Held h;
  h.bind(65535);
  EXPECT_EQ(launcher_udp_find_free_port(65535, 32), -1);
  // A start outside the range means 7777, a count of 0 means 32.
  int p = launcher_udp_find_free_port(0, 0);
  EXPECT_GE(p, 7777);
  EXPECT_LE(p, 7808);
}

TEST(LauncherUdp, FindFreePortSkipsTakenPorts) {
  Held h;
  ASSERT_TRUE(h.bind(7840));
  EXPECT_EQ(launcher_udp_port_available(7840), 0);
  int p = launcher_udp_find_free_port(7840, 3);
  EXPECT_TRUE(p == 7841 || p == 7842) << p;
  EXPECT_EQ(launcher_udp_find_free_port(7840, 1), -1);
}

TEST(LauncherUdp, GuestBind) {
  char buf[64] = "untouched";
  EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);
  EXPECT_EQ(launcher_udp_prepare_guest_bind(buf, 15), -1);
  EXPECT_STREQ(buf, "untouched");
  {
    Held h;
    ASSERT_TRUE(h.bind(7778));
    ASSERT_EQ(launcher_udp_prepare_guest_bind(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "0.0.0.0:7779");
  }
  Held all;
  for (int p = 7778; p <= 7809; p++) ASSERT_TRUE(all.bind(p)) << p;
  std::strcpy(buf, "untouched");
  EXPECT_EQ(launcher_udp_prepare_guest_bind(buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "untouched");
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
