// Soak runs of rollback drivers over bad links: two seats (three and four on
// the worst link) with a snapshot ring of 40 through the link simulator at
// three link qualities, with the input
// scheduler adapting its delay (this binary) or held at a fixed delay of 4
// (the same source built as test_net_rb_soak_fixed, RB_SOAK_FIXED_DELAY). Every
// tick must end with the same digest on both seats, no correction may be lost,
// and no seat may stop admitting live ticks for a second or more. Another run
// adds an observer to a two-seat match; it must reach the players' last tick
// within 2 s of them, on the same digests. One more has the observer stand
// still for three seconds: it must resume from the host's state.
//
// The size: RB_SOAK_TICKS ticks per run (default 3,000, what CI runs). The full
// size is 10,000 ticks, run by hand as a benchmark-style run:
//   RB_SOAK_TICKS=10000 build/check/tests/net/rollback/test_net_rb_soak
//   RB_SOAK_TICKS=10000 build/check/tests/net/rollback/test_net_rb_soak_fixed
// (tests/net/rollback/README.md).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/net/rollback/rb_udp_table.h"

#ifdef RB_SOAK_FIXED_DELAY
#define SOAK_SUITE SoakFixedDelay
#define SOAK_CHANGED SoakFixedDelayChanged
#define SOAK_SEATS SoakFixedDelaySeats
// The switches are read once per process: set before any test runs.
[[maybe_unused]] static const bool kFixedDelay = [] {
  setenv("RBE_RB_AUTO_DELAY", "0", 0);
  setenv("RBE_RB_ADAPT_DELAY", "0", 0);
  return true;
}();
constexpr uint8_t kDelay = 4;
#else
#define SOAK_SUITE SoakAdaptive
#define SOAK_CHANGED SoakAdaptiveChanged
#define SOAK_SEATS SoakAdaptiveSeats
constexpr uint8_t kDelay = 2;  // the match's configured delay; the scheduler raises it
#endif

namespace {

using rbtoy::ToyNode;

uint32_t soak_ticks() {
  const char* v = getenv("RB_SOAK_TICKS");
  const long n = v ? strtol(v, nullptr, 10) : 0;
  return n >= 200 ? (uint32_t)n : 3000u;
}

struct Link {
  const char *latency, *jitter, *loss, *dup, *reorder;
};

class SOAK_SUITE : public ::testing::Test {
 protected:
  rbtoy::Table table;
  rbtoy::EnvScope vars;

  void SetUp() override { vorn_os_test_clock_set(7000000); }
  void TearDown() override {
    table.nodes.clear();
    vorn_os_test_clock_release();
  }
  void link(const Link& l) {
    vars.set("VORN_SIM_LATENCY_MS", l.latency);
    vars.set("VORN_SIM_JITTER_MS", l.jitter);
    vars.set("VORN_SIM_LOSS_PCT", l.loss);
    vars.set("VORN_SIM_DUP_PCT", l.dup);
    vars.set("VORN_SIM_REORDER_PCT", l.reorder);
  }
  void open(uint8_t observers, uint8_t seats = 2) {
    rbtoy::TableOptions o;
    o.seats = seats;
    o.observers = observers;
    o.delay = kDelay;
    o.ring_depth = 40;
    table.open(o);
    // Inputs change every 6 and 9 ticks: mispredictions all the time, but not
    // on every tick.
    for (size_t i = 0; i < table.nodes.size(); i++) table.nodes[i]->change_every = 6 + 3 * (uint32_t)i;
  }
  ToyNode& node(size_t i) { return *table.nodes[i]; }

