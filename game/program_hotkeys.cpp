// What the frame loop's hotkeys do besides the menus and turbo: pause (plain
// or dimmed), reset, the volume, the window's size, the renderer, widescreen,
// screenshots and the load and save slot keys (see program.h).
#include <SDL3/SDL.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "game/config.h"
#include "game/config_scanner.h"
#include "game/host_output.h"
#include "game/kesh/kesh_diag.h"
#include "game/kesh/kesh_display.h"
#include "game/kesh/kesh_ws_patch.h"
#include "game/osd.h"
#include "game/program.h"
#include "game/savestate_menu.h"
#include "launcher/launcher_ini.h"
#include "platform/image_codec.h"
#include "platform/platform.h"
#include "runtime/common_rtl.h"
#include "runtime/interp_bridge.h"
#include "runtime/rewind.h"

extern "C" {
int g_game_paused = kGamePauseNone;
int g_game_volume = 100;
}

namespace {

constexpr int kVolumeStep = 10;
constexpr int kWindowScaleMax = 8;
constexpr const char* kScreenshotFolder = "screenshots";

void apply_volume() {
  if (g_audio_stream) SDL_SetAudioStreamGain(g_audio_stream, (float)g_game_volume / 100.0f);
}

// Makes a renderer for the window by driver name (null: SDL's choice) with the
// session's vsync and picture texture; false when either cannot be made.
bool make_renderer(const char* driver) {
  SDL_Renderer* renderer = SDL_CreateRenderer(g_window, driver);
  if (!renderer) return false;
  const int w = KeshDisplay_GetCurrentFrameWidth();
  SDL_Texture* texture =
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, kGameFrameRows);
  if (!texture) {
    SDL_DestroyRenderer(renderer);
    return false;
  }
  SDL_SetTextureScaleMode(texture, g_linear_filter ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
  SDL_SetRenderVSync(renderer, g_vsync);
  g_renderer = renderer;
  g_texture = texture;
  return true;
}

}  // namespace

extern "C" {

void game_pause_toggle(int kind) {
  g_game_paused = g_game_paused == kind ? kGamePauseNone : kind;
  g_present_dim = g_game_paused == kGamePauseDimmed;
  snes_osd_set_paused(g_game_paused != kGamePauseNone);
  // The sound holds with the picture; the pacing starts afresh afterwards.
  if (g_audio_stream) {
    if (g_game_paused) SDL_PauseAudioStreamDevice(g_audio_stream);
    else SDL_ResumeAudioStreamDevice(g_audio_stream);
  }
  game_pacing_reset();
}

void game_reset_machine(void) {
  // A reset keeps the battery save, as the console's button does. The machine
  // alone restarting is not enough: the frame driver still holds where the old
  // program was, so it is sent back to the reset vector too.
  RtlReset(1);
  interp_bridge_reset_nested_state();
  if (g_rtl_game_info && g_rtl_game_info->session_reset) g_rtl_game_info->session_reset();
  snes_osd_push("Reset", 0);
}

void game_volume_start(void) {
  g_game_volume = g_config.volume < 0 ? 0 : g_config.volume > 100 ? 100 : g_config.volume;
  apply_volume();
}

void game_volume_set(int percent) {
  g_game_volume = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  apply_volume();
}

void game_volume_keep(void) {
  // The launcher's own volume setting: what the keys left is what the next
  // start (and the launcher's slider) begins with.
  const char* path = game_config_resolved_path();
  if (game_config_int("[Sound]", "Volume", 100) == g_game_volume) return;
  char text[16];
  snprintf(text, sizeof text, "%d", g_game_volume);
  if (!launcher_ini_kv_write(path, "Sound", "Volume", text))
    fprintf(stderr, "config: could not write [Sound] Volume to %s\n", path);
}

void game_volume_step(int direction) {
  g_game_volume += direction > 0 ? kVolumeStep : -kVolumeStep;
  g_game_volume = g_game_volume < 0 ? 0 : g_game_volume > 100 ? 100 : g_game_volume;
  apply_volume();
  snes_osd_note_volume(g_game_volume);
}

int game_window_scale_for(int window_height, int step) {
  int scale = (window_height + kGameFrameRows / 2) / kGameFrameRows + step;
  return scale < 1 ? 1 : scale > kWindowScaleMax ? kWindowScaleMax : scale;
}

void game_window_scale_step(int step) {
  if (!g_window || g_fullscreen_mode != 0) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(g_window, &w, &h);
  int scale = game_window_scale_for(h, step);
  // Never beyond the desktop the window is on.
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(SDL_GetDisplayForWindow(g_window), &usable) && usable.h > 0)
    while (scale > 1 && scale * kGameFrameRows > usable.h) scale--;
  const int new_h = scale * kGameFrameRows;
  const int new_w = KeshDisplay_GetWindowBaseWidth(KeshDisplay_GetCurrentFrameWidth(), new_h);
  SDL_SetWindowSize(g_window, new_w, new_h);
  char text[48];
  snprintf(text, sizeof text, "Window %dx%d", new_w, new_h);
  snes_osd_push(text, 0);
}

