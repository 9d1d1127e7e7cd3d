// The on-screen display: short status texts over the game picture, drawn at
// (8, 8) of the output at scale 2 with the overlay font: an FPS counter with a
// turbo tag (the status line), one timed message at a time (save-slot results
// and the like), and for hosts that show a volume control a vertical volume
// bar. The frame loop feeds it frame ticks, the FPS toggle and the turbo state;
// the picture output draws it on every present. Main thread only.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SDL_Renderer;

enum {
  kSnesOsdMessageMs = 2000,
  kSnesOsdVolumeMs = 1500,
  kSnesOsdVolumeWidth = 60,
  kSnesOsdVolumeHeight = 160,
  kSnesOsdImageMaxWidth = 16 * 64 + 8,
  kSnesOsdImageMaxHeight = 42,
};

// The FPS counter: turning it on clears the 64-sample history.
void snes_osd_toggle_fps(void);
void snes_osd_set_fps_visible(bool visible);
bool snes_osd_fps_visible(void);
// Once after every emulated frame: one rate sample from the performance counter.
void snes_osd_note_frame(void);
// The mean rate over the samples so far (all 64 once the ring has wrapped); 0 without one.
float snes_osd_fps(void);
void snes_osd_set_turbo(bool on);
bool snes_osd_turbo(void);

// Shows text (cut to 63 characters) for duration_ms (2,000 when <= 0),
// replacing any message still shown; null or empty text is ignored.
void snes_osd_push(const char* text, int duration_ms);
// "Slot %d saved" / "loaded" / "empty" for the slot index 0-11, numbered as the
// save-state menu labels it (index + 1).
void snes_osd_push_slot_saved(int slot);
void snes_osd_push_slot_loaded(int slot);
void snes_osd_push_slot_empty(int slot);

// Shows the volume bar (percent clamped to 0-100) for 1,500 ms.
void snes_osd_note_volume(int percent);
// 1 with the 60 x 160 bar while it shows; 0 with null and zero sizes otherwise.
int snes_osd_volume_image(const uint32_t** out_pixels, int* out_width, int* out_height);
// 1 with the text image while a message or the status line shows; 0 with null
// and zero sizes otherwise.
int snes_osd_image(const uint32_t** out_pixels, int* out_width, int* out_height);
// 1 while something shows, and once more after the last thing disappeared
// (until snes_osd_present_done), so that the host presents again to remove it.
int snes_osd_needs_present(void);
void snes_osd_present_done(void);
// "PAUSED" in the status line while the frame loop holds.
void snes_osd_set_paused(bool on);
bool snes_osd_paused(void);

// Where a box of w x h goes in an output of ow x oh: (8, 8) (the top right
// corner first when right_first), else another corner, else just below or
// above `avoid`, whichever first lies inside the output and clear of `avoid`
// (a menu drawn there; null for none). 0 when no place is clear.
struct SDL_Rect;
int snes_osd_place(int w, int h, int ow, int oh, const struct SDL_Rect* avoid, bool right_first, int* x, int* y);
// Draws the text image in its own size at (8, 8), and the volume bar while it
// shows at the top right; null does nothing.
void snes_osd_draw_sdl(struct SDL_Renderer* renderer);
// The same, with both kept clear of `avoid` (see snes_osd_place); what has no
// clear place is not drawn this time.
void snes_osd_draw_sdl_clear_of(struct SDL_Renderer* renderer, const struct SDL_Rect* avoid);

// ---- For tests: the millisecond clock and the performance counter with its
// frequency (null restores SDL's), and everything back to the start state
// (the texture is forgotten, not destroyed).
void snes_osd_set_clocks_for_tests(uint64_t (*ticks_ms)(void), uint64_t (*counter)(void), uint64_t frequency);
void snes_osd_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
