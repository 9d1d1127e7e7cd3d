// One rollback driver on a toy host: start and its refusals and tuning, the
// log prefix, frame finish and queries without a session, and the control
// messages of scripted peers on a session whose wire the test writes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/net/rollback/rb_wire_node.h"

namespace {

using rbtoy::ToyNode;
using rbtoy::WireNode;

// Kind bytes of RB_SYNC as they stand on the wire. The tests use them both to build a peer's
// messages and to pick out what the driver sent, so a value that no longer matches the driver's
// would make a count of sent messages come out as zero rather than fail to compile.
constexpr uint8_t kNack = 0, kBegin = 1, kAbort = 2, kIdentity = 4, kQuiesce = 5, kCommitRequest = 6, kDiverged = 9;

// Predictions (invented rows) of one seat for ticks first..end-1 in the driver's history.
void predict(WireNode& n, uint8_t seat, uint32_t first, uint32_t end, uint16_t buttons, int8_t stick_x = 0) {
  // The range is half open, so first 90 and end 100 give ten rows, 90 to 99. Each row is marked
  // both invented and valid: it counts as present in the history, but real input may still replace
  // it. The memset leaves all fields not named here at zero, which matters because a later real
  // row is compared with this one.
  for (uint32_t t = first; t < end; t++) {
    VornInputFrame f;
    memset(&f, 0, sizeof f);
    f.tick = t;
    f.buttons = buttons;
    f.stick_x = stick_x;
    f.invented = 1;
    f.valid = 1;
    vorn_ih_put(&n.driver->history, seat, &f);
  }
}

// Runs each test on a hand-driven millisecond clock. Time stands still unless a test advances it,
// so time-outs and resend intervals can be checked to the exact millisecond. The clock starts at
// 2,000,000 rather than 0 and is released again in TearDown.
class Driver : public ::testing::Test {
 protected:
  // Names of the environment variables a test has set. TearDown unsets them and does not restore
  // an earlier value.
  std::vector<std::string> vars;
  void SetUp() override { vorn_os_test_clock_set(2000000); }
  void TearDown() override {
    for (const std::string& v : vars) unsetenv(v.c_str());
    vorn_os_test_clock_release();
  }
  // The driver reads its tuning when it starts, so this has to be called before start. Going
  // through this helper instead of a bare setenv is what gets the variable removed again; one left
  // behind would change the tuning of the tests that run after it.
  void env(const std::string& name, const char* value) {
    setenv(name.c_str(), value, 1);
    vars.push_back(name);
  }
};

// ---- Start --------------------------------------------------------------------------------

TEST_F(Driver, StartChecksTheHostAndReadsItsTuning) {
  // One start attempt. The env pairs are set first, config then edits the node, host edits a copy
  // of its callback table, and after the start the return value, one log line and the driver's
  // fields are checked. The line may be just a fragment, but it has to be counted exactly once, so
  // a message that is logged twice fails as well.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    std::function<void(ToyNode&)> config;
    std::function<void(VornRbHostOps&)> host;
    int started;
    const char* line;  // expected in the log
    std::function<void(const VornRbDriver*)> check;
  };
  auto none = [](ToyNode&) {};
  auto all_ops = [](VornRbHostOps&) {};
  auto nothing = [](const VornRbDriver*) {};
  const std::vector<Case> cases = {
      {"no run_tick with incremental replay", {}, [](ToyNode& n) { n.cfg.incremental_replay = 1; },
       [](VornRbHostOps& o) { o.run_tick = nullptr; }, 1,
       "toy: RB replay shape: incremental (one replayed tick per host iteration)", nothing},
      {"no run_tick with inline replay", {}, none, [](VornRbHostOps& o) { o.run_tick = nullptr; }, 0,
       "toy: RB start refused — host callback run_tick (required by VORN_RB_REPLAY_INLINE) is missing. A driver with a "
       "hole in its host would run a rollback path that cannot work, with no error.",
       [](const VornRbDriver* d) {
         // A refused start must not leave half a driver behind: the host table it had copied is
         // emptied and started stays 0.
         EXPECT_EQ(d->host.snap_save, nullptr) << "the copied table is cleared";
         EXPECT_EQ(d->started, 0);
       }},
      {"first missing in check order", {}, none,
       [](VornRbHostOps& o) {
         // Two callbacks are missing at once and only resim_begin is named, so this pins the order
         // in which the table is checked. Reordering the checks changes the message and fails
         // here.
         o.now_ms = nullptr;
         o.resim_begin = nullptr;
       },
       0, "host callback resim_begin is missing", nothing},
      {"sanitize, admit_sample, boot_digest_noted and log are optional", {}, none,
       [](VornRbHostOps& o) {
         o.sanitize = nullptr;
         o.admit_sample = nullptr;
         o.boot_digest_noted = nullptr;
       },
       1, "toy: ROLLBACK start slot=0 slots=2 D=2 P=6 snap_interval=1", nothing},
      {"no session binding", {}, [](ToyNode& n) { n.cfg.session = nullptr; }, all_ops, 0,
       "toy: RB start with no session binding — cfg.session is NULL, so there is no wire to run an episode over.",
       nothing},
      {"snap interval 0", {{"SNES_RB_SNAP_INTERVAL", "0"}}, none, all_ops, 1, " snap_interval=1 ", nothing},
      {"snap interval with letters", {{"SNES_RB_SNAP_INTERVAL", "4x"}}, none, all_ops, 1, " snap_interval=1 ", nothing},
      {"prefixed but empty hides VORN_RB_",
       {{"SNES_RB_SNAP_INTERVAL", ""}, {"VORN_RB_SNAP_INTERVAL", "4"}}, none, all_ops, 1, " snap_interval=1 ", nothing},
      {"VORN_RB_ when the prefixed one is unset", {{"VORN_RB_SNAP_INTERVAL", "4"}}, none, all_ops, 1,
       " snap_interval=4 ", nothing},
      {"no prefix reads VORN_RB_ only",
       {{"SNES_RB_SNAP_INTERVAL", "3"}, {"VORN_RB_SNAP_INTERVAL", "5"}}, [](ToyNode& n) { n.cfg.env_prefix = ""; },
       all_ops, 1, " snap_interval=5 ", nothing},
      {"episode time-out below range", {{"SNES_RB_EPISODE_TIMEOUT_MS", "99"}}, none, all_ops, 1, "ROLLBACK start",
       [](const VornRbDriver* d) { EXPECT_EQ(d->episode_timeout_ms, 2000u); }},
      {"episode time-out in range", {{"SNES_RB_EPISODE_TIMEOUT_MS", "100"}}, none, all_ops, 1, "ROLLBACK start",
       [](const VornRbDriver* d) { EXPECT_EQ(d->episode_timeout_ms, 100u); }},
      {"D 1 gives P 6", {}, [](ToyNode& n) { n.delay = 1; }, all_ops, 1, " D=1 P=6 ", nothing},
      {"D 20 gives P 16", {}, [](ToyNode& n) { n.delay = 20; }, all_ops, 1, " D=20 P=16 ", nothing},
      {"config P 5", {}, [](ToyNode& n) { n.prediction = 5; }, all_ops, 1, " P=5 ", nothing},
      {"no delay pointer gives P 6 and D 2", {}, [](ToyNode& n) { n.cfg.input_delay = nullptr; }, all_ops, 1,
       " D=2 P=6 ", nothing},
      {"PREDICTION overrides", {{"SNES_RB_PREDICTION", "9"}}, none, all_ops, 1, " P=9 ", nothing},
      {"tip runway 12", {{"SNES_RB_TIP_RUNWAY", "12"}}, none, all_ops, 1, " tip_runway=12",
       [](const VornRbDriver* d) { EXPECT_EQ(vorn_rb_get_light_tip_max_depth(d->core), 16u); }},
      {"tip runway 20", {{"SNES_RB_TIP_RUNWAY", "20"}}, none, all_ops, 1, " tip_runway=20",
       [](const VornRbDriver* d) {
         // Read together with the runway 12 case: 12 leaves the light tip depth at 16, while 20
         // lifts it to 20. The depth follows the runway only once the runway is the larger of the
         // two.
         EXPECT_EQ(vorn_rb_get_light_tip_max_depth(d->core), 20u);
         EXPECT_EQ(vorn_rb_get_tip_runway(d->core), 20u);
       }},
      {"observer", {}, [](ToyNode& n) { n.local_slot = 2; }, all_ops, 1,
       "rbe: LOCKSTEP pinned on — remote input is never predicted (observer)",
       [](const VornRbDriver* d) {
         // The mask has one bit per seat whose input must come from elsewhere. An observer of two
         // seats waits for both, bits 0 and 1, which is 3. A player leaves out its own bit: seat 0
         // of eight seats expects bits 1 to 7, the 0xFE of the last case.
         EXPECT_EQ(rb_expect_mask(d), 3u) << "an observer expects every seat";
         EXPECT_TRUE(rb_is_observer(d));
       }},
      {"LOCKSTEP names its variable", {{"VORN_RB_LOCKSTEP", "yes"}}, none, all_ops, 1,
       "rbe: LOCKSTEP pinned on — remote input is never predicted (VORN_RB_LOCKSTEP)", nothing},
      {"LOCKSTEP starting with 0 is off", {{"SNES_RB_LOCKSTEP", "0n"}}, none, all_ops, 1, "ROLLBACK start",
       [](const VornRbDriver* d) { EXPECT_EQ(d->lockstep_pinned, 0); }},
      {"reach is interval times depth", {{"SNES_RB_SNAP_INTERVAL", "2"}}, [](ToyNode& n) { n.cfg.snap_depth = 40; },
       all_ops, 1, "snap_interval=2 snap_depth=40 (reach 80 ticks) tip_runway=12", nothing},
      {"validation knobs announce themselves", {{"SNES_RB_FORCE_FORK", "3"}, {"SNES_RB_FORCE_MISPREDICT", "-4"}}, none,
       all_ops, 1, "rbe: FORCE FORK every 3 baseline exchange (validation only)",
       [](const VornRbDriver* d) { EXPECT_EQ(d->force_mispredict, 0) << "negative reads as 0"; }},
      {"ALLOW_ names the variable that counts", {{"VORN_RB_ALLOW_BOOT_FORK", "1"}, {"SNES_RB_ALLOW_MOD_MISMATCH", "1"}},
       none, all_ops, 1, "ROLLBACK start",
       [](const VornRbDriver* d) {
         // Each permission also remembers which variable granted it. Here one comes from the plain
         // VORN_RB_ name and the other from the prefixed name, so the two fallbacks are shown to
         // work independently in one start.
         EXPECT_EQ(d->allow_boot_fork, 1);
         EXPECT_STREQ(d->allow_boot_fork_var, "VORN_RB_ALLOW_BOOT_FORK");
         EXPECT_STREQ(d->allow_mod_mismatch_var, "SNES_RB_ALLOW_MOD_MISMATCH");
       }},
      {"a local slot past the observer reads as seat 0", {}, [](ToyNode& n) { n.local_slot = 9; }, all_ops, 1,
       "toy: ROLLBACK start slot=0 slots=2", [](const VornRbDriver* d) { EXPECT_EQ(d->lockstep_pinned, 0); }},
      {"slot count clamps to 8", {}, [](ToyNode& n) { n.slot_count = 12; }, all_ops, 1, " slots=8 ",
       [](const VornRbDriver* d) { EXPECT_EQ(rb_expect_mask(d), 0xFEu); }},
  };
  // A fresh node for each case keeps fields and log lines of one start out of the next. The
  // environment is filled before the driver starts, since that is when it is read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, value] : c.env) env(name, value);
    ToyNode n;
    n.default_config();
    c.config(n);
    // ops() yields a table by value, so a case can knock out callbacks in its own copy without
    // touching the node's host.
    VornRbHostOps o = n.host.ops();
    c.host(o);
    EXPECT_EQ(vorn_rb_driver_start(n.driver, &n.cfg, &o), c.started);
    EXPECT_EQ(n.host.count(c.line), 1u) << n.host.all();
    c.check(n.driver);
    // The fixture's hooks run by hand between cases, so that the variables of this case are gone
    // before the next one starts. The list is cleared only after TearDown has walked it. The
    // checks above are EXPECTs, which do not leave the function, so this cleanup is reached even
    // when a case fails.
    TearDown();
    SetUp();
    vars.clear();
  }
}

