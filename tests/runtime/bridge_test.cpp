// The interpreter bridge: runs on the shared CpuState, bounces into compiled
// entries with the return PC and inline argument bytes handled, the
// denied-target list, quiescence, WAI and the step cap, the rings and their
// dumps, the rollback block, the bridge bus, and the bad-program-bank trap.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/call_stack.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/write_log.h"
#include "snes/cart.h"
#include "snes/snes.h"
#include "tests/support/test_support.h"

namespace {

// Entries of the test's "compiled" routines: each changes a register so the
// test sees that it ran, and pops its return frame as a compiled RTS/RTL does.
int32_t compiled_9000(CpuState* cpu) {
  cpu->A = 0x0011;
  cpu->S = (uint16_t)(cpu->S + 2);
  return 0;
}
int32_t compiled_9010(CpuState* cpu) {
  cpu->X = 0x0022;
  cpu->S = (uint16_t)(cpu->S + 3);
  return 0;
}
int32_t compiled_9020(CpuState* cpu) {
  cpu->Y = 0x0033;
  cpu->S = (uint16_t)(cpu->S + 2);
  return 0;
}
int s_denied_entry_calls = 0;
int32_t compiled_9030(CpuState* cpu) {
  s_denied_entry_calls++;
  cpu->S = (uint16_t)(cpu->S + 2);
  return 0;
}

int32_t compiled_9050(CpuState* cpu) { return interp_bridge_lle_yield_unwind(cpu, 0x0080C3); }
struct NestedSeen {
  int depth = -1, driving = -1, result = -1, after_depth = -1, after_driving = -1;
  uint16_t y = 0;
} s_nested;
int32_t compiled_9060(CpuState* cpu) {
  s_nested.depth = s_interp_bridge_depth;
  s_nested.driving = g_interp_apu_driving;
  // A routine without an entry, run as compiled code would through the tier:
  // its RTS pops this call's return frame.
  s_nested.result = interp_bridge_run(cpu, 0x009040);
  s_nested.after_depth = s_interp_bridge_depth;
  s_nested.after_driving = g_interp_apu_driving;
  s_nested.y = cpu->Y;
  return 0;
}

// Abandons the frame from inside a bounce, as the watchdog does.
int32_t compiled_9070(CpuState*) { longjmp(g_watchdog_jmp, 1); }

// Asks for a non-local return of 2 recompiled frames.
int32_t compiled_9080(CpuState*) { return 2; }
int s_inner_result = -1;
int32_t compiled_9090(CpuState* cpu) {
  s_inner_result = interp_bridge_run(cpu, 0x009048);
  return 0;
}

#define ALL4(fn) {fn, fn, fn, fn}
const CpuDispatchEntry k_table[] = {
    {0x009000, ALL4(compiled_9000), 0},
    {0x009010, ALL4(compiled_9010), 0},
    {0x009020, ALL4(compiled_9020), 2},
    {0x009030, ALL4(compiled_9030), 0},
    {0x009050, ALL4(compiled_9050), 0},
    {0x009060, ALL4(compiled_9060), 0},
    {0x009070, ALL4(compiled_9070), 0},
    {0x009080, ALL4(compiled_9080), 0},
    {0x009090, ALL4(compiled_9090), 0},
};

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("CORVANE_LLE_INTERP_TARGET_FILE");
    unsetenv("CORVANE_INTERP_STEP_CAP");
    unsetenv("CORVANE_TRAP_BADPB");
    rom_ = vtest::read_file(vtest::rom_path("bridge"));
    ASSERT_FALSE(rom_.empty());
    memset(g_ram, 0, kRtlWramSize);
    snes_ = snes_init(g_ram);
    g_snes = snes_;
    g_snes_cpu = snes_->cpu;
    ASSERT_TRUE(snes_loadRom(snes_, rom_.data(), (int)rom_.size()));
    g_rom = snes_->cart->rom;
    cpu_state_init(g_cpu, g_ram);
    cpu_dispatch_reset_for_tests();
    cpu_select_program(k_table, sizeof k_table / sizeof k_table[0], nullptr, 0);
    interp_bridge_reset_for_tests();
    g_recomp_stack_top = 0;
    s_denied_entry_calls = 0;
  }
  void TearDown() override {
    interp_bridge_reset_for_tests();
    cpu_dispatch_reset_for_tests();
    snes_free(snes_);
    g_snes = nullptr;
    g_snes_cpu = nullptr;
    g_rom = nullptr;
    unsetenv("CORVANE_LLE_INTERP_TARGET_FILE");
    unsetenv("CORVANE_INTERP_STEP_CAP");
  }
  // Pushes a return address as a JSR from ret - 3 would.
  void push_return(uint16_t ret) {
    const uint16_t v = (uint16_t)(ret - 1);
    cpu_write8(g_cpu, 0, g_cpu->S, (uint8_t)(v >> 8));
    g_cpu->S--;
    cpu_write8(g_cpu, 0, g_cpu->S, (uint8_t)v);
    g_cpu->S--;
  }
  int plain_run(uint32_t pc, uint32_t* return_pc) {
    push_return(0xC000);
    return interp_bridge_run_ex2(g_cpu, pc, g_cpu->S, nullptr, return_pc, 0, 0, 0, 0, nullptr, 0, 0);
  }

  std::vector<uint8_t> rom_;
  Snes* snes_ = nullptr;
};

