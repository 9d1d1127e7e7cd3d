// PLACEHOLDER until the interpreter bridge lands: no interpreter runs, so the
// only nested state is the APU-driving flag.
#include "runtime/interp_bridge.h"

extern "C" {

int g_interp_apu_driving = 0;
uint32_t g_interp_wlog_pc24 = 0;

void interp_bridge_reset_nested_state(void) { g_interp_apu_driving = 0; }

}  // extern "C"