// With no config there is no tag, and with no host table there is no log callback, so standard
// error is the only place a refusal can show. A null driver is refused too, but that call comes
// after the capture has ended, so only its return value is checked.
TEST_F(Driver, StartWithoutConfigOrHostSaysSoOnStandardError) {
  ToyNode n;
  n.default_config();
  VornRbHostOps o = n.host.ops();
  testing::internal::CaptureStderr();
  EXPECT_EQ(vorn_rb_driver_start(n.driver, nullptr, &o), 0);
  EXPECT_EQ(vorn_rb_driver_start(n.driver, &n.cfg, nullptr), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("vorn_rb: driver start with no config — refused\n"), std::string::npos) << err;
  EXPECT_NE(err.find("vorn_rb: driver start with no host — refused\n"), std::string::npos) << err;
  EXPECT_EQ(vorn_rb_driver_start(nullptr, &n.cfg, &o), 0);
  EXPECT_EQ(vorn_rb_driver_poll_admit(n.driver), 0) << "a refused driver admits nothing";
}

TEST_F(Driver, LogLinesCarryTheTagUnlessItCannotFit) {
  // The four lengths sit around the limit of 4,094 characters for a line. A tag of 4,093 plus its
  // colon is exactly 4,094 and still fits. At 4,094 the colon would make 4,095, so the tag is
  // dropped as a whole and the line starts with its text.
  for (size_t len : {size_t{4000}, size_t{4093}, size_t{4094}, size_t{5000}}) {
    SCOPED_TRACE(len);
    // The config keeps only a pointer to these characters. The string is declared before the node
    // so that it is destroyed after it.
    const std::string tag(len, 't');
    ToyNode n;
    n.default_config();
    n.cfg.log_tag = tag.c_str();
    ASSERT_EQ(n.start(), 1);
    ASSERT_FALSE(n.host.lines.empty());
    const std::string& first = n.host.lines[0];
    EXPECT_LE(first.size(), 4094u);
    if (len == 4000)
      EXPECT_EQ(first.substr(0, len + 23), tag + ": ROLLBACK start slot=0") << "cut to the line's 4,096 bytes";
    else if (len == 4093)
      EXPECT_EQ(first.substr(0, len + 1), tag + ":") << "the prefix fits; the text is cut away";
    else
      EXPECT_EQ(first.rfind("ROLLBACK start slot=0", 0), 0u) << first.substr(0, 40);
  }
  // Without a log operation, the lines go to standard error, tag "vorn_rb" when none is set.
  ToyNode n;
  n.default_config();
  n.cfg.log_tag = nullptr;
  VornRbHostOps o = n.host.ops();
  o.log = nullptr;
  testing::internal::CaptureStderr();
  ASSERT_EQ(vorn_rb_driver_start(n.driver, &n.cfg, &o), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("vorn_rb: ROLLBACK start slot=0 slots=2 D=2 P=6"), std::string::npos) << err;
}