TEST_F(Bridge, CallsIntoCompiledEntriesContinueAfterTheCall) {
  // JSR continues 3 bytes on, JSL 4, and inline argument bytes are skipped.
  struct Case {
    uint32_t entry;
    uint32_t after_call;
    uint16_t CpuState::*reg;
    uint16_t value;
  } cases[] = {
      {0x008000, 0x008003, &CpuState::A, 0x0011},
      {0x008010, 0x008014, &CpuState::X, 0x0022},
      {0x008020, 0x008025, &CpuState::Y, 0x0033},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    interp_bridge_reset_for_tests();
    cpu_state_init(g_cpu, g_ram);
    const uint16_t s0 = g_cpu->S;
    uint32_t ret_pc = 0;
    EXPECT_EQ(plain_run(c.entry, &ret_pc), 1);
    EXPECT_EQ(g_interp_bridge_bounces, 1u);
    EXPECT_EQ(g_cpu->*c.reg, c.value);
    EXPECT_EQ(ret_pc, 0x00C000u);
    EXPECT_EQ(g_cpu->S, s0);
    // The step after the bounce is the RTS right after the call (and its
    // inline bytes): the step ring holds it.
    bool saw = false;
    for (uint64_t i = 0; i < g_itrace_recent_n; i++)
      if (g_itrace_recent[i].pc == c.after_call && g_itrace_recent[i].opcode == 0x60) saw = true;
    EXPECT_TRUE(saw);
    InterpEdgeEntry e{};
    bool aot = false;
    for (uint64_t i = 0; i < interp_bridge_edge_total(); i++)
      if (interp_bridge_edge_get(i, &e) && e.kind == kEdgeAotCall) aot = true;
    EXPECT_TRUE(aot);
    // The run restored the nesting state.
    EXPECT_EQ(g_interp_apu_driving, 0);
    EXPECT_EQ(s_interp_bridge_depth, 0);
    EXPECT_EQ(g_recomp_stack_top, 0);
  }
}

TEST_F(Bridge, DeniedAndMissingTargetsAreInterpreted) {
  vtest::TempDir dir;
  const std::string list = "  0x009030 ; must stay interpreted\nzzzz\n\nc2ff00 trailing words\n";
  ASSERT_TRUE(vtest::write_file(dir.file("targets.txt"), list.data(), list.size()));
  setenv("CORVANE_LLE_INTERP_TARGET_FILE", dir.file("targets.txt").c_str(), 1);
  EXPECT_TRUE(rtl_aot_node_denied(0x009030));
  EXPECT_TRUE(rtl_aot_node_denied(0xC2FF00));
  EXPECT_FALSE(rtl_aot_node_denied(0x009000));

  g_cpu->X = 5;
  EXPECT_EQ(plain_run(0x008030, nullptr), 1);
  EXPECT_EQ(g_interp_bridge_bounces, 0u);
  EXPECT_EQ(s_denied_entry_calls, 0);
  EXPECT_EQ(g_cpu->X, 6);  // the target's INX ran in the interpreter

  g_cpu->Y = 7;
  EXPECT_EQ(plain_run(0x008070, nullptr), 1);
  EXPECT_EQ(g_interp_bridge_bounces, 0u);
  EXPECT_EQ(g_cpu->Y, 8);

  // A bounce exclusion keeps a target interpreted in the same way.
  unsetenv("CORVANE_LLE_INTERP_TARGET_FILE");
  interp_bridge_reset_for_tests();
  const uint32_t excluded[] = {0x809000};  // bits 0-22 are compared
  interp_bridge_set_lle_bounce_exclusions(excluded, 1);
  EXPECT_EQ(plain_run(0x008000, nullptr), 1);
  EXPECT_EQ(g_interp_bridge_bounces, 0u);
  EXPECT_EQ(g_cpu->A & 0xFF, 0x01);  // the ROM's own LDA #$01 ran
}

