// The glue's match configuration with its environment overrides, the
// questions asked of a match (none, a player, an observer), local input
// staging, the connect wait, and the two stderr diagnostics, over a session
// on a scripted wire.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/net/game/np_test_match.h"
#include "tests/net/transport/support/vorn_os_testing.h"

namespace {

using nptest::EnvGuard;
using nptest::GlueMatch;

// The glue's time in milliseconds, moved by hand. The glue reads it through test_clock, so a test
// can stand exactly on a deadline or one millisecond short of it.
uint64_t s_now = 0;
uint64_t test_clock() { return s_now; }

// Every test starts from a zeroed g_np with rollback off and the clock at 100000, so any field a
// test does not write reads as 0. The globals outlive a test, which is why TearDown puts them back
// as well.
class Glue : public ::testing::Test {
 protected:
  void SetUp() override {
    s_now = 100000;
    np_clock_override(test_clock);
    memset(&g_np, 0, sizeof g_np);
    g_np_rollback = 0;
  }
  void TearDown() override {
    np_clock_override(nullptr);
    // The session's time comes from a second clock, which only the disconnect test takes over.
    // Releasing it here also covers a test that left early through a failed ASSERT.
    vorn_os_test_clock_release();
    memset(&g_np, 0, sizeof g_np);
    g_np_rollback = 0;
    // The start of the connect wait lies outside g_np, so clearing the record does not reset it.
    // Left set, it would make the next test's wait begin in the past.
    g_connect_wait_started_ms = 0;
    snes_netplay_set_sync_byte_hooks(nullptr, nullptr);
  }
};

// ---- Configuration ----

const char* const kConfigVars[] = {"SNES_NETPLAY",       "SNES_NET_SLOT", "SNES_NET_SLOTS", "SNES_NET_INPUT_PLAYER",
                                   "SNES_NET_DELAY",     "SNES_NET_SESSION_ID", "SNES_NET_BIND", "SNES_NET_PEER",
                                   "SNES_RB_PREDICTION", "SNES_NET_MODE", "SNES_NET_TRANSPORT"};

// Longer than the 63 characters an endpoint keeps. It lives at namespace scope because the case
// table stores its c_str() pointer, which must stay valid until the variable is set.
const std::string kLongPeer(80, 'p');

// Each row takes the defaults, lets `before` adjust them, copies the result as `want` and lets
// `expect` edit the copy. The overrides then run on the original and the two records are compared
// byte for byte, so a row without `expect` claims that nothing changed, and a row with one claims
// that nothing else did.
TEST_F(Glue, ConfigurationDefaultsAndEnvironmentOverrides) {
  struct Case {
    const char* name;
    std::function<void(SnesNetplayConfig&)> before;  // the caller's record before the overrides
    std::vector<std::pair<const char*, const char*>> env;
    std::function<void(SnesNetplayConfig&)> expect;  // from the record before
  } cases[] = {
      {"empty environment", nullptr, {}, nullptr},
      {"lockstep mode", nullptr, {{"SNES_NET_MODE", "lockstep"}}, [](SnesNetplayConfig& c) { c.rollback = 0; }},
      {"rb mode", [](SnesNetplayConfig& c) { c.rollback = 0; }, {{"SNES_NET_MODE", "rb"}},
       [](SnesNetplayConfig& c) { c.rollback = 1; }},
      {"rollback mode", [](SnesNetplayConfig& c) { c.rollback = 0; }, {{"SNES_NET_MODE", "rollback"}},
       [](SnesNetplayConfig& c) { c.rollback = 1; }},
      {"netplay 0 keeps enabled", [](SnesNetplayConfig& c) { c.enabled = 1; }, {{"SNES_NETPLAY", "0"}}, nullptr},
      {"netplay 0 does not enable", nullptr, {{"SNES_NETPLAY", "0"}}, nullptr},
      {"netplay 1", nullptr, {{"SNES_NETPLAY", "1"}}, [](SnesNetplayConfig& c) { c.enabled = 1; }},
      {"udp transport stays automatic", nullptr, {{"SNES_NET_TRANSPORT", "udp"}}, nullptr},
      {"ice transport", nullptr, {{"SNES_NET_TRANSPORT", "ICE"}}, [](SnesNetplayConfig& c) { c.transport = 1; }},
      {"lan transport", nullptr, {{"SNES_NET_TRANSPORT", "lan"}}, [](SnesNetplayConfig& c) { c.transport = 2; }},
      {"empty values change nothing", nullptr,
       {{"SNES_NET_SLOT", ""}, {"SNES_NET_MODE", ""}, {"SNES_NET_BIND", ""}, {"SNES_NETPLAY", ""}}, nullptr},
      {"numbers unclamped",
       nullptr,
       {{"SNES_NET_SLOT", "5"},
        {"SNES_NET_SLOTS", "12"},
        {"SNES_NET_INPUT_PLAYER", "1"},
        {"SNES_NET_DELAY", "-3"},
        {"SNES_NET_SESSION_ID", "4000000000"},
        {"SNES_RB_PREDICTION", "40"}},
       [](SnesNetplayConfig& c) {
         // The overrides store numbers as given, even where they make no sense together or lie out
         // of range: 12 seats and a delay of -3 both arrive unchanged.
         c.slot = 5;
         c.slots = 12;
         c.input_player = 1;
         c.input_delay = -3;
         // Above the signed 32-bit maximum of 2147483647, so the value survives only if it is read
         // as an unsigned number.
         c.session_id = 4000000000u;
         c.prediction = 40;
       }},
      {"endpoints cut to 63 characters",
       nullptr,
       {{"SNES_NET_BIND", "10.0.0.1:9000"}, {"SNES_NET_PEER", kLongPeer.c_str()}},
       [](SnesNetplayConfig& c) {
         // The comparison covers the bytes behind the terminator too. This text takes 14 bytes
         // with its terminator, and the rest of the field must stay as the defaults left it, so
         // the expected record is edited in place and not rebuilt.
         snprintf(c.bind, sizeof c.bind, "10.0.0.1:9000");
         // Of the 80 characters, 63 are kept at indexes 0 to 62, and the terminator takes index
         // 63.
         memset(c.peer, 'p', 63);
         c.peer[63] = 0;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EnvGuard env;
    // Clears every variable in the list before the row sets its own, so a setting from the shell
    // that runs the tests cannot change a result. A new override variable belongs in the list too.
    for (const char* v : kConfigVars) env.unset(v);
    for (const auto& [name, value] : k.env) env.set(name, value);

    SnesNetplayConfig c;
    // The defaults are written over a filled record, so they get no help from memory that happens
    // to be zero. `want` is copied from this same record later, so a byte nobody writes still
    // compares equal.
    memset(&c, 0x5A, sizeof c);
    snes_netplay_config_defaults(&c);
    // An empty std::function throws when called, so the null entries of the table have to be
    // tested for first.
    if (k.before) k.before(c);
    SnesNetplayConfig want = c;
    if (k.expect) k.expect(want);
    snes_netplay_apply_env(&c);
    EXPECT_EQ(memcmp(&c, &want, sizeof c), 0)
        << "enabled " << c.enabled << " slot " << c.slot << " slots " << c.slots << " input_player " << c.input_player
        << " delay " << c.input_delay << " rollback " << c.rollback << " session " << c.session_id << " bind "
        << c.bind << " peer " << c.peer << " transport " << c.transport;
  }
  // The defaults themselves.
  SnesNetplayConfig d;
  snes_netplay_config_defaults(&d);
  EXPECT_EQ(d.enabled, 0);
  EXPECT_EQ(d.slots, 2);
  EXPECT_EQ(d.slot, 0);
  EXPECT_EQ(d.input_player, -1);
  EXPECT_EQ(d.input_delay, 2);
  EXPECT_EQ(d.rollback, 1);
  EXPECT_EQ(d.session_id, 1u);
  EXPECT_STREQ(d.bind, "0.0.0.0:7777");
  EXPECT_STREQ(d.peer, "127.0.0.1:7778");
  EXPECT_EQ(d.transport, 0);
  // Both calls accept a null record. There is no result to check, only that they return.
  snes_netplay_config_defaults(nullptr);
  snes_netplay_apply_env(nullptr);
}

// ---- Questions ----

TEST_F(Glue, WithoutAMatchEveryQuestionIsNeutral) {
  // A record left over with a session but not active is no match either.
  g_np.published_pads[0] = 0x0123;
  // Only the low twelve bits of a pad are published, with pad 1 placed above pad 0. 0xF456 loses
  // its top digit and moves up by twelve bits to 0x456000, and adding 0x123 gives the 0x456123
  // expected below.
  g_np.published_pads[1] = 0xF456;
  // The second pass leaves 4 seats and local seat 3 in the record with `active` still 0. The
  // answers must stay at 2 seats and seat -1, so they have to follow from the inactive match and
  // not from the stored numbers.
  for (bool stale_slot_count : {false, true}) {
    SCOPED_TRACE(stale_slot_count ? "stale seat count" : "zeroed");
    g_np.slot_count = stale_slot_count ? 4 : 0;
    g_np.local_slot = stale_slot_count ? 3 : 0;
    EXPECT_EQ(snes_netplay_active(), 0);
    EXPECT_FALSE(snes_netplay_is_host());
    EXPECT_EQ(snes_netplay_is_running(), 0);
    EXPECT_EQ(snes_netplay_rollback_active(), 0);
    EXPECT_EQ(snes_netplay_refusal(), nullptr);
    EXPECT_EQ(snes_netplay_ice_failed(), 0);
    EXPECT_EQ(snes_netplay_slot_count(), 2);
    EXPECT_EQ(snes_netplay_local_slot(), -1);
    EXPECT_EQ(snes_netplay_is_spectator(), 0);
    EXPECT_EQ(snes_netplay_input_player(), 0);
    EXPECT_EQ(snes_netplay_sim_tick(), 0u);
    EXPECT_EQ(snes_netplay_frames_finished(), 0u);
    EXPECT_EQ(snes_netplay_input_delay(), 2);
    EXPECT_EQ(snes_netplay_remote_lead(), 0);
    EXPECT_STREQ(snes_netplay_transport_name(), "none");
    EXPECT_EQ(snes_netplay_peer_disconnected(0), 0);
    EXPECT_EQ(snes_netplay_input_desync(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(snes_netplay_needs_local_sample(), 0);
    EXPECT_EQ(snes_netplay_connect_timed_out(1000), 0);
  }
  // The published pads are read whether or not a match runs.
  EXPECT_EQ(snes_netplay_published_inputs(), 0x456123u);
  // The last pass left a seat count of 4 in the record, yet the expected mask still has just two
  // bits set, 31 and 30.
  EXPECT_EQ(snes_netplay_active_mask(), 0xC0000000u);
}

// A recorded seat count of 12 is answered as 8, and so is a local seat of 12. A local seat equal
// to the count, such as 4 of 4, is passed on as it is and is not the host; in these rows only seat
// 0 is.
TEST_F(Glue, SeatQuestionsStayInsideTheSeatCount) {
  struct Case {
    uint8_t slots, local;
    int32_t recorded_slots, recorded_local;  // what the record claims (a damaged one past 8)
    int want_slots, want_local;
    bool host;
  } cases[] = {
      {2, 0, 2, 0, 2, 0, true},   {2, 1, 2, 1, 2, 1, false}, {4, 4, 4, 4, 4, 4, false},
      {8, 8, 8, 8, 8, 8, false},  {8, 8, 12, 12, 8, 8, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << (int)k.slots << " seats, local " << (int)k.local);
    GlueMatch m;
    m.open(k.slots, k.local);
    // Written after the match is open, so the session is built with sound numbers and only the
    // questions meet the damaged record.
    g_np.slot_count = k.recorded_slots;
    g_np.local_slot = k.recorded_local;
    EXPECT_EQ(snes_netplay_active(), 1);
    EXPECT_EQ(snes_netplay_slot_count(), k.want_slots);
    EXPECT_EQ(snes_netplay_local_slot(), k.want_local);
    EXPECT_EQ(snes_netplay_is_host(), k.host);
  }
}

TEST_F(Glue, TransportNamesAndSessionAnswers) {
  // The ICE flags take precedence over the relay flag: with relay set in three rows, the name is
  // "relay" only where neither `ice` nor `ice_hub` is set. With all three at 0 the name is "lan".
  struct Case {
    int ice, ice_hub, relay;
    const char* name;
  } cases[] = {{0, 0, 0, "lan"}, {1, 0, 1, "ice"}, {0, 1, 1, "ice_hub"}, {0, 0, 1, "relay"}};
  GlueMatch m;
  // The session stops at the transport-up state, so it counts as not running although the match is
  // active. The last argument is the input delay that is asked for below.
  m.open(2, 1, VORN_SESSION_TRANSPORT_UP, 5);
  for (const Case& k : cases) {
    g_np.ice = k.ice;
    g_np.ice_hub = k.ice_hub;
    g_np.force_input_relay = k.relay;
    EXPECT_STREQ(snes_netplay_transport_name(), k.name);
  }
  EXPECT_EQ(snes_netplay_is_running(), 0);
  EXPECT_EQ(snes_netplay_input_delay(), 5);
  g_np.spectator = 1;
  g_np.input_player = 1;
  g_np.frames_finished = 77;
  EXPECT_EQ(snes_netplay_is_spectator(), 1);
  EXPECT_EQ(snes_netplay_input_player(), 1);
  EXPECT_EQ(snes_netplay_frames_finished(), 77u);
  // The tick is set on the session and not in g_np, so this answer has to come from the session,
  // unlike the three before it, whose values were written into the record.
  vorn_session_set_sim_tick(m.session, 31);
  EXPECT_EQ(snes_netplay_sim_tick(), 31u);
  // A single ICE agent in its failed state; without the flag the state is not asked.
  g_np.ice = 0;
  EXPECT_EQ(snes_netplay_ice_failed(), 0);
}

// ---- Local input ----

TEST_F(Glue, DelaySyncKeepsTheFirstSampleOfATick) {
  GlueMatch m;
  m.open(2, 0);
  vorn_session_set_sim_tick(m.session, 7);
  EXPECT_EQ(snes_netplay_needs_local_sample(), 1);
  // The sample is cut to its low twelve bits: 0xF123 becomes 0x0123. Staging it also marks tick 7
  // as served, which is why the next question answers that no sample is needed.
  snes_netplay_stage_local(0xF123);
  EXPECT_EQ(g_np.staged_pad, 0x0123) << "twelve buttons";
  EXPECT_EQ(g_np.staged, 1);
  EXPECT_EQ(snes_netplay_needs_local_sample(), 0);
  snes_netplay_stage_local(0x0456);
  EXPECT_EQ(g_np.staged_pad, 0x0123) << "the first sample of tick 7 wins";
  // Moving the session to the next tick is enough to open staging again; nothing has to clear
  // `staged` first.
  vorn_session_set_sim_tick(m.session, 8);
  EXPECT_EQ(snes_netplay_needs_local_sample(), 1);
  snes_netplay_stage_local(0x0456);
  EXPECT_EQ(g_np.staged_pad, 0x0456);
  EXPECT_EQ(g_np.staged_tick, 8u);

  // Not yet running, or under rollback: every sample is taken and one is always wanted.
  for (int rollback : {0, 1}) {
    SCOPED_TRACE(rollback ? "rollback" : "not running");
    // The tick is still 8 and already has its sample, so under the delay-sync rule both samples
    // below would be refused. That the second one, 0x0222, ends up staged must come from the
    // session state in the first pass and from rollback in the second.
    m.session->state = rollback ? VORN_SESSION_RUNNING : VORN_SESSION_HELLO_OK;
    g_np_rollback = (uint8_t)rollback;
    snes_netplay_stage_local(0x0111);
    snes_netplay_stage_local(0x0222);
    EXPECT_EQ(g_np.staged_pad, 0x0222);
    EXPECT_EQ(snes_netplay_needs_local_sample(), 1);
  }
}

// While the menu state is 3 in a match, all buttons held (0x0FFF) are staged as 0. The sample
// still counts as staged, so the tick gets a released pad and not a missing one.
TEST_F(Glue, ThePadIsReleasedWhileTheSharedMenuRuns) {
  GlueMatch m;
  m.open(2, 1);
  for (int rollback : {0, 1}) {
    SCOPED_TRACE(rollback ? "rollback" : "delay-sync");
    g_np_rollback = (uint8_t)rollback;
    // Both passes run at the same tick. Forgetting the staged tick keeps the first-sample rule
    // from turning this pass's sample away.
    g_np.staged_tick_valid = 0;
    g_np.menu_state = 3;
    snes_netplay_stage_local(0x0FFF);
    EXPECT_EQ(g_np.staged_pad, 0);
    EXPECT_EQ(g_np.staged, 1);
  }
  // Without a match the menu state is not the shared menu's.
  m.close();
  // Set again after the close, so the state is surely 3 when the sample arrives. The pad then
  // comes through unchanged, which leaves the missing match as the only difference.
  g_np.menu_state = 3;
  snes_netplay_stage_local(0x0ABC);
  EXPECT_EQ(g_np.staged_pad, 0x0ABC);
}

TEST_F(Glue, TheHostsSyncBytesGoToTheApplyHookOnlyWhenKnown) {
  static std::vector<std::vector<uint8_t>> applied;
  // The hook is a plain function pointer, so its lambda cannot capture and has to reach a static
  // vector. That vector outlives the test body and must be emptied in case the test is repeated in
  // one process.
  applied.clear();
  // The apply hook receives a bare pointer with no length and reads two bytes from it. The other
  // hook stays null, since only applying is tested.
  snes_netplay_set_sync_byte_hooks(nullptr, [](const uint8_t* b) { applied.push_back({b[0], b[1]}); });
  GlueMatch m;
  m.open(2, 1);
  g_np.host_sync_bytes[0] = 0x12;
  g_np.host_sync_bytes[1] = 0x34;
  snes_netplay_apply_host_sync();
  EXPECT_TRUE(applied.empty()) << "no bytes published yet";
  g_np.host_sync_valid = 1;
  snes_netplay_apply_host_sync();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0], (std::vector<uint8_t>{0x12, 0x34}));
  // The bytes are still marked valid here, so the unchanged count shows that an inactive match
  // alone is enough to hold the hook back.
  g_np.active = 0;
  snes_netplay_apply_host_sync();
  EXPECT_EQ(applied.size(), 1u);
}

// ---- Latches ----

TEST_F(Glue, ConnectWaitCountsFromTheFirstQuestionUntilTheSessionRuns) {
  GlueMatch m;
  m.open(2, 1, VORN_SESSION_TRANSPORT_UP);
  // A limit of 0 answers no and must not start the wait: the clock reads 100000 here, and the
  // start recorded by the next question is 5000.
  EXPECT_EQ(snes_netplay_connect_timed_out(0), 0) << "no time-out";
  s_now = 5000;
  EXPECT_EQ(snes_netplay_connect_timed_out(1000), 0);
  EXPECT_EQ(g_connect_wait_started_ms, 5000u);
  // The wait ends when the elapsed time reaches the limit. 5999 - 5000 is 999 and still waits;
  // 6000 - 5000 is 1000 and has timed out.
  s_now = 5999;
  EXPECT_EQ(snes_netplay_connect_timed_out(1000), 0);
  s_now = 6000;
  EXPECT_EQ(snes_netplay_connect_timed_out(1000), 1);
  // Once the session runs, the question answers no and also clears the start, so a later wait is
  // counted afresh and not from 5000.
  m.session->state = VORN_SESSION_RUNNING;
  EXPECT_EQ(snes_netplay_connect_timed_out(1000), 0);
  EXPECT_EQ(g_connect_wait_started_ms, 0u);
  // A start at tick 0 is kept as 1, since 0 means "not waiting".
  m.session->state = VORN_SESSION_HELLO_OK;
  s_now = 0;
  EXPECT_EQ(snes_netplay_connect_timed_out(1000), 0);
  EXPECT_EQ(g_connect_wait_started_ms, 1u);
  // Counted from the stored start of 1, only 999 ms have passed at 1000, so the time-out falls one
  // millisecond later, at 1001.
  s_now = 1000;
  EXPECT_EQ(snes_netplay_connect_timed_out(1000), 0);
  s_now = 1001;
  EXPECT_EQ(snes_netplay_connect_timed_out(1000), 1);
  snes_netplay_connect_wait_reset();
  EXPECT_EQ(g_connect_wait_started_ms, 0u);

  snes_netplay_request_return_to_lobby();
  EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 1);
  snes_netplay_clear_return_to_lobby();
  EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 0);
}

// ---- Diagnostics ----

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count as well.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// An operation of 249 ms is ignored and leaves no trace, while those of 260 ms and more are
// recorded. Printing is limited separately: an operation inside the five seconds prints nothing
// but still updates the last and the longest one.
TEST_F(Glue, SlowOperationsPrintAtMostOneLineEveryFiveSeconds) {
  GlueMatch m;
  m.open(2, 1);
  g_np.pump_gap_max_ms = 12;
  testing::internal::CaptureStderr();
  snes_netplay_note_slow_operation("save_state", 249);
  const std::string quiet = testing::internal::GetCapturedStderr();
  EXPECT_EQ(quiet, "");
  EXPECT_EQ(g_np.slow_op_ms, 0u);

  testing::internal::CaptureStderr();
  snes_netplay_note_slow_operation("save_state", 300);
  s_now += 4999;
  snes_netplay_note_slow_operation(nullptr, 350);
  const std::string two = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(two, "local_slow"), 1u) << two;
  // rfind with position 0 can match only at the very start, so this checks a prefix of the output.
  // The time is the clock's starting value, since the line was printed before the clock moved.
  EXPECT_EQ(two.rfind("snes_netplay: local_slow kind=operation operation=save_state elapsed_ms=300 monotonic_ms=100000 "
                      "session=61 slot=1 transport=lan sim=0 ",
                      0),
            0u)
      << two;
  EXPECT_NE(two.find(" pump_gap_max_ms=12 pump_duration_max_ms=0\n"), std::string::npos) << two;
  // The 350 ms operation was not printed, yet it is now both the last and the longest. Its null
  // name is kept as "unknown".
  EXPECT_EQ(g_np.slow_op_ms, 350u);
  EXPECT_STREQ(g_np.slow_op_name, "unknown");
  EXPECT_EQ(g_np.slow_op_max_ms, 350u);
  EXPECT_STREQ(g_np.slow_op_max_name, "unknown");

