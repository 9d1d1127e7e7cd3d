// Two rollback drivers in one process, each over its own session on
// 127.0.0.1 with a toy host, on the test clock (the link simulator's latency
// follows it). The host side tunes through HOSTRB_ variables, the guest side
// through GUESTRB_, so one side at a time can carry a knob.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/net/rollback/rb_toy_host.h"

namespace {

using rbtoy::ToyNode;

std::string endpoint_of(VornSession* s) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  vorn_os_local_address(s->transport.socket, &a);
  char ip[32];
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

const char kModset[] = "mods: kesh-hud 1.2 [hud=compact]\n";

int check_equal(const char* host_set, char* message, unsigned capacity) {
  if (strcmp(host_set, kModset) == 0) return 0;
  snprintf(message, capacity, "the host runs another set");
  return 3;
}
int check_differs(const char*, char* message, unsigned capacity) {
  snprintf(message, capacity, "features or options differ");
  return 3;
}
int adopt_ok(const char*, char* message, unsigned capacity) {
  if (capacity) message[0] = '\0';
  return 0;
}

class Match : public ::testing::Test {
 protected:
  ToyNode host, guest;
  std::vector<std::string> vars;

  void SetUp() override {
    vorn_os_test_clock_set(1000000);
    for (const char* v : {"VORN_SIM_LATENCY_MS", "VORN_SIM_LOSS_PCT", "VORN_SIM_JITTER_MS"}) unsetenv(v);
  }
  void TearDown() override {
    for (const std::string& v : vars) unsetenv(v.c_str());
    for (const char* v : {"VORN_SIM_LATENCY_MS", "VORN_SIM_LOSS_PCT", "VORN_SIM_JITTER_MS"}) unsetenv(v);
    vorn_os_test_clock_release();
  }
  void env(const std::string& name, const char* value) {
    setenv(name.c_str(), value, 1);
    vars.push_back(name);
  }

