// Execution policy and guarded patches.
#include "runtime/exec_modes.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

struct ModeName {
  const char* name;
  SnesExecutionMode mode;
};
// Searched in order, ignoring case. "lle" and "hle" are second spellings of modes 0 and 1, so
// "HLE" resolves to the same policy as "on".
const ModeName kModeNames[] = {
    {"off", 0}, {"on", 1}, {"force", 2}, {"verify", 3}, {"auto", 4}, {"lle", 0}, {"hle", 1},
};

// Limits only the names kept for the log, not the count: with 40 registrations
// s_optimization_count is 40, while the array holds the first 32.
enum { kStoredOptimizations = 32 };
bool s_mode_resolved = false;
SnesExecutionMode s_mode = 0;
const char* s_optimizations[kStoredOptimizations];
uint32_t s_optimization_count = 0;
uint32_t s_fallbacks = 0;

// Looks at the first character alone: unset, empty, "0" and "01" are off, while "1" is on.
bool env_switch_on(const char* v) { return v && *v && *v != '0'; }

// Order of precedence, lowest first: the build default, a recognised CORVANE_EXECUTION_MODE, then
// CORVANE_FORCE_FLOOR. The source string follows the winner so the log can say where the policy
// came from.
SnesExecutionMode resolve(SnesExecutionMode build_default) {
  SnesExecutionMode mode = build_default;
  const char* source = "build default";
  const char* env = getenv("CORVANE_EXECUTION_MODE");
  if (env && *env) {
    bool matched = false;
    for (const ModeName& m : kModeNames) {
      if (strcasecmp(env, m.name) == 0) {
        mode = m.mode;
        source = "CORVANE_EXECUTION_MODE";
        matched = true;
        break;
      }
    }
    // An unknown name is reported and otherwise has no effect, so the build default stays in
    // force.
    if (!matched)
      fprintf(stderr, "[execution_mode] ignoring CORVANE_EXECUTION_MODE='%s' (expected off|on|force|verify|auto)\n",
              env);
  }
  // Tested last so that it overrides whatever mode was named above.
  if (env_switch_on(getenv("CORVANE_FORCE_FLOOR"))) {
    mode = kSnesExecutionOff;
    source = "CORVANE_FORCE_FLOOR";
  }
  fprintf(stderr,
          "[execution_mode] policy=%s (default %s, from %s) \xE2\x80\x94 optimized=%s publishes=%s registered=%u\n",
          corvane_execution_mode_name(mode), corvane_execution_mode_name(build_default), source,
          corvane_execution_optimized_allowed(mode) ? "allowed" : "blocked",
          corvane_execution_publishes_floor(mode) ? "floor" : "optimized", s_optimization_count);
  // The count may exceed the array, so the listing below stops at the names that were really
  // stored.
  const uint32_t stored =
      s_optimization_count < (uint32_t)kStoredOptimizations ? s_optimization_count : (uint32_t)kStoredOptimizations;
  if (stored == 0) {
    fprintf(stderr,
            "[execution_mode] no optimized replacements are registered in this build \xE2\x80\x94 every policy "
            "runs the faithful floor.\n");
  }
  for (uint32_t i = 0; i < stored; i++)
    fprintf(stderr, "[execution_mode]   optimization[%u]=%s\n", i, s_optimizations[i]);
  return mode;
}

// Guarded patches.
GuardedPatch* s_registry[kGuardedPatchRegistryCapacity];
uint32_t s_registered = 0;
// Nesting depth of suspend_all calls; the registered patches are written back only when it returns
// to 0.
uint32_t s_suspend_depth = 0;

// The length bound keeps holds and put inside the fixed expected and replacement arrays, so every
// caller checks this before using them.
bool patch_valid(const GuardedPatch* p) {
  return p && p->target && p->length >= 1 && p->length <= kGuardedPatchMaxLength;
}
bool holds(const GuardedPatch* p, const uint8_t* bytes) { return memcmp(p->target, bytes, (size_t)p->length) == 0; }
void put(GuardedPatch* p, const uint8_t* bytes) { memcpy(p->target, bytes, (size_t)p->length); }

// Records the outcome in the patch and passes it through. Accepts null, so a caller can report an
// invalid null patch by the same path.
GuardedPatchStatus finish(GuardedPatch* p, GuardedPatchStatus s) {
  if (p) p->last_status = s;
  return s;
}

// Writes the expected bytes back over an applied patch; 4 when the target no
// longer held the replacement (a mismatch is counted), else 0.
GuardedPatchStatus restore_expected(GuardedPatch* p) {
  GuardedPatchStatus s = kGuardedPatchOk;
  if (!holds(p, p->replacement)) {
    p->mismatch_count++;
    s = kGuardedPatchPatchMismatch;
  }
  // Done after a mismatch too: whatever had replaced the patch's bytes is overwritten with the
  // expected ones.
  put(p, p->expected);
  return s;
}