  // Five seconds after the last line, and a smaller one keeps the maximum.
  testing::internal::CaptureStderr();
  // This makes exactly 5000 ms since the line printed at 100000. The suppressed operation at
  // 104999 must not have restarted the interval, or this one would be silent too.
  s_now += 1;
  snes_netplay_note_slow_operation("load_state", 260);
  const std::string later = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(later, "operation=load_state elapsed_ms=260"), 1u) << later;
  EXPECT_EQ(g_np.slow_op_max_ms, 350u);

  // Without a match nothing is kept.
  m.close();
  snes_netplay_note_slow_operation("x", 1000);
  EXPECT_EQ(g_np.slow_op_ms, 0u);
}

// A timeout of 0 selects 1500 ms. A peer never heard from gets sixty times the timeout, 1500 to
// 90000 and 2000 to 120000; one that was heard gets just the timeout; and one that sent a BYE is
// gone at once, with a budget of 0.
TEST_F(Glue, PeerDisconnectDetailNamesTheReasonAndTheBudget) {
  struct Case {
    const char* name;
    uint32_t timeout;
    uint64_t silence;  // ms the test clock runs before the question
    int datagram;      // 0 none, 1 a HELLO from the peer, 2 its BYE
    const char* line;
  } cases[] = {
      {"never heard at the default", 0, 90001, 0,
       "reason=initial_link_budget timeout_ms=1500 effective_budget_ms=90000 "},
      {"never heard at 2000", 2000, 120001, 0, "reason=initial_link_budget timeout_ms=2000 effective_budget_ms=120000 "},
      {"fell silent", 0, 1500, 1, "reason=packet_silence timeout_ms=1500 effective_budget_ms=1500 "},
      {"said goodbye", 0, 0, 2, "reason=received_bye timeout_ms=1500 effective_budget_ms=0 "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Set before the match opens, so the session's own times start from this value. Only this
    // clock advances below, while the glue's s_now stands still.
    vorn_os_test_clock_set(1000000);
    GlueMatch m;
    m.open(2, 0, VORN_SESSION_TRANSPORT_UP);
    // Since s_now does not move again, the age in the printed line is exactly 250 however far the
    // session's clock runs.
    g_np.session_start_ms = s_now - 250;
    // Only the name of the longest operation is filled in. The line must then show "boot" beside a
    // duration of 0, and "none" for the last operation, as none was noted.
    snprintf(g_np.slow_op_max_name, sizeof g_np.slow_op_max_name, "boot");
    if (k.datagram) {
      uint8_t buf[64];
      const int n = k.datagram == 2
                        ? vorn_proto_encode_bye(buf, sizeof buf, VORN_PROTO_MAGIC, nptest::kSessionId, 1)
                        : vorn_proto_encode_hello(buf, sizeof buf, VORN_PROTO_MAGIC, nptest::kSessionId, 1, 2, 2);
      ASSERT_TRUE(m.wire.push(buf, n));
      // The datagram takes effect only when the session is pumped. Without this step the peer
      // would still count as never heard from.
      vorn_session_pump(m.session);
    }
    testing::internal::CaptureStderr();
    if (k.silence) {
      // Asks first one millisecond before the silence is complete, then again when it is, so both
      // sides of the limit are passed.
      vorn_os_test_clock_advance(k.silence - 1);
      snes_netplay_log_peer_disconnect(k.timeout);  // not gone yet
      vorn_os_test_clock_advance(1);
    }
    snes_netplay_log_peer_disconnect(k.timeout);
    snes_netplay_log_peer_disconnect(k.timeout);  // once per match
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "snes_netplay: peer_disconnect_detail "), 1u) << err;
    EXPECT_NE(err.find(std::string("peer_disconnect_detail ") + k.line), std::string::npos) << err;
    EXPECT_NE(err.find(" session_age_ms=250 "), std::string::npos) << err;
    EXPECT_NE(err.find(" slow_operation=none slow_operation_ms=0 slow_operation_max_ms=0 "
                       "slow_operation_max_name=boot\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(g_np.disconnect_logged, 1);
  }
}

}  // namespace