// Settings given before start belong to the driver object and not to one run: identity and mod set
// stay through a second start, and the build word is still there after a shutdown. Tick, core and
// started flag belong to the run and are reset.
TEST_F(Driver, IdentityAndModSetSurviveARestartThatEndsAnOpenResimulation) {
  ToyNode n;
  static const char kSet[] = "set";
  vorn_rb_driver_set_identity(n.driver, 7, 8);
  vorn_rb_driver_set_modset(n.driver, kSet, nullptr, nullptr);
  ASSERT_EQ(n.start(), 1);
  // Set by hand to stand for a run that was cut off inside a replay. The host saw no matching
  // begin here, so the single resim_end counted below can only come from the restart.
  n.driver->in_resim = 1;
  ASSERT_EQ(n.start(), 1);
  EXPECT_EQ(n.host.resim_ends, 1) << "the earlier run's re-simulation is closed";
  EXPECT_EQ(n.driver->build_word, 7u);
  EXPECT_EQ(n.driver->content_word, 8u);
  EXPECT_EQ(n.driver->modset_text, kSet);
  // Finishing a frame moves the tick off 0, so the 0 read after the shutdown shows a reset and not
  // a value that never changed.
  vorn_rb_driver_finish_frame(n.driver);
  vorn_rb_driver_shutdown(n.driver);
  EXPECT_EQ(vorn_rb_driver_sim_tick(n.driver), 0u);
  EXPECT_EQ(n.driver->started, 0);
  EXPECT_EQ(n.driver->core, nullptr);
  EXPECT_EQ(n.driver->build_word, 7u);
  ASSERT_EQ(n.start(), 1) << "a shut-down driver starts again";
}

// ---- Frame finish and queries ------------------------------------------------------------------

TEST_F(Driver, AnOwedCorrectionNothingAppliedAgesOutAtSim139) {
  ToyNode n;
  ASSERT_EQ(n.start(), 1);
  // Tick 10 is owed for seat 1 and no episode will pick it up, because this test only finishes
  // frames and never polls. At sim 138 the entry is 128 ticks old and still held; at 139 it is 129
  // ticks old and is reported. A lost correction also means the peers no longer agree, hence the
  // second line.
  rb_owe(n.driver, 10, 1);
  const std::string lost =
      "toy: RB correction LOST tick=10 slot=1 — it aged out of the input history before any episode could replay it.";
  while (n.sim() < 138) vorn_rb_driver_finish_frame(n.driver);
  EXPECT_EQ(n.host.count(lost), 0u);
  vorn_rb_driver_finish_frame(n.driver);
  EXPECT_EQ(n.sim(), 139u);
  EXPECT_EQ(n.host.count(lost), 1u) << n.host.all();
  EXPECT_FALSE(rb_owed_at(n.driver, 10, nullptr));
  EXPECT_EQ(n.host.count("RB peers DIVERGED at tick=10 — a correction was lost: it aged out of the input history."),
            1u);
  // An entry that was applied in time is not reported.
  rb_owe(n.driver, 140, 1);
  // Marking the tick as done is what keeps it quiet. The run to 280 makes the entry 140 ticks old,
  // well past the age of 129 at which the first one was reported, so the count staying at one
  // means something.
  rb_owed_done(n.driver, 140);
  while (n.sim() < 280) vorn_rb_driver_finish_frame(n.driver);
  EXPECT_EQ(n.host.count("RB correction LOST"), 1u);
}

// Debug tools may ask at any time, so the queries have to answer for a null driver, for one that
// was never started and for a running one.
TEST_F(Driver, QueriesAndDebugState) {
  EXPECT_EQ(vorn_rb_driver_confirmed_remaining(nullptr), 0u);
  EXPECT_EQ(vorn_rb_driver_stall_tag(nullptr), nullptr);
  EXPECT_EQ(vorn_rb_driver_last_fork(nullptr, nullptr, nullptr), 0);
  char buf[256] = "xyz";
  vorn_rb_driver_debug_state(nullptr, buf, sizeof buf);
  EXPECT_STREQ(buf, "no driver");

  ToyNode n;
  EXPECT_EQ(vorn_rb_driver_confirmed_remaining(n.driver), 0u) << "no core yet: the sim tick";
  ASSERT_EQ(n.start(), 1);
  // The confirmed tick can lie ahead of our own. With 500 confirmed at sim 480 the remainder has
  // to be 0, where a plain unsigned subtraction would wrap to a huge number. At sim 600 the same
  // 500 leaves 100.
  n.driver->sim_tick = 480;
  vorn_rb_set_peer_convergence(n.driver->core, 500);
  EXPECT_EQ(vorn_rb_driver_confirmed_through(n.driver), 500u);
  EXPECT_EQ(vorn_rb_driver_confirmed_remaining(n.driver), 0u);
  n.driver->sim_tick = 600;
  EXPECT_EQ(vorn_rb_driver_confirmed_remaining(n.driver), 100u);
  EXPECT_EQ(vorn_rb_driver_episode_active(n.driver), 0);

  // Deliberately without a terminator, so every byte has a known value. A capacity of 1 has room
  // for the terminator alone, and the b behind it must survive.
  char one[4] = {'a', 'b', 'c', 'd'};
  vorn_rb_driver_debug_state(n.driver, one, 1);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(one[1], 'b') << "nothing past the terminator";
  vorn_rb_driver_debug_state(n.driver, buf, 0);
  vorn_rb_driver_debug_state(n.driver, buf, sizeof buf);
  EXPECT_EQ(std::string(buf).rfind("stage=idle epoch=0 span=0..0 sim=600 age_ms=", 0), 0u) << buf;
  EXPECT_NE(std::string(buf).find(" seal=0 answered=0 posts=0 commits=0 expect=2 deferred=0 hc1=0:00"),
            std::string::npos)
      << buf;
  // A short buffer is cut, never overrun.
  char small[40];
  // A capacity of 20 means 19 characters and the terminator at index 19. Index 20 lies inside the
  // array but outside the given capacity, so the fill letter there shows an overrun.
  memset(small, 'q', sizeof small);
  vorn_rb_driver_debug_state(n.driver, small, 20);
  EXPECT_EQ(strlen(small), 19u);
  EXPECT_EQ(small[20], 'q');
}

// ---- Control messages ------------------------------------------------------------------------------

TEST_F(Driver, FrameCommitRequestsAnswerOnlyTicksBelowOurSim) {
  WireNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  for (int i = 0; i < 5; i++) vorn_rb_driver_finish_frame(n.driver);
  ASSERT_EQ(n.sim(), 5u);
  // The hold keeps tick 5 from being admitted, so our sim is still 5 while the requests are
  // handled. That makes 5 the first tick without a finished frame.
  vorn_rb_driver_set_hold(n.driver, 5);
  // Reading the sent messages also empties the wire's list. Calls that ignore the result, here and
  // in later tests, discard start-up traffic so that only answers to what follows are counted.
  n.wire.sent();
  n.sync(1, 0, 2, 0, 0, 0, kCommitRequest);  // tick 2, asking seat 0
  n.sync(1, 0, 5, 0, 0, 0, kCommitRequest);  // our sim: ignored
  n.sync(1, 0, 9, 0, 0, 0, kCommitRequest);  // beyond it: ignored
  n.sync(1, 0, 3, 0, 0, 1, kCommitRequest);  // asking another seat: ignored
  n.poll();
  const std::vector<VornMsg> commits = n.wire.sent(VORN_MSG_RB_FRAME_COMMIT);
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].commit_tick, 2u);
  // The digest table kept for seat 1 holds our own digests next to the peer's. The answer must
  // carry ours, since that is the value the peer wants to compare.
  uint32_t ours = 0;
  ASSERT_TRUE(vorn_hc_local_digest(&n.driver->hc[1], 2, &ours));
  EXPECT_EQ(commits[0].commit_value, ours);
}

