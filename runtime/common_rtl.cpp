// Game registration, the runtime's reset, pad state and the game's ROM identity.
#include "runtime/common_rtl.h"

#include <string.h>

#include "game/host_services.h"
#include "platform/digest.h"
#include "runtime/audio_output.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/machine_extras.h"
#include "runtime/rtl_regs.h"
#include "runtime/snapshot.h"
#include "runtime/tier2.h"
#include "snes/cart.h"
#include "snes/joypad.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"

namespace {

// The game's ROM identity and the cached answer for the image last looked at.
// The whole-image CRC is computed once per image; the image is recognised
// again by its buffer, size and a digest of its header areas, so a different
// ROM loaded into a reused buffer is not mistaken for the one checked before.
bool s_game_crc_set = false;
uint32_t s_game_crc = 0;
const uint8_t* s_checked_rom = nullptr;
uint32_t s_checked_size = 0;
uint32_t s_checked_headers = 0;
bool s_checked_answer = false;

uint32_t header_digest(const uint8_t* rom, uint32_t size) {
  uint32_t state = 0xFFFFFFFFu;
  static const uint32_t kHeaderAreas[2] = {0x7FB0u, 0xFFB0u};
  for (uint32_t at : kHeaderAreas) {
    if (at >= size) break;
    uint32_t n = size - at < 0x50u ? size - at : 0x50u;
    state = crc32_update(state, rom + at, n);
  }
  return ~state;
}

uint16_t clean_pad_word(uint16_t word) {
  word &= 0x0FFF;
  if ((word & 0x30) == 0x30) word &= (uint16_t)~0x30;  // Up and Down
  if ((word & 0xC0) == 0xC0) word &= (uint16_t)~0xC0;  // Left and Right
  return word;
}

// Steps 2-5 of the reset: frame timeline, pacing, mod audio and refresh.
void reset_pacing(uint64_t m) {
  snes_frame_counter = 0;
  g_apu_frame_time_valid = 0;
  memset(g_apu_frame_clock, 0, sizeof g_apu_frame_clock);
  g_apu_frame_start_master = m;
  g_main_cpu_cycles_estimate = 0;
  g_apu_pace_cycles_estimate = 0;
  g_apu_last_sync_cycles = 0;
  g_apu_last_sync_master = m;
  snes_mod_audio_stop_all();
  snes_refresh_state_set(0, m);
}

}  // namespace

extern "C" {

const RtlGameInfo* g_rtl_game_info = nullptr;
void* g_spc_player = nullptr;

int RtlRegisterGame(const RtlGameInfo* info) {
  g_rtl_game_info = info;
  if (info && info->data.capture_default) tier2_capture_set_default_enabled(true);
  return msu1_init();
}

const char* rtl_game_title(void) {
  return g_rtl_game_info && g_rtl_game_info->title ? g_rtl_game_info->title : "unknown";
}

// The setup build carries no generated code; the rebuilt game's own SnesInit
// replaces this one. Nothing failed, so the host tells the player and the
// start ends normally rather than as a crash.
__attribute__((weak)) int SnesInit(const uint8_t*, size_t) {
  HostNoGameCode(
      "This is a setup build with no recompiled game code.\n"
      "Playing needs a project tree that holds the code generator (corvane/corvane_cli.py beside recomp/bank00.cfg). "
      "It is looked for in CORVANE_PROJECT_ROOT, then in the working folder and the executable's folder and up to "
      "seven folders above each; when one is found, the launcher (--launcher) offers \"Generate & rebuild\" with your "
      "own ROM, and the rebuilt executable in the tree's build/ folder is the playable one.\n"
      "Without such a tree this build cannot play.");
  return 0;
}

void RtlFreeMachine(void) {
  if (g_ppu) PpuBeginDrawing(g_ppu, nullptr, 0, 0, 0);
  snes_free(g_snes);
  g_snes = nullptr;
  g_ppu = nullptr;
  g_snes_cpu = nullptr;
  g_dma = nullptr;
  g_rom = nullptr;
  g_sram = nullptr;
  g_sram_size = 0;
}

void RtlReset(int flags) {
  const uint64_t m = g_cpu->master_clock;
  rtl_state_generation_bump();
  reset_pacing(m);
  // The interpreter bridge's timing and progress state belongs to the session
  // (its rollback block carries it): a reset, and with it every new session,
  // starts it clean.
  interp_bridge_reset_session_state();
  if (g_snes) {
    snes_reset(g_snes, 1);
    g_snes->masterClock = m;
  }
  SnesEnterNativeMode();
  if (g_ppu) ppu_reset(g_ppu);
  if (!(flags & 1) && g_sram && g_sram_size) memset(g_sram, 0, g_sram_size);
  RtlApuLock();
  rtl_audio_renderer_reset();
  if (g_spc_player) {
    typedef void (*PlayerFn)(void*);
    PlayerFn fn = ((PlayerFn*)g_spc_player)[2];
    if (fn) fn(g_spc_player);
  }
  RtlApuUnlock();
  if (g_rtl_game_info && g_rtl_game_info->post_reset) g_rtl_game_info->post_reset();
}

void rtl_reset_host_pacing(void) { reset_pacing(g_cpu->master_clock); }

void RtlSetPadState(int pad, uint16_t word) {
  word = clean_pad_word(word);
  joypad_set_pad(pad, word);
  if (g_snes) {
    if (pad == 0) g_snes->input1 = word;
    else if (pad == 1) g_snes->input2 = word;
  }
}

uint16_t RtlGetPadState(int pad) { return joypad_get_pad(pad); }
void RtlSetPadConnected(int pad, int on) { joypad_set_connected(pad, on); }
int RtlGetPadConnected(int pad) { return joypad_get_connected(pad); }
void RtlSetMultitap(int port, int on) { joypad_set_multitap(port, on); }
int RtlGetMultitap(int port) { return joypad_get_multitap(port); }
int RtlPlayerCount(void) { return joypad_player_count(); }

void rtl_rom_set_game_crc32(uint32_t crc32) {
  s_game_crc = crc32;
  s_game_crc_set = true;
  s_checked_rom = nullptr;
  s_checked_size = 0;
}

bool rtl_rom_is_game(void) {
  if (!s_game_crc_set) return false;
  const Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (!cart || !cart->rom || cart->loadedSize == 0) return false;
  const uint32_t headers = header_digest(cart->rom, cart->loadedSize);
  if (cart->rom != s_checked_rom || cart->loadedSize != s_checked_size || headers != s_checked_headers) {
    s_checked_rom = cart->rom;
    s_checked_size = cart->loadedSize;
    s_checked_headers = headers;
    s_checked_answer = crc32_compute(cart->rom, cart->loadedSize) == s_game_crc;
  }
  return s_checked_answer;
}

}  // extern "C"
