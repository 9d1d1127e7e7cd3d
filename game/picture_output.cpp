// The picture output: game_present, game_ensure_texture, game_apply_fullscreen
// (see host_output.h).
#include <SDL3/SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "game/host_output.h"
#include "game/kesh/game_descriptor.h"
#include "game/kesh/kesh_diag.h"
#include "game/kesh/kesh_display.h"
#include "game/osd.h"
#include "game/overlay_painter.h"
#include "game/savestate_menu.h"
#include "platform/thread.h"
#include "runtime/rewind.h"
#include "snes/ppu/ppu.h"

extern "C" {
// Brings the emulated picture to the window. A present picks the texture, renders and filters a
// new frame into it, then draws picture, dimming, menu panel, rewind strip and on-screen display
// in that order and hands the phase times to the diagnostics. A repeat present (new_frame 0) skips
// the upload and draws the texture again. With run-ahead, the picture is captured before the
// machine is rolled back and picked up by the next upload. Some textures are kept between
// presents, until game_present_release drops them.
int g_linear_filter = 0;
int g_frame_blend = 1;
RecompFrameBlend* g_blend = nullptr;
int g_flash_guard_limit = 0;
RecompFlashGuard* g_flash_guard = nullptr;

int g_upload_mode = -1;
// Slot 0 mirrors the caller's texture, which the caller owns; slots 1 and 2 are made and destroyed
// here, and used only in rotate mode.
SDL_Texture* g_tex_ring[3] = {nullptr, nullptr, nullptr};
int g_tex_ring_idx = 0;
// Rows are packed at the current frame width, not at the maximum width, so the pitch is w * 4.
uint32_t g_frame_stage[kGameFrameMaxWidth * kGameFrameRows];
SDL_Texture* g_overlay_tex = nullptr;
SDL_Texture* g_rewind_tex = nullptr;
// -1 stands for no measurement. The upload time goes back to -1 after each present, so a repeat
// present does not report the old one.
double g_last_upload_ms = -1, g_last_upload_cpu_ms = -1, g_last_lock_ms = -1, g_last_fill_ms = -1,
       g_last_unlock_ms = -1;
uint64_t g_last_present_at = 0;
int g_present_dim = 0;
char g_rewind_key_hint[kGameRewindHintMax + 1] = "";
}

