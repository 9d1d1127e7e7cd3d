// The lobby client bound to this game: its configuration, the caps codec that
// carries the widescreen settings inside a room's match caps, and the
// conversions between the client's caps record and the game's shorter one.
#include <stdio.h>
#include <string.h>

#include "net/game/netplay_services.h"
#include "net/lobby/vorn_lobby.h"

namespace {

// Binds the shared lobby client to this game and translates between its VornMatchCaps and the
// game's SnesMatchCaps. The widescreen values have no fields of their own on the client side, so
// they sit in game_ext at fixed indexes, and the codec writes them to and reads them from the
// room's JSON. snes_lobby_configure installs settings and codec once, and the wrappers that may be
// the first to reach the client call it before doing so. The remaining wrappers convert caps on
// their way in or out, passing null on as null.
constexpr char kVersion[] = "0.1.12";

// Where the codec keeps its values among the client's game words.
enum { kExtWidescreen = 0, kExtHud = 1, kExtIgnoreAspect = 2, kExtWsExtra = 3 };

// Both conversions copy these rows with one memcpy sized by the destination, so unequal sizes
// would read past the source or drop rows.
static_assert(sizeof(((SnesMatchCaps*)nullptr)->mod_rows) == sizeof(((VornMatchCaps*)nullptr)->mod_plan),
              "both layouts carry the same mod plan rows");
static_assert(sizeof(SnesAutomatchRuleset::id) + sizeof(SnesAutomatchRuleset::label) +
                      sizeof(SnesAutomatchRuleset::summary) ==
                  208,
              "the ruleset's three texts");
// snes_lobby_automatch_ruleset_get copies game_version into tail as raw bytes, which needs equal
// sizes.
static_assert(sizeof(SnesAutomatchRuleset::tail) == sizeof(VornAutomatchRuleset::game_version),
              "the ruleset's remaining bytes");

// Yields JSON literals, so any nonzero value is written as true and comes back from
// snes_caps_parse as 1.
const char* truth(int32_t v) { return v ? "true" : "false"; }

}  // namespace

