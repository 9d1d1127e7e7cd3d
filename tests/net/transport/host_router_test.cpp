// The router stages of the host's port mapping against a home router written
// from the UPnP IGD and NAT-PMP texts (tests/net/transport/peers/router_peer.py),
// run in a router namespace on a veth link; this process acts as the host in
// a namespace of its own whose default route points at the router.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/transport/vorn_gateway.h"
#include "net/transport/vorn_host_port.h"
#include "tests/net/transport/support/peer_process.h"
#include "tests/support/test_support.h"

namespace {

const char kStun[] = "10.77.0.1:3478";

class RouterStages : public ::testing::Test {
 protected:
  void SetUp() override {
    VTEST_NEED_NETNS();
    // The lab must be up before a test starts a router in it or opens the host's port.
    ASSERT_EQ(lab_.start(), "");
    unsetenv("VORN_HOST_RELAY_NO_ROUTER");
    unsetenv("VORN_HOST_RELAY_ENDPOINT");
  }
  void TearDown() override { vorn_host_port_release(&hp_); }

  // Starts a fresh router with these options; its log starts empty.
  void start_router(const std::vector<std::string>& options) {
    // Each router gets a log of its own, so searches in log() cannot hit lines from an earlier
    // row.
    log_ = dir_.file("router" + std::to_string(++routers_) + ".log");
    std::vector<std::string> argv = {"/usr/bin/python3", reachtest::peer_script("peers/router_peer.py"), "--log", log_,
                                     "--port", "7777"};
    argv.insert(argv.end(), options.begin(), options.end());
    ASSERT_EQ(lab_.start_in_router(&router_, argv), "");
    std::string line;
    // The host may open its port only once the router listens, or its first requests would be lost
    // and the wrong stage could win.
    ASSERT_TRUE(router_.read_line(&line, 10000)) << "the router did not start";
    ASSERT_EQ(line, "ready");
  }

  VornHostPortStatus run_until_done() {
    VornHostPortStatus s{};
    // At most 800 rounds of 10 ms, about 8 s of real time. On a timeout the last status is
    // returned, so the caller's check on done can print the stage it was stuck in.
    for (int i = 0; i < 800 && !s.done; i++) {
      vorn_host_port_pump(hp_);
      vorn_host_port_status(hp_, &s);
      if (!s.done) usleep(10000);
    }
    return s;
  }

