// LAN beacons: the private-endpoint rule, the announcement text, the listener's
// table under the test clock, and real broadcasts between two network
// namespaces on a veth pair (skipped, with the reason, where they cannot be
// made). No broadcast leaves a namespace the test made.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/lobby/vorn_lan_beacon.h"
#include "net/transport/vorn_os.h"
#include "tests/net/lobby/lan_test_util.h"
#include "tests/net/lobby/support/beacon_listener.h"
#include "tests/net/transport/support/peer_process.h"
#include "tests/net/transport/support/vorn_os_testing.h"
#include "tests/support/test_support.h"

namespace {

std::string announce(const std::string& id, const std::string& endpoint, const char* last_line = "pw=0 players=1 max=2 started=0",
                     const std::string& game = "Vantaris") {
  std::string t = "VORNBC1\nANNOUNCE\n" + id + "\n" + endpoint + "\n" + game + "\n1.0\nDen\n";
  if (last_line) t += std::string(last_line) + "\n";
  return t;
}

// Room "Den" of Vantaris 1.0, the counts all 0.
VornLanBeaconRoom beacon_room(const char* id, const char* endpoint) {
  VornLanBeaconRoom r{};
  snprintf(r.room_id, sizeof r.room_id, "%s", id);
  snprintf(r.endpoint, sizeof r.endpoint, "%s", endpoint);
  snprintf(r.game_name, sizeof r.game_name, "Vantaris");
  snprintf(r.game_version, sizeof r.game_version, "1.0");
  snprintf(r.room_name, sizeof r.room_name, "Den");
  return r;
}

sockaddr_in from_ip(const char* dotted) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(40000);
  inet_pton(AF_INET, dotted, &a.sin_addr);
  return a;
}

