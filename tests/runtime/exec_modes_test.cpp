// Execution policy from the environment, and guarded patches.
#include "runtime/exec_modes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

// Gives each execution-policy test a clean start, because the policy under test is process-wide:
// it is read from two environment variables on first use and then cached. Clearing in both SetUp
// and TearDown keeps a mode, a registration or a fallback count from leaking into or out of a
// test. The patch tests further down follow the same pattern with their own reset, since their
// registry and suspend depth are global too.
class ExecModeTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  // Both halves are needed: unsetting the variables alone would leave the cached mode in force,
  // and resetting alone would let the next query read the old variables again.
  void clear() {
    unsetenv("CORVANE_EXECUTION_MODE");
    unsetenv("CORVANE_FORCE_FLOOR");
    corvane_execution_reset_for_tests();
  }
};

TEST_F(ExecModeTest, EnvironmentTable) {
  struct Case {
    const char* mode;   // CORVANE_EXECUTION_MODE, null unset
    const char* floor;  // CORVANE_FORCE_FLOOR, null unset
    SnesExecutionMode expected;
    // Searched for as a substring of the captured stderr, so a row may pin a whole report or just
    // the part naming the source of the decision.
    const char* message;
  } cases[] = {
      {"HLE", nullptr, 1, "policy=on (default auto, from CORVANE_EXECUTION_MODE)"},
      {"lle", nullptr, 0, "policy=off (default auto, from CORVANE_EXECUTION_MODE)"},
      {"Verify", nullptr, 3, "policy=verify (default auto, from CORVANE_EXECUTION_MODE)"},
      {"FORCE", nullptr, 2, "optimized=allowed publishes=optimized"},
      {"fast", nullptr, 4,
       "[execution_mode] ignoring CORVANE_EXECUTION_MODE='fast' (expected off|on|force|verify|auto)\n"},
      {"", nullptr, 4, "policy=auto (default auto, from build default)"},
      {"on", "0", 1, "from CORVANE_EXECUTION_MODE"},
      {"on", "1", 0,
       "policy=off (default auto, from CORVANE_FORCE_FLOOR) \xE2\x80\x94 optimized=blocked publishes=floor"},
      {nullptr, "yes", 0, "from CORVANE_FORCE_FLOOR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.mode ? c.mode : "(unset)") << " / " << (c.floor ? c.floor : "(unset)"));
    // SetUp covers only the first row. Each row ends with the mode variable set to "force" and a
    // mode cached, which would otherwise decide the next row, above all one that leaves the
    // variable unset.
    clear();
    if (c.mode) setenv("CORVANE_EXECUTION_MODE", c.mode, 1);
    if (c.floor) setenv("CORVANE_FORCE_FLOOR", c.floor, 1);
    // Capture has to start before the first query, since that call resolves the mode and prints
    // the report.
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.expected, corvane_execution_mode(kSnesExecutionAuto));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(c.message)) << err;
    EXPECT_NE(std::string::npos, err.find("no optimized replacements are registered in this build")) << err;
    // Cached: later arguments and environment changes are ignored.
    setenv("CORVANE_EXECUTION_MODE", "force", 1);
    // In the "HLE" row the answer must stay 1, although the argument is now off (0) and the
    // environment says force (2).
    EXPECT_EQ(c.expected, corvane_execution_mode(kSnesExecutionOff));
  }
}