int find_registered(const GuardedPatch* p) {
  for (uint32_t i = 0; i < s_registered; i++)
    if (s_registry[i] == p) return (int)i;
  return -1;
}

}  // namespace

extern "C" {

// Only the first call's build_default counts, and later changes to the environment are not seen,
// because the resolved mode is cached.
SnesExecutionMode corvane_execution_mode(SnesExecutionMode build_default) {
  if (!s_mode_resolved) {
    s_mode = resolve(build_default);
    s_mode_resolved = true;
  }
  return s_mode;
}

const char* corvane_execution_mode_name(SnesExecutionMode mode) {
  switch (mode) {
    case 1:
      return "on";
    case 2:
      return "force";
    case 3:
      return "verify";
    case 4:
      return "auto";
    default:
      return "off";
  }
}

int corvane_execution_optimized_allowed(SnesExecutionMode mode) { return mode != 0; }
// Verify (3) is the one mode that allows optimized code and still publishes the floor's result;
// off (0) publishes the floor because nothing else may run.
int corvane_execution_publishes_floor(SnesExecutionMode mode) { return mode == 0 || mode == 3; }
int corvane_execution_fallback_is_failure(SnesExecutionMode mode) { return mode == 2; }

void corvane_execution_register_optimization(const char* name) {
  if (!name || !*name) return;
  // Keeps the pointer, not a copy, so the name must stay valid for as long as the log may list it.
  if (s_optimization_count < kStoredOptimizations) s_optimizations[s_optimization_count] = name;
  s_optimization_count++;
  fprintf(stderr, "[execution_mode] registered optimization: %s\n", name);
}

uint32_t corvane_execution_optimization_count(void) { return s_optimization_count; }

uint32_t corvane_execution_note_fallback(const char* name) {
  const uint32_t n = ++s_fallbacks;
  // Limits the log: fall-backs 1 to 8 are printed, then 256, 512 and so on. Each one is still
  // counted.
  if (n <= 8 || n % 256 == 0)
    fprintf(stderr, "[execution_mode] FALLBACK to floor: %s (total %u)\n", name ? name : "(unnamed)", n);
  return n;
}

uint32_t corvane_execution_fallback_count(void) { return s_fallbacks; }

void corvane_execution_reset_for_tests(void) {
  s_mode_resolved = false;
  s_mode = 0;
  memset(s_optimizations, 0, sizeof s_optimizations);
  s_optimization_count = 0;
  s_fallbacks = 0;
}

GuardedPatchStatus guarded_patch_init(GuardedPatch* patch, const char* name, uint8_t* target, uint64_t length,
                                      const uint8_t* expected, const uint8_t* replacement) {
  if (!patch) return kGuardedPatchInvalid;
  // Clears flags and counters before the arguments are checked. A refused init therefore leaves a
  // null target, which patch_valid rejects in later calls.
  memset(patch, 0, sizeof *patch);
  GuardedPatchStatus s = kGuardedPatchInvalid;
  if (target && expected && replacement && length >= 1 && length <= kGuardedPatchMaxLength) {
    patch->name = name ? name : "guarded_patch";
    patch->target = target;
    patch->length = length;
    memcpy(patch->expected, expected, (size_t)length);
    memcpy(patch->replacement, replacement, (size_t)length);
    s = kGuardedPatchOk;
  }
  return finish(patch, s);
}

GuardedPatchStatus guarded_patch_apply(GuardedPatch* p) {
  if (!patch_valid(p)) return finish(p, kGuardedPatchInvalid);
  // A suspended patch passes this test, since its target holds the expected bytes again and can be
  // patched afresh.
  if (p->applied && !p->suspended) return finish(p, kGuardedPatchAlreadyApplied);
  // Nothing is written unless the target matches in full; on a mismatch the memory and the applied
  // flag stay as they were.
  if (!holds(p, p->expected)) {
    p->mismatch_count++;
    return finish(p, kGuardedPatchExpectedMismatch);
  }
  put(p, p->replacement);
  p->applied = 1;
  p->suspended = 0;
  p->apply_count++;
  return finish(p, kGuardedPatchOk);
}

GuardedPatchStatus guarded_patch_revert(GuardedPatch* p) {
  if (!patch_valid(p)) return finish(p, kGuardedPatchInvalid);
  // While suspended, a patch counts as not applied, because its expected bytes are already back in
  // place.
  if (!p->applied || p->suspended) return finish(p, kGuardedPatchNotApplied);
  const GuardedPatchStatus s = restore_expected(p);
  p->applied = 0;
  return finish(p, s);
}

GuardedPatchStatus guarded_patch_verify(GuardedPatch* p) {
  if (!patch_valid(p)) return finish(p, kGuardedPatchInvalid);
  // Decides which bytes the target should hold now: the replacement only while applied and not
  // suspended. Verifying never writes to the target.
  const bool patched = p->applied && !p->suspended;
  if (holds(p, patched ? p->replacement : p->expected)) return finish(p, kGuardedPatchOk);
  p->mismatch_count++;
  return finish(p, patched ? kGuardedPatchPatchMismatch : kGuardedPatchExpectedMismatch);
}

GuardedPatchStatus guarded_patch_register(GuardedPatch* p) {
  if (!patch_valid(p)) return finish(p, kGuardedPatchInvalid);
  // Registering the same patch twice succeeds without adding a second entry, so suspend and resume
  // visit it once.
  if (find_registered(p) >= 0) return kGuardedPatchOk;
  if (s_registered >= kGuardedPatchRegistryCapacity) return kGuardedPatchRegistryFull;
  // The registry holds the caller's pointer, so the patch must outlive its registration.
  s_registry[s_registered++] = p;
  return kGuardedPatchOk;
}

uint32_t guarded_patch_unregister(GuardedPatch* p) {
  const int i = find_registered(p);
  if (i < 0) return s_registered;
  // The last entry fills the hole, so order and indices can change: removing slot 0 of three moves
  // slot 2 to slot 0 and leaves two.
  s_registry[i] = s_registry[s_registered - 1];
  s_registry[--s_registered] = nullptr;
  return s_registered;
}

void guarded_patch_suspend_all(void) {
  // Only the outermost call touches memory; nested calls just deepen the count.
  if (s_suspend_depth++ > 0) return;
  for (uint32_t i = 0; i < s_registered; i++) {
    GuardedPatch* p = s_registry[i];
    if (!patch_valid(p) || !p->applied || p->suspended) continue;
    if (restore_expected(p) != kGuardedPatchOk) p->last_status = kGuardedPatchPatchMismatch;
    // Set even after a mismatch, since the expected bytes were written anyway. The applied flag
    // stays set, which is how resume knows to put the patch back.
    p->suspended = 1;
  }
}

void guarded_patch_resume_all(void) {
  // A resume without a matching suspend is ignored, which keeps the unsigned depth from wrapping.
  if (s_suspend_depth == 0) return;
  if (--s_suspend_depth > 0) return;
  for (uint32_t i = 0; i < s_registered; i++) {
    GuardedPatch* p = s_registry[i];
    if (!patch_valid(p) || !p->applied || !p->suspended) continue;
    // The target may have changed during the suspension. If it no longer holds the expected bytes,
    // the patch is dropped as unapplied and the new contents are left alone.
    if (holds(p, p->expected)) {
      put(p, p->replacement);
      p->suspended = 0;
      p->last_status = kGuardedPatchOk;
    } else {
      p->mismatch_count++;
      p->last_status = kGuardedPatchExpectedMismatch;
      p->applied = 0;
      p->suspended = 0;
    }
  }
}

void guarded_patch_revert_all(void) {
  for (uint32_t i = 0; i < s_registered; i++) {
    GuardedPatch* p = s_registry[i];
    if (!p) continue;
    // A suspended patch needs no write, as its target was restored on suspension; only its flags
    // are cleared below.
    if (patch_valid(p) && p->applied && !p->suspended) p->last_status = restore_expected(p);
    p->applied = 0;
    p->suspended = 0;
  }
  // Ends any open suspension, so resume calls still owed by earlier suspends do nothing. The
  // patches remain registered.
  s_suspend_depth = 0;
}

uint32_t guarded_patch_registered_count(void) { return s_registered; }

GuardedPatch* guarded_patch_registered_at(uint32_t index) { return index < s_registered ? s_registry[index] : nullptr; }

uint32_t guarded_patch_suspend_depth(void) { return s_suspend_depth; }

const char* guarded_patch_status_name(GuardedPatchStatus status) {
  static const char* const kNames[] = {
      "ok", "already-applied", "not-applied", "expected-mismatch", "patch-mismatch", "invalid", "registry-full"};
  // The status is unsigned, so one upper bound suffices; kNames must keep the order of the status
  // values 0 to 6.
  return status <= 6 ? kNames[status] : "unknown";
}

// Forgets the pointers only: the patches' own flags and the bytes at their targets stay as they
// are.
void guarded_patch_reset_for_tests(void) {
  memset(s_registry, 0, sizeof s_registry);
  s_registered = 0;
  s_suspend_depth = 0;
}

}  // extern "C"
