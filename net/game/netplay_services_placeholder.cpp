// PLACEHOLDER until the host integration and the lobby land: the lobby is
// never there. SDL for a game session is real because the program needs it
// without a match.
#include <SDL3/SDL.h>
#include <string.h>

#include "net/game/netplay_services.h"
#include "runtime/common_rtl.h"

extern "C" {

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
