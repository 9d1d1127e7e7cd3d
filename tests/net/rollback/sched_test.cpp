// The input scheduler, scenario by scenario: an injected clock, synthetic
// session statistics, a fake session behind the instance's session table, and
// captured "rbe: " lines. Switches are read once per process, so cases that need
// a non-default RBE_ / ZOR_ environment re-run this executable in a child.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "net/rollback/vorn_sched.h"
#include "tests/support/test_support.h"

namespace {

// The search resumes one character after each hit, so overlapping matches count separately: "aa"
// is found twice in "aaa".
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// One match as the scheduler sees it: the gates, the pointers of the binding
// and a fake session. The session handle is the harness itself.
struct Harness {
  VornSched* sc;
  // True when the constructor created the scheduler itself. An instance passed in, such as the
  // process-wide default one, belongs to someone else and must outlive the harness, so the
  // destructor leaves it alone.
  bool own;
  // The scheduler's whole notion of time, in milliseconds. It stands still until a test moves it,
  // which is what makes exact stall counts and time limits checkable.
  uint32_t now = 1000;
  uint32_t rtt = 0;
  bool episode = false, tiphold = false, lockstep = false, quiet = false, desync = false;
  bool tag_gate = false;
  const char* lockstep_tag = "session_hold";
  bool hold = false;
  const char* hold_tag = nullptr;
  // Many expected numbers below rest on these two defaults: with D = 3 and P = 8 the prediction
  // cap lies at tip + 8, and a lead counts as absurd above 8 + 3 = 11.
  int32_t delay = 3, prediction = 8;
  uint32_t slot = 0;
  int rollback = 1;
  // Null until connect(). The binding holds the address of this pointer, not its value, so a test
  // can add or remove the session at any time without binding again.
  VornSession* session = nullptr;
  uint8_t committed = 0;
  std::vector<std::pair<uint32_t, int>> requests;  // (time, D asked)
  int request_result = 1;
  std::set<uint32_t> present;  // remote ticks the fake session holds

  // Binds first, then installs the session table. The table is static and its lambdas capture
  // nothing, so all harnesses share it and each callback finds its own harness through the session
  // handle.
  explicit Harness(VornSched* instance = nullptr) : sc(instance ? instance : vorn_sched_create()), own(!instance) {
    bind();
    static const VornSchedSessionOps ops = {
        [](VornSession* s) { return self(s)->committed; },
        [](VornSession* s, int d) {
          // The request is recorded before the answer is returned, so refused requests show up in
          // the list too. The delay field is left as it is; a test that wants the new D in force
          // must set it.
          self(s)->requests.push_back({self(s)->now, d});
          return self(s)->request_result;
        },
        [](VornSession*, VornSessionStats* out) { memset(out, 0, sizeof *out); },
        [](VornSession* s, int, uint32_t tick, VornInputRecord* out) {
          // An absent tick returns 0 and leaves the output record untouched. A present one is
          // zeroed first, so that just the tick and the valid flag carry data.
          if (!self(s)->present.count(tick)) return 0;
          memset(out, 0, sizeof *out);
          out->tick = tick;
          out->valid = 1;
          return 1;
        },
        [](VornSession*, int, uint32_t) { return (int64_t)-1; },
    };
    vorn_sched_set_session_ops_in(sc, &ops);
  }
  ~Harness() {
    if (own) vorn_sched_destroy(sc);
  }
  // Reverses the cast made in connect(). The handle has no real session behind it, so it may be
  // used solely through the table installed by the constructor.
  static Harness* self(VornSession* s) { return reinterpret_cast<Harness*>(s); }
  static Harness* me(void* u) { return static_cast<Harness*>(u); }
  void connect() { session = reinterpret_cast<VornSession*>(this); }

  // Hands the scheduler the addresses of this object's fields and this object as the callback
  // argument. Changing a field therefore takes effect on the next scheduler call, and the harness
  // must stay at the same address for as long as it is bound.
  void bind() {
    VornSchedBinding b{};
    b.session = &session;
    b.delay = &delay;
    b.prediction = &prediction;
    b.local_slot = &slot;
    b.rollback_active = &rollback;
    b.user = this;
    b.now_ms = [](void* u) { return me(u)->now; };
    b.rtt_ms = [](void* u) { return me(u)->rtt; };
    b.episode_active = [](void* u) { return me(u)->episode; };
    b.tip_holding = [](void* u) { return me(u)->tiphold; };
    b.lockstep_no_invent = [](void* u) { return me(u)->lockstep; };
    b.quiet = [](void* u) { return me(u)->quiet; };
    b.desync_hold = [](void* u) { return me(u)->desync; };
    // The tag is written even when there is no hold, and may be null; HoldGate checks which stall
    // tag results when the gate holds without naming one.
    b.pre_admit_hold = [](void* u, uint32_t, uint32_t, const char** tag) {
      *tag = me(u)->hold_tag;
      return me(u)->hold;
    };
    b.episode_count = [](void*) { return 0u; };
    b.replay_ticks = [](void*) { return (uint64_t)0; };
    vorn_sched_bind_in(sc, &b);
  }
  // Adds or removes the optional tag callback by rebinding a copy of the current binding, so the
  // other pointers and callbacks stay as bind() set them.
  void use_tag_gate(bool on) {
    VornSchedBinding b = sc->binding;
    b.lockstep_tag = nullptr;
    if (on) b.lockstep_tag = [](void* u) { return me(u)->lockstep_tag; };
    // Binding resets the session state, so the state is saved here and put back afterwards.
    // Without this, switching the gate in mid-scenario would also wipe debts, counters and the
    // current stall.
    const VornSchedSessionState keep = sc->s;
    vorn_sched_bind_in(sc, &b);
    sc->s = keep;
  }

