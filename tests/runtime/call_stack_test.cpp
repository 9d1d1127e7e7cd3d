// The recompiled call stack: searches, contexts, overflow, abandon bookkeeping.
#include <gtest/gtest.h>

#include <string>

#include "runtime/call_stack.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "tests/support/test_support.h"

namespace {

// The call stack, its tail-call context and g_cpu are globals shared by the whole test process, so
// the fixture resets the stack on both sides of each test and pushes left behind by one cannot
// shift the depths seen by the next.
class CallStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_state_init(g_cpu, g_ram);
    recomp_stack_reset_for_tests();
    // The diagnostics print the frame number, so tests that compare whole messages need it to
    // start from a known value; AncestorTrapDiagnostic expects "f0".
    snes_frame_counter = 0;
  }
  void TearDown() override { recomp_stack_reset_for_tests(); }
  // One frame: S at entry, the frame size its caller pushed, and how it was entered.
  struct Frame {
    uint16_t s;
    uint8_t hrv;
    enum Kind { kCall, kTail, kInterp } kind;
  };
  // Pushes the frames outermost first on top of whatever is already there, without a reset, so
  // repeated calls extend one stack. The ASSERT inside leaves only this helper when it fails, not
  // the calling test.
  void build(std::initializer_list<Frame> frames) {
    for (const Frame& f : frames) {
      // S and host_return_valid must be set before the push, because the push records both in the
      // new entry.
      g_cpu->S = f.s;
      g_cpu->host_return_valid = f.hrv;
      if (f.kind == Frame::kInterp) {
        RecompStackPushInterpreter("interp@$008000");
        continue;
      }
      // A tail entry takes three steps in this order: hand over the context, push, then take the
      // context. Taking it with a pointer for S is what marks the entry just pushed as a tail
      // call.
      if (f.kind == Frame::kTail) cpu_tailcall_inherit_return_context(f.s, f.hrv);
      RecompStackPush("routine");
      if (f.kind == Frame::kTail) {
        uint16_t s;
        uint8_t hrv;
        ASSERT_EQ(1, cpu_take_tailcall_return_context(&s, &hrv));
      }
    }
  }
};

