// The save-state slot menu (see savestate_menu.h).
#include "game/savestate_menu.h"

#include <SDL3/SDL_keycode.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "game/osd.h"
#include "game/overlay_painter.h"
#include "net/game/netplay_services.h"
#include "platform/platform.h"
#include "runtime/snapshot.h"

namespace {

constexpr int kAllSlots = 13;  // 12 numbered slots and the quick slot
constexpr int kThumbPixels = kSnesThumbWidth * kSnesThumbHeight;
constexpr int kStatusMax = 47;
constexpr int kPathCapacity = 512;
constexpr uint16_t kPadB = 0x001, kPadUp = 0x010, kPadDown = 0x020, kPadA = 0x100, kPadX = 0x200;
constexpr uint64_t kRepeatFirstMs = 350, kRepeatNextMs = 90;

// Panel colours.
constexpr uint32_t kBackground = 0xFF0F1118u, kBar = 0xFF171B25u, kGold = 0xFFFFD24Du, kMuted = 0xFFB8BDC8u;
constexpr uint32_t kDim = 0xFF7F8796u, kLabel = 0xFFE2E5EBu;

// Filled by position, so the order must follow the struct's fields. Several hooks share a
// signature: swapping save and load, for instance, would still compile.
const SnesSavestateMenuNetplay kGlue = {
    snes_netplay_active,      snes_netplay_is_host,    snes_netplay_menu_open,
    snes_netplay_menu_paused, snes_netplay_menu_ready, snes_netplay_menu_cursor,
    snes_netplay_menu_save,   snes_netplay_menu_load,  snes_netplay_menu_close,
};
// Stays non-null, since the setter falls back on kGlue; that is why only the single hooks are
// tested for null.
const SnesSavestateMenuNetplay* s_net = &kGlue;

bool s_open = false;
int s_selected = 0;
char s_status[kStatusMax + 1] = {};
bool s_mirror = false;
bool s_panel_current = false;  // s_panel matches the state
// Clearing this makes the next build_panel read the thumbnail files again.
bool s_thumbs_scanned = false;
// The pad word of the last poll, shared by poll_open and poll_nav to detect new presses. If both
// run on the same word, the second sees no new press, so the chord that opens the menu does not
// also close it.
uint16_t s_prev_inputs = 0;
// Buttons withheld from the game until they are released.
uint16_t s_input_guard = 0;
// 0 while neither Up nor Down is being repeated.
int s_repeat_dir = 0;
uint64_t s_repeat_next = 0;
SnesSavestateComposeFn s_compose = nullptr;
uint32_t s_compose_buffer[kSnesMenuComposePixels];
uint32_t s_live_thumb[kThumbPixels];
bool s_have_live_thumb = false;
uint32_t s_thumbs[kAllSlots][kThumbPixels];
bool s_have_thumb[kAllSlots] = {};
uint32_t s_panel[kSnesMenuPanelWidth * kSnesMenuPanelHeight];

// A missing hook counts as "no" here and in the two helpers below.
bool netplay() { return s_net->active && s_net->active() != 0; }
bool host() { return s_net->is_host && s_net->is_host(); }
bool menu_ready() { return s_net->menu_ready && s_net->menu_ready(); }
// The quick slot drops out in netplay: 12 slots there, 13 offline.
int slot_count() { return netplay() ? kSnesMenuSlots : kAllSlots; }
void stale() { s_panel_current = false; }

// The slot's state file; false when the path would not fit (a cut path would
// name another file).
bool slot_path(int slot, char* out, size_t capacity) {
  const int n = RtlSaveSlotPath(slot, out, capacity);
  return n > 0 && (size_t)n < capacity;
}

bool thumb_path(int slot, char* out, size_t capacity) { return snes_savestate_thumb_path(slot, out, capacity); }

// The format gets the one-based number, so index 4 prints as 05 with %02d; formats without a
// number ignore it. Longer text is cut at 47 characters.
void set_status(const char* format, int slot) {
  snprintf(s_status, sizeof s_status, format, slot + 1);
  stale();
}

void clear_status() {
  s_status[0] = 0;
  stale();
}

// Thumbnail pixel (x, y) takes the source pixel (x * width / 128, y * height / 112).
void thumb_from_picture(const uint32_t* pixels, int width, int height, uint32_t* out) {
  for (int y = 0; y < kSnesThumbHeight; y++) {
    // Rounding down keeps the index inside the picture: for 256 x 224, the last thumbnail pixel
    // (127, 111) reads (254, 222). The 64-bit product cannot overflow for large pictures.
    const uint32_t* row = pixels + (size_t)((int64_t)y * height / kSnesThumbHeight) * (size_t)width;
    for (int x = 0; x < kSnesThumbWidth; x++)
      out[y * kSnesThumbWidth + x] = row[(int64_t)x * width / kSnesThumbWidth] | 0xFF000000u;
  }
}

// Written byte by byte so that the file is little-endian whatever the machine's own order.
void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

uint32_t get_u32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// Without a live picture this returns early and leaves the slot's present thumbnail file as it is.
void write_thumb(int slot) {
  // A state path has at most 511 characters; ".thumb" and the terminator add 7, which the extra 8
  // bytes cover.
  char path[kPathCapacity + 8];
  if (!s_have_live_thumb || !thumb_path(slot, path, sizeof path)) return;
  static uint8_t file[kSnesThumbFileBytes];
  put_u32(file, SNES_THUMB_MAGIC);
  put_u32(file + 4, kSnesThumbWidth);
  put_u32(file + 8, kSnesThumbHeight);
  // Pixel 14,335 starts at byte 57,352 and so fills the file exactly to its 57,356 bytes.
  for (int i = 0; i < kThumbPixels; i++) put_u32(file + kSnesThumbHeaderBytes + 4 * i, s_live_thumb[i]);
  // A thumbnail that cannot be written only leaves the slot without one.
  (void)plat_write_file_durable(path, file, sizeof file);
}

bool read_thumb(int slot, uint32_t* out) {
  char path[kPathCapacity + 8];
  if (!thumb_path(slot, path, sizeof path)) return false;
  // Never blocks: a FIFO in place of a thumbnail leaves the slot without one.
  static uint8_t file[kSnesThumbFileBytes];
  size_t got = 0;
  if (!plat_read_file_head(path, file, sizeof file, &got)) return false;
  return snes_savestate_thumb_parse(file, got, out);
}

// A slot without a valid thumbnail keeps its old pixels in s_thumbs, so s_have_thumb must be
// checked before they are used.
void reread_thumbs() {
  for (int i = 0; i < kAllSlots; i++) s_have_thumb[i] = read_thumb(i, s_thumbs[i]);
  s_thumbs_scanned = true;
  stale();
}

// Takes the buttons of the last poll as the guard, so the press that closed the menu, or the A
// that loaded a state, does not reach the game as well.
void local_close() {
  s_open = false;
  s_mirror = false;
  s_repeat_dir = 0;
  s_input_guard = s_prev_inputs;
  stale();
}

// B, SELECT+R, Backspace and Escape: in a paused netplay session only the host
// may end the menu, and only by asking every peer to resume.
void request_close() {
  // In a paused session this leaves s_open set; the menu goes away when
  // snes_savestate_menu_netplay_hide is called. Before the pause it closes locally.
  if (netplay() && s_net->menu_paused && s_net->menu_paused()) {
    if (host() && s_net->menu_close) s_net->menu_close();
    return;
  }
  local_close();
}

void announce_selection() {
  if (netplay() && s_net->menu_cursor) s_net->menu_cursor(s_selected);
}

void select_slot(int slot) {
  s_selected = slot;
  s_status[0] = 0;
  announce_selection();
  stale();
}

void move(int step) {
  const int count = slot_count();
  // The second remainder handles negative values, as C++ keeps the sign: from slot 0 with 13
  // slots, step -1 gives -1, then 12.
  select_slot(((s_selected + step) % count + count) % count);
}

// Writes the slot's state, takes the compose callback's picture as the live
// thumbnail when there is one, writes the thumbnail and re-reads them all.
bool write_slot(int slot) {
  (void)RtlEnsureSaveDir();
  char path[kPathCapacity];
  if (!slot_path(slot, path, sizeof path)) return false;
  // The state goes first: if it fails, the thumbnail file is left untouched.
  const bool saved = netplay() ? RtlSaveSnapshotRingBlanked(path) : RtlSaveSnapshot(path);
  if (!saved) return false;
  if (s_compose) {
    int w = 0, h = 0;
    // When the callback fails or reports an unusable size, the last noted live thumbnail is used
    // instead. The product is taken in 64 bits so that a wrong size cannot overflow past the
    // limit.
    if (s_compose(s_compose_buffer, kSnesMenuComposePixels, &w, &h) && w > 0 && h > 0 &&
        (int64_t)w * h <= kSnesMenuComposePixels) {
      thumb_from_picture(s_compose_buffer, w, h, s_live_thumb);
      s_have_live_thumb = true;
    }
  }
  write_thumb(slot);
  reread_thumbs();
  return true;
}

// In netplay this only queues a request, and the status tells whether it was taken, not whether
// the state was written. Offline the slot is written before the call returns.
void save_selected() {
  const int slot = s_selected;
  const bool quick = slot == kSnesMenuQuickSlot;
  if (netplay()) {
    const bool queued = s_net->menu_save && s_net->menu_save(slot);
    set_status(queued ? "SAVING SLOT %02d ON EVERY PEER" : "BUSY - TRY AGAIN: SLOT %02d", slot);
    return;
  }
  (void)RtlEnsureSaveDir();
  if (write_slot(slot)) {
    if (quick) {
      set_status("QUICK STATE SAVED", slot);
      snes_osd_push("Quick state saved", 0);
    } else {
      set_status("SAVED SLOT %02d", slot);
      snes_osd_push_slot_saved(slot);
    }
  } else {
    set_status(quick ? "QUICK SAVE FAILED" : "SAVE FAILED: SLOT %02d", slot);
  }
}

// Closes the menu only after a successful offline load. An empty slot or a failure keeps it open
// with the reason in the status line.
void load_selected() {
  const int slot = s_selected;
  const bool quick = slot == kSnesMenuQuickSlot;
  char path[kPathCapacity];
  const bool have_path = slot_path(slot, path, sizeof path);
  // A state file of zero bytes counts as an empty slot.
  const bool present = have_path && plat_file_size(path) > 0;
  if (netplay()) {
    if (!present) {
      set_status("SLOT %02d IS EMPTY", slot);
      return;
    }
    const bool queued = s_net->menu_load && s_net->menu_load(slot);
    set_status(queued ? "LOADING SLOT %02d ON EVERY PEER" : "BUSY - TRY AGAIN: SLOT %02d", slot);
    return;
  }
  // A path that does not fit skips this branch and ends as "LOAD FAILED", because nothing is known
  // about the slot's file.
  if (have_path && !present) {
    if (quick) {
      set_status("QUICK SLOT IS EMPTY", slot);
      snes_osd_push("Quick slot is empty", 0);
    } else {
      set_status("SLOT %02d IS EMPTY", slot);
      snes_osd_push_slot_empty(slot);
    }
    return;
  }
  if (have_path && RtlLoadSnapshot(path)) {
    if (quick) snes_osd_push("Quick state loaded", 0);
    else snes_osd_push_slot_loaded(slot);
    local_close();
    return;
  }
  set_status(quick ? "QUICK LOAD FAILED" : "LOAD FAILED: SLOT %02d", slot);
}

// The menu obeys this peer's keys and pad only offline, or on the host while
// every peer is paused on the same frame.
bool in_control() {
  if (!s_open) return false;
  if (!netplay()) return true;
  return host() && menu_ready();
}

void text(int x, int y, const char* t, uint32_t colour, int scale = 1) {
  snes_ovl_draw_text(s_panel, kSnesMenuPanelWidth, kSnesMenuPanelHeight, x, y, t, colour, scale);
}

void fill(int x, int y, int w, int h, uint32_t colour) {
  snes_ovl_fill_rect(s_panel, kSnesMenuPanelWidth, kSnesMenuPanelHeight, x, y, w, h, colour);
}

void stroke(int x, int y, int w, int h, uint32_t colour) {
  snes_ovl_stroke_rect(s_panel, kSnesMenuPanelWidth, kSnesMenuPanelHeight, x, y, w, h, colour);
}

// Asks for the file's size and time on each draw, so a rebuilt panel shows the present state of
// the slot.
void draw_slot_row(int slot, int top) {
  const bool selected = slot == s_selected;
  fill(20, top, 472, 106, selected ? 0xFF2B2830u : 0xFF191D27u);
  stroke(20, top, 472, 106, selected ? kGold : 0xFF303746u);
  char label[16];
  if (slot == kSnesMenuQuickSlot) snprintf(label, sizeof label, "QUICK");
  else snprintf(label, sizeof label, "SLOT %02d", slot + 1);
  text(32, top + 14, label, selected ? kGold : kLabel);

  char path[kPathCapacity];
  const bool have_path = slot_path(slot, path, sizeof path);
  const int64_t size = have_path ? plat_file_size(path) : -1;
  const bool present = size > 0;
  const int tx = 108, ty = top + 3, tw = 116, th = 100;
  if (s_have_thumb[slot]) {
    // Shrinks 128 x 112 to 116 x 100 by picking the nearest lower pixel: the corner (115, 99)
    // reads (126, 110).
    const uint32_t* thumb = s_thumbs[slot];
    for (int y = 0; y < th; y++)
      for (int x = 0; x < tw; x++)
        s_panel[(ty + y) * kSnesMenuPanelWidth + tx + x] =
            thumb[(y * kSnesThumbHeight / th) * kSnesThumbWidth + x * kSnesThumbWidth / tw] | 0xFF000000u;
  } else {
    fill(tx, ty, tw, th, 0xFF242A35u);
    if (present) text(142, top + 46, "SAVED", 0xFF9AA3B2u);
    else text(142, top + 46, "NEW", 0xFF707887u);
  }
  stroke(tx, ty, tw, th, 0xFF3A4352u);

  char when[32] = "NEW SLOT";
  if (present) {
    struct tm local;
    const int64_t mtime = plat_file_mtime(path);
    // strftime leaves the buffer undefined when it returns 0, so the text is replaced by dashes as
    // wide as the date.
    if (mtime < 0 || !plat_local_time(mtime, &local) || strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local) == 0)
      snprintf(when, sizeof when, "----------------");
  }
  text(242, top + 42, when, selected ? 0xFFFFFFFFu : 0xFFB2B8C2u);
  if (selected) text(420, top + 84, "SELECT", kGold);
}