namespace {

// The values index kNotes in read_upload_mode, so both have to keep the same order.
enum { kUploadLock = 0, kUploadRotate = 1, kUploadUpdate = 2 };

// The counters are unsigned: `from` must be the earlier one, or the difference wraps to a huge
// value. At 10 MHz, 166,667 ticks give 16.67 ms; without a frequency the result is -1.
double ms_between(uint64_t from, uint64_t to) {
  const uint64_t f = SDL_GetPerformanceFrequency();
  return f ? (double)(to - from) * 1000.0 / (double)f : -1.0;
}

// Read when a texture is created; the present path does not apply a changed g_linear_filter to a
// texture that exists already.
SDL_ScaleMode scale_mode() { return g_linear_filter ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST; }

// A texture this part keeps across presents is only used (or destroyed) while
// it still belongs to the renderer at hand: after a play session the renderer
// is destroyed with its textures, and the next session brings a new one.
bool belongs_to(SDL_Texture* texture, SDL_Renderer* renderer) {
  return texture && renderer && SDL_GetRendererFromTexture(texture) == renderer;
}

SDL_Texture* create_frame_texture(SDL_Renderer* renderer, int w, int h) {
  SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
  if (!t) return nullptr;
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(t, scale_mode());
  return t;
}

int read_upload_mode() {
  const char* v = getenv("KESH_UPLOAD_MODE");
  int mode = kUploadLock;
  if (v && strcmp(v, "rotate") == 0) mode = kUploadRotate;
  else if (v && strcmp(v, "update") == 0) mode = kUploadUpdate;
  static const char* const kNotes[3] = {"upload mode: lock (1 texture)", "upload mode: rotate (3 textures)",
                                        "upload mode: update (SDL_UpdateTexture)"};
  KeshDiag_NoteEvent(kNotes[mode]);
  return mode;
}

// The texture the frame goes to this present; null when none can be had.
SDL_Texture* frame_texture(SDL_Renderer* renderer, SDL_Texture** handle, int new_frame) {
  if (g_upload_mode != kUploadRotate) {
    *handle = game_ensure_texture(renderer, *handle);
    return *handle;
  }
  g_tex_ring[0] = *handle;
  // Only a new frame moves on, 0, 1, 2, 0; a repeat present stays on the same slot. Rotating
  // avoids writing to the texture the previous present drew, which the GPU may still be reading.
  // If slot 1 or 2 cannot be made, slot 0 is used instead.
  if (new_frame) {
    g_tex_ring_idx = (g_tex_ring_idx + 1) % 3;
    SDL_Texture*& entry = g_tex_ring[g_tex_ring_idx];
    if (g_tex_ring_idx != 0 && !belongs_to(entry, renderer)) {
      entry = nullptr;
      float w0 = 0, h0 = 0;
      if (g_tex_ring[0] && SDL_GetTextureSize(g_tex_ring[0], &w0, &h0))
        entry = create_frame_texture(renderer, (int)w0, (int)h0);
      if (!entry) g_tex_ring_idx = 0;
    }
  }
  // Slot 1 or 2 may still have an earlier frame width. A rebuild destroys the old texture, so the
  // result must be stored back into the slot.
  SDL_Texture* t = game_ensure_texture(renderer, g_tex_ring[g_tex_ring_idx]);
  g_tex_ring[g_tex_ring_idx] = t;
  if (g_tex_ring_idx == 0) *handle = t;
  return t;
}

// A picture run-ahead drew from its last speculative frame, waiting in the
// picture processor's frame buffer for the next upload.
bool s_runahead_picture = false;

// Renders the frame into dest (224 rows, pitch bytes apart) through the game's
// draw-frame hook; nothing without a picture processor or a bound buffer. After
// a run-ahead frame the picture was drawn already, before the machine went back.
void render_frame(void* dest, int pitch) {
  Ppu* ppu = g_ppu;
  if (s_runahead_picture && ppu && ppu->renderBuffer) {
    s_runahead_picture = false;
    // Counts down to the last row PpuFrameRow yields, so that only rows present in the frame
    // buffer are copied.
    int rows = kGameFrameRows;
    while (rows > 0 && !PpuFrameRow(ppu, rows - 1)) rows--;
    if (dest && rows > 0)
      RtlWidescreenPresent(dest, (uint32_t)pitch, (const uint32_t*)ppu->renderBuffer,
                           KeshDisplay_GetCurrentFrameWidth(), rows);
    return;
  }
  s_runahead_picture = false;
  RtlDrawPpuFrame((uint32_t*)dest, (uint32_t)pitch);
}

void copy_rows(uint8_t* dest, int dest_pitch, const uint32_t* src, int w) {
  for (int y = 0; y < kGameFrameRows; y++)
    memcpy(dest + (size_t)y * (size_t)dest_pitch, src + (size_t)y * (size_t)w, (size_t)w * 4);
}

// Fills the texture in one of three ways. With a filter on, the frame goes through g_frame_stage
// whatever the mode, as the filters work on finished pixels and locked texture memory is
// write-only. Update mode stages it too, but lets SDL do the copy. Otherwise the frame is rendered
// into the locked texture itself.
void upload(SDL_Texture* texture, int w) {
  const uint64_t start = SDL_GetPerformanceCounter();
  const double cpu_start = plat_thread_cpu_ms();
  const bool filtered = g_frame_blend || g_flash_guard_limit > 0;
  if (filtered || g_upload_mode == kUploadUpdate) {
    const uint64_t t0 = SDL_GetPerformanceCounter();
    render_frame(g_frame_stage, w * 4);
    if (filtered) {
      if (g_frame_blend) recomp_frame_blend_apply(g_blend, g_frame_stage, w, kGameFrameRows, w * 4);
      // Also called when only frame blending is on. It comes after the blend, so it works on the
      // frame that will be shown.
      recomp_flash_guard_apply(g_flash_guard, g_frame_stage, w, kGameFrameRows, w * 4);
      void* pixels = nullptr;
      int pitch = 0;
      const uint64_t t1 = SDL_GetPerformanceCounter();
      const bool locked = SDL_LockTexture(texture, nullptr, &pixels, &pitch);
      const uint64_t t2 = SDL_GetPerformanceCounter();
      g_last_lock_ms = ms_between(t1, t2);
      if (locked) {
        copy_rows((uint8_t*)pixels, pitch, g_frame_stage, w);
        const uint64_t t3 = SDL_GetPerformanceCounter();
        SDL_UnlockTexture(texture);
        g_last_fill_ms = ms_between(t2, t3);
        g_last_unlock_ms = ms_between(t3, SDL_GetPerformanceCounter());
      } else {
        g_last_fill_ms = g_last_unlock_ms = 0;  // the previous picture stays
      }
    } else {
      const uint64_t t1 = SDL_GetPerformanceCounter();
      SDL_UpdateTexture(texture, nullptr, g_frame_stage, w * 4);
      // Here fill is the rendering and unlock is SDL's copy, whereas the filtered path counts
      // rendering and filters only in the total.
      g_last_fill_ms = ms_between(t0, t1);
      g_last_unlock_ms = ms_between(t1, SDL_GetPerformanceCounter());
      g_last_lock_ms = 0;
    }
  } else {
    // The frame is rendered straight into the locked texture: copied once.
    void* pixels = nullptr;
    int pitch = 0;
    const uint64_t t1 = SDL_GetPerformanceCounter();
    const bool locked = SDL_LockTexture(texture, nullptr, &pixels, &pitch);
    const uint64_t t2 = SDL_GetPerformanceCounter();
    g_last_lock_ms = ms_between(t1, t2);
    if (locked) {
      render_frame(pixels, pitch);
      const uint64_t t3 = SDL_GetPerformanceCounter();
      SDL_UnlockTexture(texture);
      g_last_fill_ms = ms_between(t2, t3);
      g_last_unlock_ms = ms_between(t3, SDL_GetPerformanceCounter());
    } else {
      g_last_fill_ms = g_last_unlock_ms = 0;
    }
  }
  g_last_upload_ms = ms_between(start, SDL_GetPerformanceCounter());
  const double cpu_end = plat_thread_cpu_ms();
  g_last_upload_cpu_ms = (cpu_start < 0 || cpu_end < 0) ? -1 : cpu_end - cpu_start;

  Ppu* ppu = g_ppu;
  // The menu and the rewind part get the picture processor's own buffer, not g_frame_stage, so the
  // blend and flash guard applied above are not in what they receive. A frame without its last row
  // is not passed on.
  if (ppu && ppu->renderBuffer && PpuFrameRow(ppu, kGameFrameRows - 1)) {
    const uint32_t* frame = (const uint32_t*)ppu->renderBuffer;
    snes_savestate_menu_note_frame(frame, w, kGameFrameRows);
    snes_rewind_note_framebuffer(frame, w, kGameFrameRows);
  }
}

// The rewind strip with its footer showing the keyboard's keys instead of the
// pad's buttons (the strip's own footer band: y 132, 44 rows).
const uint32_t* strip_with_key_hint(const uint32_t* strip, int w, int h) {
  // Works on a copy so that the strip passed in stays unchanged; being static, the copy holds
  // until the next call. A strip of another size is returned as it is, since the fixed footer
  // position would not fit it.
  static uint32_t copy[kRewindStripWidth * kRewindStripHeight];
  if (!g_rewind_key_hint[0] || w != kRewindStripWidth || h != kRewindStripHeight) return strip;
  memcpy(copy, strip, sizeof copy);
  snes_ovl_fill_rect(copy, w, h, 0, 132, w, 44, 0xFF171B25u);
  snes_ovl_draw_text(copy, w, h, 12, 150, g_rewind_key_hint, 0xFFE2E5EBu, 1);
  return copy;
}

// Uploads an overlay image into *texture (made blended on first use, and anew
// when the image's size or the renderer changed) and draws it into dst.
void draw_overlay(SDL_Renderer* renderer, SDL_Texture** texture, const uint32_t* pixels, int w, int h,
                  const SDL_FRect& dst, bool linear) {
  float tw = 0, th = 0;
  const bool usable = belongs_to(*texture, renderer) && SDL_GetTextureSize(*texture, &tw, &th) && (int)tw == w &&
                      (int)th == h;
  if (!usable) {
    if (belongs_to(*texture, renderer)) SDL_DestroyTexture(*texture);
    *texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!*texture) return;
    SDL_SetTextureBlendMode(*texture, SDL_BLENDMODE_BLEND);
    // `linear` only makes the texture follow g_linear_filter, which may select nearest; without it
    // SDL's default scale mode stays.
    if (linear) SDL_SetTextureScaleMode(*texture, scale_mode());
  }
  SDL_UpdateTexture(*texture, nullptr, pixels, w * 4);
  SDL_RenderTexture(renderer, *texture, nullptr, &dst);
}

}  // namespace

