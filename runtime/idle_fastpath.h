// Idle detection and wait-loop fast paths of the interpreter run core: the
// detectors that recognise a waiting program (a stable polling loop, a joypad
// wait, a nested scheduler hand-off, a scheduler's flag loop) and stop the run,
// and the fast paths that replace the commonest wait loops by arithmetic on
// the master clock. The run core calls them at fixed points of every step
// (see interp_bridge_core.h for the entry points).
//
// Switches, read once per process: CORVANE_NO_D9FF, CORVANE_NO_VBLANK_FF and
// CORVANE_NO_POLLGATE turn a fast path or the poll detectors off (a value that
// is not empty and does not begin with "0"); CORVANE_VFF_LOG logs the vblank
// fast-forward; CORVANE_YIELD_DIAG (any value) reports scheduler flag loops.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IdleFastPathStats {
  uint64_t d9_iterations;     // $C0:84B2 loop iterations run without the interpreter
  uint64_t vblank_fires;      // vblank fast-forwards taken
  uint64_t vblank_skipped;    // master clocks skipped by them
  uint64_t stable_polls;      // runs stopped as a stable poll
  uint64_t joypad_waits;      // runs stopped at a joypad wait
  uint64_t nested_handoffs;   // unwinds armed by a nested hand-off
  uint64_t flag_loop_stops;   // scheduler runs stopped at their flag loop
} IdleFastPathStats;

void idle_fastpath_stats(IdleFastPathStats* out);
// Tests: forget the cached switches, the once-per-process byte test and the
// counters, so that a test can change the environment.
void idle_fastpath_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
