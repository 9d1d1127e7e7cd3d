// Register access for generated code: the console's I/O registers at
// $2000-$5FFF of banks $00-$3F/$80-$BF, with the beam, the coprocessors and the
// audio processor kept in step with the CPU's master clock. APU port writes are
// stamped with the guest clock and queued; port reads first bring the SPC700 up
// to the CPU. Also the high-level SPC program upload and the pacing hook.
#pragma once
#include <stdint.h>

#include "runtime/apu_sync.h"
#include "runtime/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// State of the APU catch-up (game thread).
extern uint64_t g_apu_last_sync_cycles;  // g_apu_pace_cycles_estimate at the last catch-up
extern uint64_t g_apu_last_sync_master;  // g_cpu's master clock at the last catch-up or sync
extern uint64_t s_apu_boundary_ns;       // time in frame-boundary APU syncs (CORVANE_PHASE_MS)
extern uint64_t s_apu_boundary_calls;
extern int g_rtl_speculative_frame;  // non-zero while run-ahead runs frames it throws away

uint8_t ReadRegOpenBus(uint16_t addr, uint8_t open_bus);
uint8_t ReadReg(uint16_t addr);
uint16_t ReadRegWord(uint16_t addr);
void WriteReg(uint16_t addr, uint8_t value);
void WriteRegWord(uint16_t addr, uint16_t value);

// The APU guest clock: the SPC700 cycle the CPU's present master clock maps to.
uint64_t rtl_apu_guest_cycle(void);
void rtl_accumulate_apu_catchup(void);
void rtl_apu_pace_check(void);

// High-level upload of an SPC program from the upload stream the 24-bit pointer
// at direct page D..D+2 names; 1 on success, 0 on failure.
int RtlUploadSpcImageFromDp(CpuState* cpu);
int RtlUploadSpcImageFromDpLive(CpuState* cpu);
int RtlHandleSpcUpload(CpuState* cpu);

// The CORVANE_APU_TOUCH_CYCLES scale, re-read on next use (tests).
void rtl_apu_touch_scale_reread_for_tests(void);
double rtl_apu_touch_scale_for_tests(void);

void rtl_apu_perf_snapshot(uint64_t* out_ns, uint64_t* out_calls);
void RtlSetSpeculativeFrame(int on);
int RtlSpeculativeFrame(void);

// The CPU's own registers $4200-$421F.
void recomp_write_internal_reg(uint16_t addr, uint8_t value);
uint8_t recomp_read_internal_reg(uint16_t addr);

#ifdef __cplusplus
}  // extern "C"
#endif
