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

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/net/rollback/rb_toy_host.h"

namespace {

[[maybe_unused]] const bool kFixedDelay = [] {
  setenv("RBE_RB_AUTO_DELAY", "0", 0);
  setenv("RBE_RB_ADAPT_DELAY", "0", 0);
  setenv("RBE_RB_GAP1_GRACE_MS", "0", 0);
  return true;
}();

using rbtoy::ToyNode;

constexpr uint8_t kDelay = 4;

// Seat i tunes through SEATiRB_ variables; seat 0 hosts (a LAN hub for three seats).
struct Table {
  std::vector<std::unique_ptr<ToyNode>> nodes;
  std::vector<std::string> prefixes;

  void open(uint8_t seats, uint8_t delay, bool incremental) {
    for (uint8_t i = 0; i < seats; i++) {
      nodes.emplace_back(new ToyNode);
      prefixes.push_back("SEAT" + std::to_string(i) + "RB");
      ToyNode& n = *nodes.back();
      ASSERT_TRUE(n.create_session(seats, i, delay));
      n.input_seed = 0x51u + 0x1000u * i;
      n.change_every = 2 + i;
    }
    ToyNode& host = *nodes[0];
    if (seats == 2) {
      ASSERT_EQ(vorn_session_start_lan(host.session, "127.0.0.1:0", ""), 0);
    } else {
      ASSERT_EQ(vorn_session_start_lan_hub(host.session, "127.0.0.1:0"), 0);
    }
    const std::string at = rbtoy::endpoint_of(host.session);
    for (uint8_t i = 1; i < seats; i++)
      ASSERT_EQ(vorn_session_start_lan(nodes[i]->session, "127.0.0.1:0", at.c_str()), 0);
    for (uint8_t i = 0; i < seats; i++) {
      nodes[i]->default_config(prefixes[i].c_str());
      nodes[i]->cfg.incremental_replay = incremental ? 1 : 0;
    }
    for (auto& n : nodes) ASSERT_EQ(n->start(), 1) << n->host.all();
  }
  // Frame loops in 2 ms steps of the test clock until done() or max_ms.
  bool run(const std::function<bool()>& done, uint32_t max_ms) {
    for (uint32_t t = 0; t < max_ms; t += 2) {
      vorn_os_test_clock_advance(2);
      for (auto& n : nodes) n->step();
      if (done()) return true;
    }
    return false;
  }
  bool all(const std::function<bool(ToyNode&)>& f) {
    for (auto& n : nodes)
      if (!f(*n)) return false;
    return true;
  }
  std::string sims() const {
    std::string s;
    for (const auto& n : nodes)
      s += std::to_string(n->sim()) + "/" + (vorn_rb_driver_stall_tag(n->driver) ?: "-") + " ";
    return s;
  }
  // Runs to a hold at `ticks` (or a little later) that every seat reaches
  // settled; returns its tick, 0 on failure.
  uint32_t play_to(uint32_t ticks) {
    if (!run([&] { return all([&](ToyNode& n) { return n.sim() >= ticks - 10; }); }, 900000)) {
      ADD_FAILURE() << "stalled at " << sims();
      return 0;
    }
    std::vector<ToyNode*> all_nodes;
    for (auto& n : nodes) all_nodes.push_back(n.get());
    const uint32_t hold = rbtoy::settle_at_hold(
        all_nodes, ticks, [&](const std::function<bool()>& done, uint32_t ms) { return run(done, ms); });
    if (!hold) ADD_FAILURE() << "never settled: " << sims();
    for (auto& n : nodes) EXPECT_EQ(n->sim(), hold);
    return hold;
  }
};

class Lossy : public ::testing::Test {
 protected:
  Table table;
  std::vector<std::string> vars;

  void SetUp() override {
    vorn_os_test_clock_set(5000000);
    env("VORN_SIM_LATENCY_MS", "60");
    env("VORN_SIM_JITTER_MS", "20");
    env("VORN_SIM_LOSS_PCT", "5");
  }
  void TearDown() override {
    table.nodes.clear();
    for (const std::string& v : vars) unsetenv(v.c_str());
    vorn_os_test_clock_release();
  }
  void env(const std::string& name, const char* value) {
    setenv(name.c_str(), value, 1);
    vars.push_back(name);
  }
  ToyNode& seat(size_t i) { return *table.nodes[i]; }

  // The same digest for every tick on every seat, the last run of a tick counting.
  void expect_same_digests(uint32_t ticks) {
    ASSERT_GT(ticks, 0u);
    ASSERT_EQ(seat(0).host.digest_of.size(), ticks);
    for (size_t i = 1; i < table.nodes.size(); i++) {
      SCOPED_TRACE("seat " + std::to_string(i));
      const auto& a = seat(0).host.digest_of;
      const auto& b = seat(i).host.digest_of;
      ASSERT_EQ(b.size(), ticks);
      uint32_t differing = 0, first = 0;
      for (const auto& [tick, digest] : a) {
        auto it = b.find(tick);
        if (it == b.end() || it->second != digest) {
          if (!differing) first = tick;
          differing++;
        }
      }
      EXPECT_EQ(differing, 0u) << "first differing tick " << first;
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
  table.open(2, kDelay, false);
  const uint32_t end = table.play_to(3000);
  for (size_t i = 0; i < 2; i++) {
    SCOPED_TRACE("seat " + std::to_string(i));
    expect_clean(seat(i));
    EXPECT_EQ(seat(i).host.count("RB replay shape: incremental"), 0u);
  }
  expect_same_digests(end);
}

TEST_F(Lossy, TwoDriversWithIncrementalReplayAgreeAsWell) {
  table.open(2, kDelay, true);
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
  table.open(2, kDelay, false);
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
  table.open(3, kDelay, false);
  const uint32_t end = table.play_to(2000);
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE("seat " + std::to_string(i));
    EXPECT_GT(seat(i).host.count("RB committed epoch="), 0u);
    EXPECT_EQ(seat(i).host.count("LOST"), 0u) << seat(i).host.all();
  }
  expect_same_digests(end);
}

}  // namespace