void build_panel() {
  for (uint32_t& p : s_panel) p = kBackground;
  fill(0, 0, kSnesMenuPanelWidth, 40, kBar);
  text(20, 12, "SAVE STATES", kGold, 2);
  text(384, 16, "SELECT+R MENU", kMuted);
  // Reading here, and not on opening, means the files are read only when a panel is really drawn.
  if (!s_thumbs_scanned) reread_thumbs();

  const int count = slot_count();
  // Keeps the selection in the middle of three rows except at the ends. With 13 slots, index 0
  // shows rows 0-2, index 5 shows 4-6 and index 12 shows 10-12, labelled "11-13 / 13".
  int first = s_selected - 1;
  if (first > count - 3) first = count - 3;
  if (first < 0) first = 0;
  char range[32];
  snprintf(range, sizeof range, "%02d-%02d / %02d", first + 1, first + 3, count);
  text(20, 42, range, kDim);
  // Rows start at 52, 164 and 276; the last one ends at 382, just above the bar at 388.
  for (int k = 0; k < 3; k++) draw_slot_row(first + k, 52 + 112 * k);

  fill(0, 388, kSnesMenuPanelWidth, 60, kBar);
  snes_ovl_draw_button(s_panel, kSnesMenuPanelWidth, kSnesMenuPanelHeight, 20, 398, "A", 0xFF6BE06Bu);
  text(44, 402, "LOAD", kLabel);
  snes_ovl_draw_button(s_panel, kSnesMenuPanelWidth, kSnesMenuPanelHeight, 116, 398, "X", 0xFF5FA8FFu);
  text(140, 402, "SAVE", kLabel);
  snes_ovl_draw_button(s_panel, kSnesMenuPanelWidth, kSnesMenuPanelHeight, 212, 398, "B", 0xFFFF6B6Bu);
  text(236, 402, "BACK", kLabel);
  text(316, 402, "UP DOWN SLOT", kDim);
  text(20, 422,
       s_mirror ? "NETPLAY: THE HOST CONTROLS THIS MENU" : "KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  Q QUICK",
       kMuted);
  if (s_status[0]) text(20, 436, s_status, kGold);
  // Must come last, since reread_thumbs above marks the panel stale.
  s_panel_current = true;
}

}  // namespace