// An epoch is the seat plus 8 times the generation: generation 1 of seat 1 is 9 and generation 17
// is 137. The buffer holds 16 chunks, so storing 137 pushes out 9 and leaves 17, generation 2, at
// the front. The order of arrival is kept.
TEST_F(Driver, EarlySealRowsAreHeldForTheirBeginAndTheSeventeenthDropsTheOldest) {
  WireNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  vorn_rb_driver_set_hold(n.driver, 0);
  // Rows that claim another seat than their sender's are not held at all.
  n.seal(1, 1 + 8, 3, 5, 0, 0, 2);
  // Seventeen chunks of seat 1's generations 1..17.
  for (uint32_t g = 1; g <= 17; g++) n.seal(1, 1 + 8 * g, 3, 5, 1, 0, 3);
  // A chunk of an epoch of our own seat, and an empty one, are not held either.
  n.seal(1, 0 + 8 * 2, 3, 5, 1, 0, 3);
  n.seal(1, 1 + 8 * 18, 3, 5, 1, 0, 0);
  n.poll();
  EXPECT_EQ(n.host.count("toy: RB SEAL_ROWS epoch=137 held early, but the buffer is full (16 chunks) — the oldest "
                         "(epoch=9) is dropped"),
            1u)
      << n.host.all();
  // One single line also covers the rejected chunks. Had the empty one of epoch 145 been stored, a
  // second chunk would have been dropped and the last entry would no longer be 137.
  EXPECT_EQ(n.host.count("held early, but the buffer is full"), 1u);
  ASSERT_EQ(n.driver->early_seal_count, 16u);
  EXPECT_EQ(n.driver->early_seals[0].epoch, 17u);
  EXPECT_EQ(n.driver->early_seals[15].epoch, 137u);
  EXPECT_EQ(n.driver->early_seals[15].count, 3u);
  EXPECT_EQ(n.driver->early_seals[15].slot, 1);
  EXPECT_EQ(n.driver->early_seals[15].rows[0].buttons, 0x0123);
}

// In each sync call the words after the sender are epoch, mismatch tick, load tick, target tick
// and seat. The NACK repeats epoch, mismatch, load and seat, by which the initiator can match it
// to its BEGIN.
TEST_F(Driver, BeginsThatCannotBeFollowedAreNackedRepeatsAgainAndOlderOnesRefused) {
  WireNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  for (int i = 0; i < 10; i++) vorn_rb_driver_finish_frame(n.driver);
  vorn_rb_driver_set_hold(n.driver, 10);
  n.wire.sent();
  // Seat 1, generation 4, span 6..9.
  n.sync(1, 33, 7, 6, 9, 1, kBegin);
  n.poll();
  std::vector<VornMsg> nacks = n.sent_syncs(kNack);
  ASSERT_EQ(nacks.size(), 1u) << n.host.all();
  EXPECT_EQ(nacks[0].sync_a, 33u);
  EXPECT_EQ(nacks[0].sync_b, 7u);
  EXPECT_EQ(nacks[0].sync_c, 6u);
  EXPECT_EQ(nacks[0].sync_e, 1);
  EXPECT_EQ(n.host.count("RB follow refused epoch=33"), 1u);
  // The same BEGIN again: the same NACK, no second line.
  n.sync(1, 33, 7, 6, 9, 1, kBegin, 0);
  n.poll();
  nacks = n.sent_syncs(kNack);
  // A repeated BEGIN may mean that the first NACK was lost, so it gets an answer again. The log
  // line is not repeated, otherwise a peer that keeps asking would flood the log.
  ASSERT_EQ(nacks.size(), 1u);
  EXPECT_EQ(nacks[0].sync_a, 33u);
  EXPECT_EQ(n.host.count("RB follow refused epoch=33"), 1u);
  // Generation 3 after generation 4 of the same seat is older.
  n.sync(1, 25, 7, 6, 9, 1, kBegin);
  n.poll();
  EXPECT_EQ(n.host.count("RB follow refused epoch=25 — it arrived after a newer BEGIN from seat 1; NACK at frontier="),
            1u)
      << n.host.all();
  // The refusal of the older generation is also answered on the wire. Epoch 25 is 1 + 8 * 3 and
  // comes after 33, which is 1 + 8 * 4, so the comparison is made between generations of the same
  // seat.
  EXPECT_EQ(n.sent_syncs(kNack).size(), 1u);
}

// A BEGIN whose load tick is ahead of us is not refused at once, since our play may still reach
// that tick. The hold at 10 makes sure that it never does here, so the wait has to end by time or
// by the initiator's abort.
TEST_F(Driver, AFollowWhoseLoadTickLiesAheadIsDeferredThenRefusedAfterHalfTheTimeout) {
  WireNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  for (int i = 0; i < 10; i++) vorn_rb_driver_finish_frame(n.driver);
  vorn_rb_driver_set_hold(n.driver, 10);
  n.wire.sent();
  n.sync(1, 9, 40, 40, 44, 1, kBegin);
  n.poll();
  EXPECT_EQ(n.host.count("RB follow deferred epoch=9 span=40..44 — our sim=10 has not reached the load tick"), 1u)
      << n.host.all();
  EXPECT_TRUE(n.driver->deferred);
  // A tip extension of the deferred episode moves its target.
  n.sync(1, 9, 45, 40, 47, 1, kBegin, 2);
  n.poll();
  EXPECT_EQ(n.host.count("RB follow deferred epoch=9 tip-extended 44→47 while we wait for load=40"), 1u);
  EXPECT_TRUE(n.sent_syncs(kNack).empty());
  vorn_os_test_clock_advance(1000);
  n.poll();
  EXPECT_TRUE(n.driver->deferred) << "half the 2,000 ms time-out has not passed";
  // The limit is strict. Half of 2,000 ms is 1,000, at which the follow is still waiting, and one
  // millisecond more ends it. The logged wait of 1001 ms is that same sum.
  vorn_os_test_clock_advance(1);
  n.poll();
  EXPECT_FALSE(n.driver->deferred);
  EXPECT_EQ(n.host.count("RB follow refused epoch=9 span=40..47 — no snapshot at load tick: our sim=10 did not reach "
                         "it within 1001 ms; NACK at frontier="),
            1u)
      << n.host.all();
  const std::vector<VornMsg> nacks = n.sent_syncs(kNack);
  ASSERT_EQ(nacks.size(), 1u);
  EXPECT_EQ(nacks[0].sync_a, 9u);
  // Another deferral ends when its initiator aborts it.
  n.sync(1, 17, 40, 40, 44, 1, kBegin);
  // Word B carries the class of the abort, the 1 that the log line shows. BEGIN and ABORT are both
  // queued before the poll, so a single poll has to defer the episode and drop it again, in that
  // order.
  n.sync(1, 17, 1, 10, 0, 1, kAbort);
  n.poll();
  EXPECT_EQ(n.host.count("RB follow refused epoch=17 span=40..44 — its initiator aborted it (class 1) before we "
                         "reached its load tick"),
            1u)
      << n.host.all();
  EXPECT_FALSE(n.driver->deferred);
}

// The second request while the first is still running changes nothing and logs nothing. With no
// marker ever coming from the peer, the driver has to give up by itself instead of draining
// forever.
TEST_F(Driver, AQuiesceWithASilentPeerTimesOutAfterTenSeconds) {
  WireNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  vorn_rb_driver_set_hold(n.driver, 0);
  vorn_rb_driver_request_quiesce(n.driver);
  vorn_rb_driver_request_quiesce(n.driver);
  EXPECT_EQ(n.host.count("RB quiesce requested at sim=0 (host request) — stage=idle"), 1u);
  size_t markers = 0;
  // A thousand steps of 10 ms. The last poll happens exactly 10,000 ms after the request and must
  // still find the driver draining; only the extra step after the loop, at 10,010 ms, times it
  // out. At one marker per 50 ms that makes 200, plus one for the first send, which gives the
  // upper bound of 201.
  for (int ms = 0; ms < 10000; ms += 10) {
    vorn_os_test_clock_advance(10);
    n.poll();
    markers += n.sent_syncs(kQuiesce).size();
  }
  EXPECT_EQ(vorn_rb_driver_quiesce_state(n.driver), VORN_RB_QUIESCE_DRAINING);
  EXPECT_GE(markers, 190u);
  EXPECT_LE(markers, 201u) << "one marker per 50 ms";
  vorn_os_test_clock_advance(10);
  n.poll();
  EXPECT_EQ(vorn_rb_driver_quiesce_state(n.driver), VORN_RB_QUIESCE_TIMED_OUT);
  EXPECT_EQ(n.host.count("toy: RB quiesce TIMED OUT after 10010 ms at sim=0 — stage=idle, peer markers held 0 of 2, "
                         "acknowledged 0."),
            1u)
      << n.host.all();
}