TEST_F(Bridge, SchedulerPolicyDecidesBouncesOfSchedulerRunsOnly) {
  struct Case {
    int policy;
    bool scheduler;
    uint64_t bounces;
  } cases[] = {{0, true, 0}, {1, true, 1}, {-1, true, 1}, {0, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy * 10 + c.scheduler);
    interp_bridge_reset_for_tests();
    cpu_state_init(g_cpu, g_ram);
    interp_bridge_set_scheduler_aot_policy(c.policy);
    if (c.scheduler) {
      EXPECT_EQ(interp_bridge_run_scheduler(g_cpu, 0x0080C0, 0x00C000, 0x0020), 1);
      EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x0080C4u);
    } else {
      EXPECT_EQ(plain_run(0x0080C0, nullptr), 1);
    }
    EXPECT_EQ(g_interp_bridge_bounces, c.bounces);
  }
}

TEST_F(Bridge, OwnerRunConsumesAYieldUnwind) {
  EXPECT_EQ(interp_bridge_run_scheduler(g_cpu, 0x0080D0, 0x00C000, 0x0020), 1);
  EXPECT_EQ(s_lle_unwind_active, 0);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 1);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x0080C4u);  // resumed at $80C3 and stopped on its WAI
  bool consumed = false;
  InterpResumeEntry e{};
  for (uint64_t i = 0; i < interp_bridge_resume_total(); i++) {
    ASSERT_TRUE(interp_bridge_resume_get(i, &e));
    if (e.kind == kResumeKindUnwindConsume) {
      consumed = true;
      EXPECT_STREQ(interp_bridge_resume_site_name(e.site), "yield_unwind");
      EXPECT_EQ(e.old_pc, 0x0080D0u);
      EXPECT_EQ(e.new_pc, 0x0080C3u);
    }
  }
  EXPECT_TRUE(consumed);
}

TEST_F(Bridge, CompiledCodeRunsANestedRun) {
  s_nested = NestedSeen();
  g_cpu->Y = 1;
  uint32_t ret_pc = 0;
  EXPECT_EQ(plain_run(0x0080E0, &ret_pc), 1);
  EXPECT_EQ(ret_pc, 0x00C000u);
  EXPECT_EQ(s_nested.depth, 1);
  EXPECT_EQ(s_nested.driving, 0);  // a bounced run does not drive the APU
  EXPECT_EQ(s_nested.result, 1);
  EXPECT_EQ(s_nested.after_depth, 1);
  EXPECT_EQ(s_nested.after_driving, 0);
  EXPECT_EQ(s_nested.y, 2);
  EXPECT_EQ(s_interp_bridge_depth, 0);
  EXPECT_EQ(g_recomp_stack_top, 0);
}

TEST_F(Bridge, NonLocalReturnsPassOnOnlyFromNestedPlainRuns) {
  // Outermost plain run: the request ends the run with 1.
  EXPECT_EQ(plain_run(0x009048, nullptr), 1);
  // Nested in compiled code (bridge depth 2): the request goes on as n + 2.
  s_inner_result = -1;
  EXPECT_EQ(plain_run(0x008100, nullptr), 1);
  EXPECT_EQ(s_inner_result, 4);
  // A scheduler run contains it with its report and gives up.
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_bridge_run_scheduler(g_cpu, 0x009048, 0x00C000, 0x0020), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("yield-mode NLR exit (non-unwind) _air=2 target=$009080"),
            std::string::npos);
}

TEST_F(Bridge, RtsOfAnAddressPushedInsideDoesNotEndTheRun) {
  g_cpu->X = 0;
  uint32_t ret_pc = 0;
  EXPECT_EQ(plain_run(0x008080, &ret_pc), 1);
  EXPECT_EQ(g_cpu->X, 1);
  EXPECT_EQ(ret_pc, 0x00C000u);
}