extern "C" {

bool snes_savestate_thumb_path(int slot, char* out, size_t capacity) {
  char state[kPathCapacity];
  if (!slot_path(slot, state, sizeof state)) return false;
  const int n = snprintf(out, capacity, "%s.thumb", state);
  return n > 0 && (size_t)n < capacity;
}

bool snes_savestate_menu_is_open(void) { return s_open; }
int snes_savestate_menu_selected(void) { return s_selected; }

// Opens on the poll that completes the chord: 0x800 followed by 0x804 opens, and holding 0x804
// does nothing more. The pad word is stored before any early return, so a refused request needs a
// fresh press.
int snes_savestate_menu_poll_open(uint16_t pad) {
  const uint16_t prev = s_prev_inputs;
  s_prev_inputs = pad;
  const bool chord = (pad & kSnesMenuChord) == kSnesMenuChord;
  const bool was_chord = (prev & kSnesMenuChord) == kSnesMenuChord;
  if (!chord || was_chord || s_open) return 0;
  const bool net = netplay();
  if (net && !(s_net->menu_open && s_net->menu_open())) return 0;
  if (net && s_selected == kSnesMenuQuickSlot) s_selected = 0;
  s_open = true;
  s_mirror = false;
  // In netplay the panel appears at once, but in_control keeps it inert until the session reports
  // that it is ready.
  snprintf(s_status, sizeof s_status, "%s", net ? "PAUSING EVERY PEER ON ONE FRAME..." : "");
  s_thumbs_scanned = false;
  s_repeat_dir = 0;
  stale();
  return 1;
}

// Does at most one thing per call, in the order close, load, save, move. The pad word is stored
// even without control, so a button held since before the pause does not act once control arrives.
void snes_savestate_menu_poll_nav(uint16_t pad, uint64_t ticks_ms) {
  const uint16_t prev = s_prev_inputs;
  s_prev_inputs = pad;
  if (!in_control()) return;
  const uint16_t pressed = (uint16_t)(pad & ~prev);
  // Both chord buttons must be down and at least one newly pressed, so holding on after opening
  // does not close the menu.
  if (((pad & kSnesMenuChord) == kSnesMenuChord && (pressed & kSnesMenuChord)) || (pressed & kPadB)) {
    request_close();
    return;
  }
  if (pressed & kPadA) {
    load_selected();
    return;
  }
  if (pressed & kPadX) {
    save_selected();
    return;
  }
  // Down wins when both directions are held.
  const int dir = (pad & kPadDown) ? 1 : (pad & kPadUp) ? -1 : 0;
  if (dir == 0) {
    s_repeat_dir = 0;
  } else if (dir != s_repeat_dir) {
    move(dir);
    s_repeat_dir = dir;
    // With Down pressed at tick 1000, the menu moves at once, then from 1350 and from 1440 on, as
    // polls reach those ticks.
    s_repeat_next = ticks_ms + kRepeatFirstMs;
  } else if (ticks_ms >= s_repeat_next) {
    move(dir);
    s_repeat_next = ticks_ms + kRepeatNextMs;
  }
}

void snes_savestate_menu_handle_key(uint32_t key, bool repeat) {
  if (repeat || !in_control()) return;
  switch (key) {
    case SDLK_BACKSPACE:
    case SDLK_ESCAPE:
      request_close();
      return;
    // These keys follow 9 on the number row, so they carry on with SLOT 10 to SLOT 12.
    case SDLK_0: select_slot(9); return;
    case SDLK_MINUS: select_slot(10); return;
    case SDLK_EQUALS: select_slot(11); return;
    case SDLK_Q:
      if (!netplay()) select_slot(kSnesMenuQuickSlot);
      return;
    default:
      // The codes of 1 to 9 are consecutive, so the difference is the slot index: key 5 gives 4.
      if (key >= SDLK_1 && key <= SDLK_9) select_slot((int)(key - SDLK_1));
      return;
  }
}

void snes_savestate_menu_close(void) {
  if (s_open) request_close();
}

// Needs the real pad word on each frame, or a release goes unseen. With guard 0x101, pad 0x100
// frees 0x001 and returns 0; a later 0x101 returns 0x001.
uint16_t snes_savestate_menu_filter_guest_input(uint16_t pad) {
  s_input_guard &= pad;  // a released button is free again
  return (uint16_t)(pad & ~s_input_guard);
}

void snes_savestate_menu_guard_held(uint16_t pad) { s_input_guard |= pad; }

void snes_savestate_menu_note_frame(const uint32_t* pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0) return;
  // Freezing the thumbnail keeps the last picture from before the menu. In netplay frames still
  // count until the session is ready, because the game runs on until then.
  if (s_open && (!netplay() || menu_ready())) return;
  thumb_from_picture(pixels, width, height, s_live_thumb);
  s_have_live_thumb = true;
}