void game_toggle_renderer(void) {
  if (!g_window || !g_renderer) return;
  game_renderer_enumerate();
  const char* current = SDL_GetRendererName(g_renderer);
  int at = 0;
  for (int i = 1; i < g_renderer_count; i++)
    if (current && strcmp(current, g_renderer_id[i]) == 0) at = i;
  const int drivers = g_renderer_count - 1;
  if (drivers < 2) {
    snes_osd_push("No other renderer", 0);
    return;
  }
  // Everything made for the old renderer goes with it.
  game_present_release();
  SDL_DestroyTexture(g_texture);
  SDL_DestroyRenderer(g_renderer);
  g_texture = nullptr;
  g_renderer = nullptr;
  bool made = false;
  for (int k = 1; k <= drivers && !made; k++) {
    const int next = (at - 1 + k) % drivers + 1;
    if (next == at) continue;
    made = make_renderer(g_renderer_id[next]);
  }
  if (!made && !make_renderer(current) && !make_renderer(nullptr)) {
    fprintf(stderr, "[video] no renderer could be made: %s\n", SDL_GetError());
    return;
  }
  char text[64];
  snprintf(text, sizeof text, "Renderer: %s", SDL_GetRendererName(g_renderer));
  snes_osd_push(text, 0);
  fprintf(stderr, "[video] renderer in use: %s\n", SDL_GetRendererName(g_renderer));
  KeshDiag_NoteVideo(g_window, g_renderer, g_vsync);
}

void game_toggle_widescreen(void) {
  KeshDisplay_SetWidescreenEnabled(!KeshDisplay_IsWidescreenEnabled());
  KeshDisplay_BeginSession(g_render_pixels, kGameRenderPixelsBytes, 1);
  KeshWsPatch_Arm(g_ws_extra);  // the sprite bounds follow the margin (none: restored)
  snes_osd_push(KeshDisplay_IsWidescreenActive() ? "Widescreen on" : "Widescreen off", 0);
}

int game_screenshot_name(char* out, size_t capacity, int64_t seconds) {
  struct tm t;
  if (!plat_local_time(seconds, &t)) memset(&t, 0, sizeof t);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &t);
  for (int n = 1; n < 1000; n++) {
    int len = n == 1 ? snprintf(out, capacity, "%s/vantaris_%s.png", kScreenshotFolder, stamp)
                     : snprintf(out, capacity, "%s/vantaris_%s_%d.png", kScreenshotFolder, stamp, n);
    if (len < 0 || (size_t)len >= capacity) return 0;
    if (!plat_file_exists(out)) return 1;
  }
  return 0;
}

int game_take_screenshot(void) {
  const uint32_t* frame = nullptr;
  int w = 0, h = 0;
  if (!game_present_last_frame(&frame, &w, &h)) return 0;
  char path[96];
  if (!plat_mkdirs(kScreenshotFolder) ||
      !game_screenshot_name(path, sizeof path, (int64_t)(plat_wall_us() / 1000000))) {
    snes_osd_push("Screenshot failed", 0);
    return 0;
  }
  std::vector<uint8_t> rgba((size_t)w * (size_t)h * 4);
  for (size_t i = 0; i < (size_t)w * (size_t)h; i++) {
    const uint32_t p = frame[i];
    rgba[i * 4 + 0] = (uint8_t)(p >> 16);
    rgba[i * 4 + 1] = (uint8_t)(p >> 8);
    rgba[i * 4 + 2] = (uint8_t)p;
    rgba[i * 4 + 3] = 0xFF;
  }
  if (!plat_png_write_file(path, rgba.data(), w, h, 4, w * 4)) {
    snes_osd_push("Screenshot failed", 0);
    return 0;
  }
  char text[112];
  snprintf(text, sizeof text, "Saved %s", path);
  snes_osd_push(text, 0);
  fprintf(stderr, "[video] screenshot: %s\n", path);
  return 1;
}

}  // extern "C"
