// PLACEHOLDER until the shared menu with its state sync, the diagnostics log,
// the determinism probe, the host integration and the lobby land: the menu is
// never offered and a transfer of its ops is only released, nothing is
// logged, the lobby is never there and every menu request is refused. SDL for
// a game session is real because the program needs it without a match.
#include <SDL3/SDL.h>
#include <string.h>

#include "net/game/netplay_services.h"
#include "net/game/np_state.h"
#include "runtime/common_rtl.h"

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

// ---- Host integration ----
int snes_host_ensure_sdl(void) {
  const SDL_InitFlags want = SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_GAMEPAD;
  if (SDL_WasInit(want) == want) return 0;
  return SDL_Init(want) ? 0 : -1;
}

void snes_host_session_reset(void) {
  if (g_rtl_game_info && g_rtl_game_info->session_reset) g_rtl_game_info->session_reset();
}

int snes_host_lobby_init(const SnesHostLobbyInfo* info, const SnesHostLobbyOptions*) {
  return info && info->title && *info->title ? 0 : -1;
}
const RecompLauncherCNetplayCallbacks* snes_host_lobby_callbacks(void) { return nullptr; }
void snes_host_lobby_leave(void) {}
void snes_host_lobby_disconnect(void) {}
void snes_host_app_begin_soft_return(void*, int) {}

void snes_host_app_apply_launch(const RecompLauncherCNetplayLaunch*, SnesHostAppLaunch* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  snes_netplay_config_defaults(&out->config);
  out->ws_extra = -1;
}

int snes_lobby_automatch_ruleset_get(int, SnesAutomatchRuleset*) { return 0; }

}  // extern "C"
