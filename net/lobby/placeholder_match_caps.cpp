// PLACEHOLDER until the bridge's match settings land: the caps this peer
// publishes carry only its preferences and the game's own fill, and a LAN
// room's caps its record's values and plan rows.
#include <stdio.h>
#include <string.h>

#include "net/lobby/netplay_bridge_slots.h"

// Fills one caps record from two sides: default_caps from this peer's settings, room_caps from the
// room it is in. The game's fill_caps hook runs midway, so delay and prediction are brought into
// range again after it, and the relay choices are written last so the hook cannot override them.
void default_caps(VornMatchCaps* out, RecompLauncherCSettings* settings) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  out->valid = 1;
  out->rollback = g_lobby_rollback != 0;
  out->input_delay = slot_clamp_delay(g_lobby_input_delay);
  out->session_variant = (uint32_t)g_session_variant;
  out->input_prediction = slot_map_prediction(g_lobby_input_prediction);
  if (g_h.fill_caps) g_h.fill_caps(g_h.user, settings, out);
  out->input_delay = slot_clamp_delay(out->input_delay);
  out->input_prediction = slot_map_prediction(out->input_prediction);
  out->force_turn = g_lobby_force_turn != 0;
  out->force_input_relay = g_lobby_force_input_relay != 0;
  out->relay_host = vorn_lobby_relay_host_pref() != 0;
  out->relay_via_ice = vorn_lobby_relay_via_ice() != 0;
}

// Outside a LAN room this returns the lobby's own record; otherwise a static one that the next
// call overwrites.
const VornMatchCaps* room_caps(void) {
  if (!g_hosting_lan && !g_joined_lan) return vorn_lobby_match_caps();
  static VornMatchCaps caps;
  memset(&caps, 0, sizeof caps);
  VornLanRoom room = g_lan_room;
  if (!g_hosting_lan && !g_joined_direct) vorn_lan_lobby_read(lan_path(), bridge_title(), bridge_version(), &room);
  caps.valid = 1;
  caps.input_delay = room.input_delay;
  caps.input_prediction = room.prediction;
  caps.rollback = room.rollback;
  snprintf(caps.mod_set, sizeof caps.mod_set, "%s", room.mod_plan);
  const char* p = room.mod_plan;
  while (*p && caps.mod_count < VORN_LOBBY_MAX_MODS) {
    const char* end = strchr(p, ';');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    const char* at = (const char*)memchr(p, '@', len);
    const char* slash = (const char*)memchr(p, '/', len);
    if (at && slash && at < slash && (size_t)(at - p) < 96 && (size_t)(slash - at - 1) < 32) {
      VornModRow& r = caps.mod_plan[caps.mod_count++];
      memcpy(r.id, p, (size_t)(at - p));
      memcpy(r.ver, at + 1, (size_t)(slash - at - 1));
      size_t f = 0;
      for (const char* q = slash + 1; q < p + len && *q != ' ' && f < sizeof r.f - 1; q++) r.f[f++] = *q;
      memcpy(r.n, r.id, strnlen(r.id, sizeof r.n - 1));
    }
    p += len;
    if (*p == ';') p++;
  }
  return &caps;
}