TEST_F(Bridge, UntilQuiescentTightLoopStopsQuickly) {
  EXPECT_EQ(interp_bridge_run_until_quiescent(g_cpu, 0x008040), 1);
  EXPECT_LT(g_interp_bridge_steps, 300u);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 1);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 0);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008040u);
  InterpResumeEntry e{};
  ASSERT_TRUE(interp_bridge_resume_get(interp_bridge_resume_total() - 1, &e));
  EXPECT_STREQ(interp_bridge_resume_site_name(e.site), "quiescent");
  EXPECT_EQ(e.sched_depth, 1);
  EXPECT_EQ(s_lle_sched_depth, 0);
}

TEST_F(Bridge, UntilQuiescentWriterRunsToTheDeadline) {
  interp_bridge_set_master_deadline(g_cpu->master_clock + 20000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(g_cpu, 0x008060), 1);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 0);
  EXPECT_GE(g_cpu->master_clock, s_lle_master_deadline);
  InterpResumeEntry e{};
  ASSERT_TRUE(interp_bridge_resume_get(interp_bridge_resume_total() - 1, &e));
  EXPECT_STREQ(interp_bridge_resume_site_name(e.site), "deadline");
  EXPECT_GT(g_ram[0x10], 0);
}

TEST_F(Bridge, WaiStopsSchedulerRunsButNotPlainRuns) {
  EXPECT_EQ(interp_bridge_run_scheduler(g_cpu, 0x008050, 0x00C000, 0x0020), 1);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 1);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008051u);
  EXPECT_EQ(s_lle_sched_depth, 0);
  EXPECT_EQ(s_sched_yield_pc, 0);

  uint32_t ret_pc = 0;
  EXPECT_EQ(plain_run(0x008050, &ret_pc), 1);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 0);
  EXPECT_EQ(ret_pc, 0x00C000u);
}

TEST_F(Bridge, StepCapGivesUpWithItsReport) {
  setenv("CORVANE_INTERP_STEP_CAP", "5", 1);  // below the floor: 1,000 steps
  interp_bridge_reset_for_tests();
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_bridge_run(g_cpu, 0x008040), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[interp_cap] entry=$008040 last=$008040 op=$80"), std::string::npos) << err;
  EXPECT_NE(err.find("[interp_cap] head: $008040/80"), std::string::npos) << err;
  EXPECT_NE(err.find("[diag] PC=$008040 op=$80"), std::string::npos) << err;
  EXPECT_EQ(g_interp_bridge_steps, 1000u);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008040u);

  // A second cap at the same PC prints no second [diag] line; an interrupt run
  // records no step_cap resume entry.
  const uint64_t resumes = interp_bridge_resume_total();
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_bridge_run_ex2(g_cpu, 0x008040, g_cpu->S, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 1), 0);
  const std::string err2 = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err2.find("[diag]"), std::string::npos) << err2;
  EXPECT_EQ(interp_bridge_resume_total(), resumes);
}

TEST_F(Bridge, WatchdogJumpOutOfABounceLeavesNoNestedState) {
  // A scheduler run bounces into compiled code that is abandoned: every field
  // the run and the bounce changed must be back after the reset.
  if (setjmp(g_watchdog_jmp) == 0) {
    interp_bridge_run_scheduler(g_cpu, 0x0080F0, 0x00C000, 0x0020);
    FAIL() << "the compiled body did not jump";
  }
  EXPECT_EQ(s_interp_bridge_depth, 1);
  EXPECT_EQ(s_interp_bounce_owner_depth, 1);
  rtl_watchdog_reset_abandoned_frame();
  EXPECT_EQ(g_interp_apu_driving, 0);
  EXPECT_EQ(s_interp_bridge_depth, 0);
  EXPECT_EQ(s_lle_sched_depth, 0);
  EXPECT_EQ(s_sched_yield_pc, 0);
  EXPECT_EQ(s_interp_owner_exit_valid, 0);
  EXPECT_EQ(s_interp_bounce_owner_depth, 0);
  EXPECT_EQ(s_interp_bounce_recomp_base, -1);
  EXPECT_EQ(g_recomp_stack_top, 0);
  // The bridge runs normally again.
  uint32_t ret_pc = 0;
  EXPECT_EQ(plain_run(0x008000, &ret_pc), 1);
  EXPECT_EQ(ret_pc, 0x00C000u);
}