  std::string log() const {
    std::ifstream f(log_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  // The router's mapping tables, "upnp=<ports> pmp=<ports>".
  std::string state() const { return reachtest::udp_query("10.77.0.1", 5350, "STATE", 3000); }

  // Members are destroyed in reverse order, so router_ goes before the lab it runs in.
  reachtest::RouterLab lab_;
  reachtest::PeerProcess router_;
  vtest::TempDir dir_;
  std::string log_;
  int routers_ = 0;
  VornHostPort* hp_ = nullptr;
};

TEST_F(RouterStages, GatewayOfTheHostNamespace) {
  char gw[48];
  ASSERT_EQ(vorn_hr_default_gateway(gw, sizeof gw), 1);
  EXPECT_STREQ(gw, "10.77.0.1");
}

// Each row sets up a router that fails up to a certain stage and checks which method wins. The
// tables are read twice, once with the mapping in place and once after the host let go.
TEST_F(RouterStages, MappingMethodsAndTheirRemoval) {
  const std::string upnp_msg = "Your router forwards UDP port 7777 (UPnP).";
  const std::string pmp_msg = "Your router forwards UDP port 7777 (NAT-PMP).";
  const std::string stun_msg =
      "No UPnP or NAT-PMP router answered. Players reach you only if UDP port 7777 is forwarded to this machine; "
      "otherwise the lobby server relays the match.";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool unmap;
    const char* method;
    const char* endpoint;
    std::string message;
    const char* mapped;    // the router's tables once the host is done
    const char* released;  // ... after it let go
  } cases[] = {
      {"IGD with WANPPPConnection:1 only, unmapped", {"--igd", "ppp1"}, true, "upnp", "203.0.113.7:7777", upnp_msg,
       "upnp=7777 pmp=", "upnp= pmp="},
      {"IGD with WANIPConnection:1, released", {"--igd", "ip1"}, false, "upnp", "203.0.113.7:7777", upnp_msg,
       "upnp=7777 pmp=", "upnp=7777 pmp="},
      {"IGD external 0.0.0.0 falls through to NAT-PMP, unmapped", {"--external", "0.0.0.0"}, true, "nat-pmp",
       "198.51.100.9:41000", pmp_msg, "upnp=7777 pmp=7777", "upnp=7777 pmp="},
      {"NAT-PMP mapping released", {"--igd", "foreign-control"}, false, "nat-pmp", "198.51.100.9:41000", pmp_msg,
       "upnp= pmp=7777", "upnp= pmp=7777"},
      {"NAT-PMP nonzero result falls through to STUN", {"--igd", "foreign-control", "--pmp", "result"}, true,
       "stun", "10.77.0.2:7777", stun_msg, "upnp= pmp=", "upnp= pmp="},
      {"NAT-PMP external port 0 falls through to STUN", {"--igd", "foreign-control", "--pmp", "port0"}, true,
       "stun", "10.77.0.2:7777", stun_msg, "upnp= pmp=", "upnp= pmp="},
      {"answers from elsewhere on the link are ignored", {"--spoof", "--external", "0.0.0.0"}, true, "nat-pmp",
       "198.51.100.9:41000", pmp_msg, "upnp=7777 pmp=7777", "upnp=7777 pmp="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_router(c.options);
    ASSERT_EQ(vorn_host_port_open(&hp_, 0, kStun, 1), 0);
    VornHostPortStatus s = run_until_done();
    // The log goes into the failure text because the stage alone does not tell what the router was
    // asked.
    ASSERT_EQ(s.done, 1) << "stage " << s.stage << "\n" << log();
    EXPECT_STREQ(s.method, c.method);
    EXPECT_STREQ(s.endpoint, c.endpoint);
    EXPECT_EQ(std::string(s.message), c.message);
    EXPECT_EQ(state(), c.mapped);
    if (c.unmap) vorn_host_port_unmap_release(&hp_);
    else vorn_host_port_release(&hp_);
    EXPECT_EQ(hp_, nullptr);
    // Asked before the log is read: the reply shows that the router has handled the deletion sent
    // ahead of it.
    EXPECT_EQ(state(), c.released);
    std::string text = log();
    EXPECT_EQ(text.find("MISMATCH"), std::string::npos) << text;
    EXPECT_EQ(text.find("EVIL"), std::string::npos) << text;
    EXPECT_NE(text.find("SSDP 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("SSDP 1\n"), std::string::npos) << text;
    // The next row starts another router on the same addresses and ports, so this one has to be
    // gone first.
    router_.stop();
  }
}

TEST_F(RouterStages, RequestsInOrderOfTheStages) {
  start_router({"--igd", "ip1", "--external", "0.0.0.0"});
  ASSERT_EQ(vorn_host_port_open(&hp_, 0, kStun, 1), 0);
  VornHostPortStatus s = run_until_done();
  ASSERT_EQ(s.done, 1);
  vorn_host_port_unmap_release(&hp_);
  // The router answers in arrival order: once it has answered this, the
  // deletion sent before it is in the log.
  EXPECT_EQ(state(), "upnp=7777 pmp=");
  std::string text = log();
  const char* order[] = {"SSDP 0\n", "SSDP 1\n", "GET /rootDesc.xml\n", "SOAP AddPortMapping\n",
                         "SOAP GetExternalIPAddress\n", "PMP address\n", "PMP map 7777 7777 7200\n"};
  size_t at = 0;
  for (const char* step : order) {
    // Each search starts at the previous hit, so a step logged too early is not found. Other lines
    // in between are allowed.
    size_t found = text.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << " missing or out of order:\n" << text;
    at = found;
  }
  // NAT-PMP made the mapping last, so only its mapping is removed.
  EXPECT_NE(text.find("PMP map 7777 0 0\n"), std::string::npos) << text;
  // The UPnP mapping is left alone, which is why the state above still shows upnp=7777.
  EXPECT_EQ(text.find("SOAP DeletePortMapping"), std::string::npos) << text;
}

}  // namespace
