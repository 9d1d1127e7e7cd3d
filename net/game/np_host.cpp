// What the game program asks of the netplay layer around a match: SDL for a
// game session, the lobby bridge set up with this game's identity and hooks,
// the launcher's accepted match turned into a netplay configuration, the way
// back to the room afterwards and the texts of a connection that never came.
#include <SDL3/SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/exe_paths.h"
#include "launcher/launcher_config.h"
#include "launcher/launcher_netplay_table.h"
#include "launcher/launcher_settings.h"
#include "net/game/netplay_services.h"
#include "net/game/snes_mod_ops.h"
#include "net/lobby/vurida_zazplay_host.h"
#include "runtime/common_rtl.h"

namespace {

// Turns calls from the game program into calls on the shared netplay host and lobby, and turns the
// launcher's accepted match into a SnesNetplayConfig. snes_host_lobby_init copies the game's
// options into g_opts and registers the small adapters below as callbacks, which consult g_opts
// whenever they run. After a match is accepted, snes_host_app_apply_launch layers defaults, launch
// block, environment and room caps in that order. Once the match is over,
// snes_host_app_begin_soft_return prepares the rematch and points the launcher back at the room.
SnesHostLobbyOptions g_opts;

// Makes null and empty text printable, since passing null to a %s conversion is undefined.
const char* or_none(const char* s) { return s && *s ? s : "(none)"; }

int snes_exe_dir_path(void*, const char* name, char* out, int capacity) {
  // The sign is checked before the cast to size_t: a capacity of -1 would otherwise turn into a
  // huge size and lift the bound on the write.
  if (!out || capacity <= 0) return 0;
  return corvane_exe_dir_path(name, out, (size_t)capacity) ? 1 : 0;
}

void snes_name_store(void*, const char* name) { snes_netplay_identity_store(name); }

int snes_name_load(void*, char* buffer, int capacity) {
  // Same guard as for the path: zero or negative capacity answers 0 ("no name") before the value
  // is cast to an unsigned size.
  return capacity > 0 ? snes_netplay_identity_load(buffer, (size_t)capacity) : 0;
}

// Converts the client's caps to the game's record, lays the launcher's settings over them, lets
// the game's hook have the last word and converts back. Values already in caps, such as the mod
// plan, survive because both conversions carry them; a field added to only one of the conversions
// would be lost here.
void snes_fill_caps(void*, const RecompLauncherCSettings* settings, VornMatchCaps* caps) {
  if (!caps) return;
  SnesMatchCaps snes;
  snes_lobby_caps_from_vorn(caps, &snes);
  if (settings) {
    snes.widescreen = settings->widescreen_fixed ? 1 : 0;
    // The word after the widescreen flag is the game's own HUD choice; the
    // launcher leaves it alone.
    snes.widescreen_hud = settings->reserved ? 1 : 0;
    snes.ignore_aspect = settings->ignore_aspect_ratio ? 1 : 0;
  }
  // Runs after the launcher's settings so that the game can override them. It is called even when
  // settings is null, so the hook has to cope with that.
  if (g_opts.fill_match_caps) g_opts.fill_match_caps(g_opts.fill_match_caps_user, settings, &snes);
  snes_lobby_caps_to_vorn(&snes, caps);
}

int snes_mods_enabled(void* user, const char* ruleset, char* text, int capacity) {
  // Without a hook the answer is 0 and text is left as the caller had it.
  return g_opts.automatch_mods_enabled ? g_opts.automatch_mods_enabled(user, ruleset, text, capacity) : 0;
}

int snes_last_fork(void*, uint32_t* tick, const char** partition, uint32_t* mine, uint32_t* theirs) {
  // The digests are fetched only once a fork is known to exist; on a 0 return this function has
  // not written mine or theirs.
  if (!snes_netplay_rb_last_fork(tick, partition)) return 0;
  snes_netplay_rb_fork_digests(mine, theirs);
  return 1;
}

}  // namespace

