// PLACEHOLDER until the netplay glue, the host integration and the lobby land:
// there is never a session and never a lobby, so every question is answered
// "no session", every request is refused, and a session start fails so that
// the program plays offline. Three things here are real because the program
// needs them without any session: the match configuration's defaults and
// environment overrides, SDL for a game session, and the machine-state
// digests of the state trace.
#include <SDL3/SDL.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/game/netplay_services.h"
#include "platform/digest.h"
#include "runtime/common_rtl.h"
#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/joypad.h"
#include "snes/ppu/ppu.h"
#include "snes/saveload.h"
#include "snes/snes.h"

namespace {

char s_disc_fp[65] = "";

void copy_text(char* out, size_t cap, const char* text) {
  snprintf(out, cap, "%s", text ? text : "");
}

const char* env_value(const char* name) {
  const char* v = getenv(name);
  return v && *v ? v : nullptr;
}

// A CRC-32 feed with one excluded window of stream offsets [begin, end).
struct CrcSink {
  SaveLoadInfo sli;
  uint32_t crc;
  uint64_t position;
  uint64_t begin, end;
};

void crc_sli_func(SaveLoadInfo* sli, void* data, uint64_t count) {
  CrcSink* s = (CrcSink*)sli;
  const uint64_t p = s->position;
  s->position = p + count;
  if (!data || count == 0) return;
  const uint8_t* bytes = (const uint8_t*)data;
  if (s->begin < s->end && p < s->end && s->begin < p + count) {
    if (p < s->begin) s->crc = crc32_update(s->crc, bytes, (size_t)(s->begin - p));
    if (p + count > s->end) s->crc = crc32_update(s->crc, bytes + (s->end - p), (size_t)(p + count - s->end));
    return;
  }
  s->crc = crc32_update(s->crc, bytes, (size_t)count);
}

template <typename Fn>
uint32_t stream_crc(Fn&& feed, uint64_t begin = 0, uint64_t end = 0) {
  CrcSink s{{crc_sli_func, nullptr}, 0xFFFFFFFFu, 0, begin, end};
  feed(&s.sli);
  return ~s.crc;
}

}  // namespace

extern "C" {

// ---- Questions the runtime and the menus ask ----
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

// ---- The match configuration ----
void snes_netplay_config_defaults(SnesNetplayConfig* c) {
  if (!c) return;
  memset(c, 0, sizeof *c);
  c->slots = 2;
  c->input_player = -1;
  c->input_delay = 2;
  c->rollback = 1;
  c->session_id = 1;
  copy_text(c->bind, sizeof c->bind, "0.0.0.0:7777");
  copy_text(c->peer, sizeof c->peer, "127.0.0.1:7778");
}

void snes_netplay_apply_env(SnesNetplayConfig* c) {
  if (!c) return;
  const char* v;
  if ((v = env_value("SNES_NETPLAY")) && v[0] != '0') c->enabled = 1;
  if ((v = env_value("SNES_NET_SLOT"))) c->slot = atoi(v);
  if ((v = env_value("SNES_NET_SLOTS"))) c->slots = atoi(v);
  if ((v = env_value("SNES_NET_INPUT_PLAYER"))) c->input_player = atoi(v);
  if ((v = env_value("SNES_NET_DELAY"))) c->input_delay = atoi(v);
  if ((v = env_value("SNES_NET_SESSION_ID"))) c->session_id = (uint32_t)strtoul(v, nullptr, 10);
  if ((v = env_value("SNES_NET_BIND"))) copy_text(c->bind, sizeof c->bind, v);
  if ((v = env_value("SNES_NET_PEER"))) copy_text(c->peer, sizeof c->peer, v);
  if ((v = env_value("SNES_RB_PREDICTION"))) c->prediction = atoi(v);
  if ((v = env_value("SNES_NET_MODE"))) c->rollback = (!strcmp(v, "rollback") || !strcmp(v, "rb")) ? 1 : 0;
  if ((v = env_value("SNES_NET_TRANSPORT"))) {
    if (!strcmp(v, "ice") || !strcmp(v, "ICE")) c->transport = 1;
    else if (!strcmp(v, "lan") || !strcmp(v, "LAN")) c->transport = 2;
  }
}

// No session can be made in this build: the caller plays offline.
int snes_netplay_start(const SnesNetplayConfig*) {
  fprintf(stderr, "netplay: this build carries no netplay sessions\n");
  return -1;
}
void snes_netplay_shutdown(void) {}

uint32_t snes_netplay_published_inputs(void) { return 0; }
uint32_t snes_netplay_active_mask(void) { return 0xC0000000u; }
void snes_netplay_finish_frame(void) {}
int snes_host_catchup_budget(void) { return 0; }
void snes_netplay_stage_local(uint16_t) {}
int snes_netplay_poll_admit(void) { return 0; }
int snes_host_barrier_admit(int, int*, const SnesHostBarrierIo*) { return 0; }

void snes_netplay_soft_exit_to_lobby(const char*, int) {}
int snes_netplay_return_to_lobby_requested(void) { return 0; }
void snes_netplay_clear_return_to_lobby(void) {}
void snes_netplay_rb_set_modset(const char*, SnesModSetCheckFn, SnesModSetCheckFn) {}
void snes_netplay_rb_set_identity(uint32_t, uint32_t) {}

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
int vorn_lobby_automatch_ruleset_count(void) { return 0; }
int vorn_lobby_automatch_room(void) { return 0; }

void vorn_lobby_set_disc_fp(const char* text) {
  s_disc_fp[0] = 0;
  if (!text || strlen(text) != 64) return;
  for (int i = 0; i < 64; i++)
    if (!isxdigit((unsigned char)text[i])) return;
  for (int i = 0; i < 64; i++) s_disc_fp[i] = (char)tolower((unsigned char)text[i]);
  s_disc_fp[64] = 0;
}
const char* vorn_lobby_disc_fp(void) { return s_disc_fp; }

// ---- Machine-state digests: each part the CRC-32 of its save stream ----
void snes_state_digest_parts(SnesStateDigest* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  Snes* snes = g_snes;
  if (!snes) return;
  if (snes->cpu) out->cpu = stream_crc([&](SaveLoadInfo* s) { cpu_saveload(snes->cpu, s); });
  // The audio stream's DSP output ring (audio already produced) does not count.
  if (snes->apu) out->apu = stream_crc([&](SaveLoadInfo* s) { apu_saveload(snes->apu, s); }, 66460, 99240);
  if (snes->ppu) out->ppu = stream_crc([&](SaveLoadInfo* s) { ppu_saveload(snes->ppu, s); });
  if (snes->dma) out->dma = stream_crc([&](SaveLoadInfo* s) { dma_saveload(snes->dma, s); });
  if (snes->cart) out->cart = stream_crc([&](SaveLoadInfo* s) { cart_saveload(snes->cart, s); });
  out->wram = stream_crc([&](SaveLoadInfo* s) {
    if (snes->wram) s->transfer(s, snes->wram, 0x20000);
    joypad_saveload(s);
  });
  const uint32_t parts[6] = {out->cpu, out->wram, out->apu, out->ppu, out->dma, out->cart};
  out->master = crc32_compute(parts, sizeof parts);
}

}  // extern "C"
