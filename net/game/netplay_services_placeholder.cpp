// PLACEHOLDER until the shared menu with its state sync, the diagnostics log
// and the determinism probe land: the menu is never offered and a transfer of
// its ops is only released, nothing is logged and every menu request is
// refused.
#include <string.h>

#include "net/game/netplay_services.h"
#include "net/game/np_state.h"

extern "C" {

// ---- The determinism probe and the shared menu ----
int snes_rb_probe_armed(void) { return 0; }
void snes_rb_probe_after_frame(uint32_t) {}
int snes_netplay_menu_open(void) { return 0; }
bool snes_netplay_menu_paused(void) { return false; }
bool snes_netplay_menu_ready(void) { return false; }
void snes_netplay_menu_cursor(int) {}
int snes_netplay_menu_save(int) { return 0; }
int snes_netplay_menu_load(int) { return 0; }
int snes_netplay_menu_close(void) { return 0; }

// The pump's menu and load-sync steps: the host never opens the menu, so a
// guest has nothing to answer; a transfer of those ops is released unread.
void np_guest_probe_steps(void) {}
void np_host_menu_steps(void) {}
void np_menu_take_transfer(int, uint8_t, uint8_t, const uint8_t*, size_t) {
  vorn_session_state_finish(g_np.session, 0);
}

// ---- The diagnostics log ----
void snes_netplay_diag_tick(void) {}
void snes_netplay_diag_reset(void) {}

}  // extern "C"
