// Rollback drivers in one process, each over its own UDP session on 127.0.0.1
// with a toy host and seeded random inputs, through the link simulator (60 ms
// latency, 20 ms jitter, 5 % loss on every side), on the test clock. They must
// predict, find their wrong predictions, run episodes together and end with the
// same digest for every tick.
//
// The input scheduler would otherwise raise the input delay until nearly every
// remote input arrives in time and wait out the rest, leaving almost nothing to
// predict; this binary is about the episodes that predictions lead to, so the
// delay stays at 4 ticks (about the link's transit) and a remote input one tick
// late is predicted at once. The switches are read once per process, hence
// here, before any test runs (a value already set in the environment wins).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tests/net/rollback/rb_udp_table.h"

namespace {

[[maybe_unused]] const bool kFixedDelay = [] {
  setenv("RBE_RB_AUTO_DELAY", "0", 0);
  setenv("RBE_RB_ADAPT_DELAY", "0", 0);
  setenv("RBE_RB_GAP1_GRACE_MS", "0", 0);
  return true;
}();

using rbtoy::ToyNode;

constexpr uint8_t kDelay = 4;

class Lossy : public ::testing::Test {
 protected:
  rbtoy::Table table;
  rbtoy::EnvScope vars;

  void SetUp() override {
    vorn_os_test_clock_set(5000000);
    env("VORN_SIM_LATENCY_MS", "60");
    env("VORN_SIM_JITTER_MS", "20");
    env("VORN_SIM_LOSS_PCT", "5");
  }
  void TearDown() override {
    table.nodes.clear();
    vorn_os_test_clock_release();
  }
  void env(const std::string& name, const char* value) { vars.set(name, value); }
  ToyNode& seat(size_t i) { return *table.nodes[i]; }
  void open(uint8_t seats, bool incremental) {
    rbtoy::TableOptions o;
    o.seats = seats;
    o.delay = kDelay;
    o.incremental = incremental;
    table.open(o);
  }

  // The same digest for every tick on every seat, the last run of a tick counting.
  void expect_same_digests(uint32_t ticks) {
    ASSERT_GT(ticks, 0u);
    ASSERT_EQ(seat(0).host.digest_of.size(), ticks);
    for (size_t i = 1; i < table.nodes.size(); i++) {
      SCOPED_TRACE("seat " + std::to_string(i));
      ASSERT_EQ(seat(i).host.digest_of.size(), ticks);
      EXPECT_TRUE(rbtoy::same_digests(seat(0), seat(i), ticks));
    }
  }
  void expect_clean(ToyNode& n) {
    const rbtoy::ToyHost& h = n.host;
    EXPECT_GE(h.count("RB committed epoch="), 20u);
    EXPECT_EQ(h.count("LOST"), 0u) << h.all();
    EXPECT_EQ(h.count("FORK"), 0u);
    EXPECT_EQ(h.count("MISMATCH"), 0u);
    EXPECT_EQ(vorn_rb_driver_desync_count(n.driver), 0u);
    EXPECT_GT(vorn_rb_driver_resim_ticks(n.driver), 0u);
  }
};

TEST_F(Lossy, TwoDriversCommitEpisodesAndAgreeOnEveryTick) {
  open(2, false);
  const uint32_t end = table.play_to(3000);
  for (size_t i = 0; i < 2; i++) {
    SCOPED_TRACE("seat " + std::to_string(i));
    expect_clean(seat(i));
    EXPECT_EQ(seat(i).host.count("RB replay shape: incremental"), 0u);
  }
  expect_same_digests(end);
}

TEST_F(Lossy, TwoDriversWithIncrementalReplayAgreeAsWell) {
  open(2, true);
  const uint32_t end = table.play_to(3000);
  for (size_t i = 0; i < 2; i++) {
    SCOPED_TRACE("seat " + std::to_string(i));
    expect_clean(seat(i));
    EXPECT_EQ(seat(i).host.count("RB replay shape: incremental"), 1u);
  }
  expect_same_digests(end);
}

TEST_F(Lossy, ForcedForksAbortIntoLockstepAndTheMatchStillAgrees) {
  env("SEAT0RB_FORCE_FORK", "3");
  open(2, false);
  const uint32_t end = table.play_to(2000);
  const rbtoy::ToyHost& h = seat(0).host;
  const VornRbDriver* d = seat(0).driver;
  const size_t verdicts = h.count("rbe: forced fork verdict at load=");
  ASSERT_GT(verdicts, 0u) << h.all();
  EXPECT_EQ(verdicts, d->force_fork_count / 3) << "the 3rd, 6th, ... comparison";
  EXPECT_EQ(h.count("RB BASELINE FORK tick="), verdicts);
  EXPECT_EQ(h.count(" class=1 — baseline digest fork"), verdicts);
  EXPECT_EQ(vorn_rb_driver_desync_count(d), verdicts);
  EXPECT_GT(h.count("RB lockstep for 60 ticks (through "), 0u);
  EXPECT_GT(h.count("RB lockstep released at "), 0u);
  uint32_t fork_tick = 0;
  const char* partition = nullptr;
  ASSERT_EQ(vorn_rb_driver_last_fork(d, &fork_tick, &partition), 1);
  EXPECT_STREQ(partition, "other") << "the digests agree in every part";
  EXPECT_EQ(seat(1).host.count("rbe: forced fork verdict"), 0u);
  EXPECT_GT(seat(1).host.count("(peer aborted)"), 0u);
  for (size_t i = 0; i < 2; i++) EXPECT_EQ(seat(i).host.count("LOST"), 0u) << seat(i).host.all();
  expect_same_digests(end);
}

TEST_F(Lossy, ThreeDriversAgreeOnEveryTick) {
  open(3, false);
  const uint32_t end = table.play_to(2000);
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE("seat " + std::to_string(i));
    EXPECT_GT(seat(i).host.count("RB committed epoch="), 0u);
    EXPECT_EQ(seat(i).host.count("LOST"), 0u) << seat(i).host.all();
  }
  expect_same_digests(end);
}

}  // namespace
