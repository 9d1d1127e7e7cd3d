// The host side of the game's picture and sound: game_present turns the
// machine's frame into an SDL streaming texture, draws it letterboxed into the
// window with the save-state menu, the rewind strip and the on-screen display on
// top, and presents; game_ensure_texture keeps the texture the size of the
// frame; the renderer list names SDL's renderers for the launcher and picks the
// configured one; game_apply_fullscreen switches the window's mode; and
// audio_stream_cb feeds SDL's audio stream from the runtime's resampler. All
// run on the main thread except audio_stream_cb (SDL's audio thread), which
// touches what it shares only under the APU lock.
#pragma once
#include <SDL3/SDL.h>
#include <stdint.h>

#include "launcher/ui/flash_guard.h"
#include "launcher/ui/frame_blend.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kGameFrameRows = 224,
  kGameFrameMaxWidth = 800,
  kGameFrameStageBytes = kGameFrameMaxWidth * kGameFrameRows * 4,  // 716,800
  kGameRendererMax = 16,
  kGameRendererNameLength = 32,
};

// ---- Picture ---------------------------------------------------------------
// Video settings start-up reads from config.ini, used by every present.
extern int g_linear_filter;                // scale mode of the picture textures
extern int g_frame_blend;                  // 0/1, initially 1
extern RecompFrameBlend* g_blend;          // created by start-up when blending is on
extern int g_flash_guard_limit;            // 0 = off
extern RecompFlashGuard* g_flash_guard;    // created by start-up for a positive limit

// -1 until KESH_UPLOAD_MODE is read, then 0 lock (one texture written while
// locked), 1 rotate (a ring of three textures, the next one for each new
// frame), 2 update (SDL_UpdateTexture from the staging buffer).
extern int g_upload_mode;
// Entry 0 is the main streaming texture start-up created; g_tex_ring_idx is
// the entry in use (0-2).
extern SDL_Texture* g_tex_ring[3];
extern int g_tex_ring_idx;
// Staging buffer of 800 x 224 pixels, rows packed at the frame width; used only
// when a filter must see the whole frame or the update mode is asked for.
extern uint32_t g_frame_stage[kGameFrameMaxWidth * kGameFrameRows];
// The save-state menu panel and the rewind strip: blended streaming textures.
extern SDL_Texture* g_overlay_tex;
extern SDL_Texture* g_rewind_tex;
// Timing of the last upload for the performance log (ms; -1 = not measured),
// and the performance-counter tick of the last present (0 = none).
extern double g_last_upload_ms, g_last_upload_cpu_ms, g_last_lock_ms, g_last_fill_ms, g_last_unlock_ms;
extern uint64_t g_last_present_at;
// While the game is paused dimmed, the picture is drawn darkened.
extern int g_present_dim;
// The keys the rewind strip names in its footer when the keyboard is the
// input ("" keeps the strip's own pad buttons); upper case, overlay font.
enum { kGameRewindHintMax = 60 };
extern char g_rewind_key_hint[kGameRewindHintMax + 1];

// Uploads the current frame when new_frame is set (rendering it through the
// game's draw-frame hook and the frame filters), then draws the frame, the
// overlays and the on-screen display and presents. Nothing without a texture.
void game_present(SDL_Renderer* renderer, SDL_Texture** texture, int new_frame);
// The texture when it measures (current frame width) x 224, else a new one of
// that size (the old one destroyed); null for null or when creation fails.
SDL_Texture* game_ensure_texture(SDL_Renderer* renderer, SDL_Texture* texture);
// Where the frame (frame_w x 224) goes in an output of that size: the display
// policy's viewport, or (0, 0, frame_w, 224) when the output has no size (a
// minimized window).
SDL_Rect game_present_viewport(int output_w, int output_h, int frame_w);
// The last finished picture (frame width x 224, rows packed, 0x00RRGGBB): 1
// with it, 0 (null, zero sizes) before the first one.
int game_present_last_frame(const uint32_t** pixels, int* width, int* height);
// Destroys the textures this part created for the renderer (ring entries 1-2,
// the overlay and rewind textures); for the end of a play session, before the
// renderer goes. Textures of a renderer already destroyed are only forgotten.
void game_present_release(void);
// Run-ahead's capture hook (snes_runahead_set_capture): at 0 the real frame's
// picture is dropped; at 1, after the last speculative frame and before the
// machine goes back, that frame is drawn, and the next upload shows it.
void game_present_runahead_capture(void* context, uint64_t resume);

// ---- Renderers ---------------------------------------------------------------
// Filled once: entry 0 is "auto" / "Auto", then SDL's drivers in SDL's order
// (never "opengles2"), at most 16.
extern int g_renderer_count;
extern char g_renderer_id[kGameRendererMax][kGameRendererNameLength];
extern char g_renderer_label[kGameRendererMax][kGameRendererNameLength];
extern const char* g_renderer_label_ptr[kGameRendererMax];
void game_renderer_enumerate(void);
// The list entry [Video] Renderer names (0 = automatic), with a message for an
// old numeric value or a name that is not offered.
int game_renderer_choice(void);
// For tests: an empty list again, so the next enumerate asks SDL anew.
void game_renderer_reset_for_tests(void);

// Mode 0 windowed, 1 borderless fullscreen, 2 exclusive fullscreen (the closest
// display mode at the window's size).
void game_apply_fullscreen(SDL_Window* window, int mode);

// ---- Sound ---------------------------------------------------------------------
// The mix block start-up allocates (frames x channels samples) and its cursors.
extern int16_t* g_audio_block;
extern int16_t* g_audio_block_cur;
extern int16_t* g_audio_block_end;
extern int g_frames_per_block;
extern int g_audio_channels;  // initially 2
// The buffer handed to SDL, grown to the largest request, and the counters of
// callbacks and of mix blocks holding any non-zero sample.
extern uint8_t* g_audio_scratch;
extern uint64_t g_audio_scratch_size;
extern uint64_t g_audio_calls;
extern uint64_t g_audio_nonzero;
// SDL's stream callback: `additional` bytes of signed 16-bit samples from the
// mix block, refilled with RtlRenderAudio under the APU lock.
void SDLCALL audio_stream_cb(void* user, SDL_AudioStream* stream, int additional, int total);
// For tests: the allocator the scratch buffer grows with (null restores realloc).
void game_audio_set_realloc_for_tests(void* (*fn)(void*, size_t));

#ifdef __cplusplus
}
#endif