// Rebuilds only when something marked the panel stale. The pointer refers to a static buffer that
// the next rebuild overwrites, and the caller must not free it.
int snes_savestate_menu_overlay_image(const uint32_t** out_pixels, int* out_width, int* out_height) {
  if (s_open && !s_panel_current) build_panel();
  if (out_pixels) *out_pixels = s_open ? s_panel : nullptr;
  if (out_width) *out_width = s_open ? kSnesMenuPanelWidth : 0;
  if (out_height) *out_height = s_open ? kSnesMenuPanelHeight : 0;
  return s_open ? 1 : 0;
}

void snes_savestate_menu_viewport(int window_w, int window_h, int* out_x, int* out_y, int* out_w, int* out_h) {
  int64_t x = 0, y = 0, w = window_w, h = window_h;
  if (w <= 0 || h <= 0) {
    w = h = 0;  // an empty window: an empty rectangle at the origin
  } else {
    // 1920 x 1080 is too wide, so w becomes 1440 and x 240; 1000 x 1000 is too tall, so h becomes
    // 750 and y 125.
    if (h * 4 < w * 3) w = h * 4 / 3;
    else h = w * 3 / 4;
    x = (window_w - w) / 2;
    y = (window_h - h) / 2;
  }
  if (out_x) *out_x = (int)x;
  if (out_y) *out_y = (int)y;
  if (out_w) *out_w = (int)w;
  if (out_h) *out_h = (int)h;
}