  // Fields other than these three stay zero. The lead is given separately and is not derived from
  // sim and tip, so a scenario can combine values freely.
  static VornSessionStats stats(uint32_t sim, uint32_t tip, int32_t lead) {
    VornSessionStats st{};
    st.sim_tick = sim;
    st.highest_remote_tick = tip;
    st.remote_lead = lead;
    return st;
  }
  // Asks whether the tick may go ahead: 1 means stall and call again later, 0 means admitted.
  int pre(uint32_t sim, uint32_t wire, uint32_t tip, int32_t lead) {
    const VornSessionStats st = stats(sim, tip, lead);
    return vorn_sched_pre_admit_in(sc, sim, wire, &st);
  }
  // Reports that the remote input for this wire tick is absent: 1 means keep waiting, 0 means go
  // on with an invented input. Seat 1 is the remote seat for the default local slot 0. The reason
  // is fetched into a local, so callers that don't need it can leave the argument out.
  int miss(uint32_t sim, uint32_t wire, uint32_t tip, int32_t lead, const char** reason = nullptr, int seat = 1) {
    const VornSessionStats st = stats(sim, tip, lead);
    const char* r = nullptr;
    const int result = vorn_sched_on_remote_miss_in(sc, seat, sim, wire, &st, prediction, &r);
    if (reason) *reason = r;
    return result;
  }
  std::string tag() const { return vorn_sched_admit_stall_tag_in(sc); }
};

// Captures stderr from construction until take(). googletest allows one stderr capture at a time,
// so take() has to be called before another Capture is constructed.
struct Capture {
  Capture() { testing::internal::CaptureStderr(); }
  std::string take() { return testing::internal::GetCapturedStderr(); }
};

// ---- Children for non-default switches --------------------------------------------

const char* child_case() { return getenv("VANTARIS_SCHED_CASE"); }

// Re-runs the current test in a child with extra environment; the child sees
// VANTARIS_SCHED_CASE and runs the checks itself.
void run_in_child(const std::string& env, const std::string& case_name) {
  const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The environment text goes in unquoted so that one string can hold several assignments,
  // including an empty one such as "A= B=1". The case name is quoted because it contains spaces.
  // The filter limits the child to the current test, and redirecting stderr puts the child's
  // failure messages into the parent's report.
  const std::string cmd = "env " + env + " VANTARIS_SCHED_CASE=" + vtest::shell_quote(case_name) + " " +
                          vtest::shell_quote(self) + " --gtest_filter=" + t->test_suite_name() + "." + t->name() +
                          " 2>&1";
  std::string out;
  EXPECT_EQ(vtest::run_command(cmd, &out), 0) << case_name << ":\n" << out;
}

TEST(SchedDelayMode, RealDelayByDefault) {
  if (child_case()) return;
  Harness h;
  h.delay = 3;
  EXPECT_EQ(vorn_sched_real_delay_enabled(), 1);
  // With real delay on, the wire tick equals the sim tick although D is 3; the delay is not added
  // when inputs are consumed.
  EXPECT_EQ(vorn_sched_wire_for_sim_in(h.sc, 100), 100u);
}

// The parent runs one child per row, since the switch is read once per process. Each child looks
// up its row by name and checks the mapping from sim tick to wire tick there.
TEST(SchedDelayMode, Switches) {
  struct Case {
    const char* name;
    const char* env;
    int real;
  };
  // The alias counts when the first name is unset or empty. Any other value of the first name
  // settles the matter: "0" keeps real delay although the alias says 1, and "yes" does not switch
  // to zero delay.
  static const Case cases[] = {
      {"zero", "RBE_RB_ZERO_DELAY=1", 0},
      {"alias when unset", "ZOR_RB_ZERO_DELAY=1", 0},
      {"alias when empty", "RBE_RB_ZERO_DELAY= ZOR_RB_ZERO_DELAY=1", 0},
      {"first name wins", "RBE_RB_ZERO_DELAY=0 ZOR_RB_ZERO_DELAY=1", 1},
      {"not a number", "RBE_RB_ZERO_DELAY=yes", 1},
  };
  if (const char* which = child_case()) {
    for (const Case& c : cases) {
      if (strcmp(c.name, which) != 0) continue;
      // Capturing starts before the first scheduler call, so the mode line is caught whichever
      // call prints it. Several conversions follow, yet the line must appear exactly once.
      Capture cap;
      Harness h;
      ASSERT_EQ(vorn_sched_real_delay_enabled(), c.real);
      h.delay = 3;
      // In zero-delay mode D is added to the sim tick: 100 + 3 = 103. In real-delay mode it stays
      // 100.
      EXPECT_EQ(vorn_sched_wire_for_sim_in(h.sc, 100), c.real ? 100u : 103u);
      h.delay = 300;
      // The added delay is limited to 255, so 300 gives 100 + 255 = 355. A negative delay, checked
      // next, counts as 0.
      EXPECT_EQ(vorn_sched_wire_for_sim_in(h.sc, 100), c.real ? 100u : 355u);
      h.delay = -4;
      EXPECT_EQ(vorn_sched_wire_for_sim_in(h.sc, 100), 100u);
      vorn_sched_bind_in(h.sc, nullptr);  // no delay pointer
      EXPECT_EQ(vorn_sched_wire_for_sim_in(h.sc, 100), 100u);
      const std::string err = cap.take();
      EXPECT_EQ(count(err, c.real ? "rbe: consumption REAL-DELAY" : "rbe: consumption ZERO-DELAY (legacy"), 1) << err;
    }
    return;
  }
  for (const Case& c : cases) run_in_child(c.env, c.name);
}

// The session's committed delay overwrites the local one, but while rollback is active a committed
// 2 is raised to 3. So 5 becomes 3, and the same committed value gives 2 once rollback is off.
TEST(SchedDelayMode, CommittedDelay) {
  if (child_case()) return;
  Harness h;
  h.connect();
  h.delay = 5;
  h.committed = 2;
  Capture cap;
  vorn_sched_sync_delay_from_session_in(h.sc);
  std::string err = cap.take();
  EXPECT_EQ(h.delay, 3);
  EXPECT_EQ(count(err, "rbe: delay floor 2 → 3 (rollback min D; lobby seed was undersized)"), 1) << err;
  EXPECT_EQ(count(err, "rbe: delay committed 5 → 3 (session)"), 1);
  Capture again;
  // This sync finds the delay already at 3 and prints nothing. The next one has to correct a 4,
  // which prints the commit line again but not the floor line.
  vorn_sched_sync_delay_from_session_in(h.sc);
  h.delay = 4;
  vorn_sched_sync_delay_from_session_in(h.sc);
  err = again.take();
  EXPECT_EQ(h.delay, 3);
  EXPECT_EQ(count(err, "delay floor"), 0) << "printed once per process";
  EXPECT_EQ(count(err, "rbe: delay committed 4 → 3"), 1);
  h.committed = 1;  // below 2: nothing changes
  vorn_sched_sync_delay_from_session_in(h.sc);
  EXPECT_EQ(h.delay, 3);
  h.committed = 2;
  h.rollback = 0;  // without rollback 2 is kept
  vorn_sched_sync_delay_from_session_in(h.sc);
  EXPECT_EQ(h.delay, 2);
  h.committed = 9;
  h.session = nullptr;  // no session: nothing
  vorn_sched_sync_delay_from_session_in(h.sc);
  EXPECT_EQ(h.delay, 2);
}

// ---- Timesync --------------------------------------------------------------------------

// Stalled calls per wire while the clock moves 1 ms per call.
std::vector<int> stalls_per_wire(Harness& h, uint32_t first_wire, int wires) {
  std::vector<int> out;
  for (int k = 0; k < wires; k++) {
    const uint32_t wire = first_wire + k;
    int stalled = 0;
    while (h.pre(wire, wire, wire + 2, 2) == 1) {
      EXPECT_EQ(h.tag(), "timesync_pace");
      stalled++;
      h.now++;
      // Ends the loop if a wire is never admitted, so that a broken pacing rule shows up as a
      // wrong count and not as a hang.
      if (stalled > 100) break;
    }
    out.push_back(stalled);
  }
  return out;
}

TEST(SchedTimesync, DebtIsPaidSixMillisecondsPerTick) {
  if (child_case()) return;
  Harness h;
  vorn_sched_reset_session_in(h.sc);
  // Sets the debt directly, after the reset that would clear it. The 14 ms are paid as 6 + 6 + 2,
  // and the fourth wire passes without a stall.
  h.sc->s.ts_debt_ms = 14;
  Capture cap;
  const std::vector<int> stalls = stalls_per_wire(h, 10, 4);
  const std::string err = cap.take();
  EXPECT_EQ(stalls, (std::vector<int>{6, 6, 2, 0}));
  // Three wires are paced but two lines appear, for the debts of 14 and 2 ms; the wire that starts
  // at 8 ms prints none.
  EXPECT_EQ(count(err, "rbe: timesync pacing ("), 2) << err;
  EXPECT_EQ(count(err, "rbe: timesync pacing (debt=14 ms tick=0 ms — shaving <=6 ms/tick)"), 1);
  EXPECT_EQ(count(err, "(debt=2 ms"), 1);
  EXPECT_EQ(h.sc->s.ts_debt_ms, 0u);
}

TEST(SchedTimesync, RunningAheadBuildsDebt) {
  if (child_case()) return;
  Harness h;
  // Negative lead: every fourth tick from the eighth adds 8 ms (no tick average yet).
  for (uint32_t sim = 1; sim <= 7; sim++) EXPECT_EQ(h.pre(sim, sim, sim, -2), 0);
  EXPECT_EQ(h.sc->s.ts_debt_ms, 0u);
  // The eighth consecutive tick with a negative lead is the first to add debt; the seven before it
  // just lengthen the streak.
  h.pre(8, 8, 8, -2);
  EXPECT_EQ(h.sc->s.ts_debt_ms, 8u);
  EXPECT_EQ(h.sc->s.ts_debt_added_ms, 8u);
  h.lockstep = true;  // any blocking gate resets the streak
  h.pre(8, 8, 8, -2);
  EXPECT_EQ(h.sc->s.ts_ahead_streak, 0u);
}

TEST(SchedTimesync, EighteenNotesAtTheCapTurnItOff) {
  if (child_case()) return;
  Harness h;
  h.delay = 3;
  // Age 1 is below D = 3, so each note adds the plain step of 20 ms until the cap cuts the third
  // one short.
  for (int i = 0; i < 3; i++) vorn_sched_note_mispredict_in(h.sc, 1);
  ASSERT_EQ(h.sc->s.ts_debt_ms, 50u);  // 20 + 20 + 10: the cap without a tick average
  Capture cap;
  // These 17 notes find the debt already at the cap and must not switch pacing off; the next one
  // is the eighteenth and does. The three notes that built up the debt don't count towards it.
  for (int i = 0; i < 17; i++) vorn_sched_note_mispredict_in(h.sc, 1);
  EXPECT_EQ(count(cap.take(), "timesync OFF"), 0);
  Capture off;
  vorn_sched_note_mispredict_in(h.sc, 1);
  EXPECT_EQ(count(off.take(),
                  "rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap — transit latency, not phase "
                  "skew)"),
            1);
  EXPECT_EQ(h.sc->s.ts_debt_ms, 0u);
  // The pause lasts exactly 10,000 ms. At 9,999 ms a note is merely counted as suppressed; one
  // millisecond later the same note adds 20 ms again.
  h.now += 9999;
  vorn_sched_note_mispredict_in(h.sc, 1);
  EXPECT_EQ(h.sc->s.ts_note_late_suppressed_off, 1u);
  EXPECT_EQ(h.sc->s.ts_debt_ms, 0u);
  h.now += 1;
  vorn_sched_note_mispredict_in(h.sc, 1);
  EXPECT_EQ(h.sc->s.ts_debt_ms, 20u);
  // Notes during a rollback episode are ignored as well, but go to a counter of their own, apart
  // from those dropped during the pause.
  h.episode = true;
  vorn_sched_note_mispredict_in(h.sc, 1);
  EXPECT_EQ(h.sc->s.ts_note_late_suppressed_rb, 1u);
  // An old mispredict adds more: (age - D) x step / 4.
  h.episode = false;
  vorn_sched_reset_session_in(h.sc);
  // Age 5 with D = 3 gives 20 + (5 - 3) x 20 / 4 = 30 ms. The reset before it cleared the earlier
  // debt and counters, which is why mispredicts reads 1.
  vorn_sched_note_mispredict_in(h.sc, 5);
  EXPECT_EQ(h.sc->s.ts_debt_ms, 30u);
  EXPECT_EQ(h.sc->s.mispredicts, 1u);
  EXPECT_EQ(h.sc->s.mispredict_age_max, 5u);
}

// ---- Remote misses ---------------------------------------------------------------------

TEST(SchedMiss, BootTipWait) {
  if (child_case()) return;
  Harness h;
  h.delay = 3;
  Capture cap;
  const char* reason = nullptr;
  // Tip 2 is not past max(3, 2) = 3, so nothing may be invented yet. The gap of 3 is well below P
  // = 8, so the prediction cap plays no part.
  EXPECT_EQ(h.miss(5, 5, 2, -3, &reason), 1);
  EXPECT_STREQ(reason, "boot_tip_wait");
  EXPECT_EQ(h.tag(), "boot_tip_wait");
  h.now += 20;
  EXPECT_EQ(h.miss(5, 5, 3, -2, &reason), 1);  // tip 3 is still within max(D, 2)
  const std::string err = cap.take();
  EXPECT_EQ(count(err, "rbe: boot tip wait sim=5 wire=5 remote_tip=2 D=3 (no invent until peer past delay-prefix"), 1);
  EXPECT_EQ(count(err, "boot tip wait"), 1);
}

TEST(SchedMiss, PredictionCapFreezes) {
  if (child_case()) return;
  Harness h;
  h.prediction = 8;
  const char* reason = nullptr;
  Capture cap;
  // The furthest wire that may be predicted is 100 + 8 = 108, so 109 freezes with a gap of 9.
  EXPECT_EQ(h.miss(109, 109, 100, 0, &reason), 1);
  EXPECT_STREQ(reason, "pcap_freeze");
  EXPECT_EQ(h.tag(), "pcap_freeze");
  h.now += 5;
  // A repeated miss within the same freeze counts as another stall but not as another enter, and
  // prints no second enter line.
  EXPECT_EQ(h.miss(109, 109, 100, 0), 1);
  std::string err = cap.take();
  EXPECT_EQ(count(err, "rbe: pcap FREEZE enter wire=109 remote=100 P=8 gap=9 D=3"), 1) << err;
  EXPECT_EQ(h.sc->s.admit_pcap_stalls, 2u);
  EXPECT_EQ(h.sc->s.admit_pcap_enters, 1u);
  Capture exit_cap;
  // Post-admit ends the freeze and clears the tag. The second call finds no freeze to end, so the
  // exit line is printed once.
  vorn_sched_post_admit_in(h.sc, 0);
  vorn_sched_post_admit_in(h.sc, 0);
  err = exit_cap.take();
  EXPECT_EQ(count(err, "rbe: pcap FREEZE exit (remote caught up / invent ok) D=3 enters=1"), 1) << err;
  EXPECT_EQ(h.tag(), "");
  h.miss(110, 108, 100, 0, &reason);  // tip + P = wire: not capped
  EXPECT_STRNE(reason, "pcap_freeze");
}

TEST(SchedMiss, ThreeFreezesBumpTheDelayOnTheHost) {
  if (child_case()) return;
  // 15 can still rise to 16, while 16 is the upper limit: the same three freezes then lead to no
  // request.
  for (int32_t d : {15, 16}) {
    Harness h;
    h.connect();
    h.delay = d;
    Capture cap;
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(h.miss(200 + i, 200 + i, 100, 0), 1);
      // Ends the freeze so that the next miss enters a new one; without it the three misses would
      // count as a single freeze. The enters are 1,500 ms apart and span 3,000 ms, inside the 5 s
      // window.
      vorn_sched_post_admit_in(h.sc, 0);
      h.now += 1500;
    }
    const std::string err = cap.take();
    if (d == 15) {
      ASSERT_EQ(h.requests.size(), 1u);
      EXPECT_EQ(h.requests[0].second, 16);
      EXPECT_EQ(count(err, "rbe: adaptive delay bump 15 → 16 (pcap freezes in window; P stays 8)"), 1) << err;
    } else {
      EXPECT_TRUE(h.requests.empty());
    }
  }
  // A guest never proposes; freezes spread beyond 5 s never reach three.
  Harness guest;
  guest.connect();
  guest.slot = 1;
  guest.delay = 10;
  // All three freezes happen at the same clock time and D = 10 leaves room to rise, so the guest's
  // slot is what prevents the request.
  for (int i = 0; i < 3; i++) {
    guest.miss(200 + i, 200 + i, 100, 0);
    vorn_sched_post_admit_in(guest.sc, 0);
  }
  EXPECT_TRUE(guest.requests.empty());
  Harness slow;
  slow.connect();
  slow.delay = 10;
  for (int i = 0; i < 3; i++) {
    slow.miss(200 + i, 200 + i, 100, 0);
    vorn_sched_post_admit_in(slow.sc, 0);
    slow.now += 5001;
  }
  EXPECT_TRUE(slow.requests.empty());
}

