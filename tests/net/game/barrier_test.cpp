// The frame barrier and the admission over a real loopback link: the glue
// hosts (or joins) a match started by snes_netplay_start whose other seat is
// a session the test pumps, everything on the test clock. Covers the catch-up
// admission, the starvation latch with its settings, the recovery burst and
// the catch-up cap, the ways a match ends (quit, lost peer, a peer never
// heard, refusal, connect time-out, input desync), and the resynchronisation
// after the peers' machines diverged, from the host's and from a guest's side.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/game/np_state.h"
#include "net/game/snes_rb_host.h"
#include "runtime/battery_save.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/snapshot.h"
#include "tests/net/game/np_test_machine.h"
#include "tests/net/game/np_test_match.h"
#include "tests/net/game/support/lobby_double.h"
#include "tests/net/transport/session_test_util.h"
#include "tests/net/transport/support/vorn_session_testing.h"
#include "tests/support/test_support.h"

namespace {

using nptest::EnvGuard;

const char* const kBarrierVars[] = {"SNES_NET_STARVATION_ENTER_FRAMES", "SNES_NET_STARVATION_EXIT_FRAMES",
                                    "SNES_NET_STARVATION_EXIT_HR_LEAD", "SNES_NET_STARVATION_RECOVERY_BURST",
                                    "SNES_NET_CATCHUP_CAP",             "VORN_SIM_LATENCY_MS",
                                    "VORN_SIM_LOSS_PCT",                "VORN_SIM_JITTER_MS",
                                    "SNES_RB_SNAP_DEPTH",               "VORN_RB_SNAP_DEPTH"};

uint64_t test_now() { return vorn_os_monotonic_ms(); }

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// The frame loop's side of the barrier.
struct Loop {
  uint16_t pad = 0;
  int quit = 0;
  int timeouts = 0;
  int running = 1;
  uint32_t connect_timeout_ms = 0;

  static uint16_t sample(void* u) { return static_cast<Loop*>(u)->pad; }
  static void poll(void* u, int* result) { *result = static_cast<Loop*>(u)->quit; }
  static void timed_out(void* u) { static_cast<Loop*>(u)->timeouts++; }