  void soak(const Link& l, uint8_t seats = 2) {
    link(l);
    open(0, seats);
    const uint32_t ticks = soak_ticks();
    const uint32_t end = table.play_to(ticks);
    ASSERT_GT(end, 0u);
    for (size_t i = 1; i < seats; i++) EXPECT_TRUE(rbtoy::same_digests(node(0), node(i), end)) << "seat " << i;
    for (size_t i = 0; i < seats; i++) {
      SCOPED_TRACE("seat " + std::to_string(i));
      const rbtoy::ToyHost& h = node(i).host;
      EXPECT_EQ(h.count("LOST"), 0u) << h.all();
      EXPECT_EQ(h.count("DIVERGED"), 0u);
      EXPECT_LT(table.longest_freeze_ms[i], 1000u);
      printf("[ soak ] %u seats, seat %zu: %u ticks, episodes %u, replayed %llu, longest freeze %llu ms, D=%d\n",
             (unsigned)seats, i, end,
             vorn_rb_driver_episode_count(node(i).driver),
             (unsigned long long)vorn_rb_driver_resim_ticks(node(i).driver),
             (unsigned long long)table.longest_freeze_ms[i], node(i).delay);
    }
  }
};

// The observer runs its frames as fast as it can (period 0), so that it can
// make up ground it lost; it must end on the players' last tick, within 2 s of
// them, having run every tick it ran to the players' digests.
TEST_F(SOAK_SUITE, AnObserverKeepsUpAtLatency60Jitter20Loss5) {
  link({"60", "20", "5", "0", "0"});
  open(1);
  ToyNode& watcher = node(2);
  watcher.period_ms = 0;
  const uint32_t end = table.play_to(soak_ticks());
  ASSERT_GT(end, 0u);
  const uint64_t players_done = vorn_os_monotonic_ms();
  const bool reached = table.run([&] { return watcher.sim() >= end; }, 5000);
  const uint64_t behind_ms = vorn_os_monotonic_ms() - players_done;
  EXPECT_TRUE(reached) << "observer at " << watcher.sim() << " of " << end << ": " << table.sims()
                       << watcher.host.all();
  EXPECT_LE(behind_ms, 2000u);
  EXPECT_TRUE(rbtoy::agrees_where_run(node(0), watcher, end));
  const uint32_t last_ran = watcher.host.digest_of.empty() ? 0 : watcher.host.digest_of.rbegin()->first;
  EXPECT_GE(last_ran + 1, end) << "it ran the players' last tick itself";
  EXPECT_TRUE(rbtoy::same_digests(node(0), node(1), end));
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(node(i).host.count("DIVERGED"), 0u) << i;
  printf("[ soak ] observer: reached %u of %u %llu ms after the players, ran %zu ticks, %u catch-up(s)\n",
         watcher.sim(), end, (unsigned long long)behind_ms, watcher.host.digest_of.size(),
         vorn_rb_driver_catchup_count(watcher.driver));
}

// An observer that stood still for three seconds (its window dragged, say)
// is out of reach of the players' inputs: it resumes from the host's state and
// then keeps up again.
TEST_F(SOAK_SUITE, AnObserverThatStoodStillCatchesUpFromTheHostsState) {
  link({"60", "20", "5", "0", "0"});
  open(1);
  ToyNode& watcher = node(2);
  watcher.period_ms = 0;
  watcher.stop_at = 150;
  ASSERT_TRUE(table.run([&] { return node(0).sim() >= 150; }, 10000)) << table.sims();
  const uint64_t stood = vorn_os_monotonic_ms();
  ASSERT_TRUE(table.run([&] { return vorn_os_monotonic_ms() - stood >= 3000; }, 4000));
  ASSERT_EQ(watcher.sim(), 150u);
  watcher.stop_at = 0xFFFFFFFFu;
  const uint32_t end = table.play_to(node(0).sim() + 300);
  ASSERT_GT(end, 0u);
  EXPECT_TRUE(table.run([&] { return watcher.sim() >= end; }, 2000)) << table.sims() << watcher.host.all();
  EXPECT_GE(vorn_rb_driver_catchup_count(watcher.driver), 1u);
  EXPECT_GE(watcher.host.count("RB observer caught up: resumed at tick="), 1u) << watcher.host.all();
  EXPECT_EQ(watcher.host.imports, (int)vorn_rb_driver_catchup_count(watcher.driver));
  EXPECT_TRUE(rbtoy::agrees_where_run(node(0), watcher, end));
  EXPECT_GE(watcher.host.digest_of.rbegin()->first + 1, end);
  EXPECT_TRUE(rbtoy::same_digests(node(0), node(1), end));
}

// One seat's machine goes its own way at tick 300 (every run of that tick,
// replays included, flips a bit of its state): no episode can mend it. Every
// seat, whatever their number, must report the divergence, and soon after the
// tick left the reach of every replay (the ring of 40 snapshots, the 64-row
// seal mask), not play on.
class SOAK_CHANGED : public SOAK_SUITE, public ::testing::WithParamInterface<int> {};

TEST_P(SOAK_CHANGED, EverySeatReportsAMachineThatWentItsOwnWay) {
  const uint8_t seats = (uint8_t)GetParam();
  link({"60", "20", "10", "0", "0"});
  rbtoy::TableOptions o;
  o.seats = seats;
  o.delay = kDelay;
  o.ring_depth = 40;
  table.open(o);
  for (size_t i = 0; i < table.nodes.size(); i++) table.nodes[i]->change_every = 6 + 3 * (uint32_t)i;
  constexpr uint32_t kChangedAt = 300;
  node(seats - 1).host.change_at = kChangedAt;
  std::vector<uint32_t> sim_at_report(seats, 0);
  const bool all = table.run(
      [&] {
        bool every = true;
        for (uint8_t i = 0; i < seats; i++) {
          if (!sim_at_report[i] && vorn_rb_driver_peers_diverged(node(i).driver, nullptr, nullptr))
            sim_at_report[i] = node(i).sim();
          every = every && sim_at_report[i];
        }
        return every;
      },
      60000);
  std::string state;
  for (uint8_t i = 0; i < seats; i++)
    state += "seat " + std::to_string(i) + " at " + std::to_string(node(i).sim()) +
             (sim_at_report[i] ? " reported" : " silent") + "\n";
  ASSERT_TRUE(all) << state << node(0).host.all();
  for (uint8_t i = 0; i < seats; i++) {
    SCOPED_TRACE("seat " + std::to_string(i));
    uint32_t tick = 0;
    ASSERT_EQ(vorn_rb_driver_peers_diverged(node(i).driver, &tick, nullptr), 1);
    EXPECT_GE(tick, kChangedAt);
    EXPECT_LE(tick, kChangedAt + 64u) << node(i).host.all();
    // Found once the tick is past every replay's reach, not thousands of
    // ticks of a different game later.
    EXPECT_LE(sim_at_report[i], tick + 200u) << node(i).host.all();
    EXPECT_STREQ(vorn_rb_driver_stall_tag(node(i).driver), "diverged");
  }
  printf("[ soak ] %u seats, seat %u changed at %u: reported at ticks %s\n", seats, seats - 1u, kChangedAt,
         [&] {
           std::string t;
           for (uint32_t v : sim_at_report) t += std::to_string(v) + " ";
           return t;
         }()
             .c_str());
}

INSTANTIATE_TEST_SUITE_P(Seats, SOAK_CHANGED, ::testing::Values(2, 3, 4),
                         [](const auto& info) { return std::to_string(info.param) + "Seats"; });

TEST_F(SOAK_SUITE, Latency60Jitter20Loss15) { soak({"60", "20", "15", "0", "0"}); }
TEST_F(SOAK_SUITE, Latency100Jitter50Loss10) { soak({"100", "50", "10", "0", "0"}); }
TEST_F(SOAK_SUITE, Latency120Jitter100Loss20Duplicated5Reordered5) { soak({"120", "100", "20", "5", "5"}); }

// Three and four seats on the worst link: every seat waits on more peers, and
// episodes of different seats meet, defer and give way to each other.
class SOAK_SEATS : public SOAK_SUITE, public ::testing::WithParamInterface<int> {};
TEST_P(SOAK_SEATS, Latency120Jitter100Loss20Duplicated5Reordered5) {
  soak({"120", "100", "20", "5", "5"}, (uint8_t)GetParam());
}
INSTANTIATE_TEST_SUITE_P(Seats, SOAK_SEATS, ::testing::Values(3, 4),
                         [](const auto& info) { return std::to_string(info.param) + "Seats"; });

}  // namespace
