// Tier-2 coverage capture as the frame loop and game registration call it.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while coverage capture is on.
extern uint8_t g_tier2_capture_active;

void tier2_capture_set_default_enabled(bool on);
// One interpreted main-CPU instruction: its PC, (m << 1) | x, e and cycles.
void tier2_capture_instruction(uint32_t target_pc, uint8_t mx, uint8_t emulation, uint32_t cycles);
// The same for any processor: 0 the main CPU, 1 the SA-1.
void tier2_capture_cpu_instruction(uint8_t processor, uint32_t target_pc, uint8_t mx, uint8_t emulation,
                                   uint32_t cycles);
// Once per frame.
void Tier2CoverageTick(void);

#ifdef __cplusplus
}
#endif
