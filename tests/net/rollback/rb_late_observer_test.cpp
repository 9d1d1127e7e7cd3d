// Observers that miss the start of a rollback match: one whose START is lost,
// and ones that join while the players are at tick 600 or 2,000, over the
// host's LAN hub and through a relay like the lobby's (where the observer
// speaks with a relay slot). The running host tells each to start; the
// observer, far behind the players, takes the host's state (the catch-up
// transfer) and then keeps up: it must reach the players' last tick and
// agree with them on every tick it ran. On the test clock, through the link
// simulator (60 ms, 20 ms jitter, 5 % loss on every side).
#include <gtest/gtest.h>

#include <string>

#include "tests/net/rollback/rb_udp_table.h"

namespace {

using rbtoy::ToyNode;

struct Case {
  const char* name;
  bool relay;         // through the match's relay, else the host's LAN hub
  uint32_t join_at;   // the players' tick when the observer joins; 0: from the start
  bool lose_start;    // the START the host sends at the start never reaches it
};

class LateObserver : public ::testing::TestWithParam<Case> {
 protected:
  rbtoy::Table table;
  rbtoy::EnvScope vars;

  void SetUp() override {
    vorn_os_test_clock_set(9000000);
    vars.set("VORN_SIM_LATENCY_MS", "60");
    vars.set("VORN_SIM_JITTER_MS", "20");
    vars.set("VORN_SIM_LOSS_PCT", "5");
  }
  void TearDown() override {
    table.nodes.clear();
    table.relays.clear();
    vorn_os_test_clock_release();
  }
};

TEST_P(LateObserver, StartsTakesTheHostsStateAndKeepsUp) {
  const Case& c = GetParam();
  rbtoy::TableOptions o;
  o.seats = 2;
  o.delay = 4;
  o.ring_depth = 40;
  o.relay = c.relay;
  o.hub = !c.relay;
  table.open(o);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ToyNode* watcher = nullptr;
  rbtoy::Relay* path = nullptr;
  if (c.join_at == 0) {
    watcher = &table.add_observer(c.relay ? nullptr : &path);
    rbtoy::Relay* lossy = c.relay ? table.relays[0].get() : path;
    lossy->lose_starts_to = c.relay ? table.relay_slot(0) : 2;
    lossy->starts_to_lose = c.lose_start ? 1000 : 0;
    // The players start; every START of the start is lost on the way.
    ASSERT_TRUE(table.run([&] { return table.nodes[0]->sim() >= 100 && table.nodes[1]->sim() >= 100; }, 20000))
        << table.sims();
    if (c.lose_start) {
      EXPECT_GE(lossy->starts_lost, 1);
      EXPECT_EQ(vorn_session_is_running(watcher->session), 0) << "it missed the START";
      lossy->starts_to_lose = 0;  // from here on the path loses nothing on purpose
    }
  } else {
    ASSERT_TRUE(table.run([&] { return table.nodes[0]->sim() >= c.join_at && table.nodes[1]->sim() >= c.join_at; },
                          c.join_at * 100))
        << table.sims();
    watcher = &table.add_observer(c.relay ? nullptr : &path);
  }
  watcher->period_ms = 0;  // it runs its frames as fast as it can, to make up ground

  // It is told to start, asks for the host's state, and comes up to the players.
  const bool caught_up = table.run(
      [&] { return vorn_session_is_running(watcher->session) && watcher->sim() + 20 >= table.nodes[0]->sim(); },
      20000);
  ASSERT_TRUE(caught_up) << "observer at " << watcher->sim() << " running=" << vorn_session_is_running(watcher->session)
                         << ": " << table.sims() << watcher->host.all() << "\n---- host ----\n"
                         << table.nodes[0]->host.all();
  if (c.join_at >= 600) {
    EXPECT_GE(vorn_rb_driver_catchup_count(watcher->driver), 1u) << watcher->host.all();
    EXPECT_GE(watcher->host.count("RB observer caught up: resumed at tick="), 1u);
  }
  const uint32_t end = table.play_to(table.nodes[0]->sim() + 300);
  ASSERT_GT(end, 0u);
  EXPECT_TRUE(table.run([&] { return watcher->sim() >= end; }, 3000)) << table.sims();
  EXPECT_TRUE(rbtoy::agrees_where_run(*table.nodes[0], *watcher, end));
  ASSERT_FALSE(watcher->host.digest_of.empty());
  EXPECT_GE(watcher->host.digest_of.rbegin()->first + 1, end) << "it ran the players' last tick itself";
  EXPECT_TRUE(rbtoy::same_digests(*table.nodes[0], *table.nodes[1], end));
  for (const auto& n : table.nodes) EXPECT_EQ(n->host.count("DIVERGED"), 0u) << n->host.all();
}

INSTANTIATE_TEST_SUITE_P(
    Joins, LateObserver,
    ::testing::Values(Case{"LanHubStartLost", false, 0, true}, Case{"LanHubAt600", false, 600, false},
                      Case{"LanHubAt2000", false, 2000, false}, Case{"RelayStartLost", true, 0, true},
                      Case{"RelayAt600", true, 600, false}, Case{"RelayAt2000", true, 2000, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