TEST_F(Bridge, NestedStateIsResetAfterAWatchdogTrip) {
  g_interp_apu_driving = 1;
  s_interp_bridge_depth = 3;
  s_lle_sched_depth = 2;
  s_sched_yield_pc = 0x00C000;
  s_interp_owner_exit_valid = 1;
  s_interp_bounce_owner_depth = 2;
  s_interp_bounce_recomp_base = 4;
  s_lle_unwind_active = 1;
  rtl_watchdog_reset_abandoned_frame();
  EXPECT_EQ(g_interp_apu_driving, 0);
  EXPECT_EQ(s_interp_bridge_depth, 0);
  EXPECT_EQ(s_lle_sched_depth, 0);
  EXPECT_EQ(s_sched_yield_pc, 0);
  EXPECT_EQ(s_interp_owner_exit_valid, 0);
  EXPECT_EQ(s_interp_bounce_owner_depth, 0);
  EXPECT_EQ(s_interp_bounce_recomp_base, -1);
  EXPECT_EQ(s_lle_unwind_active, 0);
}

TEST_F(Bridge, RollbackBlockRoundTrip) {
  EXPECT_EQ(interp_bridge_rb_state_size(), 584u);
  s_apu_pending_master = 0x1122334455667788ull;
  g_interp_bridge_write_epoch = 7;
  s_interp_continuous_read_epoch = 8;
  s_interp_dynamic_progress_epoch = 9;
  s_interp_bus_master = 10;
  s_interp_bus_cycles = 11;
  s_interp_bus_timing_active = 1;
  interp_bridge_set_lle_resume_pc(0x00C123);
  s_lle_wai_yield = 1;
  interp_bridge_set_master_deadline(0xABCDEF012345ull);
  s_bridge_dynamic_values[5] = {0x7E0100, 0x42, 1, {0, 0}};
  uint8_t slot[kInterpBridgeRbSlotSize];
  memset(slot, 0xCC, sizeof slot);
  interp_bridge_rb_state_save(slot);
  EXPECT_EQ(memcmp(slot, "SRBI\0\0\0\0", 8), 0);
  EXPECT_EQ(slot[56], 0x23);
  EXPECT_EQ(slot[72 + 5 * 8 + 4], 0x42);
  EXPECT_EQ(slot[584], 0xCC);  // nothing written past the block

  interp_bridge_reset_for_tests();
  interp_bridge_set_lle_resume_pc(0x00D000);
  const uint64_t before = interp_bridge_resume_total();
  interp_bridge_rb_state_load(slot);
  EXPECT_EQ(s_apu_pending_master, 0x1122334455667788ull);
  EXPECT_EQ(g_interp_bridge_write_epoch, 7u);
  EXPECT_EQ(s_interp_dynamic_progress_epoch, 9u);
  EXPECT_EQ(s_interp_bus_cycles, 11u);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x00C123u);
  EXPECT_EQ(s_lle_master_deadline, 0xABCDEF012345ull);
  EXPECT_EQ(s_bridge_dynamic_values[5].address, 0x7E0100u);
  EXPECT_EQ(s_bridge_dynamic_values[5].valid, 1);
  ASSERT_EQ(interp_bridge_resume_total(), before + 1);
  InterpResumeEntry e{};
  ASSERT_TRUE(interp_bridge_resume_get(before, &e));
  EXPECT_STREQ(interp_bridge_resume_site_name(e.site), "rollback");
  EXPECT_STREQ(interp_bridge_resume_kind_name(e.kind), "restore");
  // The same resume PC again adds no entry; a wrong tag or null loads nothing.
  interp_bridge_rb_state_load(slot);
  EXPECT_EQ(interp_bridge_resume_total(), before + 1);
  slot[0] = 'X';
  s_apu_pending_master = 1;
  interp_bridge_rb_state_load(slot);
  interp_bridge_rb_state_load(nullptr);
  interp_bridge_rb_state_save(nullptr);
  EXPECT_EQ(s_apu_pending_master, 1u);
}