TEST_F(Driver, HashProbeNeverRunsWithOnePeerAndAtMostEveryFiftyMsWithTwo) {
  for (uint8_t slots : {2, 3}) {
    SCOPED_TRACE(slots);
    WireNode n;
    n.open(slots, 0);
    ASSERT_EQ(n.start(), 1);
    n.jump_to(10);
    vorn_rb_driver_set_hold(n.driver, 10);
    // Digests for ticks 0 to 9 are noted on our side and, equal to ours, for seat 1. With two
    // slots nothing is left to ask for. With three, seat 2 has given none, so every request must
    // name seat 2 and tick 0.
    for (uint32_t t = 0; t < 10; t++) {
      rb_hc_note_local(n.driver, t, 100 + t);
      vorn_hc_note_peer(&n.driver->hc[1], t, 100 + t);  // seat 1 answered every tick, seat 2 none
    }
    n.wire.sent();
    std::vector<uint32_t> at;
    for (uint32_t ms = 0; ms < 500; ms += 10) {
      vorn_os_test_clock_advance(10);
      n.poll();
      for (const VornMsg& m : n.sent_syncs(kCommitRequest)) {
        at.push_back(ms);
        EXPECT_EQ(m.sync_e, 2) << "only the seat that lacks a digest is asked";
        EXPECT_EQ(m.sync_b, 0u) << "its first unresolved tick";
      }
    }
    if (slots == 2) {
      EXPECT_TRUE(at.empty());
      continue;
    }
    ASSERT_GE(at.size(), 9u);
    EXPECT_LE(at.size(), 10u);
    // Requests are stored by the time of their poll, so two of them in one poll would show as a
    // gap of 0 and fail as well.
    for (size_t i = 1; i < at.size(); i++) EXPECT_GE(at[i] - at[i - 1], 50u);
  }
}

// Two passes that differ only in whether the session was moved to the driver's tick. The sampled
// one publishes the toy host's local buttons 0x0123, the other the host's neutral 0x0800. Neither
// may stall, since the tick is otherwise ready.
TEST_F(Driver, ALocalSeatWithNoSampleForItsTickPublishesItsNeutralRow) {
  for (bool sampled : {false, true}) {
    SCOPED_TRACE(sampled ? "sampled" : "unsampled");
    WireNode n;
    n.open(2, 0);
    n.host.neutral_buttons = 0x0800;
    ASSERT_EQ(n.start(), 1);
    n.driver->boot_verified = 1;
    n.driver->sim_tick = 5;
    // The session stays at tick 0 when unsampled, so it cannot prepare tick 5.
    if (sampled) vorn_session_set_sim_tick(n.session, 5);
    // Real rows of seat 1 for ticks 0 to 12, both ends included. They keep the remote seat from
    // deciding the outcome, so only the local row differs between the passes.
    n.input(1, 0, 12, 0x0456);
    ASSERT_EQ(n.poll(), 1) << (vorn_rb_driver_stall_tag(n.driver) ?: "-");
    ASSERT_EQ(n.host.row_tick, 5u);
    EXPECT_EQ(n.host.rows[0].buttons, sampled ? 0x0123 : 0x0800);
    EXPECT_EQ(n.host.rows[0].invented, 0);
    EXPECT_EQ(n.host.rows[0].valid, 1);
    EXPECT_EQ(n.host.rows[1].buttons, 0x0456);
    EXPECT_EQ(n.host.row_replay, 0);
    EXPECT_EQ(vorn_rb_driver_stall_tag(n.driver), nullptr);
  }
}

TEST_F(Driver, LateInputsPromoteRightPredictionsAndOweWrongOnes) {
  WireNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  n.jump_to(100);
  vorn_rb_driver_set_hold(n.driver, 100);
  // Stick position 40 is part of the prediction, and the real rows below carry it too. With a
  // different stick value the first mismatch would already be at 90 instead of 95.
  predict(n, 1, 90, 100, 0x0123, 40);
  // Ticks 90..94 arrive as predicted, 95 differs.
  n.input(1, 90, 94, 0x0123, 40);
  n.input(1, 95, 99, 0x0999, 40);
  n.poll();
  EXPECT_EQ(vorn_rb_driver_promote_count(n.driver), 6u) << "90..94 and the wrong one at 95";
  int seat = -1;
  EXPECT_TRUE(rb_owed_at(n.driver, 95, &seat));
  EXPECT_EQ(seat, 1);
  EXPECT_FALSE(rb_owed_at(n.driver, 94, nullptr));
  VornInputFrame f;
  ASSERT_TRUE(vorn_ih_get(&n.driver->history, 1, 95, &f));
  EXPECT_EQ(f.invented, 0);
  EXPECT_EQ(f.buttons, 0x0999);
  // Ticks 96 to 99 are just as wrong as 95 but are left as predictions, and only 95 is owed. That
  // is why the promote count is 6 and not 10.
  ASSERT_TRUE(vorn_ih_get(&n.driver->history, 1, 96, &f));
  EXPECT_EQ(f.invented, 1) << "the check ends at the first misprediction";
}

