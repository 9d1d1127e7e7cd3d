// PLACEHOLDER until tier-2 coverage capture lands: capture stays off.
#include "runtime/tier2.h"

extern "C" {
uint8_t g_tier2_capture_active = 0;
void tier2_capture_instruction(uint32_t, uint8_t, uint8_t, uint32_t) {}
void tier2_capture_cpu_instruction(uint8_t, uint32_t, uint8_t, uint8_t, uint32_t) {}
void tier2_capture_set_default_enabled(bool) {}
void Tier2CoverageTick(void) {}
}
