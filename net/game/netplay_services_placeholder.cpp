// PLACEHOLDER until the netplay glue lands: no session, no probe.
#include "net/game/netplay_services.h"

extern "C" {
int snes_netplay_active(void) { return 0; }
int snes_rb_probe_armed(void) { return 0; }
void snes_rb_probe_after_frame(uint32_t) {}
}