void snes_savestate_menu_set_compose(SnesSavestateComposeFn compose) { s_compose = compose; }

int snes_savestate_slot_key_save(int slot) {
  if (netplay() || slot < 0 || slot >= kSnesMenuSlots) return 0;
  if (!write_slot(slot)) {
    snes_osd_push("Save failed", 0);
    return 0;
  }
  snes_osd_push_slot_saved(slot);
  return 1;
}

// A path that does not fit returns 0 without a message; an empty slot and a failed load each show
// their own.
int snes_savestate_slot_key_load(int slot) {
  if (netplay() || slot < 0 || slot >= kSnesMenuSlots) return 0;
  char path[kPathCapacity];
  if (!slot_path(slot, path, sizeof path)) return 0;
  if (plat_file_size(path) <= 0) {
    snes_osd_push_slot_empty(slot);
    return 0;
  }
  if (!RtlLoadSnapshot(path)) {
    snes_osd_push("Load failed", 0);
    return 0;
  }
  snes_osd_push_slot_loaded(slot);
  return 1;
}

// Takes the quick slot too, unlike the netplay hooks.
void snes_savestate_menu_note_slot_saved(int slot) {
  if (slot < 0 || slot > kSnesMenuQuickSlot) return;
  write_thumb(slot);
  reread_thumbs();
}

