// Tier dispatch: the return-code table and the discovery rows.
#include <gtest/gtest.h>

#include <string>

#include "runtime/call_stack.h"
#include "runtime/dispatch.h"
#include "runtime/frame_driver.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/tier_dispatch.h"
#include "tests/support/test_support.h"
#include "tests/tools/romrun_session.h"

namespace {

// Entry points in the drv_tier ROM, which must match its layout. The tests rely on kPlain adding
// one to X and returning, kPop dropping its own return address, kRti adding one to Y before it
// leaves the interrupt, and kJmp jumping on to kPlain.
constexpr uint32_t kPlain = 0x008000, kPop = 0x008002, kRti = 0x008005, kJmp = 0x008007;

class Tier : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(session_.open(vtest::read_file(vtest::rom_path("drv_tier")), romrun::Driver::kGeneric, &error))
        << error;
    cpu_dispatch_reset_for_tests();
    interp_bridge_reset_for_tests();
    Tier2CoverageReset();
    // Recording is forced on here and off again in TearDown; the tests below that read table rows
    // depend on it.
    tier2_discovery_force_for_tests(1);
    g_recomp_stack_top = 0;
    g_cpu->S = 0x1FF0;
    // Native mode with 8-bit accumulator and index registers. The recorded entry_flags of 3 follow
    // from this, and so do the checks that mask X and Y with 0xFF.
    g_cpu->flag_e = 0;
    g_cpu->flag_m = 1;
    g_cpu->flag_x = 1;
  }
  void TearDown() override {
    tier2_discovery_force_for_tests(0);
    Tier2CoverageReset();
    interp_bridge_reset_for_tests();
  }
  // Pushes as the 65816 does, high byte first. With S at 0x1FF0, push16(0x9000) stores 0x90 at
  // 0x1FF0 and 0x00 at 0x1FEF, leaving S at 0x1FEE.
  void push16(uint16_t v) {
    cpu_write8(g_cpu, 0, g_cpu->S--, (uint8_t)(v >> 8));
    cpu_write8(g_cpu, 0, g_cpu->S--, (uint8_t)v);
  }
  romrun::Session session_;
};

TEST_F(Tier, ReturnCodes) {
  struct Case {
    const char* what;
    uint32_t target;
    int frames_pushed;  // 2-byte return frames on the stack before the call
    bool armed;         // an interpreter run has bounced into compiled code
    int32_t code;
  } cases[] = {
      {"a routine that returns continues", kPlain, 1, false, 0},
      {"a routine that drops its return address unwinds", kPop, 2, false, 1},
      {"a tail jump while a run is bounced arms the unwind", kPlain, 1, true, kTierUnwindArmed},
  };
  for (const Case& c : cases) {
    g_cpu->S = 0x1FF0;
    for (int i = 0; i < c.frames_pushed; i++) push16(0x9000);
    // Taken after the return frames are pushed, so it is the stack level at which the callee
    // starts.
    const uint16_t entry_s = g_cpu->S;
    const uint32_t hits = interp_tier_hit_count();
    int32_t code;
    if (c.armed) {
      // Sets the bounce depth by hand, as if an interpreter run had already entered compiled code.
      // The armed unwind and this depth are both cleared below, so neither reaches a later case.
      s_interp_bounce_owner_depth = 1;
      code = interp_tier_dispatch_tail(g_cpu, c.target, 0x008100, entry_s, 2);
      EXPECT_TRUE(s_lle_unwind_active) << c.what;
      EXPECT_EQ(s_lle_unwind_pc24, c.target) << c.what;
      interp_unwind_disarm();
      s_interp_bounce_owner_depth = 0;
    } else {
      code = interp_tier_run_call(g_cpu, c.target, 0x008100);
    }
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(interp_tier_hit_count(), hits + 1) << c.what;
  }
}