TEST_F(Bridge, RingGetsNamesAndDumps) {
  struct {
    int code;
    const char* site;
    const char* kind;
    const char* edge;
  } names[] = {{0, "irq_pending", "set", "?"},        {1, "deadline", "unwind_arm", "branch"},
               {3, "d9_deadline", "restore", "call"}, {8, "yield_flag", "?", "entry"},
               {15, "rollback", "?", "?"},             {16, "?", "?", "?"},
               {-1, "?", "?", "?"}};
  for (const auto& n : names) {
    EXPECT_STREQ(interp_bridge_resume_site_name(n.code), n.site) << n.code;
    EXPECT_STREQ(interp_bridge_resume_kind_name(n.code), n.kind) << n.code;
    EXPECT_STREQ(interp_bridge_edge_kind_name(n.code), n.edge) << n.code;
  }
  EXPECT_EQ(interp_bridge_resume_capacity(), 1024u);
  EXPECT_EQ(interp_bridge_edge_capacity(), 16384u);

  for (uint32_t i = 0; i < 1100; i++) lle_resume_set(0x008000 + i, kResumeSiteExternal, (uint16_t)i);
  InterpResumeEntry r{};
  EXPECT_FALSE(interp_bridge_resume_get(1100 - 1025, &r));  // overwritten
  EXPECT_FALSE(interp_bridge_resume_get(1100, &r));         // not yet written
  EXPECT_FALSE(interp_bridge_resume_get(1099, nullptr));
  ASSERT_TRUE(interp_bridge_resume_get(1100 - 1024, &r));
  EXPECT_EQ(r.new_pc, 0x008000u + 76);
  EXPECT_EQ(r.old_pc, 0x008000u + 75);

  // Identical edges among the last 8 are merged into one with a count.
  for (int i = 0; i < 3; i++) interp_edge_note(0x008000, 0x009000, kEdgeCall, 0x20, 0x1FD);
  ASSERT_EQ(interp_bridge_edge_total(), 1u);
  InterpEdgeEntry e{};
  ASSERT_TRUE(interp_bridge_edge_get(0, &e));
  EXPECT_EQ(e.count, 3u);

  for (int i = 0; i < 20000; i++) interp_step_note(0x008000 + (uint32_t)(i & 0xFF), 0x1FF, 0xEA);
  vtest::TempDir dir;
  FILE* f = fopen(dir.file("dump.txt").c_str(), "w+");
  ASSERT_NE(f, nullptr);
  interp_bridge_dump_recent_steps(10000, f);
  interp_bridge_dump_resume_ring(2, f);
  interp_bridge_dump_recent_edges(0, f);
  fflush(f);
  rewind(f);
  std::string text;
  char line[256];
  int step_lines = 0;
  while (fgets(line, sizeof line, f)) {
    text += line;
    if (strncmp(line, "  f0      $", 11) == 0) step_lines++;
  }
  fclose(f);
  EXPECT_EQ(step_lines, 8192);
  EXPECT_NE(text.find("[interp_recent] last 8192 interp steps (of 20000 total):\n"), std::string::npos);
  EXPECT_NE(text.find("[interp_resume] last 2 resume-PC writes (of 1100 total):\n"
                      "  f0      external        set            $008449 -> $00844A sp=044A depth=0 sched=0\n"),
            std::string::npos)
      << text.substr(text.find("[interp_resume]"), 300);
  EXPECT_NE(text.find("[interp_edges] last 1 control transfers (of 1 recorded):\n"
                      "  f0     ..0      call     $008000 -> $009000 op=20 sp=01FD x3\n"),
            std::string::npos);
  // The write log's recent-instruction dump was installed before main.
  EXPECT_EQ(g_interp_recent_dump_hook, &interp_bridge_dump_recent);
}