TEST_F(CallStackTest, SearchTable) {
  using F = Frame;
  struct Case {
    const char* what;
    std::vector<Frame> frames;
    uint16_t query;
    // Both are the number of entries to skip from the innermost, or -1 for no match. The ancestor
    // search compares the query with an entry's S itself; the post-return search compares it with
    // S plus the frame size, so an entry at 0x1F00 with size 2 answers 0x1F02.
    int ancestor, post_return;
  } cases[] = {
      {"depth 1 decides nothing", {{0x1F00, 2, F::kCall}}, 0x1F00, -1, -1},
      {"caller of the innermost", {{0x1F00, 2, F::kCall}, {0x1EF0, 2, F::kCall}}, 0x1F00, 1, -1},
      {"post-return adds the frame", {{0x1F00, 2, F::kCall}, {0x1EF0, 2, F::kCall}}, 0x1F02, -1, 1},
      {"JSL frame of 3", {{0x1F00, 3, F::kCall}, {0x1EF0, 2, F::kCall}}, 0x1F03, -1, 1},
      {"two frames above",
       {{0x1F00, 2, F::kCall}, {0x1EF0, 2, F::kCall}, {0x1EE0, 2, F::kCall}},
       0x1F00,
       2,
       -1},
      {"tail entries do not count",
       {{0x1F00, 2, F::kCall}, {0x1EF0, 2, F::kCall}, {0x1EE0, 0, F::kTail}, {0x1ED0, 0, F::kTail}},
       0x1F00,
       1,
       -1},
      {"innermost itself is never matched", {{0x1F00, 2, F::kCall}, {0x1EF0, 2, F::kCall}}, 0x1EF0, -1, -1},
      {"interpreter entries are never matched",
       {{0x1F00, 2, F::kCall}, {0x1EF0, 2, F::kInterp}, {0x1EE0, 2, F::kCall}},
       0x1EF0,
       -1,
       -1},
      {"nearest match wins",
       {{0x1F00, 2, F::kCall}, {0x1F00, 2, F::kCall}, {0x1EE0, 2, F::kCall}},
       0x1F02,
       -1,
       1},
      {"no match", {{0x1F00, 2, F::kCall}, {0x1EF0, 2, F::kCall}}, 0x1234, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once for the whole table, so each case has to empty the stack itself.
    recomp_stack_reset_for_tests();
    // An initializer_list cannot be made from a vector, so the frames go in one at a time and pile
    // up across the calls.
    for (const Frame& f : c.frames) build({f});
    EXPECT_EQ(c.ancestor, cpu_resolve_ancestor_skip(c.query));
    EXPECT_EQ(c.post_return, cpu_resolve_post_return_skip(c.query));
  }
}

TEST_F(CallStackTest, PushRecordsFrameAndPopRestoresNames) {
  g_cpu->S = 0x1F80;
  g_cpu->host_return_valid = 1;  // not a frame size: kept as 0
  RecompStackPush("outer");
  g_cpu->host_return_valid = 3;
  g_cpu->S = 0x1F70;
  RecompStackPush("inner");
  EXPECT_EQ(2, g_recomp_stack_top);
  // Only the accepted frame size 3 survives in the entries; the 1 set for "outer" was turned into
  // 0.
  EXPECT_EQ(0, g_cpu_entry_return_frame[0]);
  EXPECT_EQ(3, g_cpu_entry_return_frame[1]);
  EXPECT_EQ(0x1F70, g_cpu_entry_s[1]);
  EXPECT_STREQ("inner", g_last_recomp_func);
  RecompStackPop();
  EXPECT_STREQ("outer", g_last_recomp_func);
  RecompStackPopYield();
  EXPECT_STREQ("(none)", g_last_recomp_func);
  RecompStackPop();  // an extra pop is harmless
  EXPECT_EQ(0, g_recomp_stack_top);
}

TEST_F(CallStackTest, OverflowIsRefusedAndItsPopsAbsorbed) {
  // Static storage keeps the names readable until TearDown, which runs after the locals of this
  // body are gone.
  static char names[64][16];
  for (int i = 0; i < 64; i++) {
    snprintf(names[i], sizeof names[i], "f%d", i);
    RecompStackPush(names[i]);
  }
  testing::internal::CaptureStderr();
  RecompStackPush("extra1");
  RecompStackPush("extra2");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("[recomp-stack-cap] push of extra1 refused at depth 64")) << err;
  EXPECT_EQ(64, g_recomp_stack_top);
  EXPECT_EQ(2u, g_recomp_stack_refused);
  // Two pushes were refused, so these two pops only use up that count. The third pop below is the
  // first to remove a real entry, taking the depth from 64 to 63.
  RecompStackPop();
  RecompStackPop();
  // The refused frames' pops did not remove outer frames.
  EXPECT_EQ(64, g_recomp_stack_top);
  EXPECT_STREQ("f63", g_last_recomp_func);
  RecompStackPop();
  EXPECT_EQ(63, g_recomp_stack_top);
  EXPECT_STREQ("f62", g_last_recomp_func);
}