// A peer's resolved-through raises ours only as far as our own last tick and
// the digests we exchanged with it confirm: the late-misprediction scan starts
// above it, so a tick named too high would hide a wrong prediction for good.
TEST_F(Driver, APeersResolvedThroughIsCappedByOurSimAndOurDigests) {
  struct Case {
    const char* name;
    uint32_t named;
    uint32_t agreed_through;  // frame commits of seat 1 equal to ours for 0..this; 0xFFFFFFFF none
    // The lowest of the three bounds wins. A named 150 at sim 100 is first limited to 99 and then
    // to the agreed 90, while a named 80 is below both and stays 80. With no digests from the peer
    // nothing can be confirmed, so the result is 0 whatever was named.
    uint32_t resolved;
  } cases[] = {
      {"150 at sim 100, no digests from the peer", 150, 0xFFFFFFFFu, 0},
      {"all ones but a little", 0xFFFFFFF0u, 0xFFFFFFFFu, 0},
      {"150 with digests agreed through 90", 150, 90, 90},
      {"80 with digests agreed through 90", 80, 90, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireNode n;
    n.open(2, 0);
    ASSERT_EQ(n.start(), 1);
    n.driver->boot_verified = 1;
    // Our own digests are noted before the peer's commits are read, so each commit finds a value
    // to be compared with. Both sides use 0x1000 plus the tick, which makes them agree.
    for (uint32_t t = 0; t < 100; t++) rb_hc_note_local(n.driver, t, 0x1000 + t);
    if (c.agreed_through != 0xFFFFFFFFu)
      for (uint32_t t = 0; t <= c.agreed_through; t++) n.frame_commit(1, t, 0x1000 + t);
    n.jump_to(100);
    vorn_rb_driver_set_hold(n.driver, 100);
    predict(n, 1, 90, 100, 0x0123);
    n.resolved(1, c.named);
    for (int k = 0; k < 4; k++) n.poll();  // a pump reads a bounded number of datagrams
    EXPECT_EQ(vorn_rb_resolved_through(n.driver->core), c.resolved);
    // Seat 1's real input for 95 differs from what was predicted.
    n.input(1, 90, 94, 0x0123);
    n.input(1, 95, 99, 0x0999);
    n.poll();
    EXPECT_TRUE(rb_owed_at(n.driver, 95, nullptr)) << n.host.all();
  }
}

// Two outcomes are final and two are not. A correction that can no longer be replayed is dropped
// and reported as a divergence, while one whose episode merely could not open stays owed and is
// tried again later.
TEST_F(Driver, OwedCorrectionsAreRetriedOrReportedLost) {
  struct Case {
    uint32_t owed;
    uint32_t fork_cap;
    const char* line;
    bool still_owed;
    uint32_t retry_cooldown;
    const char* diverged;  // the reason reported, null when none
  } cases[] = {
      {20, 0, "RB correction LOST tick=20 slot=1 — no snapshot reaches it any more (ring oldest=25).", false, 0,
       "a correction was lost: no snapshot reaches it"},
      {30, 0,
       "RB correction LOST tick=30 slot=1 — replaying it now would re-run 30..99, more than the 64-row seal mask "
       "carries.",
       false, 0, "a correction was lost: its replay exceeds the seal mask"},
      {90, 0, "rbe: RESIM episode #1 initiator slot=1 mismatch=90 load=85 target=99 (rewind 15 frames, replay 15)", true,
       0, nullptr},
      // The fork cap pushes the load down to 35, and 35..99 is one row too many.
      {90, 36, "RB episode refused — span 35..99 exceeds the 64-row seal mask (fork_cap=36)", true, 130, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WireNode n;
    n.open(2, 0);
    ASSERT_EQ(n.start(), 1);
    // These four ticks are the only snapshots in the ring, so the load tick is easy to follow. An
    // owed 20 lies below the oldest, 25. An owed 30 loads at 30, and 30 to 99 are 70 rows, over
    // the limit of 64. An owed 90 loads at 85, and 85 to 99 are 15 rows.
    for (uint32_t t : {25u, 30u, 35u, 85u}) n.host.snap_save(&n.host, t);
    n.jump_to(100);
    vorn_rb_driver_set_hold(n.driver, 100);
    n.driver->fork_cap = c.fork_cap;
    rb_owe(n.driver, c.owed, 1);
    n.poll();
    n.poll();
    EXPECT_EQ(n.host.count(c.line), 1u) << n.host.all();
    EXPECT_EQ(rb_owed_at(n.driver, c.owed, nullptr), c.still_owed) << "a lost one is not reported again";
    EXPECT_EQ(n.host.count("RB correction retried tick=90 slot=1 — the episode that should have applied it did not "
                           "commit"),
              c.owed == 90 ? 1u : 0u)
        << "the retry waits 30 ticks after a refusal";
    // The cooldown is an absolute tick: a refusal at sim 100 plus 30 ticks gives 130. It stays 0
    // when the episode opened, as well as for a correction that was given up.
    EXPECT_EQ(n.driver->retry_cooldown, c.retry_cooldown);
    uint32_t tick = 0;
    const char* why = nullptr;
    // The second poll ran after the loss was reported, and both tick and reason still name the
    // first cause.
    EXPECT_EQ(vorn_rb_driver_peers_diverged(n.driver, &tick, &why), c.diverged ? 1 : 0);
    if (c.diverged) {
      EXPECT_EQ(tick, c.owed);
      EXPECT_STREQ(why, c.diverged);
    }
  }
}

// A correction whose episodes keep failing must not be carried out of the
// snapshot ring's reach by live play (tick-counted cooldowns let play run on
// while they wait): play stops one tick short of the edge, retries go out one
// interval (50 ms here) apart, and play resumes once one commits.
TEST_F(Driver, AnOwedCorrectionHoldsPlayAtTheRingsEdgeUntilARetryCommits) {
  WireNode n;
  n.open(2, 0);
  // The driver's idea of the ring depth and the host's real ring are set separately and have to be
  // equal. A driver that assumed more than 40 snapshots would hold play too late.
  n.cfg.snap_depth = 40;
  n.host.resize_ring(40);
  n.period_ms = 0;
  ASSERT_EQ(n.start(), 1);
  n.driver->boot_verified = 1;
  // The peer's inputs for 55..60 never arrive: those rows stay predicted, so
  // an episode over them needs the peer's sealed rows.
  auto feed = [&n] {
    // Sends the real rows for the current tick and the four after it on every frame, leaving out
    // 55 to 60. Since sim moves on, those six are never sent later either.
    for (uint32_t t = n.sim(); t <= n.sim() + 4; t++)
      if (t < 55 || t > 60) n.input(1, t, t, 0x0123);
  };
  auto frame = [&n, &feed] {
    feed();
    n.step();
    vorn_os_test_clock_advance(5);
  };
  for (int k = 0; k < 400 && n.sim() < 62; k++) frame();
  ASSERT_EQ(n.sim(), 62u) << (vorn_rb_driver_stall_tag(n.driver) ?: "-") << n.host.all();
  rb_owe(n.driver, 55, 1);
  n.wire.sent();
  // The peer refuses every episode: each is NACKed as soon as its BEGIN shows.
  std::vector<uint32_t> begins_at;
  for (uint32_t ms = 0; ms < 1500; ms += 5) {
    // Each BEGIN is answered with a NACK that copies its epoch, mismatch, load and seat. The list
    // is emptied as it is read, so one entry here stands for one sent BEGIN.
    for (const VornMsg& b : n.sent_syncs(kBegin)) {
      begins_at.push_back(ms);
      n.sync(1, b.sync_a, b.sync_b, b.sync_c, 0, b.sync_e, kNack);
    }
    frame();
  }
  // A ring of 40 snapshots that starts at 55 ends at 94. Play stops one tick before that, at 93,
  // and the stall tag names the correction as the reason.
  EXPECT_EQ(n.sim(), 93u) << "the snapshot of 55 is the oldest of 40 while the sim tick is below 94";
  EXPECT_STREQ(vorn_rb_driver_stall_tag(n.driver), "correction_wait");
  EXPECT_EQ(n.host.count("LOST"), 0u) << n.host.all();
  // This has to be an ASSERT: the loop below starts at size minus 5 and looks one entry further
  // back, which would run off the front of a shorter list. Only the last five gaps are checked,
  // because the earlier retries fall in the time when play was still moving and the spacing was
  // counted in ticks.
  ASSERT_GE(begins_at.size(), 10u);
  for (size_t i = begins_at.size() - 5; i < begins_at.size(); i++) EXPECT_EQ(begins_at[i] - begins_at[i - 1], 50u);
  EXPECT_EQ(vorn_rb_driver_peers_diverged(n.driver, nullptr, nullptr), 0);

  // The next retry is followed: rows and POST come back, it commits, play goes on.
  for (int k = 0; k < 40 && n.sim() < 100; k++) {
    for (const VornMsg& b : n.sent_syncs(kBegin)) {
      const uint32_t load = b.sync_c, target = b.sync_d;
      for (uint32_t first = 0; first <= target - load; first += 24) {
        // A message carries at most 24 rows, so the span is cut into pieces. A span of 38 rows
        // goes out as 24 and then 14, with first being 0 and 24.
        const uint32_t count = target - load + 1 - first < 24 ? target - load + 1 - first : 24;
        n.seal_rows(1, b.sync_a, load, target, 1, first, std::vector<uint16_t>(count, 0x0123));
      }
      // The step has to come between the rows and the POST. It lets the driver take in the rows
      // and replay the span, after which post_local holds the digest that the scripted peer then
      // returns as its own. Sent earlier, the POST would carry a stale value.
      n.step();
      n.post(1, b.sync_a, target, n.driver->post_local);
    }
    frame();
  }
  EXPECT_FALSE(rb_owed_at(n.driver, 55, nullptr)) << n.host.all();
  EXPECT_GT(n.sim(), 95u) << (vorn_rb_driver_stall_tag(n.driver) ?: "-");
}

// Once diverged the driver admits nothing more, and tells its peers every
// 250 ms (RB_SYNC kind 9, the tick in word B) until the host acts; a peer's
// notice makes it report the same, unless the sender holds no seat.
TEST_F(Driver, ADivergedDriverStopsAndTellsItsPeers) {
  WireNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  n.driver->boot_verified = 1;
  n.jump_to(100);
  n.wire.sent();
  rb_owe(n.driver, 20, 1);  // no snapshot reaches it
  // Real input for tick 100 and beyond is on hand, so a missing row cannot be the reason that
  // nothing is admitted. Only the divergence is left to explain the 0.
  n.input(1, 96, 110, 0);
  EXPECT_EQ(n.poll(), 0);
  EXPECT_STREQ(vorn_rb_driver_stall_tag(n.driver), "diverged");
  EXPECT_EQ(n.host.count("RB peers DIVERGED at tick=20 — a correction was lost: no snapshot reaches it. No further "
                         "tick is admitted here"),
            1u)
      << n.host.all();
  std::vector<uint32_t> notices;
  // The clock moves at the end of each pass, so the first pass still runs at the time of the poll
  // above, and the notice sent by that poll is the one recorded at 0. Up to 600 ms that gives 0,
  // 250 and 500; the next would be due at 750.
  for (uint32_t ms = 0; ms <= 600; ms += 10) {
    EXPECT_EQ(n.poll(), 0);
    for (const VornMsg& m : n.sent_syncs(kDiverged)) {
      EXPECT_EQ(m.sync_b, 20u);
      notices.push_back(ms);
    }
    vorn_os_test_clock_advance(10);
  }
  EXPECT_EQ(notices, (std::vector<uint32_t>{0, 250, 500})) << "the first went out with the log line's poll";
  EXPECT_EQ(n.sim(), 100u);
  EXPECT_EQ(n.host.count("DIVERGED"), 1u) << "said once";

  struct Case {
    const char* name;
    uint8_t from;
    int diverged;
  } cases[] = {{"from the peer's seat", 1, 1}, {"from a slot outside the match", 5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireNode m;
    m.open(2, 0);
    ASSERT_EQ(m.start(), 1);
    // The tick reported later is word B, 77, and not the 80 in word C. Slot 5 does not exist in a
    // match of two, so the same message from there has to be ignored.
    m.sync(c.from, 0, 77, 80, 0, c.from, kDiverged);
    m.poll();
    uint32_t tick = 0;
    EXPECT_EQ(vorn_rb_driver_peers_diverged(m.driver, &tick, nullptr), c.diverged);
    if (c.diverged) {
      EXPECT_EQ(tick, 77u);
      EXPECT_EQ(m.host.count("RB peers DIVERGED at tick=77 — a peer found the machines differ."), 1u) << m.host.all();
    }
  }
}

TEST_F(Driver, HostResendsItsModSetEveryPollAtTickZeroUntilConfirmed) {
  static const char kSet[] = "mods: a 1\n";
  struct Case {
    const char* name;
    std::function<void(WireNode&)> peer;
    const char* line;
    const char* refusal;
  } cases[] = {
      {"silent peer", [](WireNode&) {},
       "MOD SET NOT AGREED — the peer never confirmed it (seats 0 of 2 answered; an older build cannot answer).",
       "mod_set_not_agreed"},
      {"confirmed", [](WireNode& n) { n.modset_ack(1, 0, ""); }, "peer confirmed the mod set (seat 1)", nullptr},
      {"refused without a reason", [](WireNode& n) { n.modset_ack(1, 2, ""); },
       "MOD SET NOT AGREED — peer (seat 1) reports: (no reason given). The match cannot start", "mod_set_not_agreed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireNode n;
    n.open(2, 0);
    vorn_rb_driver_set_modset(n.driver, kSet, nullptr, nullptr);
    ASSERT_EQ(n.start(), 1);
    // Ten polls only 1 ms apart produce ten copies, so the resend follows the polls and not the
    // clock. The driver admits nothing in the meantime.
    for (int i = 0; i < 10; i++) {
      vorn_os_test_clock_advance(1);
      EXPECT_EQ(n.poll(), 0);
      EXPECT_STREQ(vorn_rb_driver_stall_tag(n.driver), "modset_wait");
    }
    const std::vector<VornMsg> sets = n.wire.sent(VORN_MSG_MODSET);
    ASSERT_EQ(sets.size(), 10u);
    EXPECT_STREQ(sets[0].modset_text, kSet);
    c.peer(n);
    // The bound of 4,200 ms leaves the silent case enough time to run into its time-out; the
    // answered cases leave the loop early.
    for (int i = 0; i < 4200 && !n.driver->modset_agreed; i++) {
      vorn_os_test_clock_advance(1);
      n.poll();
    }
    EXPECT_EQ(n.host.count(c.line), 1u) << n.host.all();
    // The flag is 1 in all three cases, also when the match is refused: it says that the question
    // is settled, not that the answer was yes. Whether the set was taken shows in modset_accepted
    // and in the refusal.
    EXPECT_EQ(n.driver->modset_agreed, 1);
    if (c.refusal) {
      EXPECT_STREQ(vorn_rb_driver_refusal(n.driver), c.refusal);
      EXPECT_EQ(n.host.lobby_calls, 1);
    } else {
      EXPECT_EQ(vorn_rb_driver_refusal(n.driver), nullptr);
      EXPECT_EQ(n.driver->modset_accepted, 1);
    }
  }
}

TEST_F(Driver, GuestAnswersLaterCopiesOfTheHostSetAtOnce) {
  static const char kSet[] = "mods: a 1\n";
  WireNode n;
  n.open(2, 1);
  vorn_rb_driver_set_modset(n.driver, kSet, nullptr, nullptr);
  ASSERT_EQ(n.start(), 1);
  // The text is not the guest's own set, yet it is accepted and answered with status 0. At 1,023
  // characters it also shows that the log line carries the longest set uncut.
  n.modset(0, std::string(1023, 'm'));  // the longest set the wire carries
  n.poll();
  EXPECT_EQ(n.driver->modset_accepted, 1);
  EXPECT_EQ(n.host.count("host mod set accepted:\n" + std::string(1023, 'm')), 1u);
  std::vector<VornMsg> acks = n.wire.sent(VORN_MSG_MODSET_ACK);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].modset_ack_status, 0);
  // A host repeats its set until it is confirmed, so a further copy can mean that our answer got
  // lost. If the guest kept silent once it had accepted, the host would run into its time-out.
  n.modset(0, kSet);
  n.poll();
  acks = n.wire.sent(VORN_MSG_MODSET_ACK);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].modset_ack_status, 0);
  EXPECT_STREQ(acks[0].modset_ack_text, "");
  // A guest that never hears the host gives up after 4 s.
  WireNode g;
  g.open(2, 1);
  vorn_rb_driver_set_modset(g.driver, kSet, nullptr, nullptr);
  ASSERT_EQ(g.start(), 1);
  for (int i = 0; i < 4100; i += 10) {
    vorn_os_test_clock_advance(10);
    g.poll();
  }
  EXPECT_EQ(g.host.count("MOD SET NOT AGREED — the host never published one (an older build does not send it)."), 1u)
      << g.host.all();
}

