// The process-wide execution policy for optimized replacements of the game's
// program beside its faithful translation (the "floor"), and guarded patches:
// reversible changes to live memory written only over the bytes they expect.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int SnesExecutionMode;
enum {
  kSnesExecutionOff = 0,
  kSnesExecutionOn = 1,
  kSnesExecutionForce = 2,
  kSnesExecutionVerify = 3,
  kSnesExecutionAuto = 4,
};

// Resolved on the first call from the environment; cached ever after.
SnesExecutionMode corvane_execution_mode(SnesExecutionMode build_default);
const char* corvane_execution_mode_name(SnesExecutionMode mode);
int corvane_execution_optimized_allowed(SnesExecutionMode mode);
int corvane_execution_publishes_floor(SnesExecutionMode mode);
int corvane_execution_fallback_is_failure(SnesExecutionMode mode);
void corvane_execution_register_optimization(const char* name);
uint32_t corvane_execution_optimization_count(void);
uint32_t corvane_execution_note_fallback(const char* name);
uint32_t corvane_execution_fallback_count(void);
// Tests: forget the resolved mode, registrations and fall-backs.
void corvane_execution_reset_for_tests(void);

enum { kGuardedPatchMaxLength = 256, kGuardedPatchRegistryCapacity = 64 };

typedef uint8_t GuardedPatchStatus;
enum {
  kGuardedPatchOk = 0,
  kGuardedPatchAlreadyApplied = 1,
  kGuardedPatchNotApplied = 2,
  kGuardedPatchExpectedMismatch = 3,
  kGuardedPatchPatchMismatch = 4,
  kGuardedPatchInvalid = 5,
  kGuardedPatchRegistryFull = 6,
};

typedef struct GuardedPatch {
  const char* name;
  uint8_t* target;
  uint64_t length;  // 1..256
  uint8_t expected[kGuardedPatchMaxLength];
  uint8_t replacement[kGuardedPatchMaxLength];
  uint32_t applied;
  uint32_t suspended;
  uint32_t apply_count;
  uint32_t mismatch_count;
  GuardedPatchStatus last_status;
} GuardedPatch;

GuardedPatchStatus guarded_patch_init(GuardedPatch* patch, const char* name, uint8_t* target, uint64_t length,
                                      const uint8_t* expected, const uint8_t* replacement);
GuardedPatchStatus guarded_patch_apply(GuardedPatch* patch);
GuardedPatchStatus guarded_patch_revert(GuardedPatch* patch);
GuardedPatchStatus guarded_patch_verify(GuardedPatch* patch);
GuardedPatchStatus guarded_patch_register(GuardedPatch* patch);
uint32_t guarded_patch_unregister(GuardedPatch* patch);
void guarded_patch_suspend_all(void);
void guarded_patch_resume_all(void);
void guarded_patch_revert_all(void);
uint32_t guarded_patch_registered_count(void);
GuardedPatch* guarded_patch_registered_at(uint32_t index);
uint32_t guarded_patch_suspend_depth(void);
const char* guarded_patch_status_name(GuardedPatchStatus status);
// Tests: empty the registry.
void guarded_patch_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