extern "C" {

// Appends members to a JSON object that already has one, hence the leading comma and the absence
// of braces. Returns the length without the terminator: values 1, 1, 0 and 16 give 76 characters
// and so need a capacity of at least 77.
int snes_caps_write(void*, const VornMatchCaps* caps, char* out, size_t capacity) {
  if (!caps || !out || capacity == 0) return -1;
  const int32_t* e = caps->game_ext;
  const int n = snprintf(out, capacity, ",\"widescreen\":%s,\"widescreen_hud\":%s,\"ignore_aspect\":%s,\"ws_extra\":%d",
                         truth(e[kExtWidescreen]), truth(e[kExtHud]), truth(e[kExtIgnoreAspect]), e[kExtWsExtra]);
  // snprintf returns the length it wanted, so n equal to capacity already means a lost character.
  // The text is emptied then, because half a member would spoil the object around it.
  if (n < 0 || (size_t)n >= capacity) {
    out[0] = 0;
    return -1;
  }
  return n;
}

// Overwrites all four words, even for null text, which is read as empty. The HUD flag is the one
// asked for with 1 as its fallback, the others with 0.
void snes_caps_parse(void*, const char* object_text, VornMatchCaps* caps) {
  if (!caps) return;
  const char* j = object_text ? object_text : "";
  caps->game_ext[kExtWidescreen] = vorn_lobby_json_get_bool(j, "widescreen", 0) ? 1 : 0;
  caps->game_ext[kExtHud] = vorn_lobby_json_get_bool(j, "widescreen_hud", 1) ? 1 : 0;
  caps->game_ext[kExtIgnoreAspect] = vorn_lobby_json_get_bool(j, "ignore_aspect", 0) ? 1 : 0;
  const int extra = vorn_lobby_json_get_int(j, "ws_extra", 0);
  // Negative widths from the room are raised to 0, so -5 becomes 0 and 16 stays.
  caps->game_ext[kExtWsExtra] = extra < 0 ? 0 : extra;
}

const VornCapsCodec g_snes_codec = {snes_caps_write, snes_caps_parse, nullptr};

const VornCapsCodec* snes_lobby_caps_codec(void) { return &g_snes_codec; }

// Only the first call has an effect, which lets each wrapper call it freely without undoing an
// identity set later through snes_lobby_set_game_identity.
void snes_lobby_configure(void) {
  static bool done = false;
  if (done) return;
  done = true;
  VornLobbyConfig config;
  memset(&config, 0, sizeof config);
  config.game_name = nullptr;
  config.game_version = kVersion;
  config.product = "snes";
  config.max_slots = 4;
  config.env_prefix = "SNES_NET_";
  vorn_lobby_configure(&config);
  // Without the codec the client would not know how to carry the game_ext words in a room's caps.
  vorn_lobby_set_caps_codec(&g_snes_codec);
}

// Clears out first, so null input yields a record whose valid is 0, and client fields the game has
// no counterpart for are zero. snes_lobby_caps_from_vorn is the mirror image: a new field belongs
// in both.
void snes_lobby_caps_to_vorn(const SnesMatchCaps* c, VornMatchCaps* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  if (!c) return;
  out->valid = c->valid;
  out->game_ext[kExtWidescreen] = c->widescreen;
  out->game_ext[kExtHud] = c->widescreen_hud;
  out->game_ext[kExtIgnoreAspect] = c->ignore_aspect;
  out->input_delay = c->input_delay;
  out->game_ext[kExtWsExtra] = c->ws_extra;
  out->force_turn = c->force_turn;
  out->force_input_relay = c->force_input_relay;
  out->rollback = c->rollback;
  out->input_prediction = c->input_prediction;
  out->mod_count = c->mod_count;
  memcpy(out->mod_plan, c->mod_rows, sizeof out->mod_plan);
  memcpy(out->mod_set, c->mod_set, sizeof out->mod_set);
  memcpy(out->cosmetic_allow, c->mod_cosmetic_allow, sizeof out->cosmetic_allow);
}

void snes_lobby_caps_from_vorn(const VornMatchCaps* v, SnesMatchCaps* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  if (!v) return;
  out->valid = v->valid;
  out->widescreen = v->game_ext[kExtWidescreen];
  out->widescreen_hud = v->game_ext[kExtHud];
  out->ignore_aspect = v->game_ext[kExtIgnoreAspect];
  out->input_delay = v->input_delay;
  out->ws_extra = v->game_ext[kExtWsExtra];
  out->force_turn = v->force_turn;
  out->force_input_relay = v->force_input_relay;
  out->rollback = v->rollback;
  out->input_prediction = v->input_prediction;
  out->mod_count = v->mod_count;
  memcpy(out->mod_rows, v->mod_plan, sizeof out->mod_rows);
  memcpy(out->mod_set, v->mod_set, sizeof out->mod_set);
  memcpy(out->mod_cosmetic_allow, v->cosmetic_allow, sizeof out->mod_cosmetic_allow);
}

const char* snes_lobby_default_url(void) {
  snes_lobby_configure();
  return vorn_lobby_default_url();
}

int snes_lobby_connect(const char* url) {
  snes_lobby_configure();
  return vorn_lobby_connect(url);
}

void snes_lobby_set_game_identity(const char* name, const char* version) {
  snes_lobby_configure();
  // A null or empty version falls back to the built-in one, so the client is not given a blank
  // version.
  vorn_lobby_set_game_identity(name, version && *version ? version : kVersion);
}

const char* snes_lobby_game_version(void) {
  snes_lobby_configure();
  return vorn_lobby_game_version();
}

int snes_lobby_version_filter_strict(void) {
  snes_lobby_configure();
  return vorn_lobby_version_filter_strict();
}

int snes_lobby_create(const char* room_name, const char* game_name, const char* game_version, const char* password,
                      const char* host_bind, const SnesMatchCaps* caps, int max_slots) {
  snes_lobby_configure();
  VornMatchCaps v;
  // v is filled only when caps is given; otherwise it stays uninitialised and nullptr goes to the
  // client in its place.
  if (caps) snes_lobby_caps_to_vorn(caps, &v);
  return vorn_lobby_create(room_name, game_name, game_version, password, host_bind, caps ? &v : nullptr, max_slots);
}

// Never returns null: without room caps the record is all zeros, so callers test valid. The record
// is static and rewritten by each call, so a pointer kept from before shows the newer values.
const SnesMatchCaps* snes_lobby_match_caps(void) {
  static SnesMatchCaps caps;
  snes_lobby_caps_from_vorn(vorn_lobby_match_caps(), &caps);
  return &caps;
}

int snes_lobby_set_match_caps(const SnesMatchCaps* caps) {
  VornMatchCaps v;
  if (caps) snes_lobby_caps_to_vorn(caps, &v);
  return vorn_lobby_set_match_caps(caps ? &v : nullptr);
}

int snes_lobby_request_start(const SnesMatchCaps* caps) {
  VornMatchCaps v;
  if (caps) snes_lobby_caps_to_vorn(caps, &v);
  return vorn_lobby_request_start(caps ? &v : nullptr);
}

int snes_lobby_automatch_ruleset_get(int index, SnesAutomatchRuleset* out) {
  if (!out) return 0;
  VornAutomatchRuleset r;
  memset(&r, 0, sizeof r);
  // On failure out has not been touched; it is filled only from a complete answer in r.
  if (!vorn_lobby_automatch_ruleset_get(index, &r)) return 0;
  memcpy(out->id, r.id, sizeof out->id);
  memcpy(out->label, r.label, sizeof out->label);
  memcpy(out->summary, r.caps_summary, sizeof out->summary);
  snes_lobby_caps_from_vorn(&r.caps, &out->caps);
  memcpy(out->tail, r.game_version, sizeof out->tail);
  return 1;
}

}  // extern "C"