TEST_F(Driver, IdentityIsResentWhileThePeerLacksOursAndStopsAfterTick90) {
  WireNode n;
  n.open(2, 0);
  vorn_rb_driver_set_identity(n.driver, 0x11, 0x22);
  ASSERT_EQ(n.start(), 1);
  vorn_rb_driver_set_hold(n.driver, 0);
  n.poll();
  std::vector<VornMsg> ids = n.sent_syncs(kIdentity);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].sync_b, 0x11u);
  EXPECT_EQ(ids[0].sync_c, 0x22u);
  EXPECT_EQ(ids[0].sync_d, 1u) << "our own bit";
  // Half the interval has passed, so this poll must send nothing. The next 50 ms complete the 100
  // since the first send.
  vorn_os_test_clock_advance(50);
  n.poll();
  EXPECT_TRUE(n.sent_syncs(kIdentity).empty()) << "at most every 100 ms";
  vorn_os_test_clock_advance(50);
  n.poll();
  EXPECT_EQ(n.sent_syncs(kIdentity).size(), 1u) << "the peer's identity is still missing";
  // The peer's identity arrives without our bit: one more send, then quiet.
  n.sync(1, 0, 0x11, 0x22, 2, 1, kIdentity);
  vorn_os_test_clock_advance(100);
  n.poll();
  EXPECT_EQ(n.host.count("peer identity matches (seat 1: build=00000011 content=00000022)"), 1u);
  ids = n.sent_syncs(kIdentity);
  ASSERT_EQ(ids.size(), 1u);
  // Word D is a mask of the seats whose identity the sender holds. The peer sent 2, its own bit
  // alone, so it still lacks ours and needs another send. Ours is now 3, for both seats.
  EXPECT_EQ(ids[0].sync_d, 3u);
  vorn_os_test_clock_advance(100);
  n.poll();
  EXPECT_TRUE(n.sent_syncs(kIdentity).empty());
  // A different build is reported, never refused.
  n.sync(1, 0, 0x99, 0x22, 3, 1, kIdentity);
  n.poll();
  EXPECT_EQ(n.host.count("peer BUILD differs (seat 1) ours=00000011 peer=00000099"), 1u);
  EXPECT_EQ(vorn_rb_driver_refusal(n.driver), nullptr);
}

