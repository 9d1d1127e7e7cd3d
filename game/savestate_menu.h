// The in-game save-state menu: twelve numbered slots and a quick slot (offline
// only), each with a 128 x 112 thumbnail and its file time, opened with
// SELECT+R on the pad, drawn into a 512 x 448 panel that the picture output
// lays over the game picture. Results go to the panel's status line and to the
// on-screen display. In a netplay session the menu is shared: only the host
// navigates it, every peer pauses on one frame while it is open, and the
// netplay glue runs saves and loads on every peer through the netplay hooks
// below. Main thread only.
//
// Slot i's state file is RtlSaveSlotPath(i) (12 = the quick slot); its
// thumbnail is that path plus ".thumb": little-endian "STHB", 128, 112, then
// 14,336 pixels 0xAARRGGBB with alpha 0xFF, 57,356 bytes. A file whose header
// differs or that is shorter counts as no thumbnail.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kSnesMenuSlots = 12,  // numbered slots 0-11
  kSnesMenuQuickSlot = 12,
  kSnesMenuPanelWidth = 512,
  kSnesMenuPanelHeight = 448,
  kSnesThumbWidth = 128,
  kSnesThumbHeight = 112,
  kSnesThumbHeaderBytes = 12,
  kSnesThumbFileBytes = 12 + 128 * 112 * 4,  // 57,356
  kSnesMenuComposePixels = 262144,
  kSnesMenuChord = 0x804,  // SELECT + R
};
#define SNES_THUMB_MAGIC 0x42485453u  // "STHB"

bool snes_savestate_menu_is_open(void);
int snes_savestate_menu_selected(void);
// The opening gesture, every local frame with player 1's pad word: 1 when the
// menu opened (SELECT+R newly held; in netplay only when the session accepts
// the request to pause every peer).
int snes_savestate_menu_poll_open(uint16_t pad);
// Pad navigation while open: B or SELECT+R close, A loads, X saves, Up/Down
// move (auto-repeat 350 ms, then every 90 ms) at the given SDL tick.
void snes_savestate_menu_poll_nav(uint16_t pad, uint64_t ticks_ms);
// Keyboard shortcuts while open (SDL key codes): Backspace/Escape close, 1-9,
// 0, -, = select slots 0-11, q the quick slot. Repeats are ignored.
void snes_savestate_menu_handle_key(uint32_t key, bool repeat);
void snes_savestate_menu_close(void);
// The pad word with every button that was held when the menu closed masked
// off until that button has been released once.
uint16_t snes_savestate_menu_filter_guest_input(uint16_t pad);
// Adds buttons held now to that guard (another modal view closing on them).
void snes_savestate_menu_guard_held(uint16_t pad);
// A new game picture (rows packed): kept as the live thumbnail unless the
// menu is open.
void snes_savestate_menu_note_frame(const uint32_t* pixels, int width, int height);
// 1 with the 512 x 448 panel while open; 0 with null and zero sizes otherwise.
int snes_savestate_menu_overlay_image(const uint32_t** out_pixels, int* out_width, int* out_height);
// The largest 4:3 rectangle centred in a window of that size.
void snes_savestate_menu_viewport(int window_w, int window_h, int* out_x, int* out_y, int* out_w, int* out_h);
// The thumbnail source used when a slot is written: fills a packed image of at
// most `capacity` pixels and its size; non-zero on success. Null removes it.
typedef int (*SnesSavestateComposeFn)(uint32_t* pixels, int capacity, int* out_width, int* out_height);
void snes_savestate_menu_set_compose(SnesSavestateComposeFn compose);
// Writes the slot's thumbnail (0-12) from the live thumbnail, re-reads every
// thumbnail and refreshes the panel.
void snes_savestate_menu_note_slot_saved(int slot);

// The load and save keys of slots 0-11 during play (offline only): the same
// state and thumbnail files as the menu's, the result as an on-screen message.
// 1 when the state was written or loaded.
int snes_savestate_slot_key_save(int slot);
int snes_savestate_slot_key_load(int slot);

// ---- The netplay glue's hooks (slots 0-11 only; anything else is refused).
void snes_savestate_menu_netplay_show(void);
void snes_savestate_menu_netplay_hide(void);
void snes_savestate_menu_netplay_cursor(int slot);
// The status line: the format applied to the slot's number (index + 1).
void snes_savestate_menu_netplay_status(const char* format, int slot);
// Writes the slot as the host ordered: 1 on success.
int snes_savestate_menu_netplay_write_slot(int slot);

// Reads a thumbnail file image: true (and the 14,336 pixels into out, when
// given) only when the magic, 128, 112 and all 57,356 bytes are there.
bool snes_savestate_thumb_parse(const uint8_t* data, size_t size, uint32_t* out);
// Slot i's thumbnail path; false when it would not fit.
bool snes_savestate_thumb_path(int slot, char* out, size_t capacity);

// ---- For tests: the netplay session the menu asks (null restores the
// glue's own functions), and everything back to the start state.
typedef struct SnesSavestateMenuNetplay {
  int (*active)(void);
  bool (*is_host)(void);
  int (*menu_open)(void);
  bool (*menu_paused)(void);
  bool (*menu_ready)(void);
  void (*menu_cursor)(int slot);
  int (*menu_save)(int slot);
  int (*menu_load)(int slot);
  int (*menu_close)(void);
} SnesSavestateMenuNetplay;
void snes_savestate_menu_set_netplay_for_tests(const SnesSavestateMenuNetplay* ops);
void snes_savestate_menu_reset_for_tests(void);
// Whether slot 0-12 has a valid thumbnail after the last re-read.
bool snes_savestate_menu_has_thumb_for_tests(int slot);

#ifdef __cplusplus
}
#endif