// Runs on the host and on the other peers. The quick slot is left before the host announces its
// cursor, so a shared index stays within 0-11.
void snes_savestate_menu_netplay_show(void) {
  if (s_selected == kSnesMenuQuickSlot) s_selected = 0;
  if (!s_open) {
    s_open = true;
    s_repeat_dir = 0;
  }
  s_status[0] = 0;  // the host's "pausing" line: every peer is paused now
  s_thumbs_scanned = false;
  s_mirror = !host();
  if (host() && s_net->menu_cursor) s_net->menu_cursor(s_selected);
  stale();
}

// Returns early when already closed, so that buttons held during play do not end up in the guard.
void snes_savestate_menu_netplay_hide(void) {
  if (!s_open) return;
  s_open = false;
  s_mirror = false;
  s_repeat_dir = 0;
  s_input_guard = s_prev_inputs;
  s_status[0] = 0;
  stale();
}

void snes_savestate_menu_netplay_cursor(int slot) {
  if (slot < 0 || slot >= kSnesMenuSlots) return;
  // Set directly and not through select_slot, which would announce the received position again.
  s_selected = slot;
  clear_status();
}

// The format may take at most one int. The thumbnails are read again on the next draw, as the
// slot's files may have changed.
void snes_savestate_menu_netplay_status(const char* format, int slot) {
  if (!format || slot < 0 || slot >= kSnesMenuSlots) return;
  set_status(format, slot);
  s_thumbs_scanned = false;
}