extern "C" {

// Takes over the texture passed in: on a size mismatch it is destroyed, so the caller must keep
// only the returned pointer. Null stays null, so after a failed allocation there is no texture
// until the caller supplies one again.
SDL_Texture* game_ensure_texture(SDL_Renderer* renderer, SDL_Texture* texture) {
  const int w = KeshDisplay_GetCurrentFrameWidth();
  if (!texture) return nullptr;
  float tw = 0, th = 0;
  const bool sized = SDL_GetTextureSize(texture, &tw, &th);
  if (sized && (int)tw == w && (int)th == kGameFrameRows) return texture;
  char note[64];
  snprintf(note, sizeof note, "TEXTURE REBUILD %dx%d -> %dx%d", (int)tw, (int)th, w, kGameFrameRows);
  KeshDiag_NoteEvent(note);
  SDL_DestroyTexture(texture);
  SDL_Texture* fresh = renderer ? create_frame_texture(renderer, w, kGameFrameRows) : nullptr;
  if (!fresh) fprintf(stderr, "SDL: %dx%d texture allocation failed: %s\n", w, kGameFrameRows, SDL_GetError());
  return fresh;
}

SDL_Rect game_present_viewport(int output_w, int output_h, int frame_w) {
  KeshRect r = {0, 0, frame_w, kGameFrameRows};
  if (output_w > 0 && output_h > 0) KeshDisplay_ComputeViewport(frame_w, kGameFrameRows, output_w, output_h, &r);
  return SDL_Rect{r.x, r.y, r.w, r.h};
}

void game_present(SDL_Renderer* renderer, SDL_Texture** texture_handle, int new_frame) {
  if (!renderer || !texture_handle) return;
  if (g_upload_mode < 0) g_upload_mode = read_upload_mode();
  SDL_Texture* texture = frame_texture(renderer, texture_handle, new_frame);
  if (!texture) return;
  const int w = KeshDisplay_GetCurrentFrameWidth();
  if (new_frame) upload(texture, w);

  int ow = 0, oh = 0;
  if (!SDL_GetRenderOutputSize(renderer, &ow, &oh)) ow = oh = 0;
  const SDL_Rect rect = game_present_viewport(ow, oh, w);
  const SDL_FRect dst = {(float)rect.x, (float)rect.y, (float)rect.w, (float)rect.h};

  const uint64_t t_clear = SDL_GetPerformanceCounter();
  SDL_RenderClear(renderer);
  const uint64_t t_picture = SDL_GetPerformanceCounter();
  SDL_RenderTexture(renderer, texture, nullptr, &dst);
  // Black at alpha 160 of 255 leaves about 37% of the brightness: 200 becomes about 75. Overlays
  // drawn later are not dimmed. The colour goes back to opaque black because SDL_RenderClear uses
  // it in the next present.
  if (g_present_dim) {
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 160);
    SDL_RenderFillRect(renderer, &dst);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  }
  const uint64_t t_overlay = SDL_GetPerformanceCounter();
  const uint32_t* pixels = nullptr;
  int pw = 0, ph = 0;
  bool menu_shown = false;
  if (snes_savestate_menu_overlay_image(&pixels, &pw, &ph) && pixels) {
    draw_overlay(renderer, &g_overlay_tex, pixels, pw, ph, dst, false);
    menu_shown = true;
  }
  pixels = nullptr;
  if (snes_rewind_overlay_image(&pixels, &pw, &ph) && pixels && pw > 0 && ph > 0) {
    // The strip takes the bottom third of the picture: for a height of 896 that is 298 rows,
    // starting 598 below its top.
    const int strip_h = rect.h / 3;
    const SDL_FRect strip = {(float)rect.x, (float)(rect.y + rect.h - strip_h), (float)rect.w, (float)strip_h};
    draw_overlay(renderer, &g_rewind_tex, strip_with_key_hint(pixels, pw, ph), pw, ph, strip, true);
  }
  const uint64_t t_osd = SDL_GetPerformanceCounter();
  // The menu's panel covers the picture: messages keep clear of it.
  snes_osd_draw_sdl_clear_of(renderer, menu_shown ? &rect : nullptr);
  const uint64_t t_present = SDL_GetPerformanceCounter();
  SDL_RenderPresent(renderer);
  const uint64_t t_end = SDL_GetPerformanceCounter();

  if (SDL_GetPerformanceFrequency() != 0) {
    if (g_last_present_at != 0) KeshDiag_NotePresentIntervalMs(ms_between(g_last_present_at, t_end));
    KeshDiag_NotePresentMs(ms_between(t_clear, t_end));
    KeshDiag_NotePresentPhases(g_last_upload_ms, ms_between(t_clear, t_picture), ms_between(t_picture, t_overlay),
                               ms_between(t_overlay, t_osd), ms_between(t_osd, t_present),
                               ms_between(t_present, t_end));
    g_last_present_at = t_end;
  }
  g_last_upload_ms = -1;
}

