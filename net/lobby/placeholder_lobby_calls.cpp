// PLACEHOLDER until the lobby's game identity and rooms, relay preferences and
// mod transfer hooks, room state and readiness land: the identity and the
// bridge's settings are stored; leaving, readiness and the desync report send
// what the server expects from what the client already holds; no room is ever
// entered here, so the room queries answer what the client record says.
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"
#include "net/lobby/placeholder_lobby_calls.h"

namespace {

VornCapsCodec s_codec;
VornModOfferSupplierFn s_offer_fn;
void* s_offer_context;
int s_relay_host = 1, s_relay_ice = 1;

void copy_text(char* dst, size_t cap, const char* src) { snprintf(dst, cap, "%s", src ? src : ""); }

}  // namespace

extern "C" {

void vorn_lobby_configure(const VornLobbyConfig* c) {
  if (!c) return;
  copy_text(g_cfg.product, sizeof g_cfg.product, c->product && *c->product ? c->product : "unknown");
  int slots = c->max_slots <= 0 ? 4 : c->max_slots < 3 ? 2 : c->max_slots > 8 ? 8 : c->max_slots;
  g_cfg.max_slots = slots;
  g_cfg.automatch_slots = c->automatch_slots < 3 ? 2 : c->automatch_slots;
  copy_text(g_cfg.env_prefix, sizeof g_cfg.env_prefix, c->env_prefix);
  vorn_lobby_set_game_identity(c->game_name, c->game_version);
}

void vorn_lobby_set_game_identity(const char* game_name, const char* game_version) {
  copy_text(g_lc.game_name, sizeof g_lc.game_name, game_name);
  copy_text(g_lc.game_version, sizeof g_lc.game_version, game_version && *game_version ? game_version : "dev");
}

void vorn_lobby_set_caps_codec(const VornCapsCodec* codec) {
  if (codec) s_codec = *codec;
  else memset(&s_codec, 0, sizeof s_codec);
}


void vorn_lobby_set_mod_offer_supplier(VornModOfferSupplierFn fn, void* context) {
  s_offer_fn = fn;
  s_offer_context = context;
}

void vorn_lobby_leave(void) {
  if (g_lc.in_room && lobby_is_connected()) {
    char msg[64];
    if (lobby_msg_leave(msg, sizeof msg) > 0 && queue_send(msg) == 0) flush_pending();
  }
  g_lc.in_room = 0;
  g_lc.is_host = 0;
  g_lc.launch_pending = 0;
}

int vorn_lobby_set_relay_host_pref(int flag) { return s_relay_host = flag ? 1 : 0; }
int vorn_lobby_set_relay_via_ice(int flag) { return s_relay_ice = flag ? 1 : 0; }
int vorn_lobby_relay_host_pref(void) { return s_relay_host; }
int vorn_lobby_relay_via_ice(void) { return s_relay_ice; }

void vorn_lobby_set_mod_transfer_hooks(VornLobbyModExportFn, VornLobbyModFreeFn, VornLobbyModInstallFn, void*) {}

int vorn_lobby_report_desync(const VornDesyncReport* r) {
  if (!r || !lobby_is_connected()) return -1;
  LobbyDesyncFields f = {g_lc.join.lobby_id, g_lc.game_version, r->tick, r->partition, r->mine, r->theirs,
                         r->is_host, vorn_lobby_disc_fp(), r->mod_exempt ? r->mod_exempt : ""};
  char msg[1200];
  if (lobby_msg_desync_report(msg, sizeof msg, &f) <= 0) return -1;
  if (queue_send(msg) != 0) return -1;
  flush_pending();
  return 0;
}

void vorn_lobby_clear_last_error(void) { g_lc.join.last_error[0] = 0; }
void vorn_lobby_clear_launch_pending(void) { g_lc.launch_pending = 0; }
int vorn_lobby_launch_pending(void) { return g_lc.launch_pending; }
int vorn_lobby_local_ready(void) { return g_lc.local_ready; }
int vorn_lobby_all_ready(void) { return g_lc.in_room && g_lc.join.player_count > 1 && g_lc.all_ready; }
int vorn_lobby_local_is_spectator(void) { return g_lc.join.local_spectator ? 1 : 0; }
int vorn_lobby_member_count(void) { return g_lc.member_count; }

int vorn_lobby_set_ready(int ready) {
  if (!lobby_is_connected() || !g_lc.in_room) return -1;
  char offer[4700] = "";
  if (s_offer_fn) {
    VornModRow rows[VORN_LOBBY_MAX_MODS];
    memset(rows, 0, sizeof rows);
    int n = s_offer_fn(rows, VORN_LOBBY_MAX_MODS, s_offer_context);
    if (n < 0) n = 0;
    // ,"mod_offer":{"pkgs":[...]}
    const char* head = ",\"mod_offer\":{";
    size_t h = strlen(head);
    memcpy(offer, head, h + 1);
    uint32_t len = append_mod_pkg_array(offer + h, 4146, "pkgs", rows, n);
    if (len == 0 || h + len + 2 > sizeof offer) offer[0] = 0;
    else memcpy(offer + h + len, "}", 2);
  }
  char msg[4800];
  int len = lobby_msg_set_ready(msg, sizeof msg, ready, offer[0] ? offer : nullptr);
  if (len <= 0) len = lobby_msg_set_ready(msg, sizeof msg, ready, nullptr);
  if (len <= 0 || queue_send(msg) != 0) return -1;
  flush_pending();
  return 0;
}

}  // extern "C"