// Tick 0 is played before anything can be compared, because its digest exists only once the frame
// has run. Tick 1 then waits until every other seat has sent the same digest for tick 0.
TEST_F(Driver, BootDigestAgreementWithTwoPeersSaysWithEveryPeer) {
  WireNode n;
  n.open(3, 0);
  ASSERT_EQ(n.start(), 1);
  n.input(1, 0, 8, 0x0001);
  n.input(2, 0, 8, 0x0002);
  ASSERT_EQ(n.poll(), 1) << (vorn_rb_driver_stall_tag(n.driver) ?: "-");
  // The host runs the admitted frame first and the driver finishes it afterwards, the order that
  // every played tick needs. The digest the test sends back as the peer's is recorded along the
  // way.
  n.host.run();
  vorn_rb_driver_finish_frame(n.driver);
  ASSERT_EQ(n.host.digest_of.count(0), 1u);
  n.frame_commit(1, 0, n.host.digest_of[0]);
  EXPECT_EQ(n.poll(), 0);
  EXPECT_STREQ(vorn_rb_driver_stall_tag(n.driver), "boot_digest_wait") << "seat 2 has not reported tick 0";
  // The host is told of the boot digest once. The count is 1 while seat 2 is still missing and has
  // not grown after the agreement.
  EXPECT_EQ(n.host.boot_noted, 1);
  n.frame_commit(2, 0, n.host.digest_of[0]);
  EXPECT_EQ(n.poll(), 1);
  EXPECT_EQ(n.host.count("RB boot digest agreed ("), 1u);
  EXPECT_EQ(n.host.count(") with every peer"), 1u) << n.host.all();
  EXPECT_EQ(n.host.boot_noted, 1);
}

// With one peer as with more, a tick-0 digest that does not come is asked for
// again every 100 ms while the boot wait runs, so that one lost datagram
// neither holds the start for the whole wait nor lets it play unverified.
TEST_F(Driver, AMissingTickZeroDigestIsAskedForAgainWithOnePeer) {
  WireNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  n.input(1, 0, 8, 0x0001);
  ASSERT_EQ(n.poll(), 1) << (vorn_rb_driver_stall_tag(n.driver) ?: "-");
  n.host.run();
  vorn_rb_driver_finish_frame(n.driver);
  n.wire.sent();
  std::vector<uint32_t> asked_at;
  // Within 350 ms the requests fall at 0, 100, 200 and 300. Only the commit sent after the loop
  // ends the wait, and no time passes between it and the poll that admits tick 1.
  for (uint32_t ms = 0; ms <= 350; ms += 10) {
    EXPECT_EQ(n.poll(), 0);
    for (const VornMsg& m : n.sent_syncs(kCommitRequest)) {
      EXPECT_EQ(m.sync_b, 0u) << "tick 0";
      EXPECT_EQ(m.sync_e, 1) << "asking seat 1";
      asked_at.push_back(ms);
    }
    vorn_os_test_clock_advance(10);
  }
  EXPECT_EQ(asked_at, (std::vector<uint32_t>{0, 100, 200, 300}));
  EXPECT_STREQ(vorn_rb_driver_stall_tag(n.driver), "boot_digest_wait");
  n.frame_commit(1, 0, n.host.digest_of[0]);
  EXPECT_EQ(n.poll(), 1);
  EXPECT_EQ(n.host.count("RB boot digest agreed ("), 1u) << n.host.all();
  vorn_os_test_clock_advance(200);
  n.poll();
  EXPECT_TRUE(n.sent_syncs(kCommitRequest).empty()) << "nothing more is asked once it agreed";
}

TEST_F(Driver, ForcedMispredictPublishesACorruptedPredictionThatIsThenOwed) {
  env("SNES_RB_FORCE_MISPREDICT", "1");
  WireNode n;
  n.open(2, 0);
  ASSERT_EQ(n.start(), 1);
  EXPECT_EQ(n.host.count("rbe: FORCE MISPREDICT every 1 remote row (validation only)"), 1u);
  n.driver->boot_verified = 1;
  n.jump_to(5);
  // Gives seat 1 a real past for ticks 1 to 4, all with the same buttons, so that the value
  // predicted for tick 5 is known: 0x0456 before it is corrupted.
  for (uint32_t t = 1; t < 5; t++) {
    VornInputFrame f;
    memset(&f, 0, sizeof f);
    f.tick = t;
    f.buttons = 0x0456;
    f.valid = 1;
    vorn_ih_put(&n.driver->history, 1, &f);
  }
  n.input(1, 0, 12, 0x0456);
  int r = 0;
  for (int i = 0; i < 40 && r != 1; i++) {
    vorn_os_test_clock_advance(5);
    r = n.poll();
  }
  ASSERT_EQ(r, 1) << (vorn_rb_driver_stall_tag(n.driver) ?: "-") << n.host.all();
  EXPECT_EQ(n.host.count("rbe: forced late row slot=1 sim=5 (invent + corrupt)"), 1u) << n.host.all();
  // The prediction differs from the real row in a single bit: 0x0456 with 0x0040 flipped is
  // 0x0416. The real row for tick 5 had been sent before, yet the published one is marked
  // invented.
  EXPECT_EQ(n.host.rows[1].buttons, 0x0456 ^ 0x0040);
  EXPECT_EQ(n.host.rows[1].invented, 1);
  EXPECT_EQ(n.driver->inject_seat, -1);
  n.host.run();
  vorn_rb_driver_finish_frame(n.driver);
  // Holding at 6 keeps new ticks out, so the rows the host holds after the poll come from the
  // replay of tick 5 and not from a freshly admitted tick 6.
  vorn_rb_driver_set_hold(n.driver, 6);
  n.poll();
  // The real row proves the prediction wrong: tick 5 is re-run on it at once
  // (its row is real on both seats), which settles what was owed.
  EXPECT_EQ(n.host.count("rbe: RESIM episode #1 initiator slot=1 mismatch=5 load=5 target=5"), 1u) << n.host.all();
  EXPECT_EQ(n.host.row_tick, 5u);
  EXPECT_EQ(n.host.row_replay, 1);
  EXPECT_EQ(n.host.rows[1].buttons, 0x0456);
  // The replay is done, but the scripted peer has sent no POST, so the episode is still open here.
  // The correction no longer counts as owed even so.
  EXPECT_EQ(n.driver->stage, (uint32_t)VORN_RB_STAGE_VERIFYING);
  EXPECT_FALSE(rb_owed_at(n.driver, 5, nullptr));
}

}  // namespace
