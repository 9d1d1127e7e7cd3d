// Two rollback drivers in one process, each over its own session on
// 127.0.0.1 with a toy host, on the test clock (the link simulator's latency
// follows it). The host side tunes through HOSTRB_ variables, the guest side
// through GUESTRB_, so one side at a time can carry a knob.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/net/rollback/rb_toy_host.h"

namespace {

using rbtoy::endpoint_of;
using rbtoy::ToyNode;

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
int adopt_fails(const char*, char* message, unsigned capacity) {
  snprintf(message, capacity, "cannot save the selection");
  return 3;
}

// Two nodes on loopback, the guest aimed at the host, run frame loop by frame
// loop in 2 ms steps of the test clock.
struct Pair {
  ToyNode host, guest;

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
  void set_modset(VornRbModsetFn check, VornRbModsetFn adopt) {
    vorn_rb_driver_set_modset(host.driver, kModset, check, adopt);
    vorn_rb_driver_set_modset(guest.driver, kModset, check, adopt);
  }
};

class Match : public ::testing::Test {
 protected:
  Pair pair;
  ToyNode& host = pair.host;
  ToyNode& guest = pair.guest;
  std::vector<std::string> vars;

  void SetUp() override {
    vorn_os_test_clock_set(1000000);
    for (const char* v : {"VORN_SIM_LATENCY_MS", "VORN_SIM_LOSS_PCT", "VORN_SIM_JITTER_MS"}) unsetenv(v);
  }
  void TearDown() override {
    for (const std::string& v : vars) unsetenv(v.c_str());
    vars.clear();
    for (const char* v : {"VORN_SIM_LATENCY_MS", "VORN_SIM_LOSS_PCT", "VORN_SIM_JITTER_MS"}) unsetenv(v);
    vorn_os_test_clock_release();
  }
  void env(const std::string& name, const char* value) {
    setenv(name.c_str(), value, 1);
    vars.push_back(name);
  }
  void open(uint8_t delay) { pair.open(delay); }
  void start_both() { pair.start_both(); }
  bool run(const std::function<bool()>& done, uint32_t max_ms) { return pair.run(done, max_ms); }
  bool both_reach(uint32_t tick, uint32_t max_ms) { return pair.both_reach(tick, max_ms); }
  void set_identity(uint32_t build, uint32_t content) { pair.set_identity(build, content); }
};

TEST_F(Match, DelayedLinkConstantInputsRunAThousandTicksWithoutEpisodes) {
  env("VORN_SIM_LATENCY_MS", "120");
  open(3);
  set_identity(0xB0D1, 0xC0FFEE);
  pair.set_modset(check_equal, adopt_ok);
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

TEST_F(Match, GuestThatCannotRunTheHostSetIsRefusedUnlessAllowed) {
  struct Case {
    const char* name;
    VornRbModsetFn adopt;
    bool allow;
    const char* outcome;
  } cases[] = {
      {"adopted", adopt_ok, false, " Your settings have been changed to match the host — start the game again to join."},
      {"not adopted", adopt_fails, false, " Your settings were NOT changed; this build cannot run the host's set at all."},
      {"allowed", adopt_ok, true, " Your settings have been changed to match the host — start the game again to join."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.allow) env("VORN_RB_ALLOW_MOD_MISMATCH", "1");
    Pair p;
    p.open(2);
    p.set_modset(check_differs, c.adopt);
    p.start_both();
    p.run([&] { return p.host.sim() >= 30 && p.guest.sim() >= 30; }, 6000);
    const rbtoy::ToyHost& g = p.guest.host;
    const std::string wanted =
        std::string("MOD SET NOT AGREED — features or options differ.") + c.outcome + " Host wants:\n" + kModset;
    EXPECT_EQ(g.count(wanted), 1u) << g.all();
    EXPECT_EQ(p.host.host.count("MOD SET NOT AGREED — peer (seat 1) reports: features or options differ."), 1u)
        << p.host.host.all();
    if (c.allow) {
      EXPECT_EQ(g.count("  VORN_RB_ALLOW_MOD_MISMATCH=1 — starting anyway; expect an immediate desync"), 1u);
      EXPECT_EQ(vorn_rb_driver_refusal(p.guest.driver), nullptr);
      EXPECT_EQ(vorn_rb_driver_refusal(p.host.driver), nullptr);
      EXPECT_GE(p.guest.sim(), 30u);
    } else {
      for (ToyNode* n : {&p.host, &p.guest}) {
        EXPECT_STREQ(vorn_rb_driver_refusal(n->driver), "mod_set_not_agreed");
        EXPECT_STREQ(vorn_rb_driver_stall_tag(n->driver), "refused");
        EXPECT_EQ(n->host.lobby_calls, 1);
        EXPECT_EQ(n->sim(), 0u);
        EXPECT_EQ(n->host.count("RB match refused (mod_set_not_agreed) at sim=0"), 1u);
      }
    }
    TearDown();
    SetUp();
  }
}

TEST_F(Match, ForcedContentMismatchOnOneSideIsSeenByBothAndOnBothSidesMatches) {
  for (bool both : {false, true}) {
    SCOPED_TRACE(both ? "both sides" : "host side only");
    env("HOSTRB_FORCE_MOD_MISMATCH", "1");
    if (both) env("GUESTRB_FORCE_MOD_MISMATCH", "1");
    Pair p;
    p.open(2);
    p.set_identity(0x1234, 0xABCD);
    p.start_both();
    p.run([&] { return p.host.sim() >= 20 && p.guest.sim() >= 20; }, 3000);
    for (ToyNode* n : {&p.host, &p.guest}) {
      if (both) {
        EXPECT_EQ(n->host.count("peer identity matches (seat"), 1u) << n->host.all();
        EXPECT_EQ(n->host.count("MOD SETS DIFFER"), 0u);
        EXPECT_EQ(vorn_rb_driver_refusal(n->driver), nullptr);
        EXPECT_GE(n->sim(), 20u);
      } else {
        EXPECT_EQ(n->host.count("MOD SETS DIFFER ours="), 1u) << n->host.all();
        EXPECT_EQ(n->host.count("peer identity matches"), 0u);
        EXPECT_STREQ(vorn_rb_driver_refusal(n->driver), "mod_set_mismatch");
        EXPECT_EQ(n->host.lobby_calls, 1);
      }
    }
    if (!both) {
      // Each side names the content word it expected and the one that came.
      EXPECT_EQ(p.host.host.count("MOD SETS DIFFER ours=5a5af197 peer=0000abcd (seat 1)"), 1u);
      EXPECT_EQ(p.guest.host.count("MOD SETS DIFFER ours=0000abcd peer=5a5af197 (seat 0)"), 1u);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(Match, ForcedBootForkRefusesBothSidesOnce) {
  env("HOSTRB_FORCE_BOOT_FORK", "1");
  open(2);
  set_identity(0x1234, 0xABCD);
  start_both();
  run([] { return false; }, 3000);
  EXPECT_EQ(host.host.count("rbe: forced boot fork — publishing"), 1u) << host.host.all();
  for (ToyNode* n : {&host, &guest}) {
    SCOPED_TRACE(n == &host ? "host" : "guest");
    EXPECT_EQ(n->host.count("RB BOOT DIGEST MISMATCH ours="), 1u) << n->host.all();
    EXPECT_EQ(n->host.count("  peer identity (seat "), 1u);
    EXPECT_STREQ(vorn_rb_driver_refusal(n->driver), "boot_digest_mismatch");
    EXPECT_EQ(n->host.lobby_calls, 1);
    EXPECT_EQ(n->sim(), 1u);
    EXPECT_EQ(n->host.count("RB boot digest agreed"), 0u);
  }
}

TEST_F(Match, SilentPeerLetsTheMatchStartUnverifiedAfterFourSeconds) {
  ToyNode& silent = guest;
  open(2);
  ASSERT_EQ(host.start(), 1);
  // The guest's owner runs no driver: its session only follows the host's tick.
  uint32_t wait_seen_at = 0, started_at = 0, clock = 0;
  auto step_silent = [&] {
    vorn_session_pump(silent.session);
    if (vorn_session_is_running(silent.session)) {
      vorn_session_set_sim_tick(silent.session, host.sim());
      vorn_session_prepare_local_tip(silent.session, host.sim());
    }
  };
  for (; clock < 8000 && host.sim() < 5; clock += 2) {
    vorn_os_test_clock_advance(2);
    host.step();
    step_silent();
    if (!wait_seen_at && host.host.count("RB boot digest wait — ours=")) wait_seen_at = clock;
    if (!started_at && host.sim() >= 2) started_at = clock;
  }
  ASSERT_GE(host.sim(), 5u) << host.host.all();
  ASSERT_GT(wait_seen_at, 0u);
  EXPECT_GE(started_at - wait_seen_at, 4000u);
  EXPECT_LT(started_at - wait_seen_at, 4200u);
  EXPECT_EQ(host.host.count("RB boot digest TIMED OUT after 4000 ms — starting UNVERIFIED (seats 2 never sent tick 0)."),
            1u)
      << host.host.all();
  EXPECT_EQ(vorn_rb_driver_refusal(host.driver), nullptr);
}

TEST_F(Match, QuiesceRequestedOnOneSideEndsQuiescedOnBoth) {
  open(2);
  start_both();
  ASSERT_TRUE(both_reach(60, 5000));
  vorn_rb_driver_request_quiesce(host.driver);
  EXPECT_EQ(vorn_rb_driver_quiesce_state(host.driver), VORN_RB_QUIESCE_DRAINING);
  ASSERT_TRUE(run(
      [&] {
        return vorn_rb_driver_quiesce_state(host.driver) == VORN_RB_QUIESCE_DONE &&
               vorn_rb_driver_quiesce_state(guest.driver) == VORN_RB_QUIESCE_DONE;
      },
      3000))
      << host.host.all() << guest.host.all();
  EXPECT_EQ(host.host.count("(host request) — stage=idle; no new episode"), 1u) << host.host.all();
  EXPECT_EQ(guest.host.count("(the peer is draining) — stage=idle; no new episode"), 1u) << guest.host.all();
  for (ToyNode* n : {&host, &guest}) {
    EXPECT_EQ(n->host.count("RB quiesced at sim="), 1u);
    EXPECT_EQ(n->host.count("peers acknowledged 1 of 1") + n->host.count("peers acknowledged 2 of 2"), 1u)
        << n->host.all();
    EXPECT_EQ(n->host.count("will open no more episodes"), 1u);
  }
}

TEST_F(Match, OneUnresolvedTickWithOnePeerLogsTheAdvisoryOnce) {
  open(2);
  host.host.lie_at = 50;  // the host reports a wrong digest for tick 50 only
  start_both();
  ASSERT_TRUE(both_reach(300, 20000));
  for (ToyNode* n : {&host, &guest}) {
    SCOPED_TRACE(n == &host ? "host" : "guest");
    EXPECT_EQ(n->host.count("RB chain stall tick=50 "), 1u) << n->host.all();
    EXPECT_EQ(n->host.count("ADVISORY: not acted on."), 1u);
    EXPECT_EQ(vorn_rb_driver_episode_count(n->driver), 0u);
    // Once tick 50 has aged out of the window on both sides, resolution goes on.
    EXPECT_GT(vorn_rb_driver_confirmed_through(n->driver), 200u);
    EXPECT_EQ(vorn_rb_driver_peers_diverged(n->driver, nullptr, nullptr), 0) << n->host.all();
  }
}

// Constant inputs never mispredict, so no episode runs that could fork: the
// digests alone must show that the guest's machine went its own way, also
// when some of them are lost on the way.
class ForGood : public Match, public ::testing::WithParamInterface<const char*> {};

TEST_P(ForGood, AMachineThatDiffersWithOnePeerIsReportedOnceNoEpisodeCanReachIt) {
  if (*GetParam()) env("VORN_SIM_LOSS_PCT", GetParam());
  open(2);
  guest.host.change_at = 50;
  start_both();
  ASSERT_TRUE(run(
      [&] {
        return vorn_rb_driver_peers_diverged(host.driver, nullptr, nullptr) &&
               vorn_rb_driver_peers_diverged(guest.driver, nullptr, nullptr);
      },
      20000))
      << host.host.all() << guest.host.all();
  for (ToyNode* n : {&host, &guest}) {
    SCOPED_TRACE(n == &host ? "host" : "guest");
    uint32_t tick = 0;
    ASSERT_EQ(vorn_rb_driver_peers_diverged(n->driver, &tick, nullptr), 1);
    // The first tick both sides reported differently: 50, or a little later
    // when the digests of 50 on were lost.
    EXPECT_GE(tick, 50u);
    EXPECT_LE(tick, 54u);
    EXPECT_EQ(vorn_rb_driver_episode_count(n->driver), 0u);
    // Found as soon as the tick left the reach of every replay (a 64-deep
    // ring, the 64-row seal mask), not whenever episodes happen to come.
    EXPECT_LE(n->sim(), tick + 64u + 4u);
    EXPECT_STREQ(vorn_rb_driver_stall_tag(n->driver), "diverged");
  }
  // Each side finds it itself or hears it from the other.
  EXPECT_GE(host.host.count("RB chain fork tick=") + guest.host.count("RB chain fork tick="), 1u);
}

INSTANTIATE_TEST_SUITE_P(Links, ForGood, ::testing::Values("", "20"), [](const auto& info) {
  return std::string(*info.param ? "Loss" : "NoLoss") + info.param;
});

// A resync restarts both drivers on the sessions that ran the match, on one
// machine state. The host's first run left the guest's answers to its later
// copies of the set unread; the restarted host must wait for an answer of its
// own run, or the guest's new run may never get a copy and gives the match up.
TEST_F(Match, AHostRestartedOnARunningSessionWaitsForAFreshAnswerToItsModSet) {
  env("VORN_SIM_LATENCY_MS", "60");
  open(2);
  pair.set_modset(check_equal, adopt_ok);
  start_both();
  ASSERT_TRUE(both_reach(60, 20000)) << host.host.all() << guest.host.all();
  ASSERT_EQ(host.host.count("peer confirmed the mod set (seat 1)"), 1u) << host.host.all();
  const uint32_t state = host.host.state;
  auto restart = [&](ToyNode& n) {
    vorn_session_hard_resync(n.session);
    const uint8_t neutral[2] = {0, 0};
    vorn_session_prime_delay_inputs(n.session, neutral, sizeof neutral);
    n.host.state = state;
    n.host.last_run = -1;
    n.host.resize_ring(64);
    n.host.digest_of.clear();
    ASSERT_EQ(n.start(), 1) << n.host.all();
  };
  restart(host);
  // The guest, still on its first run, answers nothing meanwhile.
  for (int i = 0; i < 250; i++) {
    vorn_os_test_clock_advance(2);
    host.step();
  }
  EXPECT_EQ(host.host.count("peer confirmed the mod set (seat 1)"), 1u) << host.host.all();
  EXPECT_STREQ(vorn_rb_driver_stall_tag(host.driver), "modset_wait");
  restart(guest);
  ASSERT_TRUE(both_reach(30, 20000)) << host.host.all() << guest.host.all();
  EXPECT_EQ(host.host.count("peer confirmed the mod set (seat 1)"), 2u) << host.host.all();
  EXPECT_EQ(guest.host.count("host mod set accepted:"), 2u) << guest.host.all();
  for (ToyNode* n : {&host, &guest}) EXPECT_EQ(vorn_rb_driver_refusal(n->driver), nullptr) << n->host.all();
}

TEST_F(Match, SnapshotIntervalSavesEveryFourthLiveTick) {
  env("HOSTRB_SNAP_INTERVAL", "4");
  open(2);
  start_both();
  ASSERT_TRUE(both_reach(13, 5000));
  EXPECT_EQ(host.host.count("snap_interval=4 snap_depth=64 (reach 256 ticks)"), 1u);
  ASSERT_GE(host.host.saved.size(), 4u);
  EXPECT_EQ(std::vector<uint32_t>(host.host.saved.begin(), host.host.saved.begin() + 4),
            (std::vector<uint32_t>{0, 4, 8, 12}));
  ASSERT_GE(guest.host.saved.size(), 4u);
  EXPECT_EQ(std::vector<uint32_t>(guest.host.saved.begin(), guest.host.saved.begin() + 4),
            (std::vector<uint32_t>{0, 1, 2, 3}));
}

// Every 7th remote row of each side is treated as late and predicted wrong on
// purpose: each one is found and corrected by an episode both sides commit.
TEST_F(Match, ForcedMispredictionsAreCorrectedByCommittedEpisodes) {
  env("VORN_RB_FORCE_MISPREDICT", "7");
  env("VORN_SIM_LATENCY_MS", "60");
  open(2);
  host.input_seed = 0x3C1u;
  guest.input_seed = 0x7E5u;
  start_both();
  ASSERT_TRUE(both_reach(1490, 120000)) << host.sim() << " / " << guest.sim();
  // The knob stops injecting while a hold is set, so the last ones settle.
  const uint32_t end = rbtoy::settle_at_hold({&host, &guest}, 1500, [&](const std::function<bool()>& done, uint32_t ms) {
    return run(done, ms);
  });
  ASSERT_GT(end, 0u) << host.sim() << " / " << guest.sim();
  for (ToyNode* n : {&host, &guest}) {
    SCOPED_TRACE(n == &host ? "host" : "guest");
    const rbtoy::ToyHost& h = n->host;
    EXPECT_EQ(h.count("rbe: FORCE MISPREDICT every 7 remote row (validation only)"), 1u);
    EXPECT_GT(h.count("rbe: forced late row slot="), 20u);
    EXPECT_GE(h.count("RB committed epoch="), 20u);
    EXPECT_EQ(h.count("LOST"), 0u) << h.all();
    EXPECT_EQ(h.count("FORK"), 0u);
    EXPECT_EQ(vorn_rb_driver_desync_count(n->driver), 0u);
    EXPECT_EQ(n->sim(), end);
  }
  EXPECT_EQ(host.host.digest_of.size(), end);
  EXPECT_EQ(host.host.digest_of, guest.host.digest_of);
}

}  // namespace