// The pointer leads into the picture processor's own buffer, so the pixels may change with the
// next drawn frame; a caller that needs them longer has to copy them.
int game_present_last_frame(const uint32_t** pixels, int* width, int* height) {
  Ppu* ppu = g_ppu;
  const bool have = ppu && ppu->renderBuffer && PpuFrameRow(ppu, kGameFrameRows - 1);
  if (pixels) *pixels = have ? (const uint32_t*)ppu->renderBuffer : nullptr;
  if (width) *width = have ? KeshDisplay_GetCurrentFrameWidth() : 0;
  if (height) *height = have ? kGameFrameRows : 0;
  return have ? 1 : 0;
}

void game_present_runahead_capture(void*, uint64_t resume) {
  if (resume == 0) {
    s_runahead_picture = false;  // the real frame's picture is not the one shown
    return;
  }
  // The last speculative frame is the newest the machine has run: draw it now,
  // before the machine is rolled back to the real frame, so that the next
  // upload shows it.
  Ppu* ppu = g_ppu;
  if (!ppu) return;
  RtlDrawPpuFrame(nullptr, 0);
  s_runahead_picture = ppu->renderBuffer != nullptr;
}

// Slot 0 is only forgotten, since the caller owns that texture. The others are destroyed only
// while SDL still reports a renderer for them, because a destroyed renderer has taken its textures
// with it.
void game_present_release(void) {
  for (SDL_Texture** t : {&g_tex_ring[1], &g_tex_ring[2], &g_overlay_tex, &g_rewind_tex}) {
    if (*t && SDL_GetRendererFromTexture(*t)) SDL_DestroyTexture(*t);
    *t = nullptr;
  }
  g_tex_ring[0] = nullptr;
  g_tex_ring_idx = 0;
}

void game_apply_fullscreen(SDL_Window* window, int mode) {
  if (!window) return;
  SDL_DisplayMode closest;
  const SDL_DisplayMode* wanted = nullptr;
  // Exclusive fullscreen needs a display mode close to the window size. When none is found,
  // `wanted` stays null, which SDL takes as borderless desktop fullscreen.
  if (mode == 2) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    if (SDL_GetClosestFullscreenDisplayMode(SDL_GetDisplayForWindow(window), w, h, 0.0f, false, &closest))
      wanted = &closest;
  }
  // The mode is set before fullscreen is entered, so the window goes straight into it. The sync
  // then waits for the change, up to a timeout, so that the log can report what the window really
  // did.
  SDL_SetWindowFullscreenMode(window, wanted);
  SDL_SetWindowFullscreen(window, mode != 0);
  SDL_SyncWindow(window);
  fprintf(stderr, "[video] fullscreen: requested %s, window reports %s\n",
          mode == 2 ? "exclusive" : mode == 1 ? "borderless" : "off",
          (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) ? "fullscreen" : "windowed");
}

}  // extern "C"