TEST_F(CallStackTest, FrameResetForgetsRefusedPushes) {
  // 64 pushes fill the stack and the 65th is refused. Capturing inside the loop swallows the
  // message of that last push.
  for (int i = 0; i < 65; i++) {
    testing::internal::CaptureStderr();
    RecompStackPush("f");
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(1u, g_recomp_stack_refused);
  WatchdogFrameStart();  // the frame contract empties the stack
  RecompStackPush("a");
  RecompStackPush("b");
  // Had the refused count of 1 outlived the frame start, this pop would be absorbed and the depth
  // would stay at 2 with "b" on top.
  RecompStackPop();
  EXPECT_EQ(1, g_recomp_stack_top);
  EXPECT_STREQ("a", g_last_recomp_func);
}

TEST_F(CallStackTest, TailCallContext) {
  RecompStackPush("caller");
  // Taken without asking for the entry S: the own entry is invalidated, not a tail call.
  cpu_tailcall_inherit_return_context(0x1F00, 2);
  RecompStackPush("tail_a");
  uint8_t hrv = 0;
  EXPECT_EQ(1, cpu_take_tailcall_return_context(nullptr, &hrv));
  EXPECT_EQ(2, hrv);
  EXPECT_EQ(0, g_cpu_entry_s_valid[1]);
  EXPECT_EQ(0, g_cpu_entry_tailcall[1]);
  EXPECT_EQ(0, g_tailcall_context_valid);
  // A context can be taken once; the second attempt finds none and returns 0.
  EXPECT_EQ(0, cpu_take_tailcall_return_context(nullptr, nullptr));

  // Asking for the entry S marks the innermost a tail-call entry.
  cpu_tailcall_inherit_return_context(0x1E00, 3);
  TailcallReturnContext saved;
  // The copy is made while the context is still pending, so restoring it after the take below
  // makes the context valid again.
  cpu_tailcall_context_save(&saved);
  RecompStackPush("tail_b");
  uint16_t s = 0;
  EXPECT_EQ(1, cpu_take_tailcall_return_context(&s, nullptr));
  EXPECT_EQ(0x1E00, s);
  EXPECT_EQ(1, g_cpu_entry_tailcall[2]);
  cpu_tailcall_context_restore(&saved);
  EXPECT_EQ(1, g_tailcall_context_valid);
  EXPECT_EQ(3, g_tailcall_hrv);
  // Null is accepted by both calls; there is nothing to compare, so the check is that they return.
  cpu_tailcall_context_save(nullptr);
  cpu_tailcall_context_restore(nullptr);
}

TEST_F(CallStackTest, InterruptContextNests) {
  EXPECT_EQ(0, cpu_interrupt_context_active());
  cpu_interrupt_context_enter();
  cpu_interrupt_context_enter();
  // Leaving returns the depth that remains. One more leave than enters stays at 0 instead of
  // wrapping the unsigned count.
  EXPECT_EQ(1u, cpu_interrupt_context_leave());
  EXPECT_EQ(1, cpu_interrupt_context_active());
  EXPECT_EQ(0u, cpu_interrupt_context_leave());
  EXPECT_EQ(0u, cpu_interrupt_context_leave());
}

TEST_F(CallStackTest, AbandonBalancedRestoresStack) {
  snes_frame_counter = 7;
  g_cpu->S = 0x1000;
  testing::internal::CaptureStderr();
  // S becomes the entry S plus the frame size. A size of 1 is treated as 0, so 0x1F00 comes back
  // unchanged.
  EXPECT_EQ(0, cpu_unresolved_abandon_balanced(g_cpu, 0x12C000, 0x1F00, 1));
  EXPECT_EQ(0x1F00, g_cpu->S);  // a stale boolean counts as no frame
  cpu_unresolved_abandon_balanced(g_cpu, 0x12C000, 0x1F00, 1);
  std::string err = testing::internal::GetCapturedStderr();
  size_t legacy = 0;
  // Counts every occurrence of the message: two abandons at the same site must report it just
  // once.
  for (size_t at = 0; (at = err.find("LEGACY hrv==1 seen at $12C000", at)) != std::string::npos; at++) legacy++;
  EXPECT_EQ(1u, legacy) << err;
  EXPECT_NE(std::string::npos,
            err.find("[unresolved-abandon] first hit site=$12C000 frame=7 entry_s=$1F00 hrv=0 (handler side "
                     "effects SKIPPED \xE2\x80\x94 authorize this dispatch)\n"))
      << err;
  ASSERT_EQ(1, g_unresolved_abandon_count);
  EXPECT_EQ(2u, g_unresolved_abandons[0].hits);

  testing::internal::CaptureStderr();
  // Sites 1 to 255 join 0x12C000 and fill the table of 256 exactly, so the next new site can only
  // be counted as overflow.
  for (uint32_t i = 1; i < kUnresolvedAbandonSites; i++) cpu_unresolved_abandon_balanced(g_cpu, i, 0x1F00, 2);
  g_cpu->S = 0;
  EXPECT_EQ(0, cpu_unresolved_abandon_balanced(g_cpu, 0xABCDEF, 0xFFFE, 3));  // the 257th site
  testing::internal::GetCapturedStderr();
  // 0xFFFE + 3 is 0x10001, which is cut to 0x0001.
  EXPECT_EQ(0x0001, g_cpu->S);  // restored all the same, in 16 bits
  EXPECT_EQ(256, g_unresolved_abandon_count);
  EXPECT_EQ(1u, g_unresolved_abandon_overflow);
  // Two hits at the first site, 255 from the loop and the one that overflowed.
  EXPECT_EQ(258u, g_unresolved_abandon_total);
}

TEST_F(CallStackTest, Dumps) {
  snes_frame_counter = 3;
  testing::internal::CaptureStderr();
  cpu_unresolved_abandon_balanced(g_cpu, 0x008010, 0x1F00, 2);
  testing::internal::GetCapturedStderr();
  g_cpu->S = 0x1F00;
  RecompStackPush("outer");
  cpu_tailcall_inherit_return_context(0x1EF0, 2);
  g_cpu->S = 0x1EF0;
  RecompStackPush("inner");
  uint16_t s;
  // Asking for S marks "inner" as a tail entry, which the dump shows as "(tail)". Its hrv still
  // prints as 0, since the entry holds the value from g_cpu at the push and not the 2 of the
  // context.
  cpu_take_tailcall_return_context(&s, nullptr);

  vtest::TempDir dir;
  const std::string path = dir.file("dump.txt");
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(nullptr, f);
  recomp_dump_frame_array(f, 0x1F00);
  CpuUnresolvedAbandonDumpJson(f);
  RecompStackBalDumpJson(f);
  // Closing flushes the buffered text; reading the file earlier could miss some of it.
  fclose(f);
  const std::vector<uint8_t> bytes = vtest::read_file(path);
  EXPECT_EQ(
      "    [ 1] entry_s=$1EF0 hrv=0 inner (tail)   <- innermost\n"
      "    [ 0] entry_s=$1F00 hrv=0 outer   <== MATCH\n"
      "  \"unresolved_abandons\": {\n"
      "    \"total_hits\": 1,\n"
      "    \"distinct_sites\": 1,\n"
      "    \"overflowed_hits\": 0,\n"
      "    \"sites\": [\n"
      "      {\"site\": \"0x008010\", \"hits\": 1, \"first_frame\": 3, \"last_frame\": 3, \"last_hrv\": 2}\n"
      "    ]\n"
      "  },\n"
      "  \"stack_balance\": [],\n"
      "  \"stack_balance_disabled\": true,\n",
      std::string(bytes.begin(), bytes.end()));

  testing::internal::CaptureStderr();
  // This dump counts from the innermost entry, so "inner" is 0 here but 1 in the frame array
  // above.
  RecompStackDump();
  RecompStackBalDumpStderr();
  EXPECT_EQ("Recomp call stack (2 deep):\n  [0] inner\n  [1] outer\n=== stack-balance auditor: disabled ===\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(0, recomp_snap_lookup(0x008000));
}

TEST_F(CallStackTest, AncestorTrapDiagnostic) {
  struct Case {
    // Comma-separated fragments that may match anywhere in a name: "oss_" is found inside
    // "boss_main".
    const char* list;
    const char* frames;  // null: no limit
    bool prints;
  } cases[] = {
      {",zzz,oss_", nullptr, true},  // empty items are skipped
      {"zzz", nullptr, false},
      {"boss", "5-9", false},  // frame 0 is outside the range
      {"boss", "0-3", true},
      {"boss", "junk", true},  // not a range: no limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    setenv("CORVANE_TRAP_ANCESTOR", c.list, 1);
    if (c.frames) setenv("CORVANE_TRAP_ANCESTOR_FRAMES", c.frames, 1);
    else unsetenv("CORVANE_TRAP_ANCESTOR_FRAMES");
    recomp_stack_reset_for_tests();
    g_cpu->S = 0x1F00;
    RecompStackPush("boss_main");
    g_cpu->S = 0x1EF0;
    RecompStackPush("boss_step");
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, cpu_resolve_ancestor_skip(0x1F00));  // the answer never changes
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.prints) {
      EXPECT_EQ(
          "[trap-anc] f0 ret_s=$1F00 top=2 -> skip=1\n"
          "    [ 1] entry_s=$1EF0 hrv=0 boss_step   <- innermost\n"
          "    [ 0] entry_s=$1F00 hrv=0 boss_main   <== MATCH\n",
          err);
    } else {
      EXPECT_EQ("", err);
    }
  }
  // The fixture does not restore the environment. Failed EXPECTs do not end the test, so these
  // lines still run and later tests search without the trap.
  unsetenv("CORVANE_TRAP_ANCESTOR");
  unsetenv("CORVANE_TRAP_ANCESTOR_FRAMES");
}

TEST(CallStackDeathTest, CapAbortUnderSwitch) {
  // The statement runs in a child process, so neither the variable nor the pushed entries reach
  // the other tests. The first 64 pushes fit and the 65th must end the process with this message.
  EXPECT_DEATH(
      {
        setenv("CORVANE_STACK_CAP_ABORT", "", 1);
        recomp_stack_reset_for_tests();
        for (int i = 0; i < 65; i++) RecompStackPush("deep");
      },
      "\\[recomp-stack-cap\\] next=deep depth=64");
}

}  // namespace
