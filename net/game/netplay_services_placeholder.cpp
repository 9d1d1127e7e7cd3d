// PLACEHOLDER until the netplay glue lands: there is never a session, so every
// question is answered "no session" and every request is refused.
#include "net/game/netplay_services.h"

extern "C" {
int snes_netplay_active(void) { return 0; }
bool snes_netplay_is_host(void) { return false; }
int snes_rb_probe_armed(void) { return 0; }
void snes_rb_probe_after_frame(uint32_t) {}
int snes_netplay_menu_open(void) { return 0; }
bool snes_netplay_menu_paused(void) { return false; }
bool snes_netplay_menu_ready(void) { return false; }
void snes_netplay_menu_cursor(int) {}
int snes_netplay_menu_save(int) { return 0; }
int snes_netplay_menu_load(int) { return 0; }
int snes_netplay_menu_close(void) { return 0; }
}
