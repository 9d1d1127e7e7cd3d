// PLACEHOLDER until the interpreter bridge lands: no interpreter runs, so the
// only nested state is the APU-driving flag. The interpreted instruction's PC
// (g_interp816_cur_pc) belongs to the interpreter itself.
#include "runtime/interp_bridge.h"

#include <string.h>

extern "C" {

int g_interp_apu_driving = 0;
uint32_t g_interp_wlog_pc24 = 0;

void interp_bridge_reset_nested_state(void) { g_interp_apu_driving = 0; }

// Until the bridge lands its rollback block is the tag and zeros.
uint32_t interp_bridge_rb_state_size(void) { return 584; }
void interp_bridge_rb_state_save(uint8_t* buffer) {
  memset(buffer, 0, 584);
  memcpy(buffer, "SRBI", 4);
}
void interp_bridge_rb_state_load(const uint8_t*) {}

}  // extern "C"