TEST(LanBeaconEndpoint, OnlyPrivateAddressesWithAPort) {
  struct Case {
    const char* endpoint;
    bool ok;
  } cases[] = {
      {"192.168.1.5:7777", true},    {"10.0.0.1:1", true},          {"172.31.255.255:65535", true},
      {"172.16.0.0:9", true},        {"172.32.0.1:7777", false},    {"172.15.9.9:7777", false},
      {"203.0.113.7:7777", false},   {"192.168.1.5:0", false},      {"192.168.1.5:7777x", false},
      {"192.168.1.5", false},        {"192.168.1.5:65536", false},  {"10.0.0.256:7777", false},
      {"10.0.0:7777", false},        {"10.0.0.1.5:7777", false},    {"010.0.0.1:7777", false},
      {" 10.0.0.1:7777", false},     {"10.0.0.1:", false},          {"127.0.0.1:7777", false},
      {"192.169.0.1:7777", false},   {"10.0.0.1:7777 ", false},     {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(vorn_lan::endpoint_looks_ok(c.endpoint), c.ok) << c.endpoint;
  EXPECT_FALSE(vorn_lan::endpoint_looks_ok(nullptr));
  uint32_t addr = 0;
  ASSERT_TRUE(vorn_lan::endpoint_looks_ok("192.168.1.5:7777", &addr));
  EXPECT_EQ(addr, 0xC0A80105u);
}

TEST(LanBeaconFormat, AnnouncementText) {
  VornLanBeaconRoom r = beacon_room("lan:192.168.1.5:7777", "192.168.1.5:7777");
  snprintf(r.game_name, sizeof r.game_name, "Vant\naris");
  snprintf(r.room_name, sizeof r.room_name, "Ann's\r\nden");
  r.password = 7;
  r.players = 2;
  r.max_players = 2;
  r.started = 3;
  char buf[512];
  int n = vorn_lan_beacon_format_announce(&r, buf, sizeof buf);
  const std::string want =
      "VORNBC1\nANNOUNCE\nlan:192.168.1.5:7777\n192.168.1.5:7777\nVant aris\n1.0\nAnn's  den\n"
      "pw=1 players=2 max=2 started=1\n";
  ASSERT_EQ(n, (int)want.size());
  EXPECT_EQ(std::string(buf, size_t(n)), want);
  EXPECT_EQ(vorn_lan_beacon_format_announce(&r, buf, 31), -1);
  EXPECT_EQ(vorn_lan_beacon_format_announce(&r, buf, 64), -1);  // does not fit
  EXPECT_EQ(vorn_lan_beacon_format_announce(&r, nullptr, 512), -1);
  VornLanBeaconRoom bad = r;
  snprintf(bad.endpoint, sizeof bad.endpoint, "203.0.113.7:7777");
  EXPECT_EQ(vorn_lan_beacon_format_announce(&bad, buf, sizeof buf), -1);
  bad = r;
  bad.room_id[0] = '\0';
  EXPECT_EQ(vorn_lan_beacon_format_announce(&bad, buf, sizeof buf), -1);
}

class LanBeaconTable : public testing::Test {
 protected:
  void SetUp() override {
    vorn_os_test_clock_set(10000);
    // A port of its own: these tests inject and never broadcast.
    ASSERT_EQ(vorn_lan_beacon_listen_open(&l_, lantest::free_udp_port()), 0);
  }
  void TearDown() override {
    vorn_lan_beacon_close(&l_);
    vorn_os_test_clock_release();
  }
  int inject(const std::string& t) { return vorn_lan_beacon_listen_inject(l_, t.data(), t.size()); }
  static std::string ep(int i) { return "10.0.0." + std::to_string(i + 1) + ":7777"; }
  static std::string id(int i) { return "lan:" + ep(i); }
  VornLanBeaconRoom get(int n) {
    VornLanBeaconRoom r{};
    EXPECT_TRUE(vorn_lan_beacon_get(l_, n, &r)) << n;
    return r;
  }
  bool lookup(const std::string& room_id) {
    char buf[64];
    return vorn_lan_beacon_lookup(l_, room_id.c_str(), buf, sizeof buf);
  }
  VornLanBeacon* l_ = nullptr;
};

TEST_F(LanBeaconTable, AcceptsOnlyWellFormedPrivateAnnouncements) {
  struct Case {
    std::string text;
    int accepted;
  } cases[] = {
      {announce("a", "192.168.1.5:7777"), 1},
      {"VORNBC1\r\nANNOUNCE\r\nb\r\n10.1.2.3:7777\r\n", 1},
      {"VORNBC2\nANNOUNCE\nc\n10.1.2.3:7777\n", 0},
      {"VORNBC1\nLEAVE\nc\n10.1.2.3:7777\n", 0},
      {announce("", "10.1.2.3:7777"), 0},
      {announce("c", "203.0.113.7:7777"), 0},
      {announce("c", "10.1.2.3"), 0},
      {"VORNBC1\nANNOUNCE\nc\n", 0},
      // A NUL inside the endpoint line hides a second port from the check.
      {announce("c", std::string("10.1.2.3:7\0" "77:", 14)), 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(inject(c.text), c.accepted) << c.text;
  EXPECT_EQ(vorn_lan_beacon_count(l_), 2);
  VornLanBeacon* pub = nullptr;
  ASSERT_EQ(vorn_lan_beacon_publish_open(&pub, lantest::free_udp_port()), 0);
  std::string t = announce("a", "192.168.1.5:7777");
  EXPECT_EQ(vorn_lan_beacon_listen_inject(pub, t.data(), t.size()), 0);
  EXPECT_EQ(vorn_lan_beacon_listen_pump(pub), 0);
  vorn_lan_beacon_close(&pub);
}

TEST_F(LanBeaconTable, EndpointMustNameTheSender) {
  std::string t = announce("lan:a", "192.168.1.5:7777");
  sockaddr_in other = from_ip("192.168.1.6"), same = from_ip("192.168.1.5");
  EXPECT_EQ(vorn_lan_beacon_listen_inject_from(l_, t.data(), t.size(), &other), 0);
  EXPECT_EQ(vorn_lan_beacon_listen_inject_from(l_, t.data(), t.size(), nullptr), 0);
  EXPECT_EQ(vorn_lan_beacon_count(l_), 0);
  EXPECT_EQ(vorn_lan_beacon_listen_inject_from(l_, t.data(), t.size(), &same), 1);
  EXPECT_EQ(vorn_lan_beacon_count(l_), 1);
}

TEST_F(LanBeaconTable, LastLineGivesTheCountsOrZeros) {
  struct Case {
    const char* line;
    int32_t pw, players, max, started;
  } cases[] = {
      {"pw=1 players=2 max=2 started=1", 1, 2, 2, 1},
      {"pw=5 players=3 max=4 started=7", 1, 3, 4, 1},
      {"pw=0   players=1\tmax=2 started=0 and more", 0, 1, 2, 0},
      {"pw=1 players=2 max=2", 0, 0, 0, 0},
      {"pw=1 players=x max=2 started=1", 0, 0, 0, 0},
      {" pw=1 players=2 max=2 started=1", 0, 0, 0, 0},
      {"garbage", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {nullptr, 0, 0, 0, 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line ? c.line : "(missing)");
    ASSERT_EQ(inject(announce(id(i), ep(i), c.line)), 1);
    VornLanBeaconRoom r = get(i++);
    EXPECT_EQ(r.password, c.pw);
    EXPECT_EQ(r.players, c.players);
    EXPECT_EQ(r.max_players, c.max);
    EXPECT_EQ(r.started, c.started);
    EXPECT_STREQ(r.game_name, "Vantaris");
    EXPECT_STREQ(r.room_name, "Den");
  }
}

// The id is made from the endpoint: the one Join dials, whatever id the
// announcement named (another address's, say), written one way.
TEST_F(LanBeaconTable, TheRowIdIsMadeFromTheEndpointAndFieldsAreCut) {
  struct Case {
    std::string announced_id, endpoint, row_id;
  } cases[] = {
      {"lan:" + std::string(60, 'i'), "10.0.0.1:7777", "lan:10.0.0.1:7777"},
      {"lan:203.0.113.9:9999", "10.0.0.2:7777", "lan:10.0.0.2:7777"},
      {"x", "10.0.0.3:07777", "lan:10.0.0.3:7777"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced_id);
    ASSERT_EQ(inject(announce(c.announced_id, c.endpoint, "pw=0 players=1 max=2 started=0", std::string(100, 'g'))),
              1);
    VornLanBeaconRoom r = get(n++);
    EXPECT_EQ(std::string(r.room_id), c.row_id);
    EXPECT_EQ(std::string(r.endpoint), c.row_id.substr(4));
    EXPECT_EQ(std::string(r.game_name), std::string(63, 'g'));
    EXPECT_TRUE(lookup(c.row_id));
    EXPECT_FALSE(lookup(c.announced_id.substr(0, 39)));
  }
  char small[6];
  ASSERT_TRUE(vorn_lan_beacon_lookup(l_, "lan:10.0.0.1:7777", small, sizeof small));
  EXPECT_STREQ(small, "10.0.");
  EXPECT_FALSE(vorn_lan_beacon_lookup(l_, "lan:none", small, sizeof small));
}

TEST_F(LanBeaconTable, RepeatRefreshesItsEntry) {
  ASSERT_EQ(inject(announce("lan:a", "10.0.0.1:7777")), 1);
  vorn_os_test_clock_advance(4000);
  ASSERT_EQ(inject(announce("lan:a", "10.0.0.1:7777", "pw=0 players=2 max=2 started=0")), 1);
  EXPECT_EQ(vorn_lan_beacon_count(l_), 1);
  EXPECT_EQ(get(0).players, 2);
  vorn_os_test_clock_advance(4000);  // 8 s after the first, 4 s after the repeat
  EXPECT_EQ(vorn_lan_beacon_count(l_), 1);
}

TEST_F(LanBeaconTable, StaleRoomsAreNotCountedListedOrFound) {
  ASSERT_EQ(inject(announce(id(0), ep(0))), 1);
  vorn_os_test_clock_advance(2000);
  ASSERT_EQ(inject(announce(id(1), ep(1))), 1);
  vorn_os_test_clock_advance(3000);  // room 0 is 5,000 ms old: still fresh
  EXPECT_EQ(vorn_lan_beacon_count(l_), 2);
  EXPECT_TRUE(lookup(id(0)));
  vorn_os_test_clock_advance(1);  // 5,001 ms
  EXPECT_EQ(vorn_lan_beacon_count(l_), 1);
  EXPECT_FALSE(lookup(id(0)));
  VornLanBeaconRoom r{};
  ASSERT_TRUE(vorn_lan_beacon_get(l_, 0, &r));
  EXPECT_EQ(std::string(r.room_id), id(1));
  EXPECT_FALSE(vorn_lan_beacon_get(l_, 1, &r));
  // Heard again, it is back.
  ASSERT_EQ(inject(announce(id(0), ep(0))), 1);
  EXPECT_EQ(vorn_lan_beacon_count(l_), 2);
}

// No address takes another address's room off the list: a 33rd address finds
// no row while the 32 are fresh and takes the one heard longest ago once it is
// stale; an announcement that names another address's room id only ever
// touches its own row; one address holds at most four rows.
TEST_F(LanBeaconTable, NoAddressTakesAnothersRow) {
  for (int i = 0; i < 32; i++) ASSERT_EQ(inject(announce(id(i), ep(i))), 1);
  vorn_os_test_clock_advance(10);
  EXPECT_EQ(inject(announce(id(32), ep(32))), 0);
  EXPECT_EQ(vorn_lan_beacon_count(l_), 32);
  EXPECT_FALSE(lookup(id(32)));
  // Room 1 goes quiet; the others are heard again.
  vorn_os_test_clock_advance(5000);
  for (int i = 0; i < 32; i++) {
    if (i == 1) continue;
    ASSERT_EQ(inject(announce(id(i), ep(i))), 1);
  }
  vorn_os_test_clock_advance(1);  // room 1 is 5,001 ms old
  ASSERT_EQ(inject(announce(id(32), ep(32))), 1);
  EXPECT_EQ(vorn_lan_beacon_count(l_), 32);
  EXPECT_EQ(std::string(get(1).room_id), id(32));
  EXPECT_TRUE(lookup(id(0)) && lookup(id(2)) && lookup(id(32)));
  // Room 0's id from room 2's address, started: room 0 stays as it was.
  sockaddr_in from2 = from_ip("10.0.0.3");
  std::string hide = announce(id(0), ep(2), "pw=0 players=1 max=2 started=1");
  ASSERT_EQ(vorn_lan_beacon_listen_inject_from(l_, hide.data(), hide.size(), &from2), 1);
  EXPECT_EQ(get(0).started, 0);
  EXPECT_EQ(std::string(get(0).endpoint), ep(0));
  EXPECT_EQ(get(2).started, 1);
}

TEST_F(LanBeaconTable, OneAddressHoldsAtMostFourRows) {
  ASSERT_EQ(inject(announce("lan:x", "10.0.0.9:7777")), 1);
  for (int port = 7001; port <= 7010; port++) {
    vorn_os_test_clock_advance(1);
    ASSERT_EQ(inject(announce("lan:flood", "10.0.0.200:" + std::to_string(port))), 1);
  }
  EXPECT_EQ(vorn_lan_beacon_count(l_), 5);
  EXPECT_TRUE(lookup("lan:10.0.0.9:7777"));
  for (int port = 7001; port <= 7010; port++)
    EXPECT_EQ(lookup("lan:10.0.0.200:" + std::to_string(port)), port > 7006) << port;
}

TEST(LanBeaconPublisher, RoomsMustBePrivateAndPublishersOnly) {
  VornLanBeacon* pub = nullptr;
  VornLanBeacon* lis = nullptr;
  ASSERT_EQ(vorn_lan_beacon_publish_open(&pub, lantest::free_udp_port()), 0);
  ASSERT_EQ(vorn_lan_beacon_listen_open(&lis, lantest::free_udp_port()), 0);
  EXPECT_EQ(vorn_lan_beacon_publish_set(pub, "lan:x", "203.0.113.7:7777", "Vantaris"), -1);
  EXPECT_EQ(vorn_lan_beacon_publish_set(pub, "", "10.0.0.1:7777", "Vantaris"), -1);
  EXPECT_EQ(vorn_lan_beacon_publish_set_room(pub, nullptr), -1);
  EXPECT_EQ(vorn_lan_beacon_publish_tick(pub), 0);  // nothing to announce, nothing sent
  EXPECT_EQ(vorn_lan_beacon_publish_set(lis, "lan:x", "10.0.0.1:7777", "Vantaris"), -1);
  EXPECT_EQ(vorn_lan_beacon_publish_tick(lis), -1);
  EXPECT_EQ(vorn_lan_beacon_publish_tick(nullptr), -1);
  EXPECT_EQ(vorn_lan_beacon_count(pub), 0);
  vorn_lan_beacon_close(&pub);
  vorn_lan_beacon_close(&lis);
  EXPECT_EQ(pub, nullptr);
}

// ---- real broadcasts, inside namespaces the test makes ----

// This process sits in the lab's host namespace (10.77.0.2, default route on
// the veth link); the other end is the router namespace (10.77.0.1).
class LanBeaconLab : public testing::Test {
 protected:
  void SetUp() override {
    VTEST_NEED_NETNS();
    ASSERT_EQ(lab_.start(), "");
  }
  void TearDown() override {
    vorn_lan_beacon_close(&pub_);
    vorn_os_test_clock_release();
  }
  void publish(const char* id) {
    ASSERT_EQ(vorn_lan_beacon_publish_open(&pub_, 0), 0);
    VornLanBeaconRoom r = beacon_room(id, "10.77.0.2:7777");
    r.players = 1;
    r.max_players = 2;
    ASSERT_EQ(vorn_lan_beacon_publish_set_room(pub_, &r), 0);
  }
  // The publisher's tick, for lantest::listed_next_door.
  std::function<void()> tick() {
    return [this] { EXPECT_EQ(vorn_lan_beacon_publish_tick(pub_), 0); };
  }
  reachtest::RouterLab lab_;
  VornLanBeacon* pub_ = nullptr;
};

TEST_F(LanBeaconLab, PublisherSendsAtMostOncePerSecond) {
  // The namespace's own broadcasts come back to a socket on the beacon port.
  int rx = reachtest::bind_udp(VORN_LAN_BEACON_PORT);
  ASSERT_GE(rx, 0);
  auto drain = [rx](int wait_ms, std::vector<std::string>* got) {
    pollfd p{rx, POLLIN, 0};
    while (poll(&p, 1, wait_ms) == 1) {
      char buf[600];
      ssize_t n = recv(rx, buf, sizeof buf, 0);
      if (n > 0) got->emplace_back(buf, size_t(n));
    }
  };
  vorn_os_test_clock_set(50000);
  publish("lan:first");
  std::vector<std::string> got;
  for (int frame = 0; frame < 220; frame++) {  // 3,520 ms of 16 ms frames
    ASSERT_EQ(vorn_lan_beacon_publish_tick(pub_), 0);
    vorn_os_test_clock_advance(16);
    drain(0, &got);
  }
  drain(300, &got);
  EXPECT_EQ(got.size(), 4u);  // at 0, 1,008, 2,016 and 3,024 ms
  // A new room goes out on the very next tick.
  VornLanBeaconRoom r = beacon_room("lan:second", "10.77.0.2:7777");
  ASSERT_EQ(vorn_lan_beacon_publish_set_room(pub_, &r), 0);
  ASSERT_EQ(vorn_lan_beacon_publish_tick(pub_), 0);
  drain(300, &got);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_NE(got.back().find("\nlan:second\n"), std::string::npos);
  vorn_os_test_clock_release();
  close(rx);
}

// The publisher's clock stands still, so it announces once, on its first
// tick: a room listed from that one datagram is listed as soon as it is
// heard (the once-a-second repeats are the test above's), and it leaves the
// list five seconds after it. When exactly a stale room goes is the table
// tests' (test clock); here the listener is a process on the real clock, so
// only the lower bound holds on a loaded machine.
TEST_F(LanBeaconLab, ListedWithinASecondAndAHalfAndGoneFiveSecondsAfter) {
  reachtest::PeerProcess listener;
  ASSERT_EQ(lantest::listen_for_beacons_next_door(lab_, &listener, LAN_PEER_PATH), "");
  using Clock = std::chrono::steady_clock;
  vorn_os_test_clock_set(50000);
  publish("lan:10.77.0.2:7777");
  const auto announced = Clock::now();  // before the first tick
  std::string room, line;
  ASSERT_EQ(lantest::listed_next_door(&listener, tick(), &room), "");
  EXPECT_EQ(room, "room lan:10.77.0.2:7777|10.77.0.2:7777|Vantaris|1.0|Den|0|1|2|0");
  // More ticks on the standing clock announce nothing more.
  for (int i = 0; i < 3; i++) ASSERT_EQ(vorn_lan_beacon_publish_tick(pub_), 0);
  ASSERT_TRUE(listener.read_line(&line, vtest::kEventDeadlineMs)) << "the room never left the list";
  EXPECT_EQ(line, "count 0");
  auto gone = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - announced).count();
  // Heard after `announced`; fresh for 5,000 ms of the listener's
  // whole-millisecond clock.
  EXPECT_GE(gone, 4990);
}

// Two machines on a switch with no router have no default route, and the
// limited broadcast has nowhere to go; the link's own broadcast address still
// reaches the machine next door.
TEST_F(LanBeaconLab, ListedOnALinkWithoutADefaultRoute) {
  ASSERT_EQ(reachtest::run_quiet({vtest::ip_tool(), "route", "del", "default"}), 0);
  reachtest::PeerProcess listener;
  ASSERT_EQ(lantest::listen_for_beacons_next_door(lab_, &listener, LAN_PEER_PATH), "");
  vorn_os_test_clock_set(50000);
  publish("lan:10.77.0.2:7777");
  std::string room;
  ASSERT_EQ(lantest::listed_next_door(&listener, tick(), &room), "");
  EXPECT_EQ(room.rfind("room lan:10.77.0.2:7777|10.77.0.2:7777|", 0), 0u) << room;
}

}  // namespace