extern "C" {

int snes_host_ensure_sdl(void) {
  const SDL_InitFlags want = SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_GAMEPAD;
  // All three subsystems must be up, not just one: with only video running the mask differs from
  // want and SDL_Init is called for the whole set. Repeated calls after a success return here
  // without another SDL_Init.
  if (SDL_WasInit(want) == want) return 0;
  if (!SDL_Init(want)) {
    fprintf(stderr, "snes_host: SDL_Init (session) FAILED: %s\n", SDL_GetError());
    return -1;
  }
  // SDL reports a null driver name when no driver is current, hence or_none around both.
  fprintf(stderr, "snes_host: SDL session init ok: video=%s audio=%s\n", or_none(SDL_GetCurrentVideoDriver()),
          or_none(SDL_GetCurrentAudioDriver()));
  return 0;
}

void snes_host_session_reset(void) {
  // Both the game record and its hook are optional; without either this does nothing.
  if (g_rtl_game_info && g_rtl_game_info->session_reset) g_rtl_game_info->session_reset();
}

int snes_host_lobby_init(const SnesHostLobbyInfo* info, const SnesHostLobbyOptions* options) {
  // A missing or empty title is refused before g_opts is touched, so a failed call leaves the
  // earlier options in force.
  if (!info || !info->title || !info->title[0]) return -1;
  memset(&g_opts, 0, sizeof g_opts);
  // A struct copy: the caller's record may go away afterwards, but whatever its pointers refer to
  // must stay valid as long as the callbacks can run.
  if (options) g_opts = *options;
  snes_lobby_configure();

  RecompNetplayHostConfig c;
  memset(&c, 0, sizeof c);
  c.title = info->title;
  c.version = info->version;
  c.default_room_name = info->lobby_title;
  c.lan_lobby_file = info->lan_lobby_file;
  c.platform = "snes";
  c.env_prefix = "SNES_NET_";
  // Only 2 to 4 is accepted; anything else means 4. A zeroed options record (0) therefore gives 4,
  // and so does 8.
  c.max_players = g_opts.max_slots >= 2 && g_opts.max_slots <= 4 ? g_opts.max_slots : 4;
  c.slots_are_seats = 1;
  c.resolve_path = snes_exe_dir_path;
  c.name_store = snes_name_store;
  c.name_load = snes_name_load;
  c.caps_codec = &g_snes_codec;
  c.fill_caps = snes_fill_caps;
  c.mods = &g_snes_mods;
  c.automatch_mods_enabled = snes_mods_enabled;
  c.cosmetic_allow = g_opts.cosmetic_allow;
  c.last_fork = snes_last_fork;
  c.auto_ready = g_opts.option_word[0];
  c.rematch_ready = g_opts.option_word[1];
  // Of the adapters registered above, only snes_mods_enabled uses its user argument, so the single
  // user pointer is the one belonging to the automatch hook. fill_match_caps gets its own from
  // g_opts instead.
  c.user = g_opts.automatch_mods_enabled_user;
  return vurida_zazplay_host_init(&c);
}

// This and the following entry points pass straight through to the shared host and keep no state
// here.
const RecompLauncherCNetplayCallbacks* snes_host_lobby_callbacks(void) { return vurida_zazplay_host_callbacks(); }
void snes_host_lobby_shutdown(void) { vurida_zazplay_host_shutdown(); }
void snes_host_lobby_leave(void) { vurida_zazplay_host_leave(); }
void snes_host_lobby_disconnect(void) { vurida_zazplay_host_disconnect(); }
int snes_host_lobby_prepare_rematch(void) { return vurida_zazplay_host_prepare_rematch(); }
const char* snes_host_lobby_resume_endpoint(void) { return vurida_zazplay_host_resume_endpoint(); }
int snes_host_lobby_in_lan(void) { return vurida_zazplay_host_in_lan(); }
void snes_host_lobby_set_runtime_error(const char* reason) { vurida_zazplay_host_set_runtime_error(reason); }

int snes_host_lobby_auto_launch(const char* role, const char* player_name, const char* room_name, int timeout_ms,
                                RecompLauncherCNetplayLaunch* out) {
  return vurida_zazplay_host_auto_launch(role, player_name, room_name, timeout_ms, out);
}

// Fills out completely in every case where it is not null: without a valid block the result is all
// zeros except ws_extra, so the caller can tell by the applied flags that there is nothing to
// start.
void snes_host_app_apply_launch(const RecompLauncherCNetplayLaunch* b, SnesHostAppLaunch* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  // -1 says that no room caps supplied a value. Zero could not say that, because it is a
  // legitimate ws_extra.
  out->ws_extra = -1;
  if (!b || !b->valid) return;
  out->applied[0] = out->applied[1] = 1;
  SnesNetplayConfig* c = &out->config;
  snes_netplay_config_defaults(c);
  c->enabled = 1;
  c->slot = b->local_slot;
  c->spectator = b->spectator ? 1 : 0;
  c->relay_slot = b->spectator_relay_slot;
  // Only 0 and 1 are real choices; anything else is stored as -1, which snes_netplay_start later
  // treats as 0.
  c->input_player = b->input_player == 0 || b->input_player == 1 ? b->input_player : -1;
  // Session id 0 is replaced by 1, the same substitution snes_netplay_start makes.
  c->session_id = b->session_id ? b->session_id : 1;
  c->transport = 0;
  snprintf(c->bind, sizeof c->bind, "%.63s", b->local_bind);
  snprintf(c->peer, sizeof c->peer, "%.63s", b->peer_endpoint);
  c->rollback = b->rollback;

  // The environment overrides the block, then the block's own bounded values
  // and the transport marks win again.
  snes_netplay_apply_env(c);
  // A value outside the range leaves what the defaults or the environment gave: -1 or 21 changes
  // nothing, while 0 is a valid delay and wins.
  if (b->input_delay >= 0 && b->input_delay <= 20) c->input_delay = b->input_delay;
  if (b->input_prediction >= 2 && b->input_prediction <= 32) c->prediction = b->input_prediction;
  c->force_turn = 0;
  c->force_input_relay = b->server_input_relay ? 1 : 0;
  c->lan_hub = b->transport_host ? 1 : 0;
  c->ice_hub = b->ice_launch ? 1 : 0;

  // The returned pointer is to a record that the next call refills, so the values are copied out
  // at once. Its valid flag, not the pointer, tells whether the room has caps.
  const SnesMatchCaps* caps = snes_lobby_match_caps();
  if (caps && caps->valid) {
    out->ws_extra = caps->ws_extra;
    if (caps->force_turn) c->force_turn = 1;
    const char* mode = getenv("SNES_NET_MODE");
    // The room's rollback choice replaces the block's so that all peers agree, unless
    // SNES_NET_MODE is set to something, in which case the value standing after
    // snes_netplay_apply_env is kept.
    if (!mode || !*mode) c->rollback = caps->rollback;
  }
}

void snes_host_app_begin_soft_return(RecompLauncherCConfig* config, int flag) {
  // The rematch preparation and the clearing of the return request happen even without a config or
  // flag; only the launcher's fields depend on those. The request is the one
  // snes_netplay_soft_exit_to_lobby raises.
  snes_host_lobby_prepare_rematch();
  snes_netplay_clear_return_to_lobby();
  if (!config || !flag) return;
  config->open_netplay_list = 1;
  const char* endpoint = snes_host_lobby_resume_endpoint();
  // With no endpoint to resume, the address already in the config stays.
  if (endpoint && *endpoint) config->netplay_room_address = endpoint;
}

// A stable code for the same two cases that snes_host_connect_timeout_message words for the
// player; keep the two in step.
const char* snes_host_connect_timeout_error_code(int ice) { return ice ? "connect_timeout_ice" : "connect_timeout_lan"; }

const char* snes_host_connect_timeout_message(int ice) {
  return ice ? "Could not establish an online connection to the other player within 30 seconds.\n\n"
               "Allow the game through the Windows firewall, make sure both players are still in the lobby, then "
               "rejoin and retry."
             : "Could not establish a direct connection to the other player within 30 seconds.\n\n"
               "Check the lobby address, firewall, and that both players are still connected, then rejoin and retry.";
}

}  // extern "C"