  // Both sessions on loopback, the guest aimed at the host.
  void open(uint8_t delay) {
    ASSERT_TRUE(host.create_session(2, 0, delay));
    ASSERT_TRUE(guest.create_session(2, 1, delay));
    ASSERT_EQ(vorn_session_start_lan(host.session, "127.0.0.1:0", ""), 0);
    ASSERT_EQ(vorn_session_start_lan(guest.session, "127.0.0.1:0", endpoint_of(host.session).c_str()), 0);
    host.default_config("HOSTRB");
    guest.default_config("GUESTRB");
    guest.pad = 0x0456;
  }
  void start_both() {
    ASSERT_EQ(host.start(), 1) << host.host.all();
    ASSERT_EQ(guest.start(), 1) << guest.host.all();
  }
  // Runs both frame loops in 2 ms steps until done() or max_ms of test time.
  bool run(const std::function<bool()>& done, uint32_t max_ms) {
    for (uint32_t t = 0; t < max_ms; t += 2) {
      vorn_os_test_clock_advance(2);
      host.step();
      guest.step();
      if (done()) return true;
    }
    return false;
  }
  bool both_reach(uint32_t tick, uint32_t max_ms) {
    return run([&] { return host.sim() >= tick && guest.sim() >= tick; }, max_ms);
  }
  void set_identity(uint32_t build, uint32_t content) {
    vorn_rb_driver_set_identity(host.driver, build, content);
    vorn_rb_driver_set_identity(guest.driver, build, content);
  }
};

TEST_F(Match, DelayedLinkConstantInputsRunAThousandTicksWithoutEpisodes) {
  env("VORN_SIM_LATENCY_MS", "120");
  open(3);
  set_identity(0xB0D1, 0xC0FFEE);
  vorn_rb_driver_set_modset(host.driver, kModset, check_equal, adopt_ok);
  vorn_rb_driver_set_modset(guest.driver, kModset, check_equal, adopt_ok);
  start_both();
  ASSERT_TRUE(both_reach(990, 60000)) << host.sim() << " / " << guest.sim() << " stall "
                                      << (vorn_rb_driver_stall_tag(host.driver) ?: "-") << " / "
                                      << (vorn_rb_driver_stall_tag(guest.driver) ?: "-");
  // A hold at 1000 stops both at the same tick and lets every prediction be settled.
  vorn_rb_driver_set_hold(host.driver, 1000);
  vorn_rb_driver_set_hold(guest.driver, 1000);
  ASSERT_TRUE(run([&] { return vorn_rb_driver_hold_settled(host.driver) && vorn_rb_driver_hold_settled(guest.driver); },
                  20000));
  run([] { return false; }, 200);  // both stay at the hold
  EXPECT_EQ(host.sim(), 1000u);
  EXPECT_EQ(guest.sim(), 1000u);

  for (ToyNode* n : {&host, &guest}) {
    SCOPED_TRACE(n == &host ? "host" : "guest");
    const rbtoy::ToyHost& h = n->host;
    EXPECT_EQ(h.count("RB boot digest agreed ("), 1u) << h.all();
    EXPECT_EQ(h.count(" with every peer"), 0u);
    EXPECT_EQ(h.count("peer identity matches (seat "), 1u);
    EXPECT_EQ(h.count("RB correction"), 0u) << h.all();
    EXPECT_GT(vorn_rb_driver_invent_count(n->driver), 0u);
    EXPECT_EQ(vorn_rb_driver_promote_count(n->driver), vorn_rb_driver_invent_count(n->driver));
    EXPECT_EQ(vorn_rb_driver_episode_count(n->driver), 0u);
    EXPECT_EQ(vorn_rb_driver_refusal(n->driver), nullptr);
    EXPECT_EQ(h.boot_noted, 1);
    EXPECT_EQ(h.lobby_calls, 0);
    EXPECT_EQ(h.count("RB hold reached at 1000"), 1u);
    EXPECT_STREQ(vorn_rb_driver_stall_tag(n->driver), "session_hold");
  }
  EXPECT_EQ(guest.host.count("host mod set accepted:\nmods: kesh-hud 1.2"), 1u) << guest.host.all();
  EXPECT_EQ(host.host.count("peer confirmed the mod set (seat 1)"), 1u);
  // Every tick ran on the same rows on both sides: the per-tick digests agree.
  ASSERT_EQ(host.host.digest_of.size(), 1000u);
  EXPECT_EQ(host.host.digest_of, guest.host.digest_of);
  // Each side published the other's constant input (after the empty delay prefix).
  const std::vector<VornInputFrame>& late = host.host.published.back();
  EXPECT_EQ(late[0].buttons, 0x0123);
  EXPECT_EQ(late[1].buttons, 0x0456);
  // Resolution follows the exchanged digests.
  EXPECT_GT(vorn_rb_driver_confirmed_through(host.driver), 900u);
  if (getenv("RB_TEST_ECHO")) fprintf(stderr, "%s---\n%s", host.host.all().c_str(), guest.host.all().c_str());
}

TEST_F(Match, HoldStopsAtItsTickAndSettlesOnceNoPredictionIsLeft) {
  env("VORN_SIM_LATENCY_MS", "120");
  open(3);
  start_both();
  ASSERT_TRUE(both_reach(250, 30000));
  ASSERT_GT(vorn_rb_driver_invent_count(host.driver), 0u) << "the delayed link makes the host predict";
  vorn_rb_driver_set_hold(host.driver, 300);
  EXPECT_EQ(host.host.count("RB hold set at 300 (sim 25"), 1u) << host.host.all();
  EXPECT_EQ(vorn_rb_driver_hold_settled(host.driver), 0);
  const uint32_t invented = vorn_rb_driver_invent_count(host.driver);
  ASSERT_TRUE(run([&] { return vorn_rb_driver_hold_settled(host.driver) != 0; }, 20000));
  run([] { return false; }, 200);
  EXPECT_EQ(host.sim(), 300u);
  EXPECT_STREQ(vorn_rb_driver_stall_tag(host.driver), "session_hold");
  EXPECT_EQ(host.host.count("RB hold reached at 300"), 1u);
  EXPECT_EQ(vorn_rb_driver_invent_count(host.driver), invented) << "no prediction while a hold is set";
  // A prediction still waiting for its real input unsettles the hold until the
  // late-input check promotes it.
  VornInputFrame f;
  ASSERT_TRUE(vorn_ih_get(&host.driver->history, 1, 299, &f));
  f.invented = 1;
  vorn_ih_put(&host.driver->history, 1, &f);
  EXPECT_EQ(vorn_rb_driver_hold_settled(host.driver), 0);
  run([] { return false; }, 100);
  EXPECT_EQ(vorn_rb_driver_hold_settled(host.driver), 1);
  EXPECT_EQ(host.host.count("RB correction"), 0u);
  // Released, the host runs on.
  vorn_rb_driver_clear_hold(host.driver);
  EXPECT_EQ(host.host.count("RB hold released at 300"), 1u);
  EXPECT_TRUE(run([&] { return host.sim() > 320; }, 10000));
}

}  // namespace
