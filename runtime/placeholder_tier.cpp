// PLACEHOLDER until the tier dispatch and the idle fast paths land.
//
// Tier dispatch: every tier entry counts the hit and answers as a run that gave
// up (the stack restored to where the caller expects it, continue); the
// discovery table records nothing.
//
// Idle detection: the run core asks these at fixed points of each step; until
// the stable-poll, joypad-wait, nested hand-off and scheduler flag-loop
// detectors and the two wait-loop fast paths exist, none of them applies. (The
// repeat detector is real: runtime/interp_idle_repeat.cpp.)
#include "runtime/interp_bridge_core.h"
#include "runtime/tier_dispatch.h"

namespace {
uint32_t s_tier_hits = 0;
}

extern "C" {

int32_t interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t, uint32_t, uint16_t saved_s) {
  s_tier_hits++;
  if (cpu) cpu->S = saved_s;
  return 0;
}

int32_t interp_tier_run_call_frame(CpuState* cpu, uint32_t, uint32_t, uint8_t frame_size, uint32_t*) {
  s_tier_hits++;
  if (cpu) cpu->S = (uint16_t)(cpu->S + frame_size);
  return 0;
}

int32_t interp_tier_run_call(CpuState* cpu, uint32_t target, uint32_t call_pc) {
  return interp_tier_run_call_frame(cpu, target, call_pc, 2, nullptr);
}

uint32_t interp_tier_hit_count(void) { return s_tier_hits; }

int tier2_record(uint32_t, uint32_t, uint8_t, uint8_t, uint8_t) { return 0; }

}  // extern "C"

InterpIdleAction interp_idle_d9_wait_fast_path(InterpRun*) { return kIdleGoOn; }
void interp_idle_vblank_fast_forward(InterpRun*) {}
InterpIdleAction interp_idle_poll_gate(InterpRun*) { return kIdleGoOn; }
InterpIdleAction interp_idle_nested_handoff(InterpRun*) { return kIdleGoOn; }
InterpIdleAction interp_idle_scheduler_flag_loop(InterpRun*) { return kIdleGoOn; }