TEST_F(ExecModeTest, PolicyPredicatesAndNames) {
  struct Case {
    // Verify is the one mode that allows optimized code and still publishes the floor; force is
    // the one where a fallback counts as a failure. Mode 9 lies outside the enumeration: it is
    // named "off", yet the predicates answer as they do for on and auto.
    SnesExecutionMode mode;
    const char* name;
    int allowed, floor, failure;
  } cases[] = {{0, "off", 0, 1, 0},    {1, "on", 1, 0, 0},   {2, "force", 1, 0, 1},
               {3, "verify", 1, 1, 0}, {4, "auto", 1, 0, 0}, {9, "off", 1, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_STREQ(c.name, corvane_execution_mode_name(c.mode));
    EXPECT_EQ(c.allowed, corvane_execution_optimized_allowed(c.mode));
    EXPECT_EQ(c.floor, corvane_execution_publishes_floor(c.mode));
    EXPECT_EQ(c.failure, corvane_execution_fallback_is_failure(c.mode));
  }
}

TEST_F(ExecModeTest, RegistrationsAndFallbacks) {
  // Static storage with one buffer per name keeps the strings distinct and valid after the test
  // body, whether or not the registry holds on to the pointers.
  static char names[33][16];
  testing::internal::CaptureStderr();
  corvane_execution_register_optimization(nullptr);
  corvane_execution_register_optimization("");
  // One more than the listing shows: indices 0 to 31 are printed, and the 33rd entry only raises
  // the count. The null and empty names before the loop add nothing, so the count is 33 after 35
  // calls.
  for (int i = 0; i < 33; i++) {
    snprintf(names[i], sizeof names[i], "opt%d", i);
    corvane_execution_register_optimization(names[i]);
  }
  EXPECT_EQ(33u, corvane_execution_optimization_count());
  // Resolving the mode prints the summary and the list, so it must come after the registrations
  // and inside the capture.
  corvane_execution_mode(kSnesExecutionOn);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("[execution_mode] registered optimization: opt32\n"));
  EXPECT_NE(std::string::npos, err.find("registered=33\n"));
  EXPECT_NE(std::string::npos, err.find("[execution_mode]   optimization[31]=opt31\n"));
  EXPECT_EQ(std::string::npos, err.find("optimization[32]"));  // counted, not listed

  testing::internal::CaptureStderr();
  for (int i = 0; i < 8; i++) corvane_execution_note_fallback("floor_a");
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("[execution_mode] FALLBACK to floor: floor_a (total 8)\n"));
  testing::internal::CaptureStderr();
  // The total runs on across captures. The ninth call returns 9 but prints nothing.
  EXPECT_EQ(9u, corvane_execution_note_fallback(nullptr));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  testing::internal::CaptureStderr();
  // Calls 10 to 256 must produce exactly one line, at 256; the comparison is for equality, so a
  // message at any total between would fail. A null name is shown as "(unnamed)".
  for (int i = 10; i <= 256; i++) corvane_execution_note_fallback(nullptr);
  EXPECT_EQ("[execution_mode] FALLBACK to floor: (unnamed) (total 256)\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(256u, corvane_execution_fallback_count());
}