TEST_F(Bridge, BusWordAccessesAndEpochs) {
  uint16_t w = 0;
  EXPECT_TRUE(bridge_bus_read_word(g_cpu, 0x004218, 0x004219, &w));
  EXPECT_FALSE(bridge_bus_read_word(g_cpu, 0x001000, 0x001001, &w));
  EXPECT_FALSE(bridge_bus_read_word(g_cpu, 0x004218, 0x00421A, &w));
  EXPECT_FALSE(bridge_bus_read_word(g_cpu, 0x7E2000, 0x7E2001, &w));
  EXPECT_FALSE(bridge_bus_write_word(g_cpu, 0x002100, 0x002101, 0x0F0F, true));
  EXPECT_TRUE(bridge_bus_write_word(g_cpu, 0x004202, 0x004203, 0x0203, false));

  // Work RAM in bank $7E is neither tracked nor volatile on this cartridge.
  interp_bridge_reset_dynamic_cache();
  bridge_bus_read(g_cpu, 0x7E0100);
  EXPECT_EQ(s_interp_continuous_read_epoch, 0u);
  EXPECT_EQ(s_interp_volatile_read_epoch, 0u);
  EXPECT_EQ(s_interp_dynamic_progress_epoch, 0u);
  // Two reads of $4212 with the same value: two tracked reads, at most one change.
  bridge_bus_read(g_cpu, 0x004212);
  bridge_bus_read(g_cpu, 0x004212);
  EXPECT_EQ(s_interp_continuous_read_epoch, 2u);
  EXPECT_LE(s_interp_dynamic_progress_epoch, 1u);
  EXPECT_EQ(s_interp_volatile_read_epoch, 2u);
  // ROM is not volatile; a write counts in the write epoch.
  bridge_bus_read(g_cpu, 0x008000);
  EXPECT_EQ(s_interp_volatile_read_epoch, 2u);
  bridge_bus_write(g_cpu, 0x000010, 5);
  EXPECT_EQ(g_interp_bridge_write_epoch, 1u);
  EXPECT_EQ(g_ram[0x10], 5);

  // Interpreted: LDA $4218 goes through the word hook as one access; LDA $1000
  // and INC $2100 (read-modify-write, high byte first) are done byte by byte.
  g_ram[0x1000] = 0x34;
  g_ram[0x1001] = 0x12;
  interp_bridge_reset_dynamic_cache();
  push_return(0xC000);
  EXPECT_EQ(interp_bridge_run(g_cpu, 0x0080A0), 1);
  EXPECT_EQ(g_cpu->A, 0x1234);
  EXPECT_EQ(g_cpu->flag_e, 1);
  EXPECT_EQ(s_interp_volatile_read_epoch, 1u);  // only the word read of $4218
}

// What a bus write probe (or a diagnostic that prints CpuState from inside an
// access) sees of the registers is what they hold as the storing instruction
// starts, as when the run wrote them back at every step.
struct ProbeSeen {
  uint16_t addr, a, x;
};
std::vector<ProbeSeen> s_probe_seen;
void see_registers(uint8_t, uint16_t addr, uint16_t, int) {
  s_probe_seen.push_back({addr, g_cpu->A, g_cpu->X});
}

TEST_F(Bridge, WriteProbeSeesTheRegistersOfTheStore) {
  s_probe_seen.clear();
  g_cpu->A = 0;
  g_cpu->X = 0;
  cpu_set_bus_write_probe(see_registers);
  push_return(0xC000);
  EXPECT_EQ(interp_bridge_run(g_cpu, 0x0090A0), 1);
  cpu_set_bus_write_probe(nullptr);
  // The pushes of the return address come first.
  ASSERT_GE(s_probe_seen.size(), 2u);
  const ProbeSeen& sta = s_probe_seen[s_probe_seen.size() - 2];
  const ProbeSeen& stx = s_probe_seen.back();
  EXPECT_EQ(sta.addr, 0x10);
  EXPECT_EQ(sta.a & 0xFF, 0x12);
  EXPECT_EQ(stx.addr, 0x11);
  EXPECT_EQ(stx.x & 0xFF, 0x34);
  EXPECT_EQ(g_ram[0x10], 0x12);
  EXPECT_EQ(g_ram[0x11], 0x34);
}

TEST_F(Bridge, RegisterMovesNormaliseFlags) {
  CpuState src{};
  src.A = 0x1234;
  src.X = 0x5678;
  src.Y = 0x9ABC;
  src.S = 0x01F0;
  src.D = 0x0300;
  src.DB = 0x7E;
  src.PB = 0xC0;
  src.flag_c = 2;
  src.flag_z = 2;
  src.flag_n = 2;
  src.flag_m = 2;
  Interp816 ctx{};
  sync_cpu_to_interp(&src, &ctx);
  EXPECT_EQ(ctx.c, 1);
  EXPECT_EQ(ctx.z, 1);
  EXPECT_EQ(ctx.n, 1);
  EXPECT_EQ(ctx.m, 1);
  EXPECT_EQ(ctx.v, 0);
  EXPECT_EQ(ctx.DP, 0x0300);
  CpuState back{};
  sync_interp_to_cpu(&ctx, &back);
  EXPECT_EQ(back.P, 0x80 | 0x20 | 0x02 | 0x01);
  EXPECT_EQ(back.A, 0x1234);
  EXPECT_EQ(back.S, 0x01F0);
  EXPECT_EQ(back.PB, 0xC0);
}