int snes_savestate_menu_netplay_write_slot(int slot) {
  if (slot < 0 || slot >= kSnesMenuSlots) return 0;
  const bool ok = write_slot(slot);
  stale();
  return ok ? 1 : 0;
}

// Bytes beyond the expected size are ignored, and out is written only after the whole header has
// matched.
bool snes_savestate_thumb_parse(const uint8_t* data, size_t size, uint32_t* out) {
  if (!data || size < (size_t)kSnesThumbFileBytes) return false;
  if (get_u32(data) != SNES_THUMB_MAGIC || get_u32(data + 4) != kSnesThumbWidth ||
      get_u32(data + 8) != kSnesThumbHeight)
    return false;
  if (out)
    for (int i = 0; i < kThumbPixels; i++) out[i] = get_u32(data + kSnesThumbHeaderBytes + 4 * i);
  return true;
}

void snes_savestate_menu_set_netplay_for_tests(const SnesSavestateMenuNetplay* ops) { s_net = ops ? ops : &kGlue; }

// Leaves the chosen netplay hooks in place. The pixel buffers keep their contents, but their flags
// are cleared, so they are not used.
void snes_savestate_menu_reset_for_tests(void) {
  s_open = false;
  s_selected = 0;
  s_status[0] = 0;
  s_mirror = false;
  s_panel_current = false;
  s_thumbs_scanned = false;
  s_prev_inputs = 0;
  s_input_guard = 0;
  s_repeat_dir = 0;
  s_repeat_next = 0;
  s_compose = nullptr;
  s_have_live_thumb = false;
  memset(s_have_thumb, 0, sizeof s_have_thumb);
}

bool snes_savestate_menu_has_thumb_for_tests(int slot) {
  return slot >= 0 && slot < kAllSlots && s_have_thumb[slot];
}

}  // extern "C"