// Patch a covers mem[1..3], which starts out holding the expected 2, 3, 4. Patch b covers mem[5],
// which holds 6 and not the expected 2, so b cannot be applied until a test changes that byte.
class GuardedPatchTest : public ::testing::Test {
 protected:
  uint8_t mem[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t expected[3] = {2, 3, 4};
  const uint8_t replacement[3] = {0xEA, 0xEA, 0x60};
  GuardedPatch a{}, b{};
  void SetUp() override {
    guarded_patch_reset_for_tests();
    ASSERT_EQ(kGuardedPatchOk, guarded_patch_init(&a, "nop_loop", mem + 1, 3, expected, replacement));
    ASSERT_EQ(kGuardedPatchOk, guarded_patch_init(&b, nullptr, mem + 5, 1, expected, replacement));
  }
  // The registry hands back the registered addresses themselves, and a and b are members of this
  // fixture, so it must be emptied before they are destroyed.
  void TearDown() override { guarded_patch_reset_for_tests(); }
  bool holds(const uint8_t* bytes) const { return memcmp(mem + 1, bytes, 3) == 0; }
};

TEST_F(GuardedPatchTest, ApplyRevertVerify) {
  EXPECT_STREQ("guarded_patch", b.name);
  // Reverting a patch that is not applied reports so, while verify then checks for the expected
  // bytes and succeeds.
  EXPECT_EQ(kGuardedPatchNotApplied, guarded_patch_revert(&a));
  EXPECT_EQ(kGuardedPatchOk, guarded_patch_verify(&a));
  EXPECT_EQ(kGuardedPatchOk, guarded_patch_apply(&a));
  EXPECT_TRUE(holds(replacement));
  EXPECT_EQ(kGuardedPatchAlreadyApplied, guarded_patch_apply(&a));
  // The refused second apply is not counted.
  EXPECT_EQ(1u, a.apply_count);
  EXPECT_EQ(kGuardedPatchOk, guarded_patch_verify(&a));
  mem[2] = 0x00;  // something overwrote the patch
  EXPECT_EQ(kGuardedPatchPatchMismatch, guarded_patch_verify(&a));
  EXPECT_EQ(kGuardedPatchPatchMismatch, guarded_patch_revert(&a));
  EXPECT_TRUE(holds(expected));  // the expected bytes go back in either case
  // One mismatch from verify and one from revert. The revert also ended the applied state, which
  // is why the next apply gets as far as comparing bytes.
  EXPECT_EQ(2u, a.mismatch_count);
  // Bytes that are not the expected ones are never overwritten.
  mem[1] = 0x99;
  EXPECT_EQ(kGuardedPatchExpectedMismatch, guarded_patch_apply(&a));
  EXPECT_EQ(0x99, mem[1]);
  EXPECT_EQ(kGuardedPatchExpectedMismatch, a.last_status);
  EXPECT_STREQ("expected-mismatch", guarded_patch_status_name(a.last_status));
  EXPECT_STREQ("unknown", guarded_patch_status_name(7));
}

TEST_F(GuardedPatchTest, InvalidPatches) {
  GuardedPatch p{};
  EXPECT_EQ(kGuardedPatchInvalid, guarded_patch_init(nullptr, "x", mem, 1, expected, replacement));
  EXPECT_EQ(kGuardedPatchInvalid, guarded_patch_init(&p, "x", mem, 0, expected, replacement));
  EXPECT_EQ(kGuardedPatchInvalid, guarded_patch_init(&p, "x", mem, 257, expected, replacement));
  EXPECT_EQ(kGuardedPatchInvalid, guarded_patch_init(&p, "x", nullptr, 1, expected, replacement));
  EXPECT_EQ(kGuardedPatchInvalid, guarded_patch_init(&p, "x", mem, 1, nullptr, replacement));
  // No init of p succeeded, so apply and register both refuse it.
  EXPECT_EQ(kGuardedPatchInvalid, guarded_patch_apply(&p));
  EXPECT_EQ(kGuardedPatchInvalid, guarded_patch_apply(nullptr));
  EXPECT_EQ(kGuardedPatchInvalid, guarded_patch_register(&p));
  EXPECT_EQ(0u, guarded_patch_registered_count());
}

TEST_F(GuardedPatchTest, SuspendTwiceResumeOnce) {
  ASSERT_EQ(kGuardedPatchOk, guarded_patch_register(&a));
  ASSERT_EQ(kGuardedPatchOk, guarded_patch_register(&a));  // already registered
  ASSERT_EQ(1u, guarded_patch_registered_count());
  ASSERT_EQ(kGuardedPatchOk, guarded_patch_apply(&a));
  guarded_patch_suspend_all();
  guarded_patch_suspend_all();
  EXPECT_TRUE(holds(expected));
  EXPECT_EQ(kGuardedPatchOk, guarded_patch_verify(&a));  // suspended: should hold the expected bytes
  // Suspensions nest: two suspends bring the depth to 2, this resume lowers it to 1, and only the
  // next one reaches 0 and writes the replacement back.
  guarded_patch_resume_all();
  EXPECT_TRUE(holds(expected));
  EXPECT_EQ(1u, a.suspended);
  guarded_patch_resume_all();
  EXPECT_TRUE(holds(replacement));
  EXPECT_EQ(0u, a.suspended);
  EXPECT_EQ(1u, a.applied);
  guarded_patch_resume_all();  // at depth 0 nothing happens
  EXPECT_EQ(0u, guarded_patch_suspend_depth());
}

TEST_F(GuardedPatchTest, ChangedWhileSuspendedIsDropped) {
  guarded_patch_register(&a);
  guarded_patch_apply(&a);
  guarded_patch_suspend_all();
  // The last byte of a's range. On resume the bytes are 2, 3, 0x42 rather than 2, 3, 4, so the
  // patch is dropped instead of written over them.
  mem[3] = 0x42;  // the game changed the bytes meanwhile
  guarded_patch_resume_all();
  EXPECT_EQ(kGuardedPatchExpectedMismatch, a.last_status);
  EXPECT_EQ(0u, a.applied);
  EXPECT_EQ(0u, a.suspended);
  EXPECT_EQ(0x42, mem[3]);
}

TEST_F(GuardedPatchTest, RevertAllAndRegistry) {
  guarded_patch_register(&a);
  guarded_patch_register(&b);
  guarded_patch_apply(&a);
  // Makes the byte under b match its expected value, 2, so that b can be applied.
  mem[5] = expected[0];
  guarded_patch_apply(&b);
  guarded_patch_suspend_all();
  // Called while suspended, it must also clear the suspended flags and bring the depth back to 0,
  // or a later resume could apply the patches again.
  guarded_patch_revert_all();
  EXPECT_TRUE(holds(expected));
  EXPECT_EQ(0u, a.applied);
  EXPECT_EQ(0u, b.suspended);
  EXPECT_EQ(0u, guarded_patch_suspend_depth());

  // Returns the number still registered; b moves down to slot 0, leaving no gap.
  EXPECT_EQ(1u, guarded_patch_unregister(&a));
  EXPECT_EQ(&b, guarded_patch_registered_at(0));
  EXPECT_EQ(nullptr, guarded_patch_registered_at(1));
  EXPECT_EQ(1u, guarded_patch_unregister(&a));  // not registered: the count stays

  // Static because the registry still refers to these when TearDown resets it, after the test's
  // locals are gone. With b already registered, 63 more fill the 64 places and many[63] is the one
  // refused.
  static GuardedPatch many[64];
  for (int i = 0; i < 63; i++) {
    guarded_patch_init(&many[i], nullptr, mem, 1, expected, replacement);
    ASSERT_EQ(kGuardedPatchOk, guarded_patch_register(&many[i]));
  }
  guarded_patch_init(&many[63], nullptr, mem, 1, expected, replacement);
  EXPECT_EQ(kGuardedPatchRegistryFull, guarded_patch_register(&many[63]));
}

}  // namespace