TEST_F(Bridge, RunsKeepScopeNamesAndRestoreNesting) {
  // Until-quiescent inside a scheduler keeps the outer yield point.
  s_lle_sched_depth = 1;
  s_sched_yield_pc = 0x00C000;
  s_sched_yield_flag_addr = 0x20;
  EXPECT_EQ(interp_bridge_run_until_quiescent(g_cpu, 0x008040), 1);
  EXPECT_EQ(s_sched_yield_pc, 0x00C000);
  EXPECT_EQ(s_lle_sched_depth, 1);
  s_lle_sched_depth = 0;
  s_sched_yield_pc = 0;
  // Pre-opcode hooks: a hook at $00:8040 runs at $80:8040 too, and can redirect.
  static int hook_calls;
  hook_calls = 0;
  auto hook = [](CpuState*, uint32_t pc) {
    hook_calls++;
    if ((pc & 0xFFFF) == 0x8040) interp_bridge_pre_opcode_redirect(0x008050);
  };
  EXPECT_EQ(interp_bridge_add_pre_opcode_hook(0x008040, hook), 1);
  EXPECT_EQ(interp_bridge_add_pre_opcode_hook(0x008040, hook), 1);
  EXPECT_EQ(interp_bridge_add_pre_opcode_hook(0x008040, nullptr), 0);
  uint32_t ret_pc = 0;
  push_return(0xC000);
  EXPECT_EQ(interp_bridge_run_ex2(g_cpu, 0x808040, g_cpu->S, nullptr, &ret_pc, 0, 0, 0, 0, nullptr, 0, 0), 1);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(ret_pc, 0x00C000u);  // the redirect ran WAI/NOP/RTS from $00:8050
  interp_bridge_set_pre_opcode_hook(0x001234, nullptr);
  EXPECT_EQ(s_pre_opcode_hook_count, 0);
  // The deadline test sets nothing without a scheduler run.
  interp_bridge_set_master_deadline(1);
  g_cpu->master_clock = 100;
  EXPECT_FALSE(interp_bridge_lle_master_deadline_reached(g_cpu));
  EXPECT_EQ(s_lle_next_unwind_is_deadline, 0);
  EXPECT_EQ(interp_bridge_set_scheduler_aot_policy(-7), -1);
  EXPECT_EQ(interp_bridge_set_scheduler_aot_policy(9), 1);
  EXPECT_EQ(interp_bridge_lle_yield_unwind(g_cpu, 0x00C000), kInterpYieldUnwind);
  EXPECT_EQ(s_lle_unwind_active, 1);
  interp_bridge_reset_nested_state();
}

using BridgeDeathTest = Bridge;

TEST_F(BridgeDeathTest, BadProgramBankTrapExits43) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("CORVANE_TRAP_BADPB", "1", 1);
        interp_bridge_reset_for_tests();
        interp_bridge_run(g_cpu, 0x008090);
      },
      ::testing::ExitedWithCode(43), "\\[trap-badpb\\] interp entered PB=\\$40 at pc=\\$408000");
}

// The diagnostics that print what the bus is doing keep working with plain
// memory reached straight: a register-write report for a store at a register
// offset of work RAM, and the off-rails report of an unmapped ROM read with
// the registers of the reading instruction.
TEST_F(BridgeDeathTest, RegisterWriteReportCoversPlainStores) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("CORVANE_REGWRITE_DIAG", "1", 1);
        interp_bridge_reset_for_tests();
        bridge_bus_write(g_cpu, 0x7E2100, 0x0F);
        fprintf(stderr, "stored %02X\n", g_ram[0x2100]);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "\\[regwrite\\] -> \\$2100 = 0F\n\\[regwrite\\]    \\$2100 done\nstored 0F");
}

TEST_F(BridgeDeathTest, OffRailsReportShowsTheReadingInstructionsRegisters) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("CORVANE_OFFRAILS_STDERR", "1", 1);
        cart_load(snes_->cart, kCartHiRom, rom_.data(), (int)rom_.size(), 0);
        g_rom = snes_->cart->rom;
        g_fail = 0;
        g_cpu->DB = 0x00;
        push_return(0xC000);
        interp_bridge_run(g_cpu, 0x0090B0);
        exit(g_fail == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "\\[off-rails-romptr\\] addr=\\$006000 PB=\\$00 DB=\\$00 S=\\$01FC func=interp@\\$0090B0 "
      "interp=\\$0090B1");
}

}  // namespace