TEST_F(Tier, PlainDispatchOfANormalRoutineCompletesItsRow) {
  push16(0x9000);
  g_cpu->X = 4;
  EXPECT_EQ(interp_tier_dispatch(g_cpu, kPlain), 0);
  EXPECT_EQ(g_cpu->X & 0xFF, 5);
  ASSERT_EQ(g_tier2_cov_count, 1);
  EXPECT_EQ(g_tier2_cov[0].pending_hits, 0u);
  EXPECT_EQ(g_tier2_cov[0].completed_hits, 1u);
  EXPECT_EQ(g_tier2_cov[0].entry_flags, 3);  // m and x set, native
  uint64_t rows, completed, bail;
  EXPECT_EQ(interp_tier2_stats(&rows, &completed, &bail), 1);
  EXPECT_EQ(completed, 1u);
  EXPECT_EQ(bail, 0u);
}

TEST_F(Tier, InterruptDispatchReturnsZeroAfterRti) {
  cpu_push_interrupt_frame_at(0x009000);
  // In native mode RTI pulls four bytes (status, two of address, bank), so S must end four above
  // its level after the push.
  const uint16_t before = (uint16_t)(g_cpu->S + 4);
  g_cpu->Y = 1;
  EXPECT_EQ(interp_tier_dispatch_interrupt(g_cpu, kRti), 0);
  EXPECT_EQ(g_cpu->Y & 0xFF, 2);
  EXPECT_EQ(g_cpu->S, before);
  EXPECT_EQ(cpu_interrupt_context_active(), 0);
}

TEST_F(Tier, BalancedJumpIsRecordedUnderTheTargetItReached) {
  push16(0x9000);
  g_cpu->X = 0;
  const uint16_t s = g_cpu->S;
  EXPECT_EQ(interp_tier_dispatch_balanced(g_cpu, kJmp, 0x008100, s, 2, kTierSiteIndirectGoto), 0);
  bool found = false;
  // The row is keyed by the jump's own address as the site, 0x008007, and the routine it ended in
  // as the target, 0x008000.
  for (int i = 0; i < g_tier2_cov_count; i++)
    if (g_tier2_cov[i].site_pc == kJmp && g_tier2_cov[i].target_pc == kPlain &&
        g_tier2_cov[i].site_kind == kTierSiteIndirectGoto)
      found = g_tier2_cov[i].completed_hits == 1;
  EXPECT_TRUE(found);
}

TEST_F(Tier, RamRoutineBecomesNondeterministicWhenRewritten) {
  g_ram[0x2000] = 0x60;  // RTS
  push16(0x9000);
  EXPECT_EQ(interp_tier_dispatch(g_cpu, 0x7E2000), 0);
  ASSERT_EQ(g_ram_routine_count, 1);
  EXPECT_EQ(g_ram_routines[0].entry_pc, 0x7E2000u);
  EXPECT_EQ(g_ram_routines[0].bytes[0], 0x60);
  EXPECT_EQ(g_ram_routines[0].nondeterministic, 0);
  // This byte lies behind the one-byte RTS and is never executed, yet changing it must mark the
  // routine: the comparison covers more than the instructions that ran.
  g_ram[0x2001] = 0xEA;  // the game rewrites the routine's bytes
  // The first run's RTS consumed the earlier return address, so the second needs its own.
  push16(0x9000);
  EXPECT_EQ(interp_tier_dispatch(g_cpu, 0x7E2000), 0);
  EXPECT_EQ(g_ram_routines[0].nondeterministic, 1);
  EXPECT_EQ(g_ram_routines[0].hits, 2u);
}

TEST_F(Tier, DiscoveryTableOverflowsAfter65536Rows) {
  // Each site address from 0x400000 to 0x40FFFF is new, so every call takes a fresh row. The next
  // distinct site, 0x500000, gets -1 and is counted as overflow.
  for (uint32_t i = 0; i < 65536; i++) ASSERT_GE(tier2_record(0x400000 + i, 0x8000, 0, 0, 1), 0) << i;
  EXPECT_EQ(tier2_record(0x500000, 0x8000, 0, 0, 1), -1);
  EXPECT_EQ(g_tier2_cov_overflow, 1u);
  // A dispatch still runs.
  push16(0x9000);
  g_cpu->X = 0;
  EXPECT_EQ(interp_tier_dispatch(g_cpu, kPlain), 0);
  EXPECT_EQ(g_cpu->X & 0xFF, 1);
}

}  // namespace