  // One iteration: the barrier, and the admitted frame finished (the frames
  // themselves are the test's business); the barrier's answer.
  int iteration(int from_lobby = 1) {
    const SnesHostBarrierIo io = {sample, poll, this, 0, connect_timeout_ms, timed_out};
    const int admitted = snes_host_barrier_admit(from_lobby, &running, &io);
    if (admitted) snes_netplay_finish_frame();
    return admitted;
  }
};

// What each match test stands on: the barrier's settings unset, a working
// folder of its own (a guest's battery saves go there), the test clock, the
// scripted lobby, a fresh peer session and a fresh loop.
class MatchPlace {
 protected:
  void enter() {
    for (const char* v : kBarrierVars) env_.unset(v);
    ASSERT_NE(getcwd(home_, sizeof home_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    vorn_os_test_clock_set(5000000);
    np_clock_override(test_now);
    lobby_double::reset();
    memset(&g_starv, 0, sizeof g_starv);
    peer_.emplace();
    loop_ = Loop{};
  }
  void leave() {
    snes_netplay_shutdown();
    snes_netplay_clear_return_to_lobby();
    memset(&g_starv, 0, sizeof g_starv);
    np_clock_override(nullptr);
    vorn_os_test_clock_release();
    RtlSetSaveRoot(nullptr);
    EXPECT_EQ(chdir(home_), 0);
  }
  // A two-seat match: the glue at `slot`, the test's session at the other
  // (which learns the glue's address from its first datagram).
  void start(int slot, int rollback, uint8_t delay, const char* peer_endpoint) {
    ASSERT_TRUE(peer_->create(2, (uint8_t)(1 - slot), delay));
    ASSERT_EQ(vorn_session_start_lan(peer_->s, "127.0.0.1:0", ""), 0);
    SnesNetplayConfig c;
    snes_netplay_config_defaults(&c);
    c.enabled = 1;
    c.slot = slot;
    c.rollback = rollback;
    c.input_delay = delay;
    c.session_id = sesstest::kSid;
    snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
    snprintf(c.peer, sizeof c.peer, "%s", peer_endpoint ? peer_endpoint : peer_->endpoint().c_str());
    testing::internal::CaptureStderr();
    const int r = snes_netplay_start(&c);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r, 0) << err;
    ASSERT_EQ(snes_netplay_rollback_active(), rollback) << err;
  }

  EnvGuard env_;
  vtest::TempDir dir_;
  char home_[4096];
  std::optional<sesstest::Node> peer_;
  Loop loop_;
};

class Barrier : public ::testing::Test, public MatchPlace {
 protected:
  void SetUp() override { enter(); }
  void TearDown() override { leave(); }
  void open(int slot = 0, int rollback = 0, uint8_t delay = 2, const char* peer_endpoint = nullptr) {
    start(slot, rollback, delay, peer_endpoint);
  }
  // The peer's frame, the clock moved on.
  void step(uint64_t ms = 4) {
    vorn_os_test_clock_advance(ms);
    if (peer_->s) peer_->frame(1);
  }
  // Iterations of both until `done`; false when it never came.
  bool run_until(const std::function<bool()>& done, int max = 5000) {
    for (int i = 0; i < max; i++) {
      step();
      loop_.iteration();
      if (done()) return true;
      if (!snes_netplay_active()) return false;
    }
    return false;
  }
  bool run_to_tick(uint32_t tick) {
    return run_until([&] { return snes_netplay_is_running() && snes_netplay_sim_tick() >= tick; });
  }
};

TEST_F(Barrier, WithoutAMatchEveryFrameMayRunButTheBarrierAdmitsNone) {
  EXPECT_EQ(snes_netplay_poll_admit(), 1);
  EXPECT_EQ(loop_.iteration(), 0);
  EXPECT_EQ(loop_.running, 1);
  int running = 1;
  open();
  EXPECT_EQ(snes_host_barrier_admit(1, &running, nullptr), 0) << "no loop to ask";
  const SnesHostBarrierIo no_sample = {nullptr, Loop::poll, &loop_, 0, 0, nullptr};
  EXPECT_EQ(snes_host_barrier_admit(1, &running, &no_sample), 0);
  EXPECT_EQ(snes_host_catchup_budget(), 0) << "no cap, no burst";
}

TEST_F(Barrier, ACatchUpAdmissionIsRunOnceAndFinishAdvancesOnce) {
  open();
  ASSERT_TRUE(run_to_tick(5));
  // Admit the next tick as a catch-up call would.
  int admitted = 0;
  for (int i = 0; i < 500 && !admitted; i++) {
    step();
    admitted = snes_netplay_poll_admit();
  }
  ASSERT_EQ(admitted, 1);
  const uint32_t tick = snes_netplay_sim_tick();
  VornSessionStats before;
  vorn_session_get_stats(g_np.session, &before);
  EXPECT_EQ(snes_netplay_poll_admit(), 1) << "the admitted tick still waits to run";
  VornSessionStats after;
  vorn_session_get_stats(g_np.session, &after);
  EXPECT_EQ(after.admitted, before.admitted) << "no second admission";
  EXPECT_EQ(snes_netplay_sim_tick(), tick);
  const uint32_t finished = snes_netplay_frames_finished();
  snes_netplay_finish_frame();
  EXPECT_EQ(snes_netplay_sim_tick(), tick + 1);
  EXPECT_EQ(snes_netplay_frames_finished(), finished + 1);
  snes_netplay_finish_frame();  // nothing admitted: nothing advances
  EXPECT_EQ(snes_netplay_sim_tick(), tick + 1);
  EXPECT_EQ(snes_netplay_frames_finished(), finished + 1);
}

TEST_F(Barrier, StarvationLatchesAfterTheEnterCountOfFailures) {
  struct Case {
    const char* enter;  // SNES_NET_STARVATION_ENTER_FRAMES (null: unset)
    int failures;
  } cases[] = {{nullptr, 4}, {"70", 4}, {"4x", 4}, {"-2", 4}, {"2", 2}, {"7", 7}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.enter ? k.enter : "(unset)");
    TearDown();
    SetUp();
    env_.set("SNES_NET_STARVATION_ENTER_FRAMES", k.enter);
    open();
    ASSERT_TRUE(run_to_tick(62));
    // The peer stops: once its inputs run out every admission fails.
    peer_->stop_at = vorn_session_sim_tick(peer_->s);
    testing::internal::CaptureStderr();
    int failures = 0;
    for (int i = 0; i < 2000 && !g_starv.latched; i++) {
      step();
      failures = loop_.iteration() ? 0 : failures + 1;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_starv.latched, 1) << err;
    EXPECT_EQ(failures, k.failures);
    EXPECT_EQ(count_of(err, "snes_netplay: delay_sync_starvation latched sim="), 1u) << err;
    char enter[32];
    snprintf(enter, sizeof enter, "(enter=%d)\n", k.failures);
    EXPECT_NE(err.find(enter), std::string::npos) << err;
  }
}

TEST_F(Barrier, TheLatchIsLeftAfterTheExitCountWithRunwayAndOffersOneBurst) {
  struct Case {
    const char* burst;
    const char* cap;
    const char* line;
    int budget_min, budget_max;
  } cases[] = {
      {nullptr, nullptr, "\xE2\x80\x94 resume 1:1 (rebuild input buffer)\n", 0, 0},
      {"10", "0", "\xE2\x80\x94 recovery burst 10\n", 0, 0},
      {"10", "16", "\xE2\x80\x94 recovery burst 10\n", 10, 16},
      {"0", "16", "\xE2\x80\x94 resume 1:1 (rebuild input buffer)\n", 0, 16},
      {"65", "16", "\xE2\x80\x94 resume 1:1 (rebuild input buffer)\n", 0, 16},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "burst " << (k.burst ? k.burst : "-") << " cap " << (k.cap ? k.cap : "-"));
    TearDown();
    SetUp();
    env_.set("SNES_NET_STARVATION_RECOVERY_BURST", k.burst);
    env_.set("SNES_NET_CATCHUP_CAP", k.cap);
    open();
    ASSERT_TRUE(run_to_tick(62));
    peer_->stop_at = vorn_session_sim_tick(peer_->s);
    for (int i = 0; i < 2000 && !g_starv.latched; i++) {
      step();
      loop_.iteration();
    }
    ASSERT_EQ(g_starv.latched, 1);
    // The peer goes on: its inputs come back and with them the runway.
    peer_->stop_at = 0xFFFFFFFFu;
    testing::internal::CaptureStderr();
    std::vector<int> streaks;  // exit streak after each latched call with runway
    int released_at = -1, budget = -1;
    for (int i = 0; i < 2000 && released_at < 0; i++) {
      step();
      const int admitted = loop_.iteration();
      if (g_starv.latched) {
        if (g_starv.exit_streak) streaks.push_back(g_starv.exit_streak);
      } else {
        released_at = i;
        EXPECT_EQ(admitted, 1) << "the call that leaves the latch admits";
        budget = snes_host_catchup_budget();
      }
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_GE(released_at, 0) << err;
    ASSERT_GE(streaks.size(), 2u);
    EXPECT_EQ(streaks[streaks.size() - 2], 1);
    EXPECT_EQ(streaks.back(), 2) << "the third call with runway leaves the latch";
    EXPECT_EQ(count_of(err, "snes_netplay: delay_sync_starvation cleared sim="), 1u) << err;
    EXPECT_NE(err.find(k.line), std::string::npos) << err;
    EXPECT_GE(budget, k.budget_min);
    EXPECT_LE(budget, k.budget_max);
    // A burst is offered to one budget only.
    step();
    loop_.iteration();
    EXPECT_EQ(g_starv.burst, 0);
  }
}

TEST_F(Barrier, AQuitEndsTheMatchWithItsReason) {
  struct Case {
    int quit;
    const char* reason;
  } cases[] = {{2, "sdl_quit"}, {1, "escape"}, {7, "escape"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reason);
    TearDown();
    SetUp();
    open();
    ASSERT_TRUE(run_to_tick(3));
    loop_.quit = k.quit;
    testing::internal::CaptureStderr();
    EXPECT_EQ(loop_.iteration(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loop_.running, 0);
    EXPECT_EQ(snes_netplay_active(), 0);
    EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 1);
    EXPECT_NE(err.find(std::string("snes_netplay: ended (") + k.reason + ") \xE2\x80\x94 returning to lobby\n"),
              std::string::npos)
        << err;
  }
  // Outside a lobby match the match ends without the lobby's latch.
  TearDown();
  SetUp();
  open();
  loop_.quit = 2;
  testing::internal::CaptureStderr();
  const SnesHostBarrierIo io = {Loop::sample, Loop::poll, &loop_, 0, 0, nullptr};
  EXPECT_EQ(snes_host_barrier_admit(0, &loop_.running, &io), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(loop_.running, 0);
  EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 0);
  EXPECT_EQ(err.find("returning to lobby"), std::string::npos) << err;
}

TEST_F(Barrier, ALostPeerIsDetailedThenEndsTheMatch) {
  struct Case {
    const char* name;
    bool heard;            // the peer took part before it went
    bool connecting;       // the session never left its connecting state
    uint64_t wait_ms;      // silence before the barrier is asked
    const char* reason;
  } cases[] = {
      {"killed peer", true, false, 1500, "reason=packet_silence timeout_ms=1500 effective_budget_ms=1500 "},
      {"never heard", false, false, 90001, "reason=initial_link_budget timeout_ms=1500 effective_budget_ms=90000 "},
      {"never heard, never connected", false, true, 90001,
       "reason=initial_link_budget timeout_ms=1500 effective_budget_ms=90000 "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    if (k.heard) {
      open();
      ASSERT_TRUE(run_to_tick(10));
      vorn_session_destroy(peer_->s);  // no goodbye: the process was killed
      peer_->s = nullptr;
    } else {
      sesstest::RawPeer silent;  // a port nobody answers on
      open(0, 0, 2, silent.endpoint().c_str());
      vorn_session_destroy(peer_->s);
      peer_->s = nullptr;
      if (k.connecting) g_np.session->state = VORN_SESSION_CONNECTING;
    }
    // Just short of the limit the match waits. A peer that was heard is
    // judged on its silence while this seat's frame loop runs.
    testing::internal::CaptureStderr();
    if (k.heard) {
      for (uint64_t waited = 0; waited + 2 < k.wait_ms;) {
        const uint64_t ms = k.wait_ms - 2 - waited < 10 ? k.wait_ms - 2 - waited : 10;
        vorn_os_test_clock_advance(ms);
        waited += ms;
        loop_.iteration();
      }
    } else {
      vorn_os_test_clock_advance(k.wait_ms - 2);
      loop_.iteration();
    }
    const std::string waiting = testing::internal::GetCapturedStderr();
    EXPECT_EQ(snes_netplay_active(), 1) << waiting;
    vorn_os_test_clock_advance(2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(loop_.iteration(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loop_.running, 0);
    EXPECT_EQ(snes_netplay_active(), 0);
    const size_t detail = err.find("snes_netplay: peer_disconnect_detail ");
    const size_t ended = err.find("snes_netplay: ended (peer_disconnect) \xE2\x80\x94 returning to lobby\n");
    ASSERT_NE(detail, std::string::npos) << err;
    ASSERT_NE(ended, std::string::npos) << err;
    EXPECT_LT(detail, ended);
    EXPECT_NE(err.find(k.reason), std::string::npos) << err;
  }
}

// A host waiting for a guest's connection that the guest's lobby client said
// it refused (its ICE agent never connected): the wait ends at once, not at
// the connect budget, and the lobby bridge learns why.
TEST_F(Barrier, AGuestsLaunchRefusalEndsTheHostsWaitAtOnce) {
  sesstest::RawPeer silent;
  open(0, 0, 2, silent.endpoint().c_str());
  loop_.connect_timeout_ms = 30000;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(loop_.iteration(), 0);
    vorn_os_test_clock_advance(10);
  }
  EXPECT_EQ(snes_netplay_active(), 1) << "no refusal yet";
  lobby_double::lobby().launch_refusal = "\"Ann\" (seat 1) refused the launch: its ICE agent did not connect";
  EXPECT_EQ(loop_.iteration(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(snes_netplay_active(), 0) << err;
  EXPECT_EQ(loop_.timeouts, 0) << "the refusal is no connect time-out";
  EXPECT_NE(err.find("snes_netplay: \"Ann\" (seat 1) refused the launch"), std::string::npos) << err;
  EXPECT_NE(err.find("snes_netplay: ended (peer_refused_launch)"), std::string::npos) << err;
  EXPECT_EQ(lobby_double::lobby().runtime_error, "ice_not_connected");
  EXPECT_EQ(loop_.running, 0);
}

// A seat whose own process was starved (its frame loop ran nothing for a
// while) holds none of the peer's silence over that stretch against it: a
// peer that kept sending is still there once the seat runs again, and a peer
// that did go is lost only after 1.5 s of silence while the seat was running.
TEST_F(Barrier, ASeatStarvedItselfCountsOnlyThePeersSilenceWhileItRan) {
  {
    SCOPED_TRACE("the peer kept sending while this seat stood still");
    open();
    ASSERT_TRUE(run_to_tick(10));
    // Three seconds without a frame here; the peer runs on and its datagrams wait.
    for (int i = 0; i < 750; i++) step(4);
    testing::internal::CaptureStderr();
    const uint32_t tick = snes_netplay_sim_tick();
    const bool on = run_until([&] { return snes_netplay_sim_tick() >= tick + 20; });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(on) << err;
    EXPECT_EQ(err.find("peer_disconnect"), std::string::npos) << err;
  }
  {
    SCOPED_TRACE("the peer went while this seat was starved for a second of its silence");
    TearDown();
    SetUp();
    open();
    ASSERT_TRUE(run_to_tick(10));
    vorn_session_destroy(peer_->s);
    peer_->s = nullptr;
    testing::internal::CaptureStderr();
    auto run_for = [&](uint64_t ms) {
      for (uint64_t t = 0; t < ms; t += 10) {
        vorn_os_test_clock_advance(10);
        loop_.iteration();
      }
    };
    run_for(500);
    vorn_os_test_clock_advance(1000);  // starved: no frame for a second
    run_for(990);                      // 1,490 ms of silence while running
    const std::string waiting = testing::internal::GetCapturedStderr();
    EXPECT_EQ(snes_netplay_active(), 1) << waiting;
    testing::internal::CaptureStderr();
    run_for(20);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(snes_netplay_active(), 0) << err;
    EXPECT_NE(err.find("snes_netplay: ended (peer_disconnect)"), std::string::npos) << err;
  }
}

TEST_F(Barrier, ARefusalAConnectTimeOutAndAnInputDesyncEachEndTheirWay) {
  // Refusal: the latch set by the driver or the menu.
  open();
  snes_netplay_request_return_to_lobby();
  testing::internal::CaptureStderr();
  EXPECT_EQ(loop_.iteration(), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("snes_netplay: match refused (refused) at sim=0 \xE2\x80\x94 leaving the match; returning both "
                     "players to the lobby\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(loop_.running, 0);
  EXPECT_EQ(snes_netplay_active(), 0);

  // Connect time-out: a peer that never answers.
  TearDown();
  SetUp();
  sesstest::RawPeer silent;
  open(0, 0, 2, silent.endpoint().c_str());
  loop_.connect_timeout_ms = 1000;
  testing::internal::CaptureStderr();
  // The wait is timed from the first call that finds no running session.
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(loop_.iteration(), 0);
    vorn_os_test_clock_advance(i < 9 ? 111 : 0);
  }
  EXPECT_EQ(snes_netplay_active(), 1) << "999 ms waited";
  vorn_os_test_clock_advance(1);
  EXPECT_EQ(loop_.iteration(), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "snes_netplay: waiting for peer transport=lan timeout=1000ms\n"), 1u) << err;
  EXPECT_EQ(loop_.timeouts, 1);
  EXPECT_NE(err.find("snes_netplay: ended (connect_timeout)"), std::string::npos) << err;
  EXPECT_EQ(snes_netplay_active(), 0);

  // Input desync: the peers resolved different inputs for a tick; the match
  // stalls there until the player leaves.
  TearDown();
  SetUp();
  open();
  ASSERT_TRUE(run_to_tick(4));
  vorn_session_test_corrupt_remote_input(g_np.session, 1, snes_netplay_sim_tick() + 3);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 400 && !snes_netplay_input_desync(nullptr, nullptr, nullptr); i++) {
    step();
    loop_.iteration();
  }
  ASSERT_EQ(snes_netplay_input_desync(nullptr, nullptr, nullptr), 1);
  const uint32_t stalled = snes_netplay_sim_tick();
  for (int i = 0; i < 20; i++) {
    step();
    EXPECT_EQ(loop_.iteration(), 0);
  }
  EXPECT_EQ(snes_netplay_sim_tick(), stalled);
  loop_.quit = 1;
  EXPECT_EQ(loop_.iteration(), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "snes_netplay: INPUT desync tick="), 1u) << err;
  EXPECT_NE(err.find("snes_netplay: ended (escape)"), std::string::npos) << err;
}

// ---- Resynchronisation after a divergence, on the fixture title's machine ----

class Resync : public nptest::Machine, public MatchPlace {
 protected:
  void SetUp() override {
    nptest::Machine::SetUp();
    enter();
    taken_.clear();
  }
  void TearDown() override { leave(); }
  void open(int slot) { start(slot, 1, 2, nullptr); }
  // One iteration of both sides; the peer's completed transfers are kept.
  void step() {
    vorn_os_test_clock_advance(4);
    if (peer_->s) {
      vorn_session_pump(peer_->s);
      uint8_t op = 0, tag = 0;
      const uint8_t* data = nullptr;
      size_t size = 0;
      while (vorn_session_state_take_ready(peer_->s, &op, &tag, &data, &size)) {
        taken_.push_back({op, tag, size});
        vorn_session_state_finish(peer_->s, op == SNES_NP_RESYNC_OP ? 1 : 0);
      }
    }
    loop_.iteration();
  }
  bool run_until(const std::function<bool()>& done, int max = 3000) {
    for (int i = 0; i < max; i++) {
      step();
      if (done()) return true;
    }
    return false;
  }

  struct Taken {
    uint8_t op, tag;
    size_t size;
  };
  std::vector<Taken> taken_;
};

TEST_F(Resync, TheHostSendsItsMachineAndBothStartAgainOnIt) {
  open(0);
  ASSERT_TRUE(run_until([] { return snes_netplay_is_running() != 0; }));
  run(20);  // a machine some frames in, whatever the driver did so far
  const uint32_t frame = snes_frame_counter;
  testing::internal::CaptureStderr();
  snes_netplay_rb_note_diverged(1234);
  const bool done = run_until([] { return snes_netplay_rb_peers_diverged(nullptr) == 0; });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done) << err;
  EXPECT_NE(err.find("snes_netplay: peers diverged from tick 1234 \xE2\x80\x94 resynchronising from the host's state\n"),
            std::string::npos)
      << err;
  char line[128];
  snprintf(line, sizeof line, "snes_netplay: resynchronised on the host's state at frame %u (", frame);
  EXPECT_NE(err.find(line), std::string::npos) << err;
  ASSERT_FALSE(taken_.empty());
  const Taken& last = taken_.back();
  EXPECT_EQ(last.op, SNES_NP_RESYNC_OP);
  EXPECT_EQ(last.tag, SNES_NP_RESYNC_TAG);
  std::vector<uint8_t> own(RtlRollbackSnapshotBound());
  EXPECT_EQ(last.size, RtlNetplaySnapshotToMemory(own.data(), own.size())) << "a whole machine state";
  EXPECT_EQ(snes_frame_counter, frame) << "the host stands on the state it sent";
  EXPECT_EQ(snes_netplay_rollback_active(), 1);
  EXPECT_EQ(snes_netplay_active(), 1);
  EXPECT_EQ(loop_.running, 1);
}

TEST_F(Resync, AGuestLoadsTheHostsMachineOrTheMatchEnds) {
  // The host's machine: the fixture at frame 30.
  run(30);
  std::vector<uint8_t> state(RtlRollbackSnapshotBound());
  state.resize(RtlNetplaySnapshotToMemory(state.data(), state.size()));
  ASSERT_FALSE(state.empty());
  struct Case {
    const char* name;
    bool good;
  } cases[] = {{"the host's state", true}, {"bytes that are no state", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    run(45);
    open(1);
    ASSERT_TRUE(run_until([] { return snes_netplay_is_running() != 0; }));
    ASSERT_TRUE(run_until([&] { return vorn_session_is_running(peer_->s) != 0; }));
    testing::internal::CaptureStderr();
    snes_netplay_rb_note_diverged(77);
    std::vector<uint8_t> blob = state;
    if (!k.good) memset(blob.data(), 0x33, 64);
    ASSERT_EQ(vorn_session_state_begin(peer_->s, SNES_NP_RESYNC_OP, SNES_NP_RESYNC_TAG, blob.data(), blob.size()), 0);
    const bool settled = run_until([&] {
      return (k.good && snes_netplay_rb_peers_diverged(nullptr) == 0) || !snes_netplay_active();
    });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(settled) << err;
    if (k.good) {
      EXPECT_EQ(snes_frame_counter, 30u) << "the guest stands on the host's frame";
      EXPECT_NE(err.find("snes_netplay: resynchronised on the host's state at frame 30 ("), std::string::npos) << err;
      EXPECT_EQ(snes_netplay_active(), 1);
    } else {
      EXPECT_NE(err.find("snes_netplay: resync failed (invalid state)\n"), std::string::npos) << err;
      EXPECT_NE(err.find("netplay: the games differ from tick 77; the match ends\n"), std::string::npos) << err;
      EXPECT_NE(err.find("snes_netplay: ended (desync) \xE2\x80\x94 returning to lobby\n"), std::string::npos) << err;
      EXPECT_EQ(loop_.running, 0);
    }
  }
}

TEST_F(Resync, AGuestThatGetsNoStateOrLosesItsHostEndsTheMatch) {
  struct Case {
    const char* name;
    bool host_leaves;
    const char* why;
  } cases[] = {{"no state within the time-out", false, "time-out"}, {"the host leaves", true, "a peer left"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    open(1);
    ASSERT_TRUE(run_until([] { return snes_netplay_is_running() != 0; }));
    testing::internal::CaptureStderr();
    snes_netplay_rb_note_diverged(500);
    if (k.host_leaves) {
      vorn_session_send_bye(peer_->s);
      vorn_session_destroy(peer_->s);
      peer_->s = nullptr;
    }
    for (int i = 0; i < 30 && snes_netplay_active(); i++) {
      vorn_os_test_clock_advance(1000);
      step();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(snes_netplay_active(), 0) << err;
    EXPECT_NE(err.find(std::string("snes_netplay: resync failed (") + k.why + ")\n"), std::string::npos) << err;
    EXPECT_NE(err.find("netplay: the games differ from tick 500; the match ends\n"), std::string::npos) << err;
    EXPECT_NE(err.find("snes_netplay: ended (desync)"), std::string::npos) << err;
    EXPECT_EQ(err.find("ended (peer_disconnect)"), std::string::npos) << err;
  }
}

// Three seats: the host's machine goes to both guests, the host stands on it
// once both have it, and a guest that leaves meanwhile ends the match as a
// desync for the host, as with two seats.
class ResyncThreeSeats : public Resync {
 protected:
  void TearDown() override {
    Resync::TearDown();
    RtlSetMultitap(1, 0);
  }
  void open_hub() {
    RtlSetMultitap(1, 1);  // the third pad
    SnesNetplayConfig c;
    snes_netplay_config_defaults(&c);
    c.enabled = 1;
    c.slot = 0;
    c.slots = 3;
    c.rollback = 1;
    c.input_delay = 1;
    c.lan_hub = 1;
    c.session_id = sesstest::kSid;
    snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
    c.peer[0] = 0;
    testing::internal::CaptureStderr();
    const int r = snes_netplay_start(&c);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r, 0) << err;
    struct sockaddr_in at {};
    vorn_os_local_address(g_np.session->transport.socket, &at);
    const std::string hub = sesstest::endpoint_of(at);
    for (uint8_t i = 0; i < 2; i++) {
      guests_[i].emplace();
      ASSERT_TRUE(guests_[i]->create(3, (uint8_t)(1 + i), 1));
      ASSERT_EQ(vorn_session_start_lan(guests_[i]->s, "127.0.0.1:0", hub.c_str()), 0);
    }
  }
  void step3() {
    vorn_os_test_clock_advance(4);
    for (size_t i = 0; i < 2; i++) {
      if (!guests_[i] || !guests_[i]->s) continue;
      vorn_session_pump(guests_[i]->s);
      uint8_t op = 0, tag = 0;
      const uint8_t* data = nullptr;
      size_t size = 0;
      while (vorn_session_state_take_ready(guests_[i]->s, &op, &tag, &data, &size)) {
        taken3_[i].push_back({op, tag, size});
        vorn_session_state_finish(guests_[i]->s, op == SNES_NP_RESYNC_OP ? 1 : 0);
      }
    }
    loop_.iteration();
  }
  bool run3(const std::function<bool()>& done, int max = 3000) {
    for (int i = 0; i < max; i++) {
      step3();
      if (done()) return true;
    }
    return false;
  }
  std::optional<sesstest::Node> guests_[2];
  std::vector<Taken> taken3_[2];
};

TEST_F(ResyncThreeSeats, TheHostsMachineGoesToBothGuestsOrTheMatchEnds) {
  for (const bool leaves : {false, true}) {
    SCOPED_TRACE(leaves ? "a guest leaves" : "both guests stay");
    TearDown();
    SetUp();
    taken3_[0].clear();
    taken3_[1].clear();
    open_hub();
    ASSERT_TRUE(run3([&] {
      return snes_netplay_is_running() != 0 && vorn_session_is_running(guests_[0]->s) &&
             vorn_session_is_running(guests_[1]->s);
    })) << "the three seats start";
    testing::internal::CaptureStderr();
    snes_netplay_rb_note_diverged(900);
    if (leaves) {
      vorn_session_send_bye(guests_[1]->s);
      vorn_session_destroy(guests_[1]->s);
      guests_[1]->s = nullptr;
    }
    const bool settled = run3([&] { return snes_netplay_rb_peers_diverged(nullptr) == 0 || !snes_netplay_active(); });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(settled) << err;
    if (!leaves) {
      std::vector<uint8_t> own(RtlRollbackSnapshotBound());
      const size_t whole = RtlNetplaySnapshotToMemory(own.data(), own.size());
      for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE("guest " + std::to_string(i + 1));
        ASSERT_FALSE(taken3_[i].empty()) << err;
        EXPECT_EQ(taken3_[i].back().op, SNES_NP_RESYNC_OP);
        EXPECT_EQ(taken3_[i].back().size, whole) << "a whole machine state";
      }
      EXPECT_NE(err.find("snes_netplay: resynchronised on the host's state at frame "), std::string::npos) << err;
      EXPECT_EQ(snes_netplay_active(), 1);
    } else {
      EXPECT_NE(err.find("snes_netplay: resync failed (a peer left)\n"), std::string::npos) << err;
      EXPECT_NE(err.find("netplay: the games differ from tick 900; the match ends\n"), std::string::npos) << err;
      EXPECT_EQ(snes_netplay_active(), 0);
    }
  }
}

}  // namespace