// Pins the order in which a reason is chosen under lockstep: a non-empty text from the tag gate,
// then quiet, then the desync hold, then the general reason. The quiet row sets the desync flag as
// well, to show that quiet wins.
TEST(SchedMiss, LockstepReasons) {
  if (child_case()) return;
  struct Case {
    const char* name;
    bool tag_gate;
    const char* tag_text;
    bool quiet, desync;
    const char* want;
  } cases[] = {
      {"the tag gate's text", true, "session_hold", false, false, "session_hold"},
      {"an empty tag", true, "", false, false, "lockstep_no_invent"},
      {"quiet", false, nullptr, true, true, "media"},
      {"desync hold", false, nullptr, false, true, "desync_hold"},
      {"plain", false, nullptr, false, false, "lockstep_no_invent"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.lockstep = true;
    h.lockstep_tag = c.tag_text;
    h.use_tag_gate(c.tag_gate);
    h.quiet = c.quiet;
    h.desync = c.desync;
    const char* reason = nullptr;
    // Wire 50 against tip 49 is a gap of 1 with the tip well past the delay, so neither the
    // prediction cap nor the boot wait can supply the reason.
    EXPECT_EQ(h.miss(50, 50, 49, 0, &reason), 1) << c.name;
    EXPECT_STREQ(reason, c.want) << c.name;
    EXPECT_EQ(h.tag(), c.want) << c.name;
  }
}

TEST(SchedMiss, WireHoleDiagnosis) {
  if (child_case()) return;
  Harness h;
  h.connect();
  h.lockstep = true;
  // Wire 100 is needed and 104 is the first tick held, so the hole runs from 100 to 103, a span of
  // 4. That 105 is absent too makes no difference, as the search ends at the first tick present.
  h.present = {104, 106};
  Capture cap;
  const char* reason = nullptr;
  EXPECT_EQ(h.miss(100, 100, 110, 10, &reason), 1);
  // The tag and the reason differ on purpose here: the tag names the diagnosed hole, while the
  // reason still tells which gate refused to invent.
  EXPECT_EQ(h.tag(), "wire_hole");
  EXPECT_STREQ(reason, "lockstep_no_invent");
  h.now += 10;
  h.miss(100, 100, 110, 10);  // same wire and tip within 1 s: no second line
  const std::string err = cap.take();
  EXPECT_EQ(count(err,
                  "rbe: WIRE_HOLE slot=1 sim=100 need=100 tip=110 hole_end=103 hole_span=4 first_present=104 lead=10 "
                  "red_win_lo≈107 need_in_red_win=0 stall=lockstep_no_invent (tip-window retransmit may no longer "
                  "cover need)"),
            1)
      << err;
  EXPECT_EQ(count(err, "WIRE_HOLE"), 1);
}

TEST(SchedMiss, RunwayGraceThenInvent) {
  if (child_case()) return;
  Harness h;
  h.delay = 3;  // P-estimate 12, RTT 18 from it; delay 51 ms: budget min(12, 80, 25, 18) = 12
  Capture cap;
  const char* reason = nullptr;
  // Gap 0: the wire is below the tip (a hole) with no session to diagnose it.
  int stalled = 0;
  // Repeats the same miss with 1 ms between calls. Calls at 0 to 11 ms wait and the one at 12 ms
  // invents, which gives 12 stalled calls.
  while (h.miss(40, 40, 45, 5, &reason) == 1) {
    EXPECT_STREQ(reason, "runway_grace");
    stalled++;
    h.now++;
    ASSERT_LT(stalled, 100);
  }
  EXPECT_EQ(stalled, 12);
  EXPECT_STREQ(reason, "RUNWAY_EMPTY");
  EXPECT_EQ(h.tag(), "");
  // Gap 3: first the depth wait of 40 ms from the first miss, then the grace.
  stalled = 0;
  // Wire 48 against tip 45 is a gap of 3, still within P = 8, so the miss goes through the waits
  // and not into a freeze.
  while (h.miss(48, 48, 45, -3, &reason) == 1) {
    stalled++;
    h.now++;
    ASSERT_LT(stalled, 200);
  }
  EXPECT_EQ(stalled, 40 + 12);
  EXPECT_EQ(h.sc->s.admit_invent_runway_empty, 2u);
  // The gap buckets are coarse: the invention at gap 0 lands in the gap1 counter and the one at
  // gap 3 in gap3p.
  EXPECT_EQ(h.sc->s.admit_invent_gap1, 1u);
  EXPECT_EQ(h.sc->s.admit_invent_gap3p, 1u);
  const std::string err = cap.take();
  EXPECT_EQ(count(err, "rbe: invent grace budget=12 ms (floor=8 rtt=12 rtt_raw=0 tick_ema=0 delay_ms=51 cap=12) "
                       "slot=1 wire=40"),
            1)
      << err;
  EXPECT_EQ(count(err, "rbe: invent sim=40 wire=40 remote_tip=45 D=3 pred_depth=0 remote_lead=5 reason=RUNWAY_EMPTY\n"),
            1);
}

TEST(SchedMiss, GapOneGraceUsesTheRoundTrip) {
  if (child_case()) return;
  Harness h;
  h.rtt = 10;  // adaptive grace: 10 / 2 + 4 = 9 ms
  const char* reason = nullptr;
  int stalled = 0;
  while (h.miss(60, 60, 59, 1, &reason) == 1) {
    EXPECT_STREQ(reason, "gap1_grace");
    stalled++;
    h.now++;
    ASSERT_LT(stalled, 100);
  }
  EXPECT_EQ(stalled, 9);
  EXPECT_STREQ(reason, "GAP1_LEGACY");  // the tip was never seen to advance
  // Nine calls waited, but the counter moves once per grace period and not once per call.
  EXPECT_EQ(h.sc->s.admit_gap1_grace, 1u);
  EXPECT_EQ(h.sc->s.admit_invent_gap1_legacy, 1u);
}

TEST(SchedMiss, InventLinesInABurst) {
  if (child_case()) return;
  Harness h;
  h.quiet = true;  // gap 1 without grace: every miss invents at once
  Capture cap;
  uint32_t wire = 201;
  // Each call misses the wire just past the tip and then moves on by one, so the gap stays at 1
  // and no wire is repeated.
  auto invent = [&] {
    const char* reason = nullptr;
    EXPECT_EQ(h.miss(wire, wire, wire - 1, 1, &reason), 0);
    wire++;
  };
  invent();
  // Wire 201 printed a plain line. With 2 ms between calls, 202 to 216 stay silent and the
  // sixteenth, 217, prints the burst line. Together with 218 after the pause that makes three
  // lines for 18 inventions.
  for (int i = 0; i < 16; i++) {
    h.now += 2;
    invent();
  }
  h.now += 60;  // 50 ms or more after the last printed line: a plain line again
  invent();
  const std::string err = cap.take();
  EXPECT_EQ(count(err, "rbe: invent sim="), 3) << err;
  EXPECT_EQ(count(err, "rbe: invent sim=217 wire=217 remote_tip=216 D=3 pred_depth=1 remote_lead=1 reason=GAP1_LEGACY "
                       "(burst)\n"),
            1);
  EXPECT_EQ(count(err, "(burst)"), 1);
  EXPECT_EQ(count(err, "rbe: invent sim=218 wire=218 remote_tip=217 D=3 pred_depth=1 remote_lead=1 reason=GAP1_LEGACY\n"),
            1);
}

TEST(SchedMiss, CushionRebuild) {
  if (child_case()) return;
  Harness h;
  h.delay = 3;
  h.prediction = 8;
  h.quiet = true;
  // An episode boundary demands that the lead be rebuilt before inputs are invented again. Quiet
  // is on, so a gap of 1 would otherwise be invented at once, and a wait can be put down to the
  // rebuild alone.
  vorn_sched_note_episode_boundary_in(h.sc);
  const char* reason = nullptr;
  EXPECT_EQ(h.miss(300, 301, 300, 1, &reason), 1);
  EXPECT_STREQ(reason, "cushion_rebuild");
  EXPECT_EQ(h.tag(), "cushion_rebuild");
  Capture cap;
  // The tick itself is admitted, but a lead of 20 is too large to pass for a rebuilt cushion, so
  // the flag stays set.
  EXPECT_EQ(h.pre(300, 300, 320, 20), 0);  // absurd: above P + D = 11
  EXPECT_EQ(h.sc->s.cushion_rebuild, 1u);
  vorn_sched_arm_absurd_invent_catchup_in(h.sc);
  // 1,000 ms into the 2,500 ms catch-up the miss may invent. The further 3,000 ms bring it to
  // 4,000 ms, past its end, and the same kind of miss waits again.
  h.now += 1000;
  h.pre(301, 301, 321, 20);
  EXPECT_EQ(h.miss(301, 322, 321, 20, &reason), 0);  // catch-up allows the invention
  h.now += 3000;  // the catch-up has expired
  EXPECT_EQ(h.miss(302, 323, 322, 20, &reason), 1);
  EXPECT_STREQ(reason, "cushion_rebuild");
  h.pre(303, 303, 308, 5);  // lead 5 within [3, 11]: rebuilt
  EXPECT_EQ(h.sc->s.cushion_rebuild, 0u);
  const std::string err = cap.take();
  EXPECT_EQ(count(err, "rbe: cushion KEEP (absurd lead=20 > 11 — not a rebuilt cushion; refuse invent)"), 1) << err;
  EXPECT_EQ(count(err, "rbe: absurd invent catchup armed 2500 ms"), 1);
  EXPECT_EQ(count(err, "rbe: cushion CATCHUP (absurd lead=20 > 11"), 1);
  EXPECT_EQ(count(err, "rbe: cushion rebuilt FULL remote_lead=5 D=3"), 1);
  // A lead just under the delay rebuilds only after 400 ms.
  vorn_sched_note_episode_boundary_in(h.sc);
  // Lead 2 is below D = 3, so this call starts the wait and leaves the flag set; the same lead 400
  // ms later clears it.
  h.pre(310, 310, 312, 2);
  EXPECT_EQ(h.sc->s.cushion_rebuild, 1u);
  h.now += 400;
  h.pre(311, 311, 313, 2);
  EXPECT_EQ(h.sc->s.cushion_rebuild, 0u);
}

TEST(SchedPreAdmit, HoldGate) {
  if (child_case()) return;
  Harness h;
  h.hold = true;
  // The gate holds without giving a tag, so the general name is used; a tag from the gate replaces
  // it below.
  EXPECT_EQ(h.pre(1, 1, 4, 3), 1);
  EXPECT_EQ(h.tag(), "pre_admit_hold");
  h.hold_tag = "boot_digest_wait";
  EXPECT_EQ(h.pre(1, 1, 4, 3), 1);
  EXPECT_EQ(h.tag(), "boot_digest_wait");
  h.hold = false;
  EXPECT_EQ(h.pre(1, 1, 4, 3), 0);
  // Without statistics the two entry points answer differently: pre-admit lets the tick through,
  // while a miss waits and invents nothing. The miss also has to accept a null reason pointer.
  EXPECT_EQ(vorn_sched_pre_admit_in(h.sc, 1, 1, nullptr), 0);
  EXPECT_EQ(vorn_sched_on_remote_miss_in(h.sc, 1, 1, 1, nullptr, 8, nullptr), 1);
}

// ---- Auto delay --------------------------------------------------------------------------

// 300 ticks 17 ms apart with 12 arrival misses 30 ms late and a lead minimum of
// 0, sampled without a session; the session then appears and the first
// evaluation of the instance runs.
void arrival_window(Harness& h, uint32_t& sim) {
  for (int i = 0; i < 300; i++) {
    sim++;
    h.now += 17;
    // 30 ticks have lead 0 and 270 have lead 2, so the average is 540 / 300 = 1.80 and the minimum
    // 0, as the log line shows.
    const int32_t lead = i % 10 == 0 ? 0 : 2;
    ASSERT_EQ(h.pre(sim, sim, sim + lead, lead), 0);
    // True for i = 5, 30, ... 280, which makes 12 misses in 300 ticks, or 40 per mille.
    if (i % 25 == 5) {
      h.lockstep = true;  // waits instead of inventing, so the miss stays a miss
      ASSERT_EQ(h.miss(sim, sim, sim + lead, lead), 1);
      h.lockstep = false;
      // The miss was seen at the tick's own time and the hit is noted 30 ms later, so the
      // scheduler records an arrival 30 ms late.
      h.now += 30;
      vorn_sched_note_remote_hit_in(h.sc, nullptr, 1, nullptr);
    }
  }
}

TEST(SchedAutoDelay, LateArrivalsRaiseTheDelayAtOnceInAFreshInstance) {
  if (child_case()) return;
  Harness h;
  h.delay = 6;
  uint32_t sim = 0;
  arrival_window(h, sim);
  EXPECT_TRUE(h.requests.empty());  // no session, no evaluation
  EXPECT_EQ(h.sc->s.ad_ticks, 300u);
  EXPECT_EQ(h.sc->s.ad_miss, 12u);
  // The average ends at 17 although 12 of the gaps between ticks are 17 + 30 = 47 ms long.
  EXPECT_EQ(h.sc->s.ts_tick_ema_ms, 17u);
  h.connect();
  Capture cap;
  h.pre(sim, sim, sim, 0);  // the same tick: no new sample
  const std::string err = cap.take();
  ASSERT_EQ(h.requests.size(), 1u);
  EXPECT_EQ(h.requests[0].second, 8);  // k = ceil(30 / 17) = 2, step max(2, 1 - 0)
  EXPECT_EQ(count(err, "rbe: auto delay 6 → 8 (arrival: miss=12/300 (40‰) late avg=30ms max=30ms n=12 lead_avg=1.80 "
                       "lead_min=0 transit_est="),
            1)
      << err;
  EXPECT_EQ(count(err, "rbe: auto delay ON"), 1);

  // The delay is now 8. A lead minimum of 5 with no misses proposes 5, but
  // after a change only on the second agreeing evaluation, and no sooner than
  // 30 s after that change and after the last prediction-cap stall.
  const uint32_t changed_at = h.requests[0].first;
  // The fake session merely records the request, so the new delay has to be applied by hand before
  // the decrease can be observed.
  h.delay = 8;
  h.requests.clear();
  uint32_t pcap_at = 0;
  for (int i = 0; h.now - changed_at < 60000; i++) {
    sim++;
    h.now += 17;
    h.pre(sim, sim, sim + 5, 5);
    // Causes one freeze 12 s after the change: wire sim + 20 lies beyond tip sim + 8. The 30 s
    // wait then runs from the freeze, so a decrease is possible from 42 s after the change instead
    // of 30.
    if (!pcap_at && h.now - changed_at >= 12000) {
      pcap_at = h.now;
      ASSERT_EQ(h.miss(sim, sim + 20, sim, 0), 1);
      EXPECT_EQ(h.tag(), "pcap_freeze");
      vorn_sched_post_admit_in(h.sc, 0);
    }
    if (!h.requests.empty()) break;
  }
  ASSERT_EQ(h.requests.size(), 1u);
  EXPECT_EQ(h.requests[0].second, 5);
  EXPECT_GE(h.requests[0].first - pcap_at, 30000u);
  // Evaluations are periodic, so the request may come somewhat after the 30 s are over; the extra
  // 5,100 ms leave room for that.
  EXPECT_LT(h.requests[0].first - pcap_at, 30000u + 5100u);
}

TEST(SchedAutoDelay, ADecreaseNeedsTwoAgreeingEvaluations) {
  if (child_case()) return;
  Harness h;
  h.delay = 6;
  uint32_t sim = 0;
  arrival_window(h, sim);
  h.connect();
  h.pre(sim, sim, sim, 0);
  ASSERT_EQ(h.requests.size(), 1u);  // the first change of the instance
  const uint32_t changed_at = h.requests[0].first;
  h.delay = 8;
  h.requests.clear();
  // A lead that keeps D where it is until the first evaluation 32 s after the
  // change, then windows whose lead asks for 5.
  std::vector<uint32_t> evaluations;
  bool asking = false;
  while (h.now - changed_at < 60000 && h.requests.empty()) {
    sim++;
    h.now += 17;
    // Read before the call, because a changed evaluation time afterwards is how the loop notices
    // that an evaluation ran.
    const uint32_t before_eval = h.sc->p.ad_last_eval.ms;
    h.pre(sim, sim, sim, asking ? 5 : 2);
    if (h.sc->p.ad_last_eval.ms == before_eval) continue;
    if (asking) evaluations.push_back(h.now);
    // Set after the recording above, so the evaluation that passes 32 s is not listed. The first
    // one listed has a window made up of lead 5 throughout. By then the 30 s after the change are
    // over, so the agreement rule alone holds back the decrease.
    if (h.now - changed_at >= 32000) asking = true;
  }
  ASSERT_EQ(h.requests.size(), 1u);
  EXPECT_EQ(h.requests[0].second, 5);
  ASSERT_GE(evaluations.size(), 2u);
  EXPECT_EQ(h.requests[0].first, evaluations[1]);  // the first proposal only starts the streak
}

TEST(SchedAutoDelay, RefusedChangesAndGuests) {
  if (child_case()) return;
  Harness h;
  h.delay = 6;
  h.request_result = 0;
  uint32_t sim = 0;
  arrival_window(h, sim);
  h.connect();
  h.pre(sim, sim, sim, 0);
  // The request reached the session, but a refusal must not be booked as a change, so ad_changed
  // stays 0.
  ASSERT_EQ(h.requests.size(), 1u);  // asked, refused: the streak is kept
  EXPECT_EQ(h.sc->p.ad_changed, 0u);
  Harness guest;
  guest.slot = 1;
  guest.delay = 6;
  sim = 0;
  arrival_window(guest, sim);
  guest.connect();
  guest.pre(sim, sim, sim, 0);
  EXPECT_TRUE(guest.requests.empty());
  EXPECT_TRUE(guest.sc->s.transit_have);  // the transit estimate is still kept
}

// ---- Instances --------------------------------------------------------------------------

// A script's observable results: every return value and stall tag.
using Script = std::function<void(Harness&, int step, std::vector<std::string>& log)>;

void debt_script(Harness& h, int step, std::vector<std::string>& log) {
  if (step == 0) h.sc->s.ts_debt_ms = 14;
  // Four calls share a wire and are 2 ms apart, so 6 ms pass between the first and the fourth, the
  // most that may be shaved from one tick.
  const uint32_t wire = 10 + step / 4;
  const int result = h.pre(wire, wire, wire + 2, 2);
  log.push_back(std::to_string(result) + h.tag());
  h.now += 2;
}

void freeze_script(Harness& h, int step, std::vector<std::string>& log) {
  const char* reason = nullptr;
  // Every third step ends the freeze. New freezes start at steps 0, 3 and 6, at 0, 2,100 and 4,200
  // ms, so three fall within 5 s and cause a delay request.
  if (step % 3 == 2) {
    vorn_sched_post_admit_in(h.sc, 1);
    log.push_back("post" + h.tag());
  } else {
    // After step 20 the tip jumps from 100 to 250, beyond the wires 221 and up, so the script also
    // covers misses below the tip.
    const int result = h.miss(200 + step, 200 + step, 100 + (step > 20 ? 150 : 0), 0, &reason);
    log.push_back(std::to_string(result) + (reason ? reason : "-") + "/" + h.tag());
  }
  // Sets the cushion rebuild in the middle of the run, which gives the instance more state that
  // could leak into its neighbour.
  if (step == 10) vorn_sched_note_episode_boundary_in(h.sc);
  h.now += 700;
}

TEST(SchedInstances, TwoInstancesDoNotTouchEachOther) {
  if (child_case()) return;
  const int steps = 40;
  // Runs a script on an instance of its own and returns the log and the requests as the reference
  // for the interleaved run.
  auto solo = [&](Script s, int32_t delay) {
    Harness h;
    h.connect();
    h.delay = delay;
    std::vector<std::string> log;
    for (int i = 0; i < steps; i++) s(h, i, log);
    return std::make_pair(log, h.requests);
  };
  const auto a_alone = solo(debt_script, 3);
  const auto b_alone = solo(freeze_script, 15);
  Harness a, b;
  a.connect();
  b.connect();
  a.delay = 3;
  b.delay = 15;
  std::vector<std::string> a_log, b_log;
  // Alternates the two scripts step by step. Each harness has its own clock, so the timing matches
  // the solo runs and a difference can come only from state shared between the instances.
  for (int i = 0; i < steps; i++) {
    debt_script(a, i, a_log);
    freeze_script(b, i, b_log);
  }
  EXPECT_EQ(a_log, a_alone.first);
  EXPECT_EQ(b_log, b_alone.first);
  EXPECT_EQ(a.requests, a_alone.second);
  EXPECT_EQ(b.requests, b_alone.second);
  EXPECT_FALSE(b.requests.empty());  // the freeze script did bump its delay
  EXPECT_EQ(a_log.front(), "1timesync_pace");
}

TEST(SchedInstances, PlainNamesUseTheDefaultInstance) {
  if (child_case()) return;
  Harness other;
  // Wraps the default instance without owning it, so that the calls without an instance argument
  // below act on this harness's fields.
  Harness def(vorn_sched_default());
  vorn_sched_set_admit_stall("x123456789x123456789x123456789x123456789x123456789x123456789x123456789x123456789xx");
  // The tag passed in is longer than the storage for it and is cut to 79 characters.
  EXPECT_EQ(strlen(vorn_sched_admit_stall_tag()), 79u);
  EXPECT_EQ(other.tag(), "");
  vorn_sched_note_episode_boundary();
  EXPECT_EQ(def.sc->s.cushion_rebuild, 1u);
  EXPECT_EQ(other.sc->s.cushion_rebuild, 0u);
  const VornSessionStats st = Harness::stats(5, 1, -4);
  // Tip 1 is within max(D, 2) = 3, so the miss has to wait, and its tag must appear on the default
  // instance alone.
  EXPECT_EQ(vorn_sched_on_remote_miss(1, 5, 5, &st, 8, nullptr), 1);
  EXPECT_EQ(std::string(vorn_sched_admit_stall_tag()), "boot_tip_wait");
  EXPECT_EQ(other.tag(), "");
  vorn_sched_clear_admit_stall();
  EXPECT_EQ(std::string(vorn_sched_admit_stall_tag()), "");
  // The default instance outlives this test, so its pointers into the harness are removed before
  // the harness goes out of scope. The session table is detached at the end for the same reason.
  vorn_sched_bind(nullptr);
  EXPECT_EQ(vorn_sched_default()->binding.delay, nullptr);
  EXPECT_EQ(vorn_sched_default()->s.cushion_rebuild, 0u);  // bind resets the session state
  vorn_sched_set_session_ops_in(vorn_sched_default(), nullptr);
}

// ---- Diagnostics switch -----------------------------------------------------------------

TEST(SchedDiagnostics, CrossPlatformPacingLine) {
  struct Case {
    const char* name;
    const char* env;
    int lines;
  };
  // Only the value 1 turns the line on. An empty first name hands over to the alias, but "yes" is
  // a value: it blocks the alias and is not 1, so the line stays off.
  static const Case cases[] = {
      {"on", "RBE_CROSS_OS_PACING_DIAG=1", 1},
      {"alias", "RBE_CROSS_OS_PACING_DIAG= ZOR_NETPLAY_CROSS_OS_PACING_DIAG=1", 1},
      {"exactly 1", "RBE_CROSS_OS_PACING_DIAG=yes ZOR_NETPLAY_CROSS_OS_PACING_DIAG=1", 0},
  };
  if (const char* which = child_case()) {
    for (const Case& c : cases) {
      if (strcmp(c.name, which) != 0) continue;
      Harness h;
      Capture cap;
      h.pre(7, 7, 9, 2);
      h.now += 10;
      h.pre(8, 8, 10, 2);  // within 1 s: no second line
      const std::string err = cap.take();
      EXPECT_EQ(count(err, "rbe: cross_os_pacing platform=linux slot=0 sim=7 hr=9 remote_lead=2 D=3 P=8 "), c.lines)
          << err;
      // Counts the bare name too, so a second line with other numbers, such as one for sim 8,
      // would also be noticed.
      EXPECT_EQ(count(err, "cross_os_pacing"), c.lines);
    }
    return;
  }
  for (const Case& c : cases) run_in_child(c.env, c.name);
}

}  // namespace
